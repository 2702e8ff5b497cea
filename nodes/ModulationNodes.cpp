/*
 * Defines six effect nodes from tables of parameter rows. Definition functions select a row by its
 * index at compile time, and the constructors build their parameters from those definitions,
 * connect them to the kernel, hand over a wavetable where the node takes one, and last assign the
 * caller's values. Tremolo alone keeps its table and accepts a new one later, passing the values
 * to the kernel first and to its update handler last.
 */
#include "nodes/ModulationNodes.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
using platform::kAudioUnitParameterUnit_Percent;
using platform::kAudioUnitParameterUnit_RelativeSemiTones;
using platform::kAudioUnitParameterUnit_Seconds;

// A row holds the identifier, the display name, the kernel's parameter name, then default,
// minimum, maximum and unit. The default therefore precedes the range: frequency starts at 10 Hz,
// a period of 0.1 s, and may run from 0 to 100 Hz.
constexpr KernelParameterSpec kTremolo[] = {
    {"frequency", "Frequency (Hz)", "TremoloParameterFrequency", 10, 0, 100, kAudioUnitParameterUnit_Hertz},
    {"depth", "Depth", "TremoloParameterDepth", 1, 0, 1, kAudioUnitParameterUnit_Percent},
};

// The numbers equal those of kTremolo, but the kernel parameter names and the unit of depth
// differ, so the two tables cannot be merged.
constexpr KernelParameterSpec kAutoPanner[] = {
    {"frequency", "Frequency (Hz)", "AutoPannerParameterFrequency", 10, 0, 100, kAudioUnitParameterUnit_Hertz},
    {"depth", "Depth", "AutoPannerParameterDepth", 1, 0, 1, kAudioUnitParameterUnit_Generic},
};

// Several display names spell out their range in words, such as "Between 24 and 360", so a changed
// limit needs a changed text. The two notch limits have overlapping ranges, and the table sets no
// order between them. The default lfoBPM of 30 is 30 / 60 = 0.5 beats per second, or 2 s a beat;
// the limits 24 and 360 give 2.5 s and about 0.17 s.
constexpr KernelParameterSpec kPhaser[] = {
    {"notchMinimumFrequency", "Notch Minimum Frequency", "PhaserParameterNotchMinimumFrequency", 100, 20, 5000,
     kAudioUnitParameterUnit_Hertz},
    {"notchMaximumFrequency", "Notch Maximum Frequency", "PhaserParameterNotchMaximumFrequency", 800, 20, 10000,
     kAudioUnitParameterUnit_Hertz},
    {"notchWidth", "Between 10 and 5000", "PhaserParameterNotchWidth", 1000, 10, 5000, kAudioUnitParameterUnit_Hertz},
    {"notchFrequency", "Between 1.1 and 4", "PhaserParameterNotchFrequency", 1.5, 1.1, 4,
     kAudioUnitParameterUnit_Hertz},
    {"vibratoMode", "Direct or Vibrato (default)", "PhaserParameterVibratoMode", 1, 0, 1,
     kAudioUnitParameterUnit_Generic},
    {"depth", "Between 0 and 1", "PhaserParameterDepth", 1, 0, 1, kAudioUnitParameterUnit_Generic},
    {"feedback", "Between 0 and 1", "PhaserParameterFeedback", 0, 0, 1, kAudioUnitParameterUnit_Generic},
    {"inverted", "1 or 0", "PhaserParameterInverted", 0, 0, 1, kAudioUnitParameterUnit_Generic},
    {"lfoBPM", "Between 24 and 360", "PhaserParameterLfoBPM", 30, 24, 360, kAudioUnitParameterUnit_Generic},
};

