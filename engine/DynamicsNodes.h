/*
 * Declares four effect nodes whose settings are written out as literal definitions, with number,
 * default, range and unit. Compressor, DynamicsProcessor and Expander describe one numbered set, 0
 * to 6, and each exposes a part or all of it; PeakLimiter has its own set, 0 to 2. Each definition
 * feeds a constructor default and a Parameter member, while meters are read by list position
 * through dynamicsMeter. The shared settings are repeated per class, so a changed number or range
 * must be changed in each copy.
 */
#pragma once
// The dynamics nodes: three views of the built-in dynamics processor and the peak limiter.
#include <cstddef>

#include "engine/EffectNodes.h"

namespace tessaly {

// The current value of the entry at `position` in the unit's complete parameter list; 0 when the
// unit has no tree or the list is shorter.
AUValue dynamicsMeter(const BuiltInEffectNode& node, size_t position);

// Exposes numbers 0, 1, 4, 5 and 6. The gap is the expansion pair, 2 and 3, found in
// DynamicsProcessor and Expander.
class Compressor : public BuiltInEffectNode {
public:
    // The 0 is the setting's number and -20 its default; the range of -40 to 20 dB is not centred
    // on zero.
    inline static const NodeParameterDef thresholdDef{"threshold", "Threshold", 0, -20, {-40, 20},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};
    // The lower bound is 0.1 rather than 0, so a head room of zero is out of range.
    inline static const NodeParameterDef headRoomDef{"headRoom", "Head Room", 1, 5, {0.1f, 40},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};
    // Times are in seconds: the default is 1 ms and the range 0.1 ms to 200 ms, so a caller
    // holding milliseconds must divide by 1000.
    inline static const NodeParameterDef attackTimeDef{"attackTime", "Attack Time", 4, 0.001f, {0.0001f, 0.2f},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    // The default is 50 ms and the range 10 ms to 3 s.
    inline static const NodeParameterDef releaseTimeDef{"releaseTime", "Release Time", 5, 0.05f, {0.01f, 3},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef masterGainDef{"masterGain", "Master Gain", 6, 0, {-40, 40},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};

    // The numeric arguments share one type and follow the definitions' order. Compressor(input,
    // -30) changes the threshold and leaves the other four at their defaults.
    explicit Compressor(std::shared_ptr<Node> input,
        AUValue threshold = thresholdDef.defaultValue,
        AUValue headRoom = headRoomDef.defaultValue,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue releaseTime = releaseTimeDef.defaultValue,
        AUValue masterGain = masterGainDef.defaultValue);

    // Read-only meters of the unit; 0 when it publishes none.
    AUValue compressionAmount() const { return dynamicsMeter(*this, 7); }
    // Positions 7, 8 and 9 come straight after the settings numbered 0 to 6. They are places in
    // the complete list, so inserting or removing an entry ahead of them would make these methods
    // read a different value.
    AUValue inputAmplitude() const { return dynamicsMeter(*this, 8); }
    AUValue outputAmplitude() const { return dynamicsMeter(*this, 9); }

    // Only settings get a Parameter member; the meters above are read on each call and have no
    // stored copy here.
    Parameter<float> threshold{thresholdDef};
    Parameter<float> headRoom{headRoomDef};
    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> releaseTime{releaseTimeDef};
    Parameter<float> masterGain{masterGainDef};
};

// The full set of seven settings, numbered 0 to 6 without a gap and declared in that order.
class DynamicsProcessor : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef thresholdDef{"threshold", "Threshold", 0, -20, {-40, 20},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef headRoomDef{"headRoom", "Head Room", 1, 5, {0.1f, 40},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};
    // A ratio of 1 is the lowest value allowed, and the default is 2.
    inline static const NodeParameterDef expansionRatioDef{"expansionRatio", "Expansion Ratio", 2, 2, {1, 50},
        effectunits::kAudioUnitParameterUnit_Rate, AudioUnitParameterOptionsDefault};
    // Default and range repeat those of the expansion ratio, but the unit is decibels. The range
    // of 1 to 50 therefore excludes zero and negative levels, unlike that of threshold.
    inline static const NodeParameterDef expansionThresholdDef{"expansionThreshold", "Expansion Threshold", 3, 2, {1, 50},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef attackTimeDef{"attackTime", "Attack Time", 4, 0.001f, {0.0001f, 0.2f},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef releaseTimeDef{"releaseTime", "Release Time", 5, 0.05f, {0.01f, 3},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef masterGainDef{"masterGain", "Master Gain", 6, 0, {-40, 40},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};

    // Two arguments sit between headRoom and attackTime that Compressor lacks. A Compressor call
    // such as (input, -20, 5, 0.001) would here set expansionRatio to 0.001, below its minimum of
    // 1.
    explicit DynamicsProcessor(std::shared_ptr<Node> input,
        AUValue threshold = thresholdDef.defaultValue,
        AUValue headRoom = headRoomDef.defaultValue,
        AUValue expansionRatio = expansionRatioDef.defaultValue,
        AUValue expansionThreshold = expansionThresholdDef.defaultValue,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue releaseTime = releaseTimeDef.defaultValue,
        AUValue masterGain = masterGainDef.defaultValue);

    // Read-only meters of the unit; 0 when it publishes none.
    AUValue compressionAmount() const { return dynamicsMeter(*this, 7); }
    // Reads the same position as in Compressor and Expander, so all three must change together if
    // the list's layout does.
    AUValue inputAmplitude() const { return dynamicsMeter(*this, 8); }
    AUValue outputAmplitude() const { return dynamicsMeter(*this, 9); }

    Parameter<float> threshold{thresholdDef};
    Parameter<float> headRoom{headRoomDef};
    Parameter<float> expansionRatio{expansionRatioDef};
    Parameter<float> expansionThreshold{expansionThresholdDef};
    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> releaseTime{releaseTimeDef};
    Parameter<float> masterGain{masterGainDef};
};

// Exposes numbers 2 to 6, so threshold and head room have no member here.
class Expander : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef expansionRatioDef{"expansionRatio", "Expansion Ratio", 2, 2, {1, 50},
        effectunits::kAudioUnitParameterUnit_Rate, AudioUnitParameterOptionsDefault};
    // Same number, default and range as in DynamicsProcessor, but labelled as a rate instead of
    // decibels; keep that difference when syncing the copies.
    inline static const NodeParameterDef expansionThresholdDef{"expansionThreshold", "Expansion Threshold", 3, 2, {1, 50},
        effectunits::kAudioUnitParameterUnit_Rate, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef attackTimeDef{"attackTime", "Attack Time", 4, 0.001f, {0.0001f, 0.2f},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef releaseTimeDef{"releaseTime", "Release Time", 5, 0.05f, {0.01f, 3},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef masterGainDef{"masterGain", "Master Gain", 6, 0, {-40, 40},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};

    // Starts with the expansion pair, so the first number is a ratio of at least 1 and not a
    // decibel threshold such as -20.
    explicit Expander(std::shared_ptr<Node> input,
        AUValue expansionRatio = expansionRatioDef.defaultValue,
        AUValue expansionThreshold = expansionThresholdDef.defaultValue,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue releaseTime = releaseTimeDef.defaultValue,
        AUValue masterGain = masterGainDef.defaultValue);

    // Read-only meters of the unit; 0 when it publishes none.
    AUValue compressionAmount() const { return dynamicsMeter(*this, 7); }
    AUValue inputAmplitude() const { return dynamicsMeter(*this, 8); }
    AUValue outputAmplitude() const { return dynamicsMeter(*this, 9); }

    Parameter<float> expansionRatio{expansionRatioDef};
    Parameter<float> expansionThreshold{expansionThresholdDef};
    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> releaseTime{releaseTimeDef};
    Parameter<float> masterGain{masterGainDef};
};

// Its numbers start again at 0 because they belong to another unit: 0 is attack time here but
// threshold in the classes above.
class PeakLimiter : public BuiltInEffectNode {
public:
    // The default is 12 ms within 1 to 30 ms, a far shorter range than the 200 ms limit of the
    // other attack times.
    inline static const NodeParameterDef attackTimeDef{"attackTime", "Attack Time", 0, 0.012f, {0.001f, 0.03f},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    // The default of 24 ms is twice the attack default, and the range is 1 to 60 ms.
    inline static const NodeParameterDef decayTimeDef{"decayTime", "Decay Time", 1, 0.024f, {0.001f, 0.06f},
        effectunits::kAudioUnitParameterUnit_Seconds, AudioUnitParameterOptionsDefault};
    // Starts at 0 dB, in the middle of its range.
    inline static const NodeParameterDef preGainDef{"preGain", "Pre Gain", 2, 0, {-40, 40},
        effectunits::kAudioUnitParameterUnit_Decibels, AudioUnitParameterOptionsDefault};

    // The two times come first and the gain last, so a caller who wants only a different gain must
    // pass both times or set the preGain member.
    explicit PeakLimiter(std::shared_ptr<Node> input,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue decayTime = decayTimeDef.defaultValue,
        AUValue preGain = preGainDef.defaultValue);

    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> decayTime{decayTimeDef};
    Parameter<float> preGain{preGainDef};
};

}  // namespace tessaly
