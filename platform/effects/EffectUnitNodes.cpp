/*
 * Puts the delay and reverb nodes on top of built-in audio units, which keep the parameter values;
 * the accessors here only forward. The delay reads straight from its unit's signal processing but
 * writes through the parameter tree, while the reverb uses its unit for both.
 */
#include "platform/effects/EffectUnitNodes.h"

namespace platform {

namespace {
std::shared_ptr<AUAudioUnit> makeUnit(const EffectComponentCodes& codes) {
    // Registration comes first, so the description can be resolved when the unit is instantiated.
    registerBuiltInEffectUnits();
    return AUAudioUnit::instantiate(builtInEffectDescription(codes));
}
}  // namespace

AVAudioUnitDelay::AVAudioUnitDelay() : AVAudioUnitEffect(makeUnit(kDelayComponent)) {}

float AVAudioUnitDelay::get(uint64_t address) const {
    // The cast is unchecked and relies on the constructor's choice of component. The result is the
    // requested value, even while a glide is still on its way there.
    return static_cast<EffectAudioUnit&>(*auAudioUnit()).dsp().getParameter(address);
}

void AVAudioUnitDelay::set(uint64_t address, float value) {
    // Through the tree, so its observers hear of the change.
    if (auto parameter = auAudioUnit()->parameterTree()->parameter(address)) parameter->setValue(value);
}

float AVAudioUnitDelay::delayTime() const { return get(DelayDSP::delayTime); }
void AVAudioUnitDelay::setDelayTime(float seconds) { set(DelayDSP::delayTime, seconds); }
float AVAudioUnitDelay::feedback() const { return get(DelayDSP::feedback); }
void AVAudioUnitDelay::setFeedback(float percent) { set(DelayDSP::feedback, percent); }
float AVAudioUnitDelay::lowPassCutoff() const { return get(DelayDSP::lowPassCutoff); }
void AVAudioUnitDelay::setLowPassCutoff(float hertz) { set(DelayDSP::lowPassCutoff, hertz); }
float AVAudioUnitDelay::wetDryMix() const { return get(DelayDSP::wetDryMix); }
void AVAudioUnitDelay::setWetDryMix(float percent) { set(DelayDSP::wetDryMix, percent); }

AVAudioUnitReverb::AVAudioUnitReverb() : AVAudioUnitEffect(makeUnit(kReverbComponent)) {}

ReverbUnit& AVAudioUnitReverb::unit() const { return static_cast<ReverbUnit&>(*auAudioUnit()); }

float AVAudioUnitReverb::wetDryMix() const { return unit().wetDryMix(); }
void AVAudioUnitReverb::setWetDryMix(float percent) { unit().setWetDryMix(percent); }
// The enumerator's number is passed on as the preset number, so renumbering the enum would change
// which preset loads.
void AVAudioUnitReverb::loadFactoryPreset(AVAudioUnitReverbPreset preset) { unit().loadFactoryPreset(int(preset)); }

}  // namespace platform
