/*
 * Defines five oscillator nodes, which are instruments without an input. Parameter tables feed the
 * definition functions, and the constructors build and connect the parameters, stop the node, hand
 * over any wavetables and then assign the starting values. DynamicOscillator also takes a new
 * table after construction and reports it to a handler, MorphingOscillator hands over a whole set
 * of tables by position, and PWMOscillator uses none.
 */
#include "nodes/OscillatorNodes.h"

#include "kernels/NodeProtocols.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;

// The default stands before the limits in each row. A detuning multiplier of 0.9 turns 440 Hz into
// 396 Hz and 1.11 turns it into 488.4 Hz, about 182 cents down and 181 cents up. The range is thus
// nearly even in pitch, since 1 / 0.9 is about 1.111.
constexpr KernelParameterSpec kOscillator[] = {
    {"frequency", "Frequency (Hz)", "OscillatorParameterFrequency", 440, 0, 20000, kAudioUnitParameterUnit_Hertz},
    {"amplitude", "Amplitude", "OscillatorParameterAmplitude", 1, 0, 10, kAudioUnitParameterUnit_Generic},
    {"detuningOffset", "Frequency offset (Hz)", "OscillatorParameterDetuningOffset", 0, -1000, 1000, kAudioUnitParameterUnit_Hertz},
    {"detuningMultiplier", "Frequency detuning multiplier", "OscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, kAudioUnitParameterUnit_Generic},
};

// The values repeat those of kOscillator, but the third column names this kernel's own parameters,
// so a shared table would carry the wrong names. A change of range meant for both oscillators has
// to be made in both tables.
constexpr KernelParameterSpec kDynamicOscillator[] = {
    {"frequency", "Frequency (Hz)", "DynamicOscillatorParameterFrequency", 440, 0, 20000, kAudioUnitParameterUnit_Hertz},
    {"amplitude", "Amplitude", "DynamicOscillatorParameterAmplitude", 1, 0, 10, kAudioUnitParameterUnit_Generic},
    {"detuningOffset", "Frequency offset (Hz)", "DynamicOscillatorParameterDetuningOffset", 0, -1000, 1000, kAudioUnitParameterUnit_Hertz},
    {"detuningMultiplier", "Frequency detuning multiplier", "DynamicOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, kAudioUnitParameterUnit_Generic},
};

// These limits differ from the other tables: frequency reaches 22050 instead of 20000, and
// amplitude starts at 0.5 and ends at 1 instead of starting at 1 and ending at 10. The index range
// of 0 to 3 matches the four tables of defaultWaveforms, so a larger default set would need a
// higher maximum.
constexpr KernelParameterSpec kMorphingOscillator[] = {
    {"frequency", "Frequency (in Hz)", "MorphingOscillatorParameterFrequency", 440, 0, 22050, kAudioUnitParameterUnit_Hertz},
    {"amplitude", "Amplitude (typically a value between 0 and 1).", "MorphingOscillatorParameterAmplitude", 0.5f, 0, 1, kAudioUnitParameterUnit_Hertz},
    {"index", "Index of the wavetable to use (fractional are okay).", "MorphingOscillatorParameterIndex", 0, 0, 3, kAudioUnitParameterUnit_Hertz},
    {"detuningOffset", "Frequency offset (Hz)", "MorphingOscillatorParameterDetuningOffset", 0, -1000, 1000, kAudioUnitParameterUnit_Hertz},
    {"detuningMultiplier", "Frequency detuning multiplier", "MorphingOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, kAudioUnitParameterUnit_Generic},
};

// There are no detuning rows here, and the first row is baseFrequency, not frequency. The two
// multipliers are ratios: in the usual FM scheme, both at 1 put carrier and modulator at the base
// frequency.
constexpr KernelParameterSpec kFMOscillator[] = {
    {"baseFrequency", "Base Frequency (Hz)", "FMOscillatorParameterBaseFrequency", 440, 0, 20000, kAudioUnitParameterUnit_Hertz},
    {"carrierMultiplier", "Carrier Multiplier", "FMOscillatorParameterCarrierMultiplier", 1, 0, 1000, kAudioUnitParameterUnit_Generic},
    {"modulatingMultiplier", "Modulating Multiplier", "FMOscillatorParameterModulatingMultiplier", 1, 0, 1000, kAudioUnitParameterUnit_Generic},
    {"modulationIndex", "Modulation Index", "FMOscillatorParameterModulationIndex", 1, 0, 1000, kAudioUnitParameterUnit_Generic},
    {"amplitude", "Amplitude", "FMOscillatorParameterAmplitude", 1, 0, 10, kAudioUnitParameterUnit_Generic},
};

// A pulse width of 0.5 is the middle of the range and gives a pulse with equal halves.
constexpr KernelParameterSpec kPWMOscillator[] = {
    {"frequency", "Frequency (Hz)", "PWMOscillatorParameterFrequency", 440, 0, 20000, kAudioUnitParameterUnit_Hertz},
    {"amplitude", "Amplitude", "PWMOscillatorParameterAmplitude", 1, 0, 10, kAudioUnitParameterUnit_Generic},
    {"pulseWidth", "Pulse Width", "PWMOscillatorParameterPulseWidth", 0.5f, 0, 1, kAudioUnitParameterUnit_Generic},
    {"detuningOffset", "Frequency offset (Hz)", "PWMOscillatorParameterDetuningOffset", 0, -1000, 1000, kAudioUnitParameterUnit_Hertz},
    {"detuningMultiplier", "Frequency detuning multiplier", "PWMOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, kAudioUnitParameterUnit_Generic},
};

}  // namespace

// The index must follow the row order of the table above. A wrong number still compiles as long as
// the row exists, and would silently give a parameter another one's range and name.
const NodeParameterDef& Oscillator::frequencyDef() { return nodeParameterDefinition<kOscillator, 0>(); }
const NodeParameterDef& Oscillator::amplitudeDef() { return nodeParameterDefinition<kOscillator, 1>(); }
const NodeParameterDef& Oscillator::detuningOffsetDef() { return nodeParameterDefinition<kOscillator, 2>(); }
const NodeParameterDef& Oscillator::detuningMultiplierDef() { return nodeParameterDefinition<kOscillator, 3>(); }

const NodeParameterDef& DynamicOscillator::frequencyDef() { return nodeParameterDefinition<kDynamicOscillator, 0>(); }
const NodeParameterDef& DynamicOscillator::amplitudeDef() { return nodeParameterDefinition<kDynamicOscillator, 1>(); }
const NodeParameterDef& DynamicOscillator::detuningOffsetDef() { return nodeParameterDefinition<kDynamicOscillator, 2>(); }
const NodeParameterDef& DynamicOscillator::detuningMultiplierDef() { return nodeParameterDefinition<kDynamicOscillator, 3>(); }

// The index row sits at position 2, which moves the detuning rows to 3 and 4, against 2 and 3 in
// the plain oscillator.
const NodeParameterDef& MorphingOscillator::frequencyDef() { return nodeParameterDefinition<kMorphingOscillator, 0>(); }
const NodeParameterDef& MorphingOscillator::amplitudeDef() { return nodeParameterDefinition<kMorphingOscillator, 1>(); }
const NodeParameterDef& MorphingOscillator::indexDef() { return nodeParameterDefinition<kMorphingOscillator, 2>(); }
const NodeParameterDef& MorphingOscillator::detuningOffsetDef() { return nodeParameterDefinition<kMorphingOscillator, 3>(); }
const NodeParameterDef& MorphingOscillator::detuningMultiplierDef() { return nodeParameterDefinition<kMorphingOscillator, 4>(); }

const NodeParameterDef& FMOscillator::baseFrequencyDef() { return nodeParameterDefinition<kFMOscillator, 0>(); }
const NodeParameterDef& FMOscillator::carrierMultiplierDef() { return nodeParameterDefinition<kFMOscillator, 1>(); }
const NodeParameterDef& FMOscillator::modulatingMultiplierDef() { return nodeParameterDefinition<kFMOscillator, 2>(); }
const NodeParameterDef& FMOscillator::modulationIndexDef() { return nodeParameterDefinition<kFMOscillator, 3>(); }
const NodeParameterDef& FMOscillator::amplitudeDef() { return nodeParameterDefinition<kFMOscillator, 4>(); }

const NodeParameterDef& PWMOscillator::frequencyDef() { return nodeParameterDefinition<kPWMOscillator, 0>(); }
const NodeParameterDef& PWMOscillator::amplitudeDef() { return nodeParameterDefinition<kPWMOscillator, 1>(); }
const NodeParameterDef& PWMOscillator::pulseWidthDef() { return nodeParameterDefinition<kPWMOscillator, 2>(); }
// As in the morphing oscillator, an extra row at position 2, here pulseWidth, puts detuning at 3
// and 4.
const NodeParameterDef& PWMOscillator::detuningOffsetDef() { return nodeParameterDefinition<kPWMOscillator, 3>(); }
const NodeParameterDef& PWMOscillator::detuningMultiplierDef() { return nodeParameterDefinition<kPWMOscillator, 4>(); }

// The table may be null, in which case the kernel receives none and the stored pointer is null
// too.
Oscillator::Oscillator(TablePtr waveform, AUValue frequencyValue, AUValue amplitudeValue, AUValue offset,
                       AUValue multiplier)
    : KernelNode(KernelUnitForm::instrument, "oscl"),
      frequency(frequencyDef()),
      amplitude(amplitudeDef()),
      detuningOffset(detuningOffsetDef()),
      detuningMultiplier(detuningMultiplierDef()) {
    setupKernelParameters(this, frequency, amplitude, detuningOffset, detuningMultiplier);
    // The node is stopped before it has a table or starting values, and nothing later in the
    // constructor starts it, so starting is left to the owner.
    stop();
    // The content is read before the pointer is moved into the member; after the move the argument
    // is null.
    if (waveform) au(*this).setWavetable(waveform->content(), 0);
    waveform_ = std::move(waveform);
    frequency = frequencyValue;
    amplitude = amplitudeValue;
    detuningOffset = offset;
    detuningMultiplier = multiplier;
}

// The steps match those of Oscillator, with another kernel code. The first table goes directly to
// the kernel and not through setWaveform, so building the node does not call the update handler.
DynamicOscillator::DynamicOscillator(TablePtr waveform, AUValue frequencyValue, AUValue amplitudeValue,
                                     AUValue offset, AUValue multiplier)
    : KernelNode(KernelUnitForm::instrument, "csto"),
      frequency(frequencyDef()),
      amplitude(amplitudeDef()),
      detuningOffset(detuningOffsetDef()),
      detuningMultiplier(detuningMultiplierDef()) {
    setupKernelParameters(this, frequency, amplitude, detuningOffset, detuningMultiplier);
    stop();
    if (waveform) au(*this).setWavetable(waveform->content(), 0);
    waveform_ = std::move(waveform);
    frequency = frequencyValue;
    amplitude = amplitudeValue;
    detuningOffset = offset;
    detuningMultiplier = multiplier;
}

// A null table returns early, so the current sound and stored table stay and the handler is not
// called. Otherwise the kernel is served first, then the pointer is stored, then the handler runs
// on the calling thread and can already read the new values back.
void DynamicOscillator::setWaveform(const TablePtr& waveform) {
    if (!waveform) return;
    au(*this).setWavetable(waveform->content(), 0);
    waveform_ = waveform;
    waveformUpdateHandler_(waveform->content());
}

// Without a stored table the result is an empty vector, not an error, so callers must allow for a
// size of 0.
std::vector<float> DynamicOscillator::getWaveformValues() {
    return waveform_ ? waveform_->content() : std::vector<float>{};
}

// Passing null installs a function that does nothing, which lets setWaveform call the handler
// without testing it.
void DynamicOscillator::setWaveformUpdateHandler(std::function<void(const std::vector<float>&)> handler) {
    waveformUpdateHandler_ = handler ? std::move(handler) : [](const std::vector<float>&) {};
}

// The order is the meaning of the index parameter: 0 triangle, 1 square, 2 sine, 3 sawtooth. An
// index of 1.5 lies between square and sine. Reordering the list changes what a given index sounds
// like.
std::vector<TablePtr> MorphingOscillator::defaultWaveforms() {
    return {std::make_shared<Table>(TableType::triangle), std::make_shared<Table>(TableType::square),
            std::make_shared<Table>(TableType::sine), std::make_shared<Table>(TableType::sawtooth)};
}

MorphingOscillator::MorphingOscillator(std::vector<TablePtr> waveformArray, AUValue frequencyValue,
                                       AUValue amplitudeValue, AUValue indexValue, AUValue offset,
                                       AUValue multiplier)
    : KernelNode(KernelUnitForm::instrument, "morf"),
      frequency(frequencyDef()),
      amplitude(amplitudeDef()),
      index(indexDef()),
      detuningOffset(detuningOffsetDef()),
      detuningMultiplier(detuningMultiplierDef()) {
    setupKernelParameters(this, frequency, amplitude, index, detuningOffset, detuningMultiplier);
    stop();
    // The position in the array is the table number, and a null entry is skipped without closing
    // the gap: for {a, null, c}, c is still table 2 and nothing is handed over for 1. An empty
    // array hands over no tables.
    for (size_t i = 0; i < waveformArray.size(); ++i)
        if (waveformArray[i]) au(*this).setWavetable(waveformArray[i]->content(), int64_t(i));
    waveformArray_ = std::move(waveformArray);
    frequency = frequencyValue;
    amplitude = amplitudeValue;
    index = indexValue;
    detuningOffset = offset;
    detuningMultiplier = multiplier;
}

// The arguments carrier and modulating are ratios and not frequencies in hertz; they go to the two
// multiplier parameters.
FMOscillator::FMOscillator(TablePtr waveform, AUValue baseFrequencyValue, AUValue carrier, AUValue modulating,
                           AUValue modulationIndexValue, AUValue amplitudeValue)
    : KernelNode(KernelUnitForm::instrument, "fosc"),
      baseFrequency(baseFrequencyDef()),
      carrierMultiplier(carrierMultiplierDef()),
      modulatingMultiplier(modulatingMultiplierDef()),
      modulationIndex(modulationIndexDef()),
      amplitude(amplitudeDef()) {
    setupKernelParameters(this, baseFrequency, carrierMultiplier, modulatingMultiplier, modulationIndex, amplitude);
    stop();
    if (waveform) au(*this).setWavetable(waveform->content(), 0);
    waveform_ = std::move(waveform);
    baseFrequency = baseFrequencyValue;
    carrierMultiplier = carrier;
    modulatingMultiplier = modulating;
    modulationIndex = modulationIndexValue;
    amplitude = amplitudeValue;
}

// The wave is described by its pulse width alone, so there is no table to hand over or store.
PWMOscillator::PWMOscillator(AUValue frequencyValue, AUValue amplitudeValue, AUValue pulseWidthValue,
                             AUValue offset, AUValue multiplier)
    : KernelNode(KernelUnitForm::instrument, "pwmo"),
      frequency(frequencyDef()),
      amplitude(amplitudeDef()),
      pulseWidth(pulseWidthDef()),
      detuningOffset(detuningOffsetDef()),
      detuningMultiplier(detuningMultiplierDef()) {
    setupKernelParameters(this, frequency, amplitude, pulseWidth, detuningOffset, detuningMultiplier);
    stop();
    // The starting values come last, as in the other constructors, after the parameters are
    // connected and the node is stopped.
    frequency = frequencyValue;
    amplitude = amplitudeValue;
    pulseWidth = pulseWidthValue;
    detuningOffset = offset;
    detuningMultiplier = multiplier;
}

}  // namespace tessaly
