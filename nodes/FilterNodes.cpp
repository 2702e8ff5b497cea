/*
 * Builds the nodes that each run one filter kernel on one input, and holds the tables that give
 * the parameters their names, defaults, ranges and units. A table row reaches callers through a
 * static definition function, which supplies both the default argument in the header and the
 * initial state of the member. A constructor gives the base the kernel's code and the input,
 * passes its members to setupKernelParameters, and assigns its arguments last; DCBlock has none
 * and stops at the set-up call. Row order, definition index and set-up argument order agree in
 * each node, and the compiler would not notice a mix-up, because the members share one type.
 */
#include "nodes/FilterNodes.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
using platform::kAudioUnitParameterUnit_Percent;
using platform::kAudioUnitParameterUnit_Seconds;

// The numbers in a row are default, minimum and maximum, so the first row reads 2000 Hz by
// default, from 12 to 20000 Hz. Definition functions pick rows by position: a row inserted in the
// middle shifts the index of those after it. The table stands at namespace scope because a
// template argument that refers to an object needs one with static storage.
constexpr KernelParameterSpec kBandPassButterworthFilter[] = {
    {"centerFrequency", "Center Frequency (Hz)", "BandPassButterworthFilterParameterCenterFrequency", 2000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"bandwidth", "Bandwidth (Hz)", "BandPassButterworthFilterParameterBandwidth", 100, 0, 20000,
     kAudioUnitParameterUnit_Hertz},
};

// The default band is far wider than that of the band-pass: 2000 Hz around 3000 Hz is a
// centre-to-width ratio of 1.5, against 100 Hz around 2000 Hz and a ratio of 20.
constexpr KernelParameterSpec kBandRejectButterworthFilter[] = {
    {"centerFrequency", "Center Frequency (Hz)", "BandRejectButterworthFilterParameterCenterFrequency", 3000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"bandwidth", "Bandwidth (Hz)", "BandRejectButterworthFilterParameterBandwidth", 2000, 0, 20000,
     kAudioUnitParameterUnit_Hertz},
};

// The default gain of 10 is +20 dB (20 × log10 10), so a node built without further arguments
// already colours the sound. The range also takes in 0 and negative factors, which have no decibel
// value.
constexpr KernelParameterSpec kEqualizerFilter[] = {
    {"centerFrequency", "Center Frequency (Hz)", "EqualizerFilterParameterCenterFrequency", 1000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"bandwidth", "Bandwidth (Hz)", "EqualizerFilterParameterBandwidth", 100, 0, 20000, kAudioUnitParameterUnit_Hertz},
    {"gain", "Gain (%)", "EqualizerFilterParameterGain", 10, -100, 100, kAudioUnitParameterUnit_Percent},
};

// Times are in seconds: 0.007 is 7 ms, 0.04 is 40 ms and the upper limit of 0.1 is 100 ms. A
// caller who thinks in milliseconds and passes 7 is 70 times over that limit. The two ranges are
// independent, so nothing in the table keeps the attack shorter than the decay.
constexpr KernelParameterSpec kFormantFilter[] = {
    {"centerFrequency", "Center Frequency (Hz)", "FormantFilterParameterCenterFrequency", 1000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"attackDuration", "Impulse response attack time (Seconds)", "FormantFilterParameterAttackDuration", 0.007, 0, 0.1,
     kAudioUnitParameterUnit_Seconds},
    {"decayDuration", "Impulse response decay time (Seconds)", "FormantFilterParameterDecayDuration", 0.04, 0, 0.1,
     kAudioUnitParameterUnit_Seconds},
};

