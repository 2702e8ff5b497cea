#pragma once
// Helpers over the audio-unit layer: parameter lookup by key, component descriptions for our own
// and the platform's units, typed properties on a raw handle, property listeners, status checks.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/Helpers.h"
#include "platform/foundation/Error.h"
#include "platform/units/AudioUnit.h"
#include "platform/units/RawAPI.h"
#include "platform/units/Status.h"

namespace tessaly {

// ---- Parameter lookup (tree[key]) ----

// The parameter the tree holds under `key`; nothing for a missing key or a key naming a group.
std::shared_ptr<platform::AUParameter> subscript(const platform::AUParameterTree& tree, const std::string& key);
// The same on a tree that may be absent.
std::shared_ptr<platform::AUParameter> subscript(const std::shared_ptr<platform::AUParameterTree>& tree,
                                                 const std::string& key);

// ---- Component descriptions ----

// Our units' manufacturer and component flags (sandbox-safe); every flags mask is 0.
inline constexpr uint32_t kTessalyManufacturer = fourCC("TsLy");
inline constexpr uint32_t kTessalyComponentFlags = platform::kAudioComponentFlag_SandboxSafe;

// Our unit of the given type and subtype.
platform::AudioComponentDescription componentDescription(platform::OSType type, platform::OSType subType);
// One of the platform's effect units ("aufx", "appl", flags 0).
platform::AudioComponentDescription appleEffect(platform::OSType subType);
// Our effect units are music effects ("aumf").
platform::AudioComponentDescription effect(platform::OSType code);
// The text forms pack exactly four characters into the subtype.
platform::AudioComponentDescription effect(std::string_view text);
platform::AudioComponentDescription mixer(std::string_view text);
platform::AudioComponentDescription generator(std::string_view text);
platform::AudioComponentDescription instrument(std::string_view text);

// ---- Status check ----

// Throws an error of the OSStatus domain (code = status, no user info) for any status but noErr.
void check(platform::OSStatus status);

// ---- Typed properties (global scope, element 0) ----

struct PropertyInfo {
    uint32_t dataSize = 0;
    bool writable = false;
};

PropertyInfo getPropertyInfo(platform::AudioUnit unit, platform::AudioUnitPropertyID propertyID);

namespace detail {
// A size that does not match the value type would overflow the storage or over-read the value.
[[noreturn]] void throwSizeMismatch(platform::AudioUnitPropertyID propertyID, uint32_t dataSize, size_t valueSize);
}  // namespace detail

// Reads a fixed-size value. A dataSize other than sizeof(T), or a unit that writes a different
// amount, is refused with an error (kAudio_ParamError).
template <typename T>
T getProperty(platform::AudioUnit unit, platform::AudioUnitPropertyID propertyID, uint32_t dataSize) {
    static_assert(std::is_trivially_copyable_v<T>, "properties are plain data");
    if (dataSize != sizeof(T)) detail::throwSizeMismatch(propertyID, dataSize, sizeof(T));
    T value{};
    uint32_t size = dataSize;
    check(platform::AudioUnitGetProperty(unit, propertyID, platform::kAudioUnitScope_Global, 0, &value, &size));
    if (size != sizeof(T)) detail::throwSizeMismatch(propertyID, size, sizeof(T));
    return value;
}

template <typename T>
T getValue(platform::AudioUnit unit, platform::AudioUnitPropertyID forProperty) {
    return getProperty<T>(unit, forProperty, getPropertyInfo(unit, forProperty).dataSize);
}

// Writes a fixed-size value; a dataSize other than sizeof(T) is refused as in getProperty.
template <typename T>
void setProperty(platform::AudioUnit unit, platform::AudioUnitPropertyID propertyID, uint32_t dataSize,
                 const T& data) {
    static_assert(std::is_trivially_copyable_v<T>, "properties are plain data");
    if (dataSize != sizeof(T)) detail::throwSizeMismatch(propertyID, dataSize, sizeof(T));
    const T copy = data;
    check(platform::AudioUnitSetProperty(unit, propertyID, platform::kAudioUnitScope_Global, 0, &copy, dataSize));
}

template <typename T>
void setValue(platform::AudioUnit unit, const T& value, platform::AudioUnitPropertyID forProperty) {
    setProperty<T>(unit, forProperty, getPropertyInfo(unit, forProperty).dataSize, value);
}

// ---- Property listeners ----

using AudioUnitPropertyListenerCallback = std::function<void(platform::AudioUnit, platform::AudioUnitPropertyID)>;

// A callback bound to the platform's listener entry. Copies share one heap cell; the cell lives
// while any copy exists or the listener is still added to a unit, so the platform never calls
// into freed memory and a removed listener with no copies left frees it.
struct AudioUnitPropertyListener {
    explicit AudioUnitPropertyListener(AudioUnitPropertyListenerCallback callback);

    platform::AudioUnitPropertyListenerProc proc = nullptr;
    void* procInput = nullptr;  // the cell holding the callback

private:
    friend void add(platform::AudioUnit, const AudioUnitPropertyListener&, platform::AudioUnitPropertyID);
    friend void remove(platform::AudioUnit, const AudioUnitPropertyListener&, platform::AudioUnitPropertyID);
    std::shared_ptr<AudioUnitPropertyListenerCallback> cell_;
};

// Logs "Error Adding Property Listener" and throws when the unit refuses.
void add(platform::AudioUnit unit, const AudioUnitPropertyListener& listener,
         platform::AudioUnitPropertyID toProperty);
// Never throws: a failure is only logged ("Error Removing Property Listener").
void remove(platform::AudioUnit unit, const AudioUnitPropertyListener& listener,
            platform::AudioUnitPropertyID fromProperty);

}  // namespace tessaly
