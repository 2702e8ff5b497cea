/*
 * Puts plain functions over an audio-unit handle and answers a null handle with a status code
 * before touching the unit. The parameter calls look an address up in the unit's parameter tree
 * and read or write the node found there, while the property calls pass their arguments on to the
 * unit's own methods and return its answer. Nothing is stored between calls, so all state lives in
 * the unit.
 */
#include "platform/units/RawAPI.h"

#include "platform/units/Status.h"

namespace platform {

// Checks run in the order handle, scope, parameter, so a call with several mistakes gets the code
// of the first. The element and the frame offset are not read: the value is set during the call
// itself.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                               AUValue value, uint32_t) {
    if (!unit) return kAudio_ParamError;
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    auto tree = unit->parameterTree();
    // A unit without a tree ends up like an unknown address: both give a null parameter.
    auto parameter = tree ? tree->parameter(AUParameterAddress(id)) : nullptr;
    if (!parameter) return kAudioUnitErr_InvalidParameter;
    // setValue doesn't clamp, so on a parameter ranging from 0 to 1 a value of 3 is stored as 3.
    parameter->setValue(value);
    return noErr;
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                               AUValue* value) {
    if (!unit || !value) return kAudio_ParamError;
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    auto tree = unit->parameterTree();
    auto parameter = tree ? tree->parameter(AUParameterAddress(id)) : nullptr;
    // *value is written only past this point, so after an error the caller's variable keeps what
    // it held.
    if (!parameter) return kAudioUnitErr_InvalidParameter;
    *value = parameter->value();
    return noErr;
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement) {
    if (!unit) return kAudio_ParamError;
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    // Scheduled events go with the rest of the state, whether or not an override calls the base.
    unit->discardScheduledEvents();
    unit->reset();
    return noErr;
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* dataSize, bool* writable) {
    if (!unit) return kAudio_ParamError;
    // Unlike the parameter calls, scope and element go through unchecked, leaving the unit to
    // decide which it accepts.
    return unit->getPropertyInfo(id, scope, element, dataSize, writable);
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* data, uint32_t* dataSize) {
    if (!unit) return kAudio_ParamError;
    return unit->getProperty(id, scope, element, data, dataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, uint32_t dataSize) {
    if (!unit) return kAudio_ParamError;
    return unit->setProperty(id, scope, element, data, dataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* userData) {
    if (!unit) return kAudio_ParamError;
    return unit->addPropertyListener(id, proc, userData);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc, void* userData) {
    if (!unit) return kAudio_ParamError;
    return unit->removePropertyListener(id, proc, userData);
}

}  // namespace platform
