/*
 * Declares functions that reach a unit through its raw handle and report the outcome as an
 * OSStatus, noErr meaning success. Parameter access and reset take the global scope only, whereas
 * the property functions leave scope and element to the unit.
 */
#pragma once
// The C-style calls on a raw audio-unit handle.
#include "platform/units/AudioUnit.h"

namespace platform {

// Sets the tree parameter with that address (its observers run). Global scope only.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AUValue value, uint32_t bufferOffsetInFrames);
// The result goes through value, which must not be null and is written only when noErr is
// returned.
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AUValue* value);
// Drops the unit's scheduled events before resetting it.
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* dataSize, bool* writable);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* data, uint32_t* dataSize);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, uint32_t dataSize);
OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* userData);
// Takes the same id, proc and userData that were given when the listener was added.
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc, void* userData);

}  // namespace platform
