/*
 * Wraps two platform DSP units as effect nodes. Compressor, DynamicsProcessor and Expander share
 * platform::DynamicsProcessorDSP and differ in which of its settings they expose, while
 * PeakLimiter uses platform::PeakLimiterDSP. A static definition built from a Unit constant
 * supplies both the constructor default and the Parameter member of a setting, so the two cannot
 * drift apart. Meters take a separate path, by list position through dynamicsMeter.
 * engine/DynamicsNodes.h declares the same class names in the same namespace, so one translation
 * unit can include either header but not both.
 */
#pragma once
// The dynamics nodes: three views of the built-in dynamics processor and the peak limiter.
#include <cstddef>

#include "engine/EffectNodes.h"

namespace tessaly {

// The current value of the entry at `position` in the unit's complete parameter list; 0 when the
// unit has no tree or the list is shorter.
AUValue dynamicsMeter(const BuiltInEffectNode& node, size_t position);

// Has no member for the expansion ratio or expansion threshold; those settings of the shared unit
// are reached through DynamicsProcessor or Expander.
class Compressor : public BuiltInEffectNode {
public:
    using Unit = platform::DynamicsProcessorDSP;
    // The identifier string and the Unit constant are passed separately, so keep each pair matched
    // when adding or copying a definition.
    inline static const NodeParameterDef thresholdDef = unitParameterDef<Unit>("threshold", Unit::threshold);
    inline static const NodeParameterDef headRoomDef = unitParameterDef<Unit>("headRoom", Unit::headRoom);
    inline static const NodeParameterDef attackTimeDef = unitParameterDef<Unit>("attackTime", Unit::attackTime);
    inline static const NodeParameterDef releaseTimeDef = unitParameterDef<Unit>("releaseTime", Unit::releaseTime);
    inline static const NodeParameterDef masterGainDef = unitParameterDef<Unit>("masterGain", Unit::masterGain);

    // All values after the input are AUValue, so two swapped arguments still compile. An omitted
    // argument is read from its definition at the call, and explicit keeps a bare shared_ptr<Node>
    // from converting to a node on its own.
    explicit Compressor(std::shared_ptr<Node> input,
        AUValue threshold = thresholdDef.defaultValue,
        AUValue headRoom = headRoomDef.defaultValue,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue releaseTime = releaseTimeDef.defaultValue,
        AUValue masterGain = masterGainDef.defaultValue);

    // Read-only meters of the unit; 0 when it publishes none.
    AUValue compressionAmount() const { return dynamicsMeter(*this, Unit::compressionAmountIndex); }
    // The Index constants are positions in the unit's complete parameter list, as dynamicsMeter
    // expects; the constants passed to unitParameterDef above are not meant for this call.
    AUValue inputAmplitude() const { return dynamicsMeter(*this, Unit::inputAmplitudeIndex); }
    AUValue outputAmplitude() const { return dynamicsMeter(*this, Unit::outputAmplitudeIndex); }

    // These initialisers run before the constructor body, so each Parameter already has its
    // definition there. The constructor's arguments hide the members of the same name, so the body
    // has to write this-> to reach them.
    Parameter<float> threshold{thresholdDef};
    Parameter<float> headRoom{headRoomDef};
    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> releaseTime{releaseTimeDef};
    Parameter<float> masterGain{masterGainDef};
};

// Exposes the union of what Compressor and Expander show: seven settings, of which attack time,
// release time and master gain are common to all three classes.
class DynamicsProcessor : public BuiltInEffectNode {
public:
    using Unit = platform::DynamicsProcessorDSP;
    inline static const NodeParameterDef thresholdDef = unitParameterDef<Unit>("threshold", Unit::threshold);
    inline static const NodeParameterDef headRoomDef = unitParameterDef<Unit>("headRoom", Unit::headRoom);
    inline static const NodeParameterDef expansionRatioDef =
        unitParameterDef<Unit>("expansionRatio", Unit::expansionRatio);
    // Takes the unit of measure from the row as it stands, whereas Expander replaces it for the
    // same Unit constant.
    inline static const NodeParameterDef expansionThresholdDef =
        unitParameterDef<Unit>("expansionThreshold", Unit::expansionThreshold);
    inline static const NodeParameterDef attackTimeDef = unitParameterDef<Unit>("attackTime", Unit::attackTime);
    inline static const NodeParameterDef releaseTimeDef = unitParameterDef<Unit>("releaseTime", Unit::releaseTime);
    inline static const NodeParameterDef masterGainDef = unitParameterDef<Unit>("masterGain", Unit::masterGain);

