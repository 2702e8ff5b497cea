/*
 * Declares three effect nodes that address one platform distortion unit through different sets of
 * parameters. In each class a static definition ties a name to a unit address, supplies the
 * default for the constructor argument and initialises the matching Parameter member. The
 * constructors then declare and bind those members, so definition, argument and member have to be
 * kept in step.
 */
#pragma once
// Views of the built-in multi-stage distortion unit: all of its stages, the decimator alone and
// the ring modulator alone.
#include "engine/EffectNodes.h"

namespace tessaly {

// Exposes all sixteen parameters listed below. Adding one means a definition, a constructor
// argument and a member here, plus an entry in both declareParameters and bind in the constructor.
class Distortion : public BuiltInEffectNode {
public:
    using Unit = platform::DistortionDSP;
    // The definitions are static, so they are shared by all instances and can be read without a
    // node, which the default arguments below rely on. Being inline, they are one object across
    // all files that include this header.
    inline static const NodeParameterDef delayDef = unitParameterDef<Unit>("delay", Unit::delay);
    inline static const NodeParameterDef decayDef = unitParameterDef<Unit>("decay", Unit::decay);
    inline static const NodeParameterDef delayMixDef = unitParameterDef<Unit>("delayMix", Unit::delayMix);
    inline static const NodeParameterDef ringModFreq1Def = unitParameterDef<Unit>("ringModFreq1", Unit::ringModFreq1);
    inline static const NodeParameterDef ringModFreq2Def = unitParameterDef<Unit>("ringModFreq2", Unit::ringModFreq2);
    inline static const NodeParameterDef ringModBalanceDef =
        unitParameterDef<Unit>("ringModBalance", Unit::ringModBalance);
    // Sets the level of the ring-modulation stage. Decimator writes 0 to this same address, as it
    // does for delayMix and polynomialMix.
    inline static const NodeParameterDef ringModMixDef = unitParameterDef<Unit>("ringModMix", Unit::ringModMix);
    inline static const NodeParameterDef decimationDef = unitParameterDef<Unit>("decimation", Unit::decimation);
    inline static const NodeParameterDef roundingDef = unitParameterDef<Unit>("rounding", Unit::rounding);
    inline static const NodeParameterDef decimationMixDef =
        unitParameterDef<Unit>("decimationMix", Unit::decimationMix);
    inline static const NodeParameterDef linearTermDef = unitParameterDef<Unit>("linearTerm", Unit::linearTerm);
    inline static const NodeParameterDef squaredTermDef = unitParameterDef<Unit>("squaredTerm", Unit::squaredTerm);
    inline static const NodeParameterDef cubicTermDef = unitParameterDef<Unit>("cubicTerm", Unit::cubicTerm);
    inline static const NodeParameterDef polynomialMixDef =
        unitParameterDef<Unit>("polynomialMix", Unit::polynomialMix);
    inline static const NodeParameterDef softClipGainDef = unitParameterDef<Unit>("softClipGain", Unit::softClipGain);
    // The three classes each define this address, so the final mix can be set from any of them.
    inline static const NodeParameterDef finalMixDef = unitParameterDef<Unit>("finalMix", Unit::finalMix);

    // The values all share one type, so swapping two of them compiles silently. Being positional,
    // they also require the earlier ones to be spelled out: setting only finalMix means passing
    // the fifteen before it.
    explicit Distortion(std::shared_ptr<Node> input,
        AUValue delay = delayDef.defaultValue,
        AUValue decay = decayDef.defaultValue,
        AUValue delayMix = delayMixDef.defaultValue,
        AUValue ringModFreq1 = ringModFreq1Def.defaultValue,
        AUValue ringModFreq2 = ringModFreq2Def.defaultValue,
        AUValue ringModBalance = ringModBalanceDef.defaultValue,
        AUValue ringModMix = ringModMixDef.defaultValue,
        AUValue decimation = decimationDef.defaultValue,
        AUValue rounding = roundingDef.defaultValue,
        AUValue decimationMix = decimationMixDef.defaultValue,
        AUValue linearTerm = linearTermDef.defaultValue,
        AUValue squaredTerm = squaredTermDef.defaultValue,
        AUValue cubicTerm = cubicTermDef.defaultValue,
        AUValue polynomialMix = polynomialMixDef.defaultValue,
        AUValue softClipGain = softClipGainDef.defaultValue,
        AUValue finalMix = finalMixDef.defaultValue);

