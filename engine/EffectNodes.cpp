/*
 * Builds each effect node the same way: the unit is made first and handed to the base class with
 * the input, the node's parameter members are then declared, and bind ties them to the unit with
 * their starting values. The unit must come first, because bind reads effectAU. After
 * construction, start and stop keep the node's flag and the unit's bypass in step.
 */
#include "engine/EffectNodes.h"

#include "engine/AudioUnitHelpers.h"
#include "engine/Helpers.h"

namespace tessaly {

NodeParameterDef unitParameterDef(std::string identifier, const platform::EffectParameterSpec& row) {
    // Casts the row's unit code to the enum and leaves the rest to the overload below, so a
    // definition is put together in one place.
    return unitParameterDef(std::move(identifier), row, platform::AudioUnitParameterUnit(row.unit));
}

NodeParameterDef unitParameterDef(std::string identifier, const platform::EffectParameterSpec& row,
                                  platform::AudioUnitParameterUnit unit) {
    return NodeParameterDef(std::move(identifier), row.name, row.address, row.defaultValue,
                            {row.minValue, row.maxValue}, unit, row.flags);
}

BuiltInEffectNode::BuiltInEffectNode(std::shared_ptr<platform::AVAudioUnitEffect> unit, std::shared_ptr<Node> input)
    : effectAU(std::move(unit)), input(std::move(input)) {}

void BuiltInEffectNode::start() {
    // Writes both states without looking at the old ones, so it also brings them back in line
    // after setIsStarted changed the flag alone.
    isStarted_ = true;
    effectAU->setBypass(false);
}

void BuiltInEffectNode::stop() {
    isStarted_ = false;
    // The unit and the input stay in place, so connections() and avAudioNode() return the same
    // nodes while stopped.
    effectAU->setBypass(true);
}

void BuiltInEffectNode::bind(std::initializer_list<std::pair<Parameter<float>*, AUValue>> members) {
    // All members are associated before the first value is written, so each write below goes to a
    // parameter already tied to the unit. The pointers are dereferenced unchecked and must not be
    // null.
    for (const auto& [member, value] : members) (*member)->associate(effectAU);
    for (const auto& [member, value] : members) *member = value;
}

std::shared_ptr<platform::AVAudioUnitEffect> makeAppleEffect(const char* subType) {
    // Idempotent; makes sure the units are known even when nothing else referenced them yet.
    platform::registerBuiltInEffectUnits();
    // The subtype must be exactly four bytes, or fourCC throws; "bpas" packs to 0x62706173.
    return std::make_shared<platform::AVAudioUnitEffect>(appleEffect(fourCC(subType)));
}

namespace {
std::shared_ptr<platform::AVAudioUnitEffect> makeDelayUnit() {
    platform::registerBuiltInEffectUnits();
    // Delay needs this concrete type, because delayAU() casts effectAU down to it without a check.
    return std::make_shared<platform::AVAudioUnitDelay>();
}
}  // namespace

Delay::Delay(std::shared_ptr<Node> input, AUValue time, AUValue feedback, AUValue lowPassCutoff, AUValue dryWetMix)
    : BuiltInEffectNode(makeDelayUnit(), std::move(input)) {
    // The arguments shadow the members of the same name, so this-> is needed to reach the members.
    declareParameters(this, this->dryWetMix, this->time, this->feedback, this->lowPassCutoff);
    // dryWetMix comes first here, as in the member declarations, although it is the last
    // constructor argument.
    bind({{&this->dryWetMix, dryWetMix},
          {&this->time, time},
          {&this->feedback, feedback},
          {&this->lowPassCutoff, lowPassCutoff}});
}

BandPassFilter::BandPassFilter(std::shared_ptr<Node> input, AUValue centerFrequency, AUValue bandwidth)
    : BuiltInEffectNode(makeAppleEffect("bpas"), std::move(input)) {
    declareParameters(this, this->centerFrequency, this->bandwidth);
    bind({{&this->centerFrequency, centerFrequency}, {&this->bandwidth, bandwidth}});
}

HighPassFilter::HighPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue resonance)
    : BuiltInEffectNode(makeAppleEffect("hpas"), std::move(input)) {
    declareParameters(this, this->cutoffFrequency, this->resonance);
    bind({{&this->cutoffFrequency, cutoffFrequency}, {&this->resonance, resonance}});
}

HighShelfFilter::HighShelfFilter(std::shared_ptr<Node> input, AUValue cutOffFrequency, AUValue gain)
    : BuiltInEffectNode(makeAppleEffect("hshf"), std::move(input)) {
    // The capital O in cutOffFrequency is also part of the parameter's identifier, unlike in the
    // low shelf filter.
    declareParameters(this, this->cutOffFrequency, this->gain);
    bind({{&this->cutOffFrequency, cutOffFrequency}, {&this->gain, gain}});
}

LowPassFilter::LowPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue resonance)
    : BuiltInEffectNode(makeAppleEffect("lpas"), std::move(input)) {
    declareParameters(this, this->cutoffFrequency, this->resonance);
    bind({{&this->cutoffFrequency, cutoffFrequency}, {&this->resonance, resonance}});
}

LowShelfFilter::LowShelfFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue gain)
    : BuiltInEffectNode(makeAppleEffect("lshf"), std::move(input)) {
    declareParameters(this, this->cutoffFrequency, this->gain);
    bind({{&this->cutoffFrequency, cutoffFrequency}, {&this->gain, gain}});
}

ParametricEQ::ParametricEQ(std::shared_ptr<Node> input, AUValue centerFreq, AUValue q, AUValue gain)
    : BuiltInEffectNode(makeAppleEffect("pmeq"), std::move(input)) {
    declareParameters(this, this->centerFreq, this->q, this->gain);
    bind({{&this->centerFreq, centerFreq}, {&this->q, q}, {&this->gain, gain}});
}

}  // namespace tessaly
