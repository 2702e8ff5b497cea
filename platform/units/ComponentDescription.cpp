/*
 * Keeps a mutex-guarded list of audio-unit registrations and selects from it by description.
 * registerSubclass adds or overwrites by exact description, components filters by pattern and
 * returns copies, and contains tests exact equality, so flags count there but not in pattern
 * matching.
 */
#include "platform/units/ComponentDescription.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::string code(OSType value) {
    std::string text;
    // Goes from the most significant byte down, so 0x61756678 prints as aufx. Bytes outside
    // printable ASCII become dots, and a zero code prints as four dots.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((value >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '.';
    }
    return text;
}
}  // namespace

// Wildcards work one way: a zero in this description matches only a zero in the pattern.
bool AudioComponentDescription::matches(const AudioComponentDescription& p) const {
    return (p.componentType == 0 || p.componentType == componentType) &&
           (p.componentSubType == 0 || p.componentSubType == componentSubType) &&
           (p.componentManufacturer == 0 || p.componentManufacturer == componentManufacturer);
}

std::string AudioComponentDescription::description() const {
    // The longest text is 47 characters: 14 for the codes and slashes, 13 for the labels and 20
    // for two ten-digit numbers.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s/%s/%s flags %u mask %u", code(componentType).c_str(),
                  code(componentSubType).c_str(), code(componentManufacturer).c_str(), componentFlags,
                  componentFlagsMask);
    return buffer;
}

struct AudioComponentRegistry::Impl {
    mutable std::mutex mutex;
    std::vector<AudioComponentRegistration> entries;
};

AudioComponentRegistry::AudioComponentRegistry() : impl_(std::make_shared<Impl>()) {}

AudioComponentRegistry& AudioComponentRegistry::shared() {
    // Never deleted, so code that runs during static destruction can still use it.
    static AudioComponentRegistry* registry = new AudioComponentRegistry();
    return *registry;
}

void AudioComponentRegistry::registerSubclass(AUAudioUnitFactory factory, const AudioComponentDescription& description,
                                              const std::string& name, uint32_t version) {
    std::lock_guard lock(impl_->mutex);
    for (auto& entry : impl_->entries) {
        if (entry.description == description) {
            // Overwrites in place, so the entry keeps its position in the order that components
            // returns.
            entry = {description, name, version, std::move(factory)};
            return;
        }
    }
    impl_->entries.push_back({description, name, version, std::move(factory)});
}

std::vector<AudioComponentRegistration> AudioComponentRegistry::components(
    const AudioComponentDescription& pattern) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<AudioComponentRegistration> out;
    for (const auto& entry : impl_->entries)
        if (entry.description.matches(pattern)) out.push_back(entry);
    return out;
}

bool AudioComponentRegistry::contains(const AudioComponentDescription& description) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& entry : impl_->entries)
        if (entry.description == description) return true;
    return false;
}

}  // namespace platform