// By default the mix is fully wet and the wah amount is 0.
constexpr KernelParameterSpec kAutoWah[] = {
    {"wah", "Wah Amount", "AutoWahParameterWah", 0, 0, 1, kAudioUnitParameterUnit_Percent},
    {"mix", "Dry/Wet Mix", "AutoWahParameterMix", 1, 0, 1, kAudioUnitParameterUnit_Percent},
    {"amplitude", "Overall level", "AutoWahParameterAmplitude", 0.1, 0, 1, kAudioUnitParameterUnit_Percent},
};

// Three rows are times in seconds, while sustainLevel is a level. With the defaults, attack and
// decay together take 0.1 + 0.1 = 0.2 s.
constexpr KernelParameterSpec kAmplitudeEnvelope[] = {
    {"attackDuration", "Attack time", "AmplitudeEnvelopeParameterAttackDuration", 0.1, 0, 99,
     kAudioUnitParameterUnit_Seconds},
    {"decayDuration", "Decay time", "AmplitudeEnvelopeParameterDecayDuration", 0.1, 0, 99,
     kAudioUnitParameterUnit_Seconds},
    {"sustainLevel", "Sustain Level", "AmplitudeEnvelopeParameterSustainLevel", 1, 0, 99,
     kAudioUnitParameterUnit_Generic},
    {"releaseDuration", "Release time", "AmplitudeEnvelopeParameterReleaseDuration", 0.1, 0, 99,
     kAudioUnitParameterUnit_Seconds},
};

// A shift of 24 semitones is two octaves, a frequency ratio of 2^(24/12) = 4, and -24 gives 1/4.
// The default window of 1024 samples lasts about 23 ms at 44100 Hz and the crossfade half of that;
// both times shrink as the sample rate rises.
constexpr KernelParameterSpec kPitchShifter[] = {
    {"shift", "Pitch shift (in semitones)", "PitchShifterParameterShift", 0, -24, 24,
     kAudioUnitParameterUnit_RelativeSemiTones},
    {"windowSize", "Window size (in samples)", "PitchShifterParameterWindowSize", 1024, 0, 10000,
     kAudioUnitParameterUnit_Hertz},
    {"crossfade", "Crossfade (in samples)", "PitchShifterParameterCrossfade", 512, 0, 10000,
     kAudioUnitParameterUnit_Hertz},
};

}  // namespace

// The number is the row's index in the table, so inserting or moving a row means renumbering these
// calls. The table can be a template argument because it has static storage.
const NodeParameterDef& Tremolo::frequencyDef() { return nodeParameterDefinition<kTremolo, 0>(); }
const NodeParameterDef& Tremolo::depthDef() { return nodeParameterDefinition<kTremolo, 1>(); }
// A new table is made on each call, so two nodes built with the default share none.
TablePtr Tremolo::defaultWaveform() { return std::make_shared<Table>(TableType::positiveSine); }

// The update handler starts as a function that does nothing, because calling an empty
// std::function throws and setWaveform calls it without a test.
Tremolo::Tremolo(std::shared_ptr<Node> input, AUValue frequency, AUValue depth, TablePtr waveform)
    : KernelNode(KernelUnitForm::effect, "trem", {std::move(input)}),
      frequency(frequencyDef()),
      depth(depthDef()),
      waveformUpdateHandler_([](const std::vector<float>&) {}) {
    setupKernelParameters(this, this->frequency, this->depth);
    // The values go straight to the kernel as table 0, without setWaveform, so no handler is
    // called. This must precede the move into waveform_ below, which leaves the argument null.
    if (waveform) au(*this).setWavetable(waveform->content(), 0);
    // The arguments hide the members of the same name here, so this-> is required: a plain depth
    // would mean the argument.
    this->frequency = frequency;
    this->depth = depth;
    waveform_ = std::move(waveform);
}

void Tremolo::setWaveform(const TablePtr& waveform) {
    if (!waveform) return;
    // The handler runs last, on the caller's thread, so a handler that calls getWaveformValues
    // already sees the new table.
    au(*this).setWavetable(waveform->content(), 0);
    waveform_ = waveform;
    waveformUpdateHandler_(waveform->content());
}