    // The members are built from their definitions before the constructor body runs, so their
    // addresses are valid when bind receives them. The values passed by the caller are applied
    // there.
    Parameter<float> delay{delayDef};
    Parameter<float> decay{decayDef};
    Parameter<float> delayMix{delayMixDef};
    Parameter<float> ringModFreq1{ringModFreq1Def};
    Parameter<float> ringModFreq2{ringModFreq2Def};
    Parameter<float> ringModBalance{ringModBalanceDef};
    Parameter<float> ringModMix{ringModMixDef};
    Parameter<float> decimation{decimationDef};
    Parameter<float> rounding{roundingDef};
    Parameter<float> decimationMix{decimationMixDef};
    Parameter<float> linearTerm{linearTermDef};
    Parameter<float> squaredTerm{squaredTermDef};
    Parameter<float> cubicTerm{cubicTermDef};
    Parameter<float> polynomialMix{polynomialMixDef};
    Parameter<float> softClipGain{softClipGainDef};
    Parameter<float> finalMix{finalMixDef};
};

// Narrows the unit to decimation, rounding and the final mix. It is a sibling of Distortion rather
// than a subclass, so the hidden controls do not appear in its interface.
class Decimator : public BuiltInEffectNode {
public:
    using Unit = platform::DistortionDSP;
    // Uses the same unit addresses as the definitions in Distortion, but as separate objects, so a
    // change to one class's definition does not reach the other.
    inline static const NodeParameterDef decimationDef = unitParameterDef<Unit>("decimation", Unit::decimation);
    inline static const NodeParameterDef roundingDef = unitParameterDef<Unit>("rounding", Unit::rounding);
    inline static const NodeParameterDef finalMixDef = unitParameterDef<Unit>("finalMix", Unit::finalMix);

    // An input alone is enough, as the other arguments have defaults. With explicit, a shared
    // pointer to a node is not silently turned into a new effect.
    explicit Decimator(std::shared_ptr<Node> input,
        AUValue decimation = decimationDef.defaultValue,
        AUValue rounding = roundingDef.defaultValue,
        AUValue finalMix = finalMixDef.defaultValue);

    // The stage mixes zeroed in the constructor have no member here.
    Parameter<float> decimation{decimationDef};
    Parameter<float> rounding{roundingDef};
    Parameter<float> finalMix{finalMixDef};
};

// Narrows the unit to both ring-modulation frequencies, their balance and the final mix.
class RingModulator : public BuiltInEffectNode {
public:
    using Unit = platform::DistortionDSP;
    // The two frequencies have separate addresses, so they are set independently of each other.
    inline static const NodeParameterDef ringModFreq1Def = unitParameterDef<Unit>("ringModFreq1", Unit::ringModFreq1);
    inline static const NodeParameterDef ringModFreq2Def = unitParameterDef<Unit>("ringModFreq2", Unit::ringModFreq2);
    inline static const NodeParameterDef ringModBalanceDef =
        unitParameterDef<Unit>("ringModBalance", Unit::ringModBalance);
    inline static const NodeParameterDef finalMixDef = unitParameterDef<Unit>("finalMix", Unit::finalMix);

    // The order follows the members below and the bind list. Both frequencies come first, so
    // changing just the balance means passing them too.
    explicit RingModulator(std::shared_ptr<Node> input,
        AUValue ringModFreq1 = ringModFreq1Def.defaultValue,
        AUValue ringModFreq2 = ringModFreq2Def.defaultValue,
        AUValue ringModBalance = ringModBalanceDef.defaultValue,
        AUValue finalMix = finalMixDef.defaultValue);

    // These four are the ones the constructor declares and binds; a member added here without
    // those two steps would not be connected by it.
    Parameter<float> ringModFreq1{ringModFreq1Def};
    Parameter<float> ringModFreq2{ringModFreq2Def};
    Parameter<float> ringModBalance{ringModBalanceDef};
    Parameter<float> finalMix{finalMixDef};
};

}  // namespace tessaly
