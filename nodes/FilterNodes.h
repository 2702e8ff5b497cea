#pragma once
// The nodes over the filter kernels, one per kernel, each with one input. Values pass to the
// kernels unchanged, whatever their units say: equalizer gains are linear factors and the
// percent-unit resonances, distortion and feedback are plain fractions.
#include <memory>

#include "nodes/KernelNode.h"

namespace tessaly {

// Second-order Butterworth band-pass around a centre frequency.
class BandPassButterworthFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& centerFrequencyDef();
    static const NodeParameterDef& bandwidthDef();

    explicit BandPassButterworthFilter(std::shared_ptr<Node> input,
                                       AUValue centerFrequency = centerFrequencyDef().defaultValue,
                                       AUValue bandwidth = bandwidthDef().defaultValue);

    Parameter<float> centerFrequency;
    Parameter<float> bandwidth;
};

// Second-order Butterworth band-reject (notch) around a centre frequency.
class BandRejectButterworthFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& centerFrequencyDef();
    static const NodeParameterDef& bandwidthDef();

    explicit BandRejectButterworthFilter(std::shared_ptr<Node> input,
                                         AUValue centerFrequency = centerFrequencyDef().defaultValue,
                                         AUValue bandwidth = bandwidthDef().defaultValue);

    Parameter<float> centerFrequency;
    Parameter<float> bandwidth;
};

// Removes the DC offset of its input; no parameters.
class DCBlock final : public KernelNode<> {
public:
    explicit DCBlock(std::shared_ptr<Node> input);
};

// Band equalizer; the gain is a linear factor at the centre (10 is a gain of ten), whatever its
// percent unit says.
class EqualizerFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& centerFrequencyDef();
    static const NodeParameterDef& bandwidthDef();
    static const NodeParameterDef& gainDef();

    explicit EqualizerFilter(std::shared_ptr<Node> input, AUValue centerFrequency = centerFrequencyDef().defaultValue,
                             AUValue bandwidth = bandwidthDef().defaultValue, AUValue gain = gainDef().defaultValue);

    Parameter<float> centerFrequency;
    Parameter<float> bandwidth;
    Parameter<float> gain;
};

// Formant filter: a resonance whose impulse response rises and decays in the given times.
class FormantFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& centerFrequencyDef();
    static const NodeParameterDef& attackDurationDef();
    static const NodeParameterDef& decayDurationDef();

    explicit FormantFilter(std::shared_ptr<Node> input, AUValue centerFrequency = centerFrequencyDef().defaultValue,
                           AUValue attackDuration = attackDurationDef().defaultValue,
                           AUValue decayDuration = decayDurationDef().defaultValue);

    Parameter<float> centerFrequency;
    Parameter<float> attackDuration;
    Parameter<float> decayDuration;
};

// Second-order Butterworth high-pass.
class HighPassButterworthFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& cutoffFrequencyDef();

    explicit HighPassButterworthFilter(std::shared_ptr<Node> input,
                                       AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue);

    Parameter<float> cutoffFrequency;
};

// High shelf; its corner is named centerFrequency, the gain is a linear factor.
class HighShelfParametricEqualizerFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& centerFrequencyDef();
    static const NodeParameterDef& gainDef();
    static const NodeParameterDef& qDef();

    explicit HighShelfParametricEqualizerFilter(std::shared_ptr<Node> input,
                                                AUValue centerFrequency = centerFrequencyDef().defaultValue,
                                                AUValue gain = gainDef().defaultValue, AUValue q = qDef().defaultValue);

    Parameter<float> centerFrequency;
    Parameter<float> gain;
    Parameter<float> q;
};

// The layer filter of the instrument: a Korg 35 style low-pass; its cutoff range starts at 0.
class KorgLowPassFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& cutoffFrequencyDef();
    static const NodeParameterDef& resonanceDef();
    static const NodeParameterDef& saturationDef();

    explicit KorgLowPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue,
                               AUValue resonance = resonanceDef().defaultValue,
                               AUValue saturation = saturationDef().defaultValue);

    Parameter<float> cutoffFrequency;
    Parameter<float> resonance;
    Parameter<float> saturation;
};

// Second-order Butterworth low-pass.
class LowPassButterworthFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& cutoffFrequencyDef();

    explicit LowPassButterworthFilter(std::shared_ptr<Node> input,
                                      AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue);

    Parameter<float> cutoffFrequency;
};