constexpr KernelParameterSpec kHighPassButterworthFilter[] = {
    {"cutoffFrequency", "Cutoff Frequency (Hz)", "HighPassButterworthFilterParameterCutoffFrequency", 500, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
};

// The identifier of the first row says centre while its display name says corner; both mean the
// same value. The default gain of 1 is unity, 0 dB, and the maximum of 10 is +20 dB.
constexpr KernelParameterSpec kHighShelfParametricEqualizerFilter[] = {
    {"centerFrequency", "Corner Frequency (Hz)", "HighShelfParametricEqualizerFilterParameterCenterFrequency", 1000, 12,
     20000, kAudioUnitParameterUnit_Hertz},
    {"gain", "Gain", "HighShelfParametricEqualizerFilterParameterGain", 1, 0, 10, kAudioUnitParameterUnit_Generic},
    {"q", "Q", "HighShelfParametricEqualizerFilterParameterQ", 0.707, 0, 2, kAudioUnitParameterUnit_Generic},
};

// The cutoff limit of 22050 Hz is the highest in these tables; the other frequency rows stop at
// 20000 Hz or below. Code that treats the filters alike cannot assume one common frequency range.
constexpr KernelParameterSpec kKorgLowPassFilter[] = {
    {"cutoffFrequency", "Filter cutoff", "KorgLowPassFilterParameterCutoffFrequency", 1000, 0, 22050,
     kAudioUnitParameterUnit_Hertz},
    {"resonance", "Filter resonance (should be between 0-2)", "KorgLowPassFilterParameterResonance", 1, 0, 2,
     kAudioUnitParameterUnit_Generic},
    {"saturation", "Filter saturation.", "KorgLowPassFilterParameterSaturation", 0, 0, 10,
     kAudioUnitParameterUnit_Generic},
};

// Apart from its strings this differs from the high-pass table only in the default, 1000 Hz
// instead of 500 Hz.
constexpr KernelParameterSpec kLowPassButterworthFilter[] = {
    {"cutoffFrequency", "Cutoff Frequency (Hz)", "LowPassButterworthFilterParameterCutoffFrequency", 1000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
};

// The numbers equal those of the high shelf, but the first identifier is cornerFrequency here and
// centerFrequency there, so code that looks parameters up by identifier has to tell the two
// shelves apart.
constexpr KernelParameterSpec kLowShelfParametricEqualizerFilter[] = {
    {"cornerFrequency", "Corner Frequency (Hz)", "LowShelfParametricEqualizerFilterParameterCornerFrequency", 1000, 12,
     20000, kAudioUnitParameterUnit_Hertz},
    {"gain", "Gain", "LowShelfParametricEqualizerFilterParameterGain", 1, 0, 10, kAudioUnitParameterUnit_Generic},
    {"q", "Q", "LowShelfParametricEqualizerFilterParameterQ", 0.707, 0, 2, kAudioUnitParameterUnit_Generic},
};

// A quality factor is centre frequency over bandwidth, so the defaults describe a narrow peak of
// about 500 / 50 = 10 Hz. The range includes 0, for which that quotient does not exist.
constexpr KernelParameterSpec kModalResonanceFilter[] = {
    {"frequency", "Resonant Frequency (Hz)", "ModalResonanceFilterParameterFrequency", 500, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"qualityFactor", "Quality Factor", "ModalResonanceFilterParameterQualityFactor", 50, 0, 100,
     kAudioUnitParameterUnit_Generic},
};

// The resonance range is 0 to 2, so the default of 0.5 is a quarter of the way up, not half a
// percent. A caller who passes 50 for fifty percent is 25 times over the maximum.
constexpr KernelParameterSpec kMoogLadder[] = {
    {"cutoffFrequency", "Cutoff Frequency (Hz)", "MoogLadderParameterCutoffFrequency", 1000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"resonance", "Resonance (%)", "MoogLadderParameterResonance", 0.5, 0, 2, kAudioUnitParameterUnit_Percent},
};

constexpr KernelParameterSpec kPeakingParametricEqualizerFilter[] = {
    {"centerFrequency", "Center Frequency (Hz)", "PeakingParametricEqualizerFilterParameterCenterFrequency", 1000, 12,
     20000, kAudioUnitParameterUnit_Hertz},
    {"gain", "Gain", "PeakingParametricEqualizerFilterParameterGain", 1, 0, 10, kAudioUnitParameterUnit_Generic},
    {"q", "Q", "PeakingParametricEqualizerFilterParameterQ", 0.707, 0, 2, kAudioUnitParameterUnit_Generic},
};

// The frequency starts at 100 Hz, not at 12 or 0 as in the other tables, and the bandwidth ends at
// 10000 Hz. The defaults give a centre-to-width ratio of 4000 / 1000 = 4.
constexpr KernelParameterSpec kResonantFilter[] = {
    {"frequency", "Center frequency of the filter, or frequency position of the peak response.",
     "ResonantFilterParameterFrequency", 4000, 100, 20000, kAudioUnitParameterUnit_Hertz},
    {"bandwidth", "Bandwidth of the filter.", "ResonantFilterParameterBandwidth", 1000, 0, 10000,
     kAudioUnitParameterUnit_Hertz},
};

// The first three rows have their own scales (Hz, 0 to 2, 0 to 4) and only the asymmetry carries
// the percent unit, although it runs from 0 to 1: its default of 0.5 is the middle of the range.
constexpr KernelParameterSpec kRolandTB303Filter[] = {
    {"cutoffFrequency", "Cutoff Frequency (Hz)", "RolandTB303FilterParameterCutoffFrequency", 500, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"resonance", "Resonance", "RolandTB303FilterParameterResonance", 0.5, 0, 2, kAudioUnitParameterUnit_Generic},
    {"distortion", "Distortion", "RolandTB303FilterParameterDistortion", 2, 0, 4, kAudioUnitParameterUnit_Generic},
    {"resonanceAsymmetry", "Resonance Asymmetry", "RolandTB303FilterParameterResonanceAsymmetry", 0.5, 0, 1,
     kAudioUnitParameterUnit_Percent},
};

// The lower limit of 12 Hz lies below the kernel's own floor of 20 Hz, so 12, 15 and 20 are all
// within the range yet give the same pitch. The upper limit is 10000 Hz, half that of most filters
// here.
constexpr KernelParameterSpec kStringResonator[] = {
    {"fundamentalFrequency", "Fundamental Frequency (Hz)", "StringResonatorParameterFundamentalFrequency", 100, 12,
     10000, kAudioUnitParameterUnit_Hertz},
    {"feedback", "Feedback (%)", "StringResonatorParameterFeedback", 0.95, 0, 1, kAudioUnitParameterUnit_Percent},
};

// Distortion holds row 0, the place a frequency has in the other tables, so an index copied from
// another filter picks the wrong parameter here.
constexpr KernelParameterSpec kThreePoleLowpassFilter[] = {
    {"distortion", "Distortion (%)", "ThreePoleLowpassFilterParameterDistortion", 0.5, 0, 2,
     kAudioUnitParameterUnit_Percent},
    {"cutoffFrequency", "Cutoff Frequency (Hz)", "ThreePoleLowpassFilterParameterCutoffFrequency", 1500, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
    {"resonance", "Resonance (%)", "ThreePoleLowpassFilterParameterResonance", 0.5, 0, 2,
     kAudioUnitParameterUnit_Percent},
};

// The half-power point is the frequency at which the output has half the power, about -3 dB. Range
// and default match those of ToneFilter, so the two nodes start out split at the same 1000 Hz.
constexpr KernelParameterSpec kToneComplementFilter[] = {
    {"halfPowerPoint", "Half-Power Point (Hz)", "ToneComplementFilterParameterHalfPowerPoint", 1000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
};

constexpr KernelParameterSpec kToneFilter[] = {
    {"halfPowerPoint", "Half-Power Point (Hz)", "ToneFilterParameterHalfPowerPoint", 1000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
};

}  // namespace

// Static, because the default arguments in the header call it before an object exists. The body is
// here because the tables have internal linkage and cannot be named from another source file. A
// changed default therefore needs an edit in the table alone.
const NodeParameterDef& BandPassButterworthFilter::centerFrequencyDef() {
    // Table and row number are template arguments, fixed at compile time; no search by identifier
    // takes place here.
    return nodeParameterDefinition<kBandPassButterworthFilter, 0>();
}
const NodeParameterDef& BandPassButterworthFilter::bandwidthDef() {
    return nodeParameterDefinition<kBandPassButterworthFilter, 1>();
}
// In the initialiser list the name before the bracket is the member and the call inside it is the
// static function; the argument of the same name is not read until the body. The input is moved on
// to the base, so the body must not use it any more.
BandPassButterworthFilter::BandPassButterworthFilter(std::shared_ptr<Node> input, AUValue centerFrequency,
                                                     AUValue bandwidth)
    : KernelNode(KernelUnitForm::effect, "btbp", {std::move(input)}),
      centerFrequency(centerFrequencyDef()),
      bandwidth(bandwidthDef()) {
    // The arguments hide the members of the same name in this body. Without this-> the call would
    // receive plain AUValue numbers instead of the Parameter members.
    setupKernelParameters(this, this->centerFrequency, this->bandwidth);
    // Runs for omitted arguments too: BandPassButterworthFilter(input) assigns 2000 here and 100
    // on the next line, the defaults of the table.
    this->centerFrequency = centerFrequency;
    this->bandwidth = bandwidth;
}

const NodeParameterDef& BandRejectButterworthFilter::centerFrequencyDef() {
    return nodeParameterDefinition<kBandRejectButterworthFilter, 0>();
}
const NodeParameterDef& BandRejectButterworthFilter::bandwidthDef() {
    return nodeParameterDefinition<kBandRejectButterworthFilter, 1>();
}
// Same shape as the band-pass; the code "btbr" and the table are what make it a different filter.
// The two codes differ in one letter, and a wrong one would still compile.
BandRejectButterworthFilter::BandRejectButterworthFilter(std::shared_ptr<Node> input, AUValue centerFrequency,
                                                         AUValue bandwidth)
    : KernelNode(KernelUnitForm::effect, "btbr", {std::move(input)}),
      centerFrequency(centerFrequencyDef()),
      bandwidth(bandwidthDef()) {
    setupKernelParameters(this, this->centerFrequency, this->bandwidth);
    this->centerFrequency = centerFrequency;
    this->bandwidth = bandwidth;
}

// The one node without a table, definition functions or members, as its kernel has nothing to set.
DCBlock::DCBlock(std::shared_ptr<Node> input) : KernelNode(KernelUnitForm::effect, "dcbk", {std::move(input)}) {
    // The set-up call is made even with no parameters to pass, so this node goes through the same
    // step as the others.
    setupKernelParameters(this);
}

const NodeParameterDef& EqualizerFilter::centerFrequencyDef() { return nodeParameterDefinition<kEqualizerFilter, 0>(); }
const NodeParameterDef& EqualizerFilter::bandwidthDef() { return nodeParameterDefinition<kEqualizerFilter, 1>(); }
const NodeParameterDef& EqualizerFilter::gainDef() { return nodeParameterDefinition<kEqualizerFilter, 2>(); }
// The three numbers are told apart by position only: EqualizerFilter(input, 440, 50, 2) means a
// centre of 440 Hz, a width of 50 Hz and a gain of 2, about +6 dB.
EqualizerFilter::EqualizerFilter(std::shared_ptr<Node> input, AUValue centerFrequency, AUValue bandwidth, AUValue gain)
    : KernelNode(KernelUnitForm::effect, "eqfl", {std::move(input)}),
      centerFrequency(centerFrequencyDef()),
      bandwidth(bandwidthDef()),
      gain(gainDef()) {
    setupKernelParameters(this, this->centerFrequency, this->bandwidth, this->gain);
    this->centerFrequency = centerFrequency;
    this->bandwidth = bandwidth;
    this->gain = gain;
}

const NodeParameterDef& FormantFilter::centerFrequencyDef() { return nodeParameterDefinition<kFormantFilter, 0>(); }
const NodeParameterDef& FormantFilter::attackDurationDef() { return nodeParameterDefinition<kFormantFilter, 1>(); }
const NodeParameterDef& FormantFilter::decayDurationDef() { return nodeParameterDefinition<kFormantFilter, 2>(); }
// Attack and decay are neighbouring arguments of the same type, so swapping them compiles and
// gives 40 ms up and 7 ms down instead of the default 7 and 40.
FormantFilter::FormantFilter(std::shared_ptr<Node> input, AUValue centerFrequency, AUValue attackDuration,
                             AUValue decayDuration)
    : KernelNode(KernelUnitForm::effect, "fofi", {std::move(input)}),
      centerFrequency(centerFrequencyDef()),
      attackDuration(attackDurationDef()),
      decayDuration(decayDurationDef()) {
    setupKernelParameters(this, this->centerFrequency, this->attackDuration, this->decayDuration);
    this->centerFrequency = centerFrequency;
    this->attackDuration = attackDuration;
    this->decayDuration = decayDuration;
}

const NodeParameterDef& HighPassButterworthFilter::cutoffFrequencyDef() {
    return nodeParameterDefinition<kHighPassButterworthFilter, 0>();
}
// With a single parameter there is no order to keep, but the member still has to be written with
// this->, as the argument hides it.
HighPassButterworthFilter::HighPassButterworthFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency)
    : KernelNode(KernelUnitForm::effect, "bthp", {std::move(input)}), cutoffFrequency(cutoffFrequencyDef()) {
    setupKernelParameters(this, this->cutoffFrequency);
    this->cutoffFrequency = cutoffFrequency;
}

const NodeParameterDef& HighShelfParametricEqualizerFilter::centerFrequencyDef() {
    return nodeParameterDefinition<kHighShelfParametricEqualizerFilter, 0>();
}
const NodeParameterDef& HighShelfParametricEqualizerFilter::gainDef() {
    return nodeParameterDefinition<kHighShelfParametricEqualizerFilter, 1>();
}
const NodeParameterDef& HighShelfParametricEqualizerFilter::qDef() {
    return nodeParameterDefinition<kHighShelfParametricEqualizerFilter, 2>();
}
// The three parametric equalizers take the same kinds of values in the same order and differ in
// the last digit of their codes: "peq0" peaking, "peq1" low shelf, "peq2" high shelf. Check that
// digit when copying from one to another.
HighShelfParametricEqualizerFilter::HighShelfParametricEqualizerFilter(std::shared_ptr<Node> input,
                                                                       AUValue centerFrequency, AUValue gain, AUValue q)
    : KernelNode(KernelUnitForm::effect, "peq2", {std::move(input)}),
      centerFrequency(centerFrequencyDef()),
      gain(gainDef()),
      q(qDef()) {
    setupKernelParameters(this, this->centerFrequency, this->gain, this->q);
    this->centerFrequency = centerFrequency;
    this->gain = gain;
    this->q = q;
}

const NodeParameterDef& KorgLowPassFilter::cutoffFrequencyDef() {
    return nodeParameterDefinition<kKorgLowPassFilter, 0>();
}
const NodeParameterDef& KorgLowPassFilter::resonanceDef() { return nodeParameterDefinition<kKorgLowPassFilter, 1>(); }
const NodeParameterDef& KorgLowPassFilter::saturationDef() { return nodeParameterDefinition<kKorgLowPassFilter, 2>(); }
// To change only the saturation, a caller must also write out cutoff and resonance, since default
// arguments can be left off only from the end: KorgLowPassFilter(input, 1000, 1, 3).
KorgLowPassFilter::KorgLowPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue resonance,
                                     AUValue saturation)
    : KernelNode(KernelUnitForm::effect, "klpf", {std::move(input)}),
      cutoffFrequency(cutoffFrequencyDef()),
      resonance(resonanceDef()),
      saturation(saturationDef()) {
    // The members go in as cutoff, resonance, saturation, the order of rows 0, 1 and 2.
    setupKernelParameters(this, this->cutoffFrequency, this->resonance, this->saturation);
    this->cutoffFrequency = cutoffFrequency;
    this->resonance = resonance;
    this->saturation = saturation;
}

const NodeParameterDef& LowPassButterworthFilter::cutoffFrequencyDef() {
    return nodeParameterDefinition<kLowPassButterworthFilter, 0>();
}
LowPassButterworthFilter::LowPassButterworthFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency)
    : KernelNode(KernelUnitForm::effect, "btlp", {std::move(input)}), cutoffFrequency(cutoffFrequencyDef()) {
    setupKernelParameters(this, this->cutoffFrequency);
    this->cutoffFrequency = cutoffFrequency;
}

const NodeParameterDef& LowShelfParametricEqualizerFilter::cornerFrequencyDef() {
    return nodeParameterDefinition<kLowShelfParametricEqualizerFilter, 0>();
}
const NodeParameterDef& LowShelfParametricEqualizerFilter::gainDef() {
    return nodeParameterDefinition<kLowShelfParametricEqualizerFilter, 1>();
}
const NodeParameterDef& LowShelfParametricEqualizerFilter::qDef() {
    return nodeParameterDefinition<kLowShelfParametricEqualizerFilter, 2>();
}
// The frequency member is cornerFrequency here, so code written against the centerFrequency of the
// high shelf or the peaking filter does not compile with this node.
LowShelfParametricEqualizerFilter::LowShelfParametricEqualizerFilter(std::shared_ptr<Node> input,
                                                                     AUValue cornerFrequency, AUValue gain, AUValue q)
    : KernelNode(KernelUnitForm::effect, "peq1", {std::move(input)}),
      cornerFrequency(cornerFrequencyDef()),
      gain(gainDef()),
      q(qDef()) {
    setupKernelParameters(this, this->cornerFrequency, this->gain, this->q);
    this->cornerFrequency = cornerFrequency;
    this->gain = gain;
    this->q = q;
}

const NodeParameterDef& ModalResonanceFilter::frequencyDef() {
    return nodeParameterDefinition<kModalResonanceFilter, 0>();
}
const NodeParameterDef& ModalResonanceFilter::qualityFactorDef() {
    return nodeParameterDefinition<kModalResonanceFilter, 1>();
}
// The second argument is a quality factor, not a width in Hz as in ResonantFilter: a larger number
// makes the peak narrower here and the band wider there.
ModalResonanceFilter::ModalResonanceFilter(std::shared_ptr<Node> input, AUValue frequency, AUValue qualityFactor)
    : KernelNode(KernelUnitForm::effect, "modf", {std::move(input)}),
      frequency(frequencyDef()),
      qualityFactor(qualityFactorDef()) {
    setupKernelParameters(this, this->frequency, this->qualityFactor);
    this->frequency = frequency;
    this->qualityFactor = qualityFactor;
}

const NodeParameterDef& MoogLadder::cutoffFrequencyDef() { return nodeParameterDefinition<kMoogLadder, 0>(); }
const NodeParameterDef& MoogLadder::resonanceDef() { return nodeParameterDefinition<kMoogLadder, 1>(); }
MoogLadder::MoogLadder(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue resonance)
    : KernelNode(KernelUnitForm::effect, "mgld", {std::move(input)}),
      cutoffFrequency(cutoffFrequencyDef()),
      resonance(resonanceDef()) {
    setupKernelParameters(this, this->cutoffFrequency, this->resonance);
    this->cutoffFrequency = cutoffFrequency;
    this->resonance = resonance;
}

const NodeParameterDef& PeakingParametricEqualizerFilter::centerFrequencyDef() {
    return nodeParameterDefinition<kPeakingParametricEqualizerFilter, 0>();
}
const NodeParameterDef& PeakingParametricEqualizerFilter::gainDef() {
    return nodeParameterDefinition<kPeakingParametricEqualizerFilter, 1>();
}
const NodeParameterDef& PeakingParametricEqualizerFilter::qDef() {
    return nodeParameterDefinition<kPeakingParametricEqualizerFilter, 2>();
}
// With its defaults the gain is 1, so the peak is flat until a caller raises or lowers it;
// EqualizerFilter, by contrast, starts at a gain of 10.
PeakingParametricEqualizerFilter::PeakingParametricEqualizerFilter(std::shared_ptr<Node> input, AUValue centerFrequency,
                                                                   AUValue gain, AUValue q)
    : KernelNode(KernelUnitForm::effect, "peq0", {std::move(input)}),
      centerFrequency(centerFrequencyDef()),
      gain(gainDef()),
      q(qDef()) {
    setupKernelParameters(this, this->centerFrequency, this->gain, this->q);
    this->centerFrequency = centerFrequency;
    this->gain = gain;
    this->q = q;
}

const NodeParameterDef& ResonantFilter::frequencyDef() { return nodeParameterDefinition<kResonantFilter, 0>(); }
const NodeParameterDef& ResonantFilter::bandwidthDef() { return nodeParameterDefinition<kResonantFilter, 1>(); }
// Leaving out both numbers gives 4000 Hz and 1000 Hz; giving only a frequency keeps the 1000 Hz
// width, so ResonantFilter(input, 500) has a band wider than its own centre frequency.
ResonantFilter::ResonantFilter(std::shared_ptr<Node> input, AUValue frequency, AUValue bandwidth)
    : KernelNode(KernelUnitForm::effect, "resn", {std::move(input)}),
      frequency(frequencyDef()),
      bandwidth(bandwidthDef()) {
    setupKernelParameters(this, this->frequency, this->bandwidth);
    this->frequency = frequency;
    this->bandwidth = bandwidth;
}

const NodeParameterDef& RolandTB303Filter::cutoffFrequencyDef() {
    return nodeParameterDefinition<kRolandTB303Filter, 0>();
}
const NodeParameterDef& RolandTB303Filter::resonanceDef() { return nodeParameterDefinition<kRolandTB303Filter, 1>(); }
const NodeParameterDef& RolandTB303Filter::distortionDef() { return nodeParameterDefinition<kRolandTB303Filter, 2>(); }
const NodeParameterDef& RolandTB303Filter::resonanceAsymmetryDef() {
    return nodeParameterDefinition<kRolandTB303Filter, 3>();
}
// Resonance and its asymmetry are not neighbours: distortion stands between them, here as in the
// table.
RolandTB303Filter::RolandTB303Filter(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue resonance,
                                     AUValue distortion, AUValue resonanceAsymmetry)
    : KernelNode(KernelUnitForm::effect, "tb3f", {std::move(input)}),
      cutoffFrequency(cutoffFrequencyDef()),
      resonance(resonanceDef()),
      distortion(distortionDef()),
      resonanceAsymmetry(resonanceAsymmetryDef()) {
    // Four members, in the order of rows 0 to 3; a fifth parameter needs a row, a definition
    // function, a member, an argument, a place in this call and an assignment.
    setupKernelParameters(this, this->cutoffFrequency, this->resonance, this->distortion, this->resonanceAsymmetry);
    this->cutoffFrequency = cutoffFrequency;
    this->resonance = resonance;
    this->distortion = distortion;
    this->resonanceAsymmetry = resonanceAsymmetry;
}

const NodeParameterDef& StringResonator::fundamentalFrequencyDef() {
    return nodeParameterDefinition<kStringResonator, 0>();
}
const NodeParameterDef& StringResonator::feedbackDef() { return nodeParameterDefinition<kStringResonator, 1>(); }
// The frequency is assigned as given, without the 20 Hz floor being applied here: for 15 this
// constructor assigns 15, and the floor is the kernel's matter.
StringResonator::StringResonator(std::shared_ptr<Node> input, AUValue fundamentalFrequency, AUValue feedback)
    : KernelNode(KernelUnitForm::effect, "stre", {std::move(input)}),
      fundamentalFrequency(fundamentalFrequencyDef()),
      feedback(feedbackDef()) {
    setupKernelParameters(this, this->fundamentalFrequency, this->feedback);
    this->fundamentalFrequency = fundamentalFrequency;
    this->feedback = feedback;
}

const NodeParameterDef& ThreePoleLowpassFilter::distortionDef() {
    return nodeParameterDefinition<kThreePoleLowpassFilter, 0>();
}
const NodeParameterDef& ThreePoleLowpassFilter::cutoffFrequencyDef() {
    return nodeParameterDefinition<kThreePoleLowpassFilter, 1>();
}
const NodeParameterDef& ThreePoleLowpassFilter::resonanceDef() {
    return nodeParameterDefinition<kThreePoleLowpassFilter, 2>();
}
// The first number is the distortion, unlike in the other filters. ThreePoleLowpassFilter(input,
// 800) sets the distortion to 800 and leaves the cutoff at 1500 Hz; for a cutoff of 800 Hz the
// call is ThreePoleLowpassFilter(input, 0.5, 800).
ThreePoleLowpassFilter::ThreePoleLowpassFilter(std::shared_ptr<Node> input, AUValue distortion, AUValue cutoffFrequency,
                                               AUValue resonance)
    : KernelNode(KernelUnitForm::effect, "lp18", {std::move(input)}),
      distortion(distortionDef()),
      cutoffFrequency(cutoffFrequencyDef()),
      resonance(resonanceDef()) {
    // Distortion leads here as well, to match row 0; putting the cutoff first, as in the sibling
    // constructors, would break the agreement with the table.
    setupKernelParameters(this, this->distortion, this->cutoffFrequency, this->resonance);
    this->distortion = distortion;
    this->cutoffFrequency = cutoffFrequency;
    this->resonance = resonance;
}

const NodeParameterDef& ToneComplementFilter::halfPowerPointDef() {
    return nodeParameterDefinition<kToneComplementFilter, 0>();
}
// Takes the same argument as ToneFilter, so a pair built on one input with the same number, say
// 1000, gives the part above and the part below that frequency as two nodes.
ToneComplementFilter::ToneComplementFilter(std::shared_ptr<Node> input, AUValue halfPowerPoint)
    : KernelNode(KernelUnitForm::effect, "aton", {std::move(input)}), halfPowerPoint(halfPowerPointDef()) {
    setupKernelParameters(this, this->halfPowerPoint);
    this->halfPowerPoint = halfPowerPoint;
}

const NodeParameterDef& ToneFilter::halfPowerPointDef() { return nodeParameterDefinition<kToneFilter, 0>(); }
// The definition comes from this node's own table although the numbers equal those of
// ToneComplementFilter, because the parameter key strings in the rows differ.
ToneFilter::ToneFilter(std::shared_ptr<Node> input, AUValue halfPowerPoint)
    : KernelNode(KernelUnitForm::effect, "tone", {std::move(input)}), halfPowerPoint(halfPowerPointDef()) {
    setupKernelParameters(this, this->halfPowerPoint);
    this->halfPowerPoint = halfPowerPoint;
}

}  // namespace tessaly
