/*
 * Builds dynamics nodes on two platform units and reads their meters. Compressor,
 * DynamicsProcessor and Expander share the "dcmp" unit and differ in the parameters they expose,
 * while PeakLimiter uses "lmtr". Each constructor declares its members and then binds them to the
 * starting values. Meters are not declared that way: dynamicsMeter reads them straight from the
 * unit's parameter tree.
 */
#include "engine/BuiltInDynamicsNodes.h"

namespace tessaly {

// The position counts through the unit's whole parameter list, controls included. A result of 0
// can be a real reading or mean that the unit, its tree or the entry is absent.
AUValue dynamicsMeter(const BuiltInEffectNode& node, size_t position) {
    auto tree = node.effectAU ? node.effectAU->auAudioUnit()->parameterTree() : nullptr;
    if (!tree) return 0;
    // Looked up by position in the list, as the unit orders its meters after the controls.
    auto all = tree->allParameters();
    // A list of 8 entries accepts positions 0 to 7, and an empty list accepts none.
    if (position >= all.size() || !all[position]) return 0;
    return all[position]->value();
}

// Leaves out the two expansion parameters and does not write them, though the unit is the same as
// for DynamicsProcessor.
Compressor::Compressor(std::shared_ptr<Node> input, AUValue threshold, AUValue headRoom, AUValue attackTime, AUValue releaseTime, AUValue masterGain)
    : BuiltInEffectNode(makeAppleEffect("dcmp"), std::move(input)) {
    // Members need this-> because the arguments carry the same names.
    declareParameters(this, this->threshold, this->headRoom, this->attackTime, this->releaseTime, this->masterGain);
    bind({{&this->threshold, threshold},
          {&this->headRoom, headRoom},
          {&this->attackTime, attackTime},
          {&this->releaseTime, releaseTime},
          {&this->masterGain, masterGain}});
}

// Exposes the union of the Compressor and Expander controls, seven in all.
DynamicsProcessor::DynamicsProcessor(std::shared_ptr<Node> input, AUValue threshold, AUValue headRoom, AUValue expansionRatio, AUValue expansionThreshold, AUValue attackTime, AUValue releaseTime, AUValue masterGain)
    : BuiltInEffectNode(makeAppleEffect("dcmp"), std::move(input)) {
    declareParameters(this, this->threshold, this->headRoom, this->expansionRatio, this->expansionThreshold, this->attackTime, this->releaseTime, this->masterGain);
    bind({{&this->threshold, threshold},
          {&this->headRoom, headRoom},
          {&this->expansionRatio, expansionRatio},
          {&this->expansionThreshold, expansionThreshold},
          {&this->attackTime, attackTime},
          {&this->releaseTime, releaseTime},
          {&this->masterGain, masterGain}});
}

// The counterpart of Compressor: threshold and headRoom are neither exposed nor written, while
// attack, release and master gain are common to both.
Expander::Expander(std::shared_ptr<Node> input, AUValue expansionRatio, AUValue expansionThreshold, AUValue attackTime, AUValue releaseTime, AUValue masterGain)
    : BuiltInEffectNode(makeAppleEffect("dcmp"), std::move(input)) {
    declareParameters(this, this->expansionRatio, this->expansionThreshold, this->attackTime, this->releaseTime, this->masterGain);
    bind({{&this->expansionRatio, expansionRatio},
          {&this->expansionThreshold, expansionThreshold},
          {&this->attackTime, attackTime},
          {&this->releaseTime, releaseTime},
          {&this->masterGain, masterGain}});
}

// Runs on its own unit, so its parameters are separate from those above, with a decay time where
// the others have a release time.
PeakLimiter::PeakLimiter(std::shared_ptr<Node> input, AUValue attackTime, AUValue decayTime, AUValue preGain)
    : BuiltInEffectNode(makeAppleEffect("lmtr"), std::move(input)) {
    declareParameters(this, this->attackTime, this->decayTime, this->preGain);
    bind({{&this->attackTime, attackTime},
          {&this->decayTime, decayTime},
          {&this->preGain, preGain}});
}

}  // namespace tessaly