// The result is the caller's own copy; changing it alters neither the stored table nor the sound.
std::vector<float> Tremolo::getWaveformValues() { return waveform_ ? waveform_->content() : std::vector<float>{}; }

// A null handler removes the current one by putting an empty function in its place, which keeps
// the unchecked call in setWaveform valid.
void Tremolo::setWaveformUpdateHandler(std::function<void(const std::vector<float>&)> handler) {
    waveformUpdateHandler_ = handler ? std::move(handler) : [](const std::vector<float>&) {};
}

const NodeParameterDef& AutoPanner::frequencyDef() { return nodeParameterDefinition<kAutoPanner, 0>(); }
const NodeParameterDef& AutoPanner::depthDef() { return nodeParameterDefinition<kAutoPanner, 1>(); }
// Unlike Tremolo, this node keeps no pointer to the table: its reference ends with the
// constructor, and there is no way to read the values back.
AutoPanner::AutoPanner(std::shared_ptr<Node> input, AUValue frequency, AUValue depth, TablePtr waveform)
    : KernelNode(KernelUnitForm::effect, "apan", {std::move(input)}), frequency(frequencyDef()), depth(depthDef()) {
    setupKernelParameters(this, this->frequency, this->depth);
    if (waveform) au(*this).setWavetable(waveform->content(), 0);
    this->frequency = frequency;
    this->depth = depth;
}

const NodeParameterDef& Phaser::notchMinimumFrequencyDef() { return nodeParameterDefinition<kPhaser, 0>(); }
const NodeParameterDef& Phaser::notchMaximumFrequencyDef() { return nodeParameterDefinition<kPhaser, 1>(); }
const NodeParameterDef& Phaser::notchWidthDef() { return nodeParameterDefinition<kPhaser, 2>(); }
const NodeParameterDef& Phaser::notchFrequencyDef() { return nodeParameterDefinition<kPhaser, 3>(); }
const NodeParameterDef& Phaser::vibratoModeDef() { return nodeParameterDefinition<kPhaser, 4>(); }
const NodeParameterDef& Phaser::depthDef() { return nodeParameterDefinition<kPhaser, 5>(); }
const NodeParameterDef& Phaser::feedbackDef() { return nodeParameterDefinition<kPhaser, 6>(); }
const NodeParameterDef& Phaser::invertedDef() { return nodeParameterDefinition<kPhaser, 7>(); }
const NodeParameterDef& Phaser::lfoBPMDef() { return nodeParameterDefinition<kPhaser, 8>(); }
// All nine values have the same type, so the compiler accepts two swapped arguments. Keep the
// order of the signature, the table rows and the assignments alike.
Phaser::Phaser(std::shared_ptr<Node> input, AUValue notchMinimumFrequency, AUValue notchMaximumFrequency,
               AUValue notchWidth, AUValue notchFrequency, AUValue vibratoMode, AUValue depth, AUValue feedback,
               AUValue inverted, AUValue lfoBPM)
    : KernelNode(KernelUnitForm::effect, "phas", {std::move(input)}),
      notchMinimumFrequency(notchMinimumFrequencyDef()),
      notchMaximumFrequency(notchMaximumFrequencyDef()),
      notchWidth(notchWidthDef()),
      notchFrequency(notchFrequencyDef()),
      vibratoMode(vibratoModeDef()),
      depth(depthDef()),
      feedback(feedbackDef()),
      inverted(invertedDef()),
      lfoBPM(lfoBPMDef()) {
    // The members are passed in row order, 0 to 8, and are connected before any value is assigned.
    setupKernelParameters(this, this->notchMinimumFrequency, this->notchMaximumFrequency, this->notchWidth,
                          this->notchFrequency, this->vibratoMode, this->depth, this->feedback, this->inverted,
                          this->lfoBPM);
    this->notchMinimumFrequency = notchMinimumFrequency;
    this->notchMaximumFrequency = notchMaximumFrequency;
    this->notchWidth = notchWidth;
    this->notchFrequency = notchFrequency;
    this->vibratoMode = vibratoMode;
    this->depth = depth;
    this->feedback = feedback;
    this->inverted = inverted;
    this->lfoBPM = lfoBPM;
}

