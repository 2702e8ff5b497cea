#pragma once
// The nodes over the modulation kernels, each with one input: tremolo, auto-panner, phaser,
// auto-wah, amplitude envelope and pitch shifter.
#include <functional>
#include <memory>
#include <vector>

#include "engine/Table.h"
#include "kernels/NodeProtocols.h"
#include "nodes/KernelNode.h"

namespace tessaly {

// The input times a gain that follows a wavetable LFO at `frequency` and `depth`. The table
// can be replaced while the node renders: the kernel crossfades to it within 200 frames, and the
// tables it let go of are freed by later hand-overs, never on the render thread.
class Tremolo final : public KernelNode<DynamicWaveformNode> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& depthDef();
    // A 4,096-point positive sine (0 ... 1, phase 0): the table the instrument hands in.
    static TablePtr defaultWaveform();

    // A null waveform hands no table to the kernel.
    explicit Tremolo(std::shared_ptr<Node> input, AUValue frequency = frequencyDef().defaultValue,
                     AUValue depth = depthDef().defaultValue, TablePtr waveform = defaultWaveform());

    // Hands the values to the kernel, stores the table, then calls the update handler with the
    // values. Not on the render thread. A null table changes nothing.
    void setWaveform(const TablePtr& waveform) override;
    // The stored table's values; empty when none is stored.
    std::vector<float> getWaveformValues() override;
    void setWaveformUpdateHandler(std::function<void(const std::vector<float>&)> handler) override;

    Parameter<float> frequency;
    Parameter<float> depth;

private:
    TablePtr waveform_;
    std::function<void(const std::vector<float>&)> waveformUpdateHandler_;
};

// Pans the input between -depth and +depth with a wavetable LFO. The table is handed to the
// kernel by the constructor only and is fixed for the life of its render resources.
class AutoPanner final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& depthDef();

    explicit AutoPanner(std::shared_ptr<Node> input, AUValue frequency = frequencyDef().defaultValue,
                        AUValue depth = depthDef().defaultValue, TablePtr waveform = Tremolo::defaultWaveform());

    Parameter<float> frequency;
    Parameter<float> depth;
};

// Notch phaser with an LFO in beats per minute. Its vibratoMode default is 1 (no dry path).
class Phaser final : public KernelNode<> {
public:
    static const NodeParameterDef& notchMinimumFrequencyDef();
    static const NodeParameterDef& notchMaximumFrequencyDef();
    static const NodeParameterDef& notchWidthDef();
    static const NodeParameterDef& notchFrequencyDef();
    static const NodeParameterDef& vibratoModeDef();
    static const NodeParameterDef& depthDef();
    static const NodeParameterDef& feedbackDef();
    static const NodeParameterDef& invertedDef();
    static const NodeParameterDef& lfoBPMDef();

    explicit Phaser(std::shared_ptr<Node> input,
                    AUValue notchMinimumFrequency = notchMinimumFrequencyDef().defaultValue,
                    AUValue notchMaximumFrequency = notchMaximumFrequencyDef().defaultValue,
                    AUValue notchWidth = notchWidthDef().defaultValue,
                    AUValue notchFrequency = notchFrequencyDef().defaultValue,
                    AUValue vibratoMode = vibratoModeDef().defaultValue, AUValue depth = depthDef().defaultValue,
                    AUValue feedback = feedbackDef().defaultValue, AUValue inverted = invertedDef().defaultValue,
                    AUValue lfoBPM = lfoBPMDef().defaultValue);

    Parameter<float> notchMinimumFrequency;
    Parameter<float> notchMaximumFrequency;
    Parameter<float> notchWidth;
    Parameter<float> notchFrequency;
    Parameter<float> vibratoMode;
    Parameter<float> depth;
    Parameter<float> feedback;
    Parameter<float> inverted;
    Parameter<float> lfoBPM;
};

// Envelope-following wah.
class AutoWah final : public KernelNode<> {
public:
    static const NodeParameterDef& wahDef();
    static const NodeParameterDef& mixDef();
    static const NodeParameterDef& amplitudeDef();

    explicit AutoWah(std::shared_ptr<Node> input, AUValue wah = wahDef().defaultValue,
                     AUValue mix = mixDef().defaultValue, AUValue amplitude = amplitudeDef().defaultValue);

    Parameter<float> wah;
    Parameter<float> mix;
    Parameter<float> amplitude;
};

// An ADSR envelope applied as a gain. openGate() (a note-on, note 64, velocity 127) starts it,
// closeGate() (a note-on with velocity 0) releases it; any note-on or note-off scheduled on the
// node acts on the gate the same way, at its velocity. Silent while the gate has never opened.
class AmplitudeEnvelope final : public KernelNode<>, public Gated {
public:
    static const NodeParameterDef& attackDurationDef();
    static const NodeParameterDef& decayDurationDef();
    static const NodeParameterDef& sustainLevelDef();
    static const NodeParameterDef& releaseDurationDef();

    explicit AmplitudeEnvelope(std::shared_ptr<Node> input, AUValue attackDuration = attackDurationDef().defaultValue,
                               AUValue decayDuration = decayDurationDef().defaultValue,
                               AUValue sustainLevel = sustainLevelDef().defaultValue,
                               AUValue releaseDuration = releaseDurationDef().defaultValue);

    Parameter<float> attackDuration;
    Parameter<float> decayDuration;
    Parameter<float> sustainLevel;
    Parameter<float> releaseDuration;
};

// Delay-line pitch shifter; window and crossfade are in samples, whatever their hertz unit says.
class PitchShifter final : public KernelNode<> {
public:
    static const NodeParameterDef& shiftDef();
    static const NodeParameterDef& windowSizeDef();
    static const NodeParameterDef& crossfadeDef();

    explicit PitchShifter(std::shared_ptr<Node> input, AUValue shift = shiftDef().defaultValue,
                          AUValue windowSize = windowSizeDef().defaultValue,
                          AUValue crossfade = crossfadeDef().defaultValue);

    Parameter<float> shift;
    Parameter<float> windowSize;
    Parameter<float> crossfade;
};

}  // namespace tessaly
