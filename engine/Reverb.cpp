/*
 * Drives the platform reverb's wet/dry percentage from a stored fraction between 0 and 1.
 * Starting, stopping and setting the amount share one mutex, so one thread's update of the unit
 * can't interleave with another's. Stopping writes 0 to the unit but leaves the fraction alone,
 * which is how a later start finds the amount again. Presets are stepped by raw value, wrapping by
 * the size of a shared list.
 */
#include "engine/Reverb.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
float clampedMix(float mix) {
    // std::clamp hands NaN back unchanged, since both its comparisons are false, so NaN has to
    // become 0 first.
    if (std::isnan(mix)) return 0;
    return std::clamp(mix, 0.0f, 1.0f);
}
}  // namespace

Reverb::Reverb(std::shared_ptr<Node> input, float dryWetMix) : input(std::move(input)) {
    platform::registerBuiltInEffectUnits();
    reverbAU = std::make_shared<platform::AVAudioUnitReverb>();
    dryWetMix_.store(clampedMix(dryWetMix), std::memory_order_relaxed);
    // Both pointers share one unit at first; setAvAudioNode replaces only this one, while the mix
    // keeps going to reverbAU.
    avAudioNode_ = reverbAU;
    // The parameter hides the method of the same name, hence this->; an amount of 0.5 reaches the
    // unit as 50.
    reverbAU->setWetDryMix(this->dryWetMix() * 100);
}

void Reverb::start() {
    const std::lock_guard<std::mutex> lock(mixLock_);
    reverbAU->setWetDryMix(dryWetMix() * 100);
}

void Reverb::stop() {
    const std::lock_guard<std::mutex> lock(mixLock_);
    reverbAU->setWetDryMix(0);
}

void Reverb::setDryWetMix(float mix) {
    const std::lock_guard<std::mutex> lock(mixLock_);
    dryWetMix_.store(clampedMix(mix), std::memory_order_relaxed);
    reverbAU->setWetDryMix(dryWetMix() * 100);
}

void Reverb::loadFactoryPreset(AVAudioUnitReverbPreset preset) { reverbAU->loadFactoryPreset(preset); }

std::vector<AVAudioUnitReverbPreset>& ReverbPresets::allCases() {
    static std::vector<AVAudioUnitReverbPreset> cases = [] {
        std::vector<AVAudioUnitReverbPreset> all;
        for (int raw = 0; raw <= 12; ++raw) all.push_back(static_cast<AVAudioUnitReverbPreset>(raw));
        return all;
    }();
    return cases;
}

std::string name(AVAudioUnitReverbPreset preset) {
    switch (static_cast<int>(preset)) {
        case 0: return "Small Room";
        case 1: return "Medium Room";
        case 2: return "Larg Room";
        case 3: return "Medium Hall";
        case 4: return "Large Hall";
        case 5: return "Plate";
        case 6: return "Medium Chamber";
        case 7: return "Large Chamber";
        case 8: return "Cathedral";
        case 9: return "Large Room 2";
        case 10: return "Medium Hall 2";
        case 11: return "Medium Hall 3";
        case 12: return "Large Hall 2";
        default: return "Unknown ";
    }
}

AVAudioUnitReverbPreset next(AVAudioUnitReverbPreset preset) {
    const auto count = static_cast<long long>(ReverbPresets::allCases().size());
    if (count == 0) return preset;
    // With thirteen presets, raw value 12 gives 13 % 13 = 0, the first again.
    return static_cast<AVAudioUnitReverbPreset>((static_cast<long long>(preset) + 1) % count);
}

AVAudioUnitReverbPreset previous(AVAudioUnitReverbPreset preset) {
    const auto count = static_cast<long long>(ReverbPresets::allCases().size());
    if (count == 0) return preset;
    // The arithmetic must be signed: raw value 0 gives -1, and the loop adds 13 to reach 12.
    long long raw = static_cast<long long>(preset) - 1;
    while (raw < 0) raw += count;
    return static_cast<AVAudioUnitReverbPreset>(raw);
}

}  // namespace tessaly
