/*
 * Defines the codes that identify audio units, the description built from them, and the registry
 * that pairs descriptions with factories. Registrations go in through registerSubclass and come
 * back as copies from components, so a caller can run a factory without holding the registry's
 * lock.
 */
#pragma once
// Component descriptions and the in-process registry of audio-unit classes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Format.h"

namespace platform {

using OSType = uint32_t;

constexpr OSType kAudioUnitType_Output = fourCharCode("auou");
constexpr OSType kAudioUnitType_MusicDevice = fourCharCode("aumu");
constexpr OSType kAudioUnitType_MusicEffect = fourCharCode("aumf");
constexpr OSType kAudioUnitType_FormatConverter = fourCharCode("aufc");
constexpr OSType kAudioUnitType_Effect = fourCharCode("aufx");
constexpr OSType kAudioUnitType_Mixer = fourCharCode("aumx");
constexpr OSType kAudioUnitType_Panner = fourCharCode("aupn");
constexpr OSType kAudioUnitType_Generator = fourCharCode("augn");
constexpr OSType kAudioUnitType_OfflineEffect = fourCharCode("auol");
constexpr OSType kAudioUnitType_MIDIProcessor = fourCharCode("aumi");
constexpr OSType kAudioUnitManufacturer_Apple = fourCharCode("appl");
constexpr uint32_t kAudioComponentFlag_SandboxSafe = 2;

// A default-constructed value is all zeros, which as a pattern selects the whole registry.
struct AudioComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
    // Compares the flags and the mask as well, so two descriptions that differ only in flags are
    // separate registry entries.
    bool operator==(const AudioComponentDescription&) const = default;
    // Zero fields of `pattern` match anything.
    bool matches(const AudioComponentDescription& pattern) const;
    std::string description() const;
};

using AudioComponentInstantiationOptions = uint32_t;
constexpr AudioComponentInstantiationOptions kAudioComponentInstantiation_LoadOutOfProcess = 1;
constexpr AudioComponentInstantiationOptions kAudioComponentInstantiation_LoadInProcess = 2;

// The factory type only names a shared_ptr to this class, so an incomplete type is enough here.
class AUAudioUnit;
using AUAudioUnitFactory =
    std::function<std::shared_ptr<AUAudioUnit>(const AudioComponentDescription&, AudioComponentInstantiationOptions)>;

struct AudioComponentRegistration {
    AudioComponentDescription description;
    std::string name;
    uint32_t version = 0;
    AUAudioUnitFactory factory;
};

// Process-wide registry. Registering a description again replaces the earlier entry.
class AudioComponentRegistry {
public:
    static AudioComponentRegistry& shared();
    void registerSubclass(AUAudioUnitFactory factory, const AudioComponentDescription& description,
                          const std::string& name, uint32_t version);
    // Registrations whose description matches the pattern, in registration order.
    std::vector<AudioComponentRegistration> components(const AudioComponentDescription& pattern) const;
    // Compares exactly: zero fields are not wildcards here, unlike in components.
    bool contains(const AudioComponentDescription& description) const;

private:
    struct Impl;
    AudioComponentRegistry();
    // A copy of the registry would share this same list and mutex. Holding it by shared_ptr also
    // lets the registry be destroyed where Impl is incomplete, because the deleter is fixed at
    // creation.
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
