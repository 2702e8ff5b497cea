/*
 * Declares five oscillator nodes that share one pattern. Each exposes public Parameter<float>
 * members, a static definition function for each of them, and a constructor whose AUValue
 * arguments carry the starting values. The four table-based nodes also take and keep their
 * waveform tables. DynamicOscillator goes further and overrides calls for replacing its table,
 * reading its values and installing an update handler.
 */
#pragma once
// Generator nodes over the wavetable, morphing, FM and pulse-width oscillator kernels. Each is
// made stopped: silent until started.
#include <functional>
#include <memory>
#include <vector>

#include "engine/Table.h"
#include "nodes/KernelNode.h"

namespace tessaly {

class Oscillator final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& amplitudeDef();
    static const NodeParameterDef& detuningOffsetDef();
    static const NodeParameterDef& detuningMultiplierDef();

    // The default argument is evaluated at each call, so two nodes made without a table get
    // separate sine tables. The constructor is explicit, so a bare TablePtr does not silently turn
    // into a node.
    explicit Oscillator(TablePtr waveform = std::make_shared<Table>(TableType::sine), AUValue frequency = 440,
                        AUValue amplitude = 1, AUValue detuningOffset = 0, AUValue detuningMultiplier = 1);

    Parameter<float> frequency;
    Parameter<float> amplitude;
    Parameter<float> detuningOffset;
    Parameter<float> detuningMultiplier;

private:
    TablePtr waveform_;
};

// Its table can be replaced while it plays (crossfaded by the kernel).
class DynamicOscillator final : public KernelNode<DynamicWaveformNode> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& amplitudeDef();
    static const NodeParameterDef& detuningOffsetDef();
    static const NodeParameterDef& detuningMultiplierDef();

    explicit DynamicOscillator(TablePtr waveform = std::make_shared<Table>(TableType::sine), AUValue frequency = 440,
                               AUValue amplitude = 1, AUValue detuningOffset = 0, AUValue detuningMultiplier = 1);

    void setWaveform(const TablePtr& waveform) override;
    // Returned by value: editing the result does not alter the node's table.
    std::vector<float> getWaveformValues() override;
    void setWaveformUpdateHandler(std::function<void(const std::vector<float>&)> handler) override;

    Parameter<float> frequency;
    Parameter<float> amplitude;
    Parameter<float> detuningOffset;
    Parameter<float> detuningMultiplier;

private:
    TablePtr waveform_;
    // Starts as a do-nothing function so that it can be called before a handler is installed.
    // Storing an empty std::function here would break that, because calling one throws
    // std::bad_function_call.
    std::function<void(const std::vector<float>&)> waveformUpdateHandler_ = [](const std::vector<float>&) {};
};

// Crossfades between four tables of equal length by a fractional index 0 ... 3.
class MorphingOscillator final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& amplitudeDef();
    static const NodeParameterDef& indexDef();
    static const NodeParameterDef& detuningOffsetDef();
    static const NodeParameterDef& detuningMultiplierDef();

    // The vector type does not enforce the four tables of equal length, so a caller passing its
    // own must see to it. The default amplitude is 0.5 here, against 1 in the other nodes.
    explicit MorphingOscillator(std::vector<TablePtr> waveformArray = defaultWaveforms(), AUValue frequency = 440,
                                AUValue amplitude = 0.5f, AUValue index = 0, AUValue detuningOffset = 0,
                                AUValue detuningMultiplier = 1);

    // Triangle, square, sine, sawtooth.
    static std::vector<TablePtr> defaultWaveforms();

    Parameter<float> frequency;
    Parameter<float> amplitude;
    // Whole numbers pick one table and fractions blend neighbours: with the default set 0 is the
    // triangle, 3 the sawtooth, and 1.5 lies halfway between square and sine.
    Parameter<float> index;
    Parameter<float> detuningOffset;
    Parameter<float> detuningMultiplier;

private:
    std::vector<TablePtr> waveformArray_;
};

// Has no detuning pair, unlike the other nodes here; a base frequency and two multipliers take its
// place.
class FMOscillator final : public KernelNode<> {
public:
    static const NodeParameterDef& baseFrequencyDef();
    static const NodeParameterDef& carrierMultiplierDef();
    static const NodeParameterDef& modulatingMultiplierDef();
    static const NodeParameterDef& modulationIndexDef();
    static const NodeParameterDef& amplitudeDef();

    explicit FMOscillator(TablePtr waveform = std::make_shared<Table>(TableType::sine), AUValue baseFrequency = 440,
                          AUValue carrierMultiplier = 1, AUValue modulatingMultiplier = 1,
                          AUValue modulationIndex = 1, AUValue amplitude = 1);

    Parameter<float> baseFrequency;
    Parameter<float> carrierMultiplier;
    Parameter<float> modulatingMultiplier;
    Parameter<float> modulationIndex;
    Parameter<float> amplitude;

private:
    TablePtr waveform_;
};

// Takes no table, so the first constructor argument is the frequency: PWMOscillator(220) starts at
// 220, where the other nodes expect a waveform first.
class PWMOscillator final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& amplitudeDef();
    static const NodeParameterDef& pulseWidthDef();
    static const NodeParameterDef& detuningOffsetDef();
    static const NodeParameterDef& detuningMultiplierDef();

    explicit PWMOscillator(AUValue frequency = 440, AUValue amplitude = 1, AUValue pulseWidth = 0.5f,
                           AUValue detuningOffset = 0, AUValue detuningMultiplier = 1);

    Parameter<float> frequency;
    Parameter<float> amplitude;
    Parameter<float> pulseWidth;
    Parameter<float> detuningOffset;
    Parameter<float> detuningMultiplier;
};

}  // namespace tessaly
