/*
 * Declares three effect nodes over one numbered set of distortion settings. Distortion exposes all
 * sixteen, numbered 0 to 15, while Decimator and RingModulator repeat a few of those definitions
 * under the same numbers. In each class a static definition holds the number, default, range and
 * unit of a setting, and it feeds both the constructor default and the Parameter member. The
 * repeated definitions are separate objects, so a change to one in Distortion has to be made in
 * the smaller class too.
 */
#pragma once
// Views of the built-in multi-stage distortion unit: all of its stages, the decimator alone and
// the ring modulator alone.
#include "engine/EffectNodes.h"

namespace tessaly {

// The settings are declared by stage: delay, ring modulator, decimator, polynomial, soft clip and
// final mix. Their numbers do not follow that order, so never derive a number from a position in
// the class.
class Distortion : public BuiltInEffectNode {
public:
    // The fields are identifier, display name, number, default, range and unit. The delay default
    // of 0.1 ms is also the bottom of its range, so the value can only go up from there.
    inline static const NodeParameterDef delayDef{"delay", "Delay", 0, 0.1f, {0.1f, 500},
        effectunits::kAudioUnitParameterUnit_Milliseconds, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef decayDef{"decay", "Decay", 1, 1, {0.1f, 50},
        effectunits::kAudioUnitParameterUnit_Rate, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef delayMixDef{"delayMix", "Delay Mix", 2, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    // Numbers jump from 2 to 10 here and return to 3 at decimation. A new definition needs a
    // number that no other one in the class uses.
    inline static const NodeParameterDef ringModFreq1Def{"ringModFreq1", "Ring Mod Freq1", 10, 100, {0.5f, 8000},
        effectunits::kAudioUnitParameterUnit_Hertz, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef ringModFreq2Def{"ringModFreq2", "Ring Mod Freq2", 11, 100, {0.5f, 8000},
        effectunits::kAudioUnitParameterUnit_Hertz, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef ringModBalanceDef{"ringModBalance", "Ring Mod Balance", 12, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    // Defaults to 0 percent, unlike the other mix settings in this class, which default to 50.
    inline static const NodeParameterDef ringModMixDef{"ringModMix", "Ring Mod Mix", 13, 0, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef decimationDef{"decimation", "Decimation", 3, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    // Starts at 0, the bottom of its range, while decimation starts halfway at 50.
    inline static const NodeParameterDef roundingDef{"rounding", "Rounding", 4, 0, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef decimationMixDef{"decimationMix", "Decimation Mix", 5, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    // The linear term runs from 0 to 1, but the squared and cubic terms run from 0 to 20 with a
    // default of 10, so a value that suits one may be out of range for another.
    inline static const NodeParameterDef linearTermDef{"linearTerm", "Linear Term", 6, 0.5f, {0, 1},
        effectunits::kAudioUnitParameterUnit_LinearGain, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef squaredTermDef{"squaredTerm", "Squared Term", 7, 10, {0, 20},
        effectunits::kAudioUnitParameterUnit_LinearGain, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef cubicTermDef{"cubicTerm", "Cubic Term", 8, 10, {0, 20},
        effectunits::kAudioUnitParameterUnit_LinearGain, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef polynomialMixDef{"polynomialMix", "Polynomial Mix", 9, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    // The only setting here in decibels, and the only one whose range goes below zero: -80 to 20,
    // starting at -6.
    inline static const NodeParameterDef softClipGainDef{"softClipGain", "Soft Clip Gain", 14, -6, {-80, 20},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef finalMixDef{"finalMix", "Final Mix", 15, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};

    // Sixteen values of one type follow the input, in declaration order rather than by number, so
    // a misplaced argument still compiles. To change only finalMix, a caller must spell out the
    // fifteen before it or set the member afterwards.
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

    // Each member is initialised from its definition before the constructor body runs. Inside the
    // constructor the arguments hide the members, so this-> is needed to reach them.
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

// Keeps settings 3, 4 and 15. Number 5, decimationMix, has no member here, so finalMix is the only
// mix this class exposes.
class Decimator : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef decimationDef{"decimation", "Decimation", 3, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef roundingDef{"rounding", "Rounding", 4, 0, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    // Uses number 15, the overall mix, and not number 5, the mix of the decimation stage; both
    // default to 50, so confusing them would not show in the defaults.
    inline static const NodeParameterDef finalMixDef{"finalMix", "Final Mix", 15, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};

    // The third number is finalMix, whereas the argument after rounding in Distortion is
    // decimationMix.
    explicit Decimator(std::shared_ptr<Node> input,
        AUValue decimation = decimationDef.defaultValue,
        AUValue rounding = roundingDef.defaultValue,
        AUValue finalMix = finalMixDef.defaultValue);

    Parameter<float> decimation{decimationDef};
    Parameter<float> rounding{roundingDef};
    Parameter<float> finalMix{finalMixDef};
};

// Keeps settings 10, 11, 12 and 15. Number 13, ringModMix, has no member here, although its
// default in Distortion is 0.
class RingModulator : public BuiltInEffectNode {
public:
    // Both frequencies share one default, 100 Hz, and one range, 0.5 to 8000 Hz.
    inline static const NodeParameterDef ringModFreq1Def{"ringModFreq1", "Ring Mod Freq1", 10, 100, {0.5f, 8000},
        effectunits::kAudioUnitParameterUnit_Hertz, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef ringModFreq2Def{"ringModFreq2", "Ring Mod Freq2", 11, 100, {0.5f, 8000},
        effectunits::kAudioUnitParameterUnit_Hertz, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef ringModBalanceDef{"ringModBalance", "Ring Mod Balance", 12, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef finalMixDef{"finalMix", "Final Mix", 15, 50, {0, 100},
        effectunits::kAudioUnitParameterUnit_Percent, AudioUnitParameterOptionsDefault};

    // The argument after ringModBalance is finalMix, default 50, where Distortion has ringModMix,
    // default 0. Passing 0 there sets a different setting in each class.
    explicit RingModulator(std::shared_ptr<Node> input,
        AUValue ringModFreq1 = ringModFreq1Def.defaultValue,
        AUValue ringModFreq2 = ringModFreq2Def.defaultValue,
        AUValue ringModBalance = ringModBalanceDef.defaultValue,
        AUValue finalMix = finalMixDef.defaultValue);

    Parameter<float> ringModFreq1{ringModFreq1Def};
    Parameter<float> ringModFreq2{ringModFreq2Def};
    Parameter<float> ringModBalance{ringModBalanceDef};
    Parameter<float> finalMix{finalMixDef};
};

}  // namespace tessaly