    // The expansion pair sits between headRoom and attackTime, so a positional call copied from
    // Compressor changes meaning: its third number, an attack time, would land in expansionRatio.
    explicit DynamicsProcessor(std::shared_ptr<Node> input,
        AUValue threshold = thresholdDef.defaultValue,
        AUValue headRoom = headRoomDef.defaultValue,
        AUValue expansionRatio = expansionRatioDef.defaultValue,
        AUValue expansionThreshold = expansionThresholdDef.defaultValue,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue releaseTime = releaseTimeDef.defaultValue,
        AUValue masterGain = masterGainDef.defaultValue);

    // Read-only meters of the unit; 0 when it publishes none.
    AUValue compressionAmount() const { return dynamicsMeter(*this, Unit::compressionAmountIndex); }
    AUValue inputAmplitude() const { return dynamicsMeter(*this, Unit::inputAmplitudeIndex); }
    AUValue outputAmplitude() const { return dynamicsMeter(*this, Unit::outputAmplitudeIndex); }

    Parameter<float> threshold{thresholdDef};
    Parameter<float> headRoom{headRoomDef};
    Parameter<float> expansionRatio{expansionRatioDef};
    Parameter<float> expansionThreshold{expansionThresholdDef};
    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> releaseTime{releaseTimeDef};
    Parameter<float> masterGain{masterGainDef};
};

// Leaves out threshold and head room, the two settings that Compressor has in place of the
// expansion pair.
class Expander : public BuiltInEffectNode {
public:
    using Unit = platform::DynamicsProcessorDSP;
    inline static const NodeParameterDef expansionRatioDef =
        unitParameterDef<Unit>("expansionRatio", Unit::expansionRatio);
    // The unit's row, documented in rate where the dynamics processor has decibels.
    inline static const NodeParameterDef expansionThresholdDef =
        unitParameterDef("expansionThreshold", platform::parameterRow(Unit::kParameters, Unit::expansionThreshold),
                         platform::kAudioUnitParameterUnit_Rate);
    inline static const NodeParameterDef attackTimeDef = unitParameterDef<Unit>("attackTime", Unit::attackTime);
    inline static const NodeParameterDef releaseTimeDef = unitParameterDef<Unit>("releaseTime", Unit::releaseTime);
    inline static const NodeParameterDef masterGainDef = unitParameterDef<Unit>("masterGain", Unit::masterGain);

    // The first number is a ratio here, but a threshold in Compressor and DynamicsProcessor, so
    // positional arguments cannot be carried over between the classes.
    explicit Expander(std::shared_ptr<Node> input,
        AUValue expansionRatio = expansionRatioDef.defaultValue,
        AUValue expansionThreshold = expansionThresholdDef.defaultValue,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue releaseTime = releaseTimeDef.defaultValue,
        AUValue masterGain = masterGainDef.defaultValue);

    // Read-only meters of the unit; 0 when it publishes none.
    AUValue compressionAmount() const { return dynamicsMeter(*this, Unit::compressionAmountIndex); }
    AUValue inputAmplitude() const { return dynamicsMeter(*this, Unit::inputAmplitudeIndex); }
    AUValue outputAmplitude() const { return dynamicsMeter(*this, Unit::outputAmplitudeIndex); }

    Parameter<float> expansionRatio{expansionRatioDef};
    // Covers the same setting as the DynamicsProcessor member of this name; only the unit of
    // measure in the definition differs.
    Parameter<float> expansionThreshold{expansionThresholdDef};
    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> releaseTime{releaseTimeDef};
    Parameter<float> masterGain{masterGainDef};
};

// Built on a different unit from the classes above, so its Unit constants belong to another
// parameter list and must not be mixed with theirs. It offers no meter accessors.
class PeakLimiter : public BuiltInEffectNode {
public:
    using Unit = platform::PeakLimiterDSP;
    inline static const NodeParameterDef attackTimeDef = unitParameterDef<Unit>("attackTime", Unit::attackTime);
    inline static const NodeParameterDef decayTimeDef = unitParameterDef<Unit>("decayTime", Unit::decayTime);
    inline static const NodeParameterDef preGainDef = unitParameterDef<Unit>("preGain", Unit::preGain);

    // With only the input given, all three settings start at the defaults held in the definitions.
    explicit PeakLimiter(std::shared_ptr<Node> input,
        AUValue attackTime = attackTimeDef.defaultValue,
        AUValue decayTime = decayTimeDef.defaultValue,
        AUValue preGain = preGainDef.defaultValue);

    Parameter<float> attackTime{attackTimeDef};
    Parameter<float> decayTime{decayTimeDef};
    Parameter<float> preGain{preGainDef};
};

}  // namespace tessaly