// Low shelf; the gain is a linear factor.
class LowShelfParametricEqualizerFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& cornerFrequencyDef();
    static const NodeParameterDef& gainDef();
    static const NodeParameterDef& qDef();

    explicit LowShelfParametricEqualizerFilter(std::shared_ptr<Node> input,
                                               AUValue cornerFrequency = cornerFrequencyDef().defaultValue,
                                               AUValue gain = gainDef().defaultValue, AUValue q = qDef().defaultValue);

    Parameter<float> cornerFrequency;
    Parameter<float> gain;
    Parameter<float> q;
};

// A single resonant mode.
class ModalResonanceFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& qualityFactorDef();

    explicit ModalResonanceFilter(std::shared_ptr<Node> input, AUValue frequency = frequencyDef().defaultValue,
                                  AUValue qualityFactor = qualityFactorDef().defaultValue);

    Parameter<float> frequency;
    Parameter<float> qualityFactor;
};

// Four-stage ladder low-pass; the resonance is a plain fraction, whatever its percent unit says.
class MoogLadder final : public KernelNode<> {
public:
    static const NodeParameterDef& cutoffFrequencyDef();
    static const NodeParameterDef& resonanceDef();

    explicit MoogLadder(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue,
                        AUValue resonance = resonanceDef().defaultValue);

    Parameter<float> cutoffFrequency;
    Parameter<float> resonance;
};

// Peaking equalizer; the gain is a linear factor at the centre.
class PeakingParametricEqualizerFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& centerFrequencyDef();
    static const NodeParameterDef& gainDef();
    static const NodeParameterDef& qDef();

    explicit PeakingParametricEqualizerFilter(std::shared_ptr<Node> input,
                                              AUValue centerFrequency = centerFrequencyDef().defaultValue,
                                              AUValue gain = gainDef().defaultValue, AUValue q = qDef().defaultValue);

    Parameter<float> centerFrequency;
    Parameter<float> gain;
    Parameter<float> q;
};

// Two-pole resonator.
class ResonantFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& bandwidthDef();

    explicit ResonantFilter(std::shared_ptr<Node> input, AUValue frequency = frequencyDef().defaultValue,
                            AUValue bandwidth = bandwidthDef().defaultValue);

    Parameter<float> frequency;
    Parameter<float> bandwidth;
};

// Nonlinear low-pass after the TB-303 filter.
class RolandTB303Filter final : public KernelNode<> {
public:
    static const NodeParameterDef& cutoffFrequencyDef();
    static const NodeParameterDef& resonanceDef();
    static const NodeParameterDef& distortionDef();
    static const NodeParameterDef& resonanceAsymmetryDef();

    explicit RolandTB303Filter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue,
                               AUValue resonance = resonanceDef().defaultValue,
                               AUValue distortion = distortionDef().defaultValue,
                               AUValue resonanceAsymmetry = resonanceAsymmetryDef().defaultValue);

    Parameter<float> cutoffFrequency;
    Parameter<float> resonance;
    Parameter<float> distortion;
    Parameter<float> resonanceAsymmetry;
};

// A string tuned to a fundamental (the kernel uses 20 Hz below 20 Hz).
class StringResonator final : public KernelNode<> {
public:
    static const NodeParameterDef& fundamentalFrequencyDef();
    static const NodeParameterDef& feedbackDef();

    explicit StringResonator(std::shared_ptr<Node> input,
                             AUValue fundamentalFrequency = fundamentalFrequencyDef().defaultValue,
                             AUValue feedback = feedbackDef().defaultValue);

    Parameter<float> fundamentalFrequency;
    Parameter<float> feedback;
};

// Three-pole low-pass with distortion; distortion comes first, in the definitions and the
// constructor.
class ThreePoleLowpassFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& distortionDef();
    static const NodeParameterDef& cutoffFrequencyDef();
    static const NodeParameterDef& resonanceDef();

    explicit ThreePoleLowpassFilter(std::shared_ptr<Node> input, AUValue distortion = distortionDef().defaultValue,
                                    AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue,
                                    AUValue resonance = resonanceDef().defaultValue);

    Parameter<float> distortion;
    Parameter<float> cutoffFrequency;
    Parameter<float> resonance;
};

// One-pole high-pass, the complement of ToneFilter (its kernel does not process in place).
class ToneComplementFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& halfPowerPointDef();

    explicit ToneComplementFilter(std::shared_ptr<Node> input,
                                  AUValue halfPowerPoint = halfPowerPointDef().defaultValue);

    Parameter<float> halfPowerPoint;
};

// One-pole low-pass.
class ToneFilter final : public KernelNode<> {
public:
    static const NodeParameterDef& halfPowerPointDef();

    explicit ToneFilter(std::shared_ptr<Node> input, AUValue halfPowerPoint = halfPowerPointDef().defaultValue);

    Parameter<float> halfPowerPoint;
};

}  // namespace tessaly
