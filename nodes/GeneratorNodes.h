#pragma once
// Generator nodes over the noise, physical-model, vocal-tract, vocoder and phase-distortion
// kernels. The noises, the voice and the phase-distortion oscillator are made stopped (silent
// until started); the drip, the bar, the string and the vocoder are not.
#include <memory>

#include "engine/Table.h"
#include "nodes/KernelNode.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

// Nodes whose kernel starts its sound on a note-on.
class Triggerable {
public:
    virtual ~Triggerable() = default;
    // A note-on (note 64, velocity 127, channel 0) at the next render call; does not start the
    // node. A unit without MIDI input ends the program.
    virtual void trigger();
};

class WhiteNoise final : public KernelNode<> {
public:
    static const NodeParameterDef& amplitudeDef();
    explicit WhiteNoise(AUValue amplitude = 1);
    Parameter<float> amplitude;
};

class PinkNoise final : public KernelNode<> {
public:
    static const NodeParameterDef& amplitudeDef();
    explicit PinkNoise(AUValue amplitude = 1);
    Parameter<float> amplitude;
};

class BrownianNoise final : public KernelNode<> {
public:
    static const NodeParameterDef& amplitudeDef();
    explicit BrownianNoise(AUValue amplitude = 1);
    Parameter<float> amplitude;
};

class Drip final : public KernelNode<>, public Triggerable {
public:
    static const NodeParameterDef& intensityDef();
    static const NodeParameterDef& dampingFactorDef();
    static const NodeParameterDef& energyReturnDef();
    static const NodeParameterDef& mainResonantFrequencyDef();
    static const NodeParameterDef& firstResonantFrequencyDef();
    static const NodeParameterDef& secondResonantFrequencyDef();
    static const NodeParameterDef& amplitudeDef();

    explicit Drip(AUValue intensity = 10, AUValue dampingFactor = 0.2f, AUValue energyReturn = 0,
                  AUValue mainResonantFrequency = 450, AUValue firstResonantFrequency = 600,
                  AUValue secondResonantFrequency = 750, AUValue amplitude = 0.3f);

    Parameter<float> intensity;
    Parameter<float> dampingFactor;
    Parameter<float> energyReturn;
    Parameter<float> mainResonantFrequency;
    Parameter<float> firstResonantFrequency;
    Parameter<float> secondResonantFrequency;
    Parameter<float> amplitude;
};

class MetalBar final : public KernelNode<>, public Triggerable {
public:
    static const NodeParameterDef& leftBoundaryConditionDef();
    static const NodeParameterDef& rightBoundaryConditionDef();
    static const NodeParameterDef& decayDurationDef();
    static const NodeParameterDef& scanSpeedDef();
    static const NodeParameterDef& positionDef();
    static const NodeParameterDef& strikeVelocityDef();
    static const NodeParameterDef& strikeWidthDef();

    // The stiffness and the high-frequency damping are accepted and ignored: the kernel's are fixed.
    explicit MetalBar(AUValue leftBoundaryCondition = 1, AUValue rightBoundaryCondition = 1,
                      AUValue decayDuration = 3, AUValue scanSpeed = 0.25f, AUValue position = 0.2f,
                      AUValue strikeVelocity = 500, AUValue strikeWidth = 0.05f, AUValue stiffness = 3,
                      AUValue highFrequencyDamping = 0.001f);

    Parameter<float> leftBoundaryCondition;
    Parameter<float> rightBoundaryCondition;
    Parameter<float> decayDuration;
    Parameter<float> scanSpeed;
    Parameter<float> position;
    Parameter<float> strikeVelocity;
    Parameter<float> strikeWidth;
};

class PluckedString final : public KernelNode<>, public Triggerable {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& amplitudeDef();

    // The lowest frequency is accepted and ignored: the kernel's buffer is sized for 110 Hz.
    explicit PluckedString(AUValue frequency = 110, AUValue amplitude = 0.5f, AUValue lowestFrequency = 110);

    using Triggerable::trigger;
    // Sets both parameters, then plucks.
    void trigger(AUValue frequency, AUValue amplitude);

    Parameter<float> frequency;
    Parameter<float> amplitude;
};

class VocalTract final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& tonguePositionDef();
    static const NodeParameterDef& tongueDiameterDef();
    static const NodeParameterDef& tensenessDef();
    static const NodeParameterDef& nasalityDef();

    explicit VocalTract(AUValue frequency = 160, AUValue tonguePosition = 0.5f, AUValue tongueDiameter = 1,
                        AUValue tenseness = 0.6f, AUValue nasality = 0);

    Parameter<float> frequency;
    Parameter<float> tonguePosition;
    Parameter<float> tongueDiameter;
    Parameter<float> tenseness;
    Parameter<float> nasality;
};

class PhaseLockedVocoder final : public KernelNode<> {
public:
    static const NodeParameterDef& positionDef();
    static const NodeParameterDef& amplitudeDef();
    static const NodeParameterDef& pitchRatioDef();

    explicit PhaseLockedVocoder(const platform::URL& file, AUValue position = 0, AUValue amplitude = 1,
                                AUValue pitchRatio = 1);

    // Reads the whole file as mono samples at the engine's rate into the kernel's sound. A failure
    // is logged and leaves the sound as it was.
    void loadFile(const platform::URL& file);

    Parameter<float> position;
    Parameter<float> amplitude;
    Parameter<float> pitchRatio;
};

class PhaseDistortionOscillator final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& amplitudeDef();
    static const NodeParameterDef& phaseDistortionDef();
    static const NodeParameterDef& detuningOffsetDef();
    static const NodeParameterDef& detuningMultiplierDef();

    explicit PhaseDistortionOscillator(TablePtr waveform = std::make_shared<Table>(TableType::sine),
                                       AUValue frequency = 440, AUValue amplitude = 1, AUValue phaseDistortion = 0,
                                       AUValue detuningOffset = 0, AUValue detuningMultiplier = 1);

    const TablePtr& waveform() const { return waveform_; }

    Parameter<float> frequency;
    Parameter<float> amplitude;
    Parameter<float> phaseDistortion;
    Parameter<float> detuningOffset;
    Parameter<float> detuningMultiplier;

private:
    TablePtr waveform_;
};

}  // namespace tessaly
