/*
 * Wraps the C-style audio-unit calls: it fills in component descriptions, turns failing statuses
 * into thrown errors and manages property listeners. A listener gives the platform a plain
 * function and a bare pointer to a heap cell with the callback. Adding it also stores an owning
 * reference to that cell in a process-wide list guarded by a mutex, and a successful removal takes
 * the reference out again. The platform's notification passes through listenerEntry, which turns
 * the pointer back into the callback.
 */
#include "engine/AudioUnitHelpers.h"

#include <mutex>
#include <vector>

#include "engine/Log.h"
#include "platform/units/RawAPI.h"

namespace tessaly {

using namespace platform;

std::shared_ptr<AUParameter> subscript(const AUParameterTree& tree, const std::string& key) {
    return std::dynamic_pointer_cast<AUParameter>(tree.valueForKeyPath(key));
}

std::shared_ptr<AUParameter> subscript(const std::shared_ptr<AUParameterTree>& tree, const std::string& key) {
    return tree ? subscript(*tree, key) : nullptr;
}

AudioComponentDescription componentDescription(OSType type, OSType subType) {
    return {type, subType, kTessalyManufacturer, kTessalyComponentFlags, 0};
}

AudioComponentDescription appleEffect(OSType subType) {
    return {kAudioUnitType_Effect, subType, kAudioUnitManufacturer_Apple, 0, 0};
}

AudioComponentDescription effect(OSType code) { return componentDescription(kAudioUnitType_MusicEffect, code); }

// The cast to OSType selects the overload taking a code, so text and numeric forms end in the same
// description.
AudioComponentDescription effect(std::string_view text) { return effect(OSType(fourCC(text))); }

AudioComponentDescription mixer(std::string_view text) {
    return componentDescription(kAudioUnitType_Mixer, fourCC(text));
}

AudioComponentDescription generator(std::string_view text) {
    return componentDescription(kAudioUnitType_Generator, fourCC(text));
}

AudioComponentDescription instrument(std::string_view text) {
    return componentDescription(kAudioUnitType_MusicDevice, fourCC(text));
}

void check(OSStatus status) {
    if (status != noErr) throw Error(NSOSStatusErrorDomain, status);
}

PropertyInfo getPropertyInfo(AudioUnit unit, AudioUnitPropertyID propertyID) {
    PropertyInfo info;
    check(AudioUnitGetPropertyInfo(unit, propertyID, kAudioUnitScope_Global, 0, &info.dataSize, &info.writable));
    return info;
}

namespace detail {
void throwSizeMismatch(AudioUnitPropertyID propertyID, uint32_t dataSize, size_t valueSize) {
    throw Error(NSOSStatusErrorDomain, kAudio_ParamError,
                "Property " + std::to_string(propertyID) + " has " + std::to_string(dataSize) +
                    " bytes, the value type " + std::to_string(valueSize));
}
}  // namespace detail

namespace {

// The pointer must be the one set as procInput, since the cast cannot check its type. An empty
// std::function is skipped because calling it would throw.
void listenerEntry(void* userData, AudioUnit unit, AudioUnitPropertyID propertyID, AudioUnitScope, AudioUnitElement) {
    auto* callback = static_cast<AudioUnitPropertyListenerCallback*>(userData);
    if (callback && *callback) (*callback)(unit, propertyID);
}

// Cells of listeners added to a unit: the platform holds a bare pointer, so each addition keeps
// the cell alive until it is removed again.
struct Added {
    AudioUnit unit;
    // Unit, property and cell address together identify an entry, so one listener can be added to
    // several properties or units.
    AudioUnitPropertyID propertyID;
    std::shared_ptr<AudioUnitPropertyListenerCallback> cell;
};
// Held across the platform call as well as the list change, so that two threads adding and
// removing cannot leave the list out of step with the registrations.
std::mutex addedMutex;
std::vector<Added>& added() {
    static auto* list = new std::vector<Added>();  // never destroyed: removal may run during exit
    return *list;
}

}  // namespace

AudioUnitPropertyListener::AudioUnitPropertyListener(AudioUnitPropertyListenerCallback callback)
    : proc(&listenerEntry), cell_(std::make_shared<AudioUnitPropertyListenerCallback>(std::move(callback))) {
    // Copies of a listener share this address, so a copy can remove what another copy added.
    procInput = cell_.get();
}

void add(AudioUnit unit, const AudioUnitPropertyListener& listener, AudioUnitPropertyID toProperty) {
    std::unique_lock lock(addedMutex);
    // During this call the caller's listener keeps the cell alive. The list entry follows only on
    // success, so a refused listener leaves nothing behind.
    OSStatus status = AudioUnitAddPropertyListener(unit, toProperty, listener.proc, listener.procInput);
    if (status != noErr) {
        lock.unlock();
        Log("Error Adding Property Listener", LogCategory::general, OSLogType::info);
        check(status);
    }
    added().push_back({unit, toProperty, listener.cell_});
}

void remove(AudioUnit unit, const AudioUnitPropertyListener& listener, AudioUnitPropertyID fromProperty) {
    std::shared_ptr<AudioUnitPropertyListenerCallback> released;  // freed outside the lock
    std::unique_lock lock(addedMutex);
    OSStatus status =
        AudioUnitRemovePropertyListenerWithUserData(unit, fromProperty, listener.proc, listener.procInput);
    // The entry stays in the list after a failure, because the platform may still hold the pointer
    // to its cell.
    if (status != noErr) {
        lock.unlock();
        Log("Error Removing Property Listener", LogCategory::general, OSLogType::info);
        return;
    }
    auto& list = added();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->unit == unit && it->propertyID == fromProperty && it->cell.get() == listener.procInput) {
            // Taking the reference out first keeps erase from destroying the callback under the
            // lock. Objects captured by the callback could call add or remove from their
            // destructors and would then block on this mutex.
            released = std::move(it->cell);
            list.erase(it);
            break;
        }
    lock.unlock();
}

}  // namespace tessaly
