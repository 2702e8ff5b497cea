/*
 * Builds three nodes on the same "dist" unit, differing in which of its parameters they expose. In
 * each constructor the base class receives the unit and the input, the Parameter members are built
 * from their definitions, and the body then declares them and binds them to the starting values.
 * Decimator also silences the stages it leaves out.
 */
#include "engine/BuiltInDistortionNodes.h"

#include "platform/units/RawAPI.h"

namespace tessaly {

Distortion::Distortion(std::shared_ptr<Node> input, AUValue delay, AUValue decay, AUValue delayMix, AUValue ringModFreq1, AUValue ringModFreq2, AUValue ringModBalance, AUValue ringModMix, AUValue decimation, AUValue rounding, AUValue decimationMix, AUValue linearTerm, AUValue squaredTerm, AUValue cubicTerm, AUValue polynomialMix, AUValue softClipGain, AUValue finalMix)
    : BuiltInEffectNode(makeAppleEffect("dist"), std::move(input)) {
    // The constructor arguments hide the members of the same name, so this-> is required to pass
    // the Parameter objects rather than plain numbers.
    declareParameters(this, this->delay, this->decay, this->delayMix, this->ringModFreq1, this->ringModFreq2, this->ringModBalance, this->ringModMix, this->decimation, this->rounding, this->decimationMix, this->linearTerm, this->squaredTerm, this->cubicTerm, this->polynomialMix, this->softClipGain, this->finalMix);
    // Each pair joins a member's address to its starting value. The pairs are all of one type, so
    // a mismatched one would still compile.
    bind({{&this->delay, delay},
          {&this->decay, decay},
          {&this->delayMix, delayMix},
          {&this->ringModFreq1, ringModFreq1},
          {&this->ringModFreq2, ringModFreq2},
          {&this->ringModBalance, ringModBalance},
          {&this->ringModMix, ringModMix},
          {&this->decimation, decimation},
          {&this->rounding, rounding},
          {&this->decimationMix, decimationMix},
          {&this->linearTerm, linearTerm},
          {&this->squaredTerm, squaredTerm},
          {&this->cubicTerm, cubicTerm},
          {&this->polynomialMix, polynomialMix},
          {&this->softClipGain, softClipGain},
          {&this->finalMix, finalMix}});
}

Decimator::Decimator(std::shared_ptr<Node> input, AUValue decimation, AUValue rounding, AUValue finalMix)
    : BuiltInEffectNode(makeAppleEffect("dist"), std::move(input)) {
    // Only these three become parameters of the node. The mixes zeroed below are left out, so the
    // node offers no control that would bring those stages back.
    declareParameters(this, this->decimation, this->rounding, this->finalMix);
    bind({{&this->decimation, decimation},
          {&this->rounding, rounding},
          {&this->finalMix, finalMix}});
    // The decimator alone: the unit's polynomial, ring-modulation and delay stages are muted once.
    if (auto* unit = dynamic_cast<platform::AVAudioUnit*>(avAudioNode().get())) {
        // The three zeros ending the call are the element, the new value and the buffer offset, so
        // each mix is set to 0 at once. If the node is not an AVAudioUnit, the step is skipped.
        for (auto address : {Unit::polynomialMix, Unit::ringModMix, Unit::delayMix})
            platform::AudioUnitSetParameter(unit->audioUnit(), platform::AudioUnitParameterID(address),
                                            platform::kAudioUnitScope_Global, 0, 0, 0);
    }
}

RingModulator::RingModulator(std::shared_ptr<Node> input, AUValue ringModFreq1, AUValue ringModFreq2, AUValue ringModBalance, AUValue finalMix)
    : BuiltInEffectNode(makeAppleEffect("dist"), std::move(input)) {
    // Declares only the ring-modulation controls listed here and the final mix. This constructor
    // writes no other setting of the unit.
    declareParameters(this, this->ringModFreq1, this->ringModFreq2, this->ringModBalance, this->finalMix);
    bind({{&this->ringModFreq1, ringModFreq1},
          {&this->ringModFreq2, ringModFreq2},
          {&this->ringModBalance, ringModBalance},
          {&this->finalMix, finalMix}});
}

}  // namespace tessaly