const NodeParameterDef& AutoWah::wahDef() { return nodeParameterDefinition<kAutoWah, 0>(); }
const NodeParameterDef& AutoWah::mixDef() { return nodeParameterDefinition<kAutoWah, 1>(); }
const NodeParameterDef& AutoWah::amplitudeDef() { return nodeParameterDefinition<kAutoWah, 2>(); }
// No table is involved here, so the constructor only connects the parameters and assigns their
// values.
AutoWah::AutoWah(std::shared_ptr<Node> input, AUValue wah, AUValue mix, AUValue amplitude)
    : KernelNode(KernelUnitForm::effect, "awah", {std::move(input)}),
      wah(wahDef()),
      mix(mixDef()),
      amplitude(amplitudeDef()) {
    setupKernelParameters(this, this->wah, this->mix, this->amplitude);
    this->wah = wah;
    this->mix = mix;
    this->amplitude = amplitude;
}

const NodeParameterDef& AmplitudeEnvelope::attackDurationDef() {
    return nodeParameterDefinition<kAmplitudeEnvelope, 0>();
}
const NodeParameterDef& AmplitudeEnvelope::decayDurationDef() {
    return nodeParameterDefinition<kAmplitudeEnvelope, 1>();
}
const NodeParameterDef& AmplitudeEnvelope::sustainLevelDef() {
    return nodeParameterDefinition<kAmplitudeEnvelope, 2>();
}
const NodeParameterDef& AmplitudeEnvelope::releaseDurationDef() {
    return nodeParameterDefinition<kAmplitudeEnvelope, 3>();
}
// Construction sets the four envelope values but does not open the gate.
AmplitudeEnvelope::AmplitudeEnvelope(std::shared_ptr<Node> input, AUValue attackDuration, AUValue decayDuration,
                                     AUValue sustainLevel, AUValue releaseDuration)
    : KernelNode(KernelUnitForm::effect, "adsr", {std::move(input)}),
      attackDuration(attackDurationDef()),
      decayDuration(decayDurationDef()),
      sustainLevel(sustainLevelDef()),
      releaseDuration(releaseDurationDef()) {
    setupKernelParameters(this, this->attackDuration, this->decayDuration, this->sustainLevel, this->releaseDuration);
    this->attackDuration = attackDuration;
    this->decayDuration = decayDuration;
    this->sustainLevel = sustainLevel;
    this->releaseDuration = releaseDuration;
}

const NodeParameterDef& PitchShifter::shiftDef() { return nodeParameterDefinition<kPitchShifter, 0>(); }
const NodeParameterDef& PitchShifter::windowSizeDef() { return nodeParameterDefinition<kPitchShifter, 1>(); }
const NodeParameterDef& PitchShifter::crossfadeDef() { return nodeParameterDefinition<kPitchShifter, 2>(); }
// Window and crossfade are set independently: a caller who passes a window of 2048 still gets the
// default crossfade of 512, not half the new window.
PitchShifter::PitchShifter(std::shared_ptr<Node> input, AUValue shift, AUValue windowSize, AUValue crossfade)
    : KernelNode(KernelUnitForm::effect, "pshf", {std::move(input)}),
      shift(shiftDef()),
      windowSize(windowSizeDef()),
      crossfade(crossfadeDef()) {
    setupKernelParameters(this, this->shift, this->windowSize, this->crossfade);
    this->shift = shift;
    this->windowSize = windowSize;
    this->crossfade = crossfade;
}

}  // namespace tessaly
