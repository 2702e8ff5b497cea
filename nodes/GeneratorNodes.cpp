/*
 * Builds the generator nodes on top of KernelNode: constant tables describe the kernels'
 * parameters, the Def functions turn a table row into a shared definition, and the constructors
 * tie those definitions to a unit made for a four-character code. The constructors share one
 * order: members from definitions, setupKernelParameters, then the argument values. Table rows,
 * the indexes in the Def functions and the member order in the setup calls have to agree. After
 * construction, control goes through the Parameter members, through a note-on for the triggerable
 * nodes, or through loadFile for the vocoder's sound.
 */
#include "nodes/GeneratorNodes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/Log.h"
#include "nodes/AudioFileSamples.h"
#include "engine/Settings.h"
#include "kernels/NodeProtocols.h"
#include "platform/foundation/Error.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
constexpr auto kGeneric = kAudioUnitParameterUnit_Generic;
constexpr auto kHertz = kAudioUnitParameterUnit_Hertz;

// A row reads identifier, display name, registered name, default, minimum, maximum, unit. The
// flags are left out throughout these tables, so each row takes AudioUnitParameterOptionsDefault.
// The registered name is the key for the address lookup and has to match the kernel registry
// exactly.
constexpr KernelParameterSpec kWhiteNoise[] = {
    {"amplitude", "Amplitude", "WhiteNoiseParameterAmplitude", 1, 0, 1, kGeneric},
};
constexpr KernelParameterSpec kPinkNoise[] = {
    {"amplitude", "Amplitude", "PinkNoiseParameterAmplitude", 1, 0, 1, kGeneric},
};
constexpr KernelParameterSpec kBrownianNoise[] = {
    {"amplitude", "Amplitude", "BrownianNoiseParameterAmplitude", 1, 0, 1, kGeneric},
};
// Row position is the index used by the Drip Def functions: row 3 is the main resonant frequency,
// 450 by default within 0 to 22000. The defaults repeat those of the constructor's arguments in
// the header, so a change to one needs the same change in the other.
constexpr KernelParameterSpec kDrip[] = {
    {"intensity", "The intensity of the dripping sounds.", "DripParameterIntensity", 10, 0, 100, kGeneric},
    {"dampingFactor", "The damping factor. Maximum value is 2.0.", "DripParameterDampingFactor", 0.2f, 0, 2, kGeneric},
    {"energyReturn", "The amount of energy to add back into the system.", "DripParameterEnergyReturn", 0, 0, 100,
     kGeneric},
    {"mainResonantFrequency", "Main resonant frequency.", "DripParameterMainResonantFrequency", 450, 0, 22000, kHertz},
    {"firstResonantFrequency", "The first resonant frequency.", "DripParameterFirstResonantFrequency", 600, 0, 22000,
     kHertz},
    {"secondResonantFrequency", "The second resonant frequency.", "DripParameterSecondResonantFrequency", 750, 0,
     22000, kHertz},
    {"amplitude", "Amplitude.", "DripParameterAmplitude", 0.3f, 0, 1, kGeneric},
};
// The boundary conditions are choices written as numbers, 1 to 3, so their minimum is 1 and not 0.
// There is no row for stiffness or high-frequency damping, so the constructor has nothing to
// assign those two arguments to.
constexpr KernelParameterSpec kMetalBar[] = {
    {"leftBoundaryCondition", "Boundary condition at left end of bar. 1 = clamped, 2 = pivoting, 3 = free",
     "MetalBarParameterLeftBoundaryCondition", 1, 1, 3, kHertz},
    {"rightBoundaryCondition", "Boundary condition at right end of bar. 1 = clamped, 2 = pivoting, 3 = free",
     "MetalBarParameterRightBoundaryCondition", 1, 1, 3, kHertz},
    {"decayDuration", "30db decay time (in seconds).", "MetalBarParameterDecayDuration", 3, 0, 10, kHertz},
    {"scanSpeed", "Speed of scanning the output location.", "MetalBarParameterScanSpeed", 0.25f, 0, 100, kHertz},
    {"position", "Position along bar that strike occurs.", "MetalBarParameterPosition", 0.2f, 0, 1, kGeneric},
    {"strikeVelocity", "Normalized strike velocity", "MetalBarParameterStrikeVelocity", 500, 0, 1000, kGeneric},
    {"strikeWidth", "Spatial width of strike.", "MetalBarParameterStrikeWidth", 0.05f, 0, 1, kGeneric},
};
// The lowest frequency has no row here, so it cannot be set through a parameter either.
constexpr KernelParameterSpec kPluckedString[] = {
    {"frequency", "Variable frequency. Values less than the initial frequency are doubled until greater than that.",
     "PluckedStringParameterFrequency", 110, 0, 22000, kHertz},
    {"amplitude", "Amplitude", "PluckedStringParameterAmplitude", 0.5f, 0, 1, kGeneric},
};
constexpr KernelParameterSpec kVocalTract[] = {
    {"frequency", "Glottal frequency.", "VocalTractParameterFrequency", 160, 0, 22050, kHertz},
    {"tonguePosition", "Tongue position (0-1)", "VocalTractParameterTonguePosition", 0.5f, 0, 1, kGeneric},
    {"tongueDiameter", "Tongue diameter (0-1)", "VocalTractParameterTongueDiameter", 1, 0, 1, kGeneric},
    {"tenseness", "Vocal tenseness. 0 = all breath. 1=fully saturated.", "VocalTractParameterTenseness", 0.6f, 0, 1,
     kGeneric},
    {"nasality", "Sets the velum size. Larger values of this creates more nasally sounds.",
     "VocalTractParameterNasality", 0, 0, 1, kGeneric},
};
constexpr KernelParameterSpec kPhaseLockedVocoder[] = {
    {"position",
     "Position in time. When non-changing it will do a spectral freeze of a the current point in time.",
     "PhaseLockedVocoderParameterPosition", 0, 0, 100000, kGeneric},
    {"amplitude", "Amplitude.", "PhaseLockedVocoderParameterAmplitude", 1, 0, 1, kGeneric},
    {"pitchRatio", "Pitch ratio. A value of. 1  normal, 2 is double speed, 0.5 is halfspeed, etc.",
     "PhaseLockedVocoderParameterPitchRatio", 1, 0, 1000, kHertz},
};
// Phase distortion and detuning offset are the only rows in these tables with a negative minimum;
// both rest at 0 in the middle of their range. The multiplier rests at 1, and its limits are close
// to reciprocals: 1 / 0.9 is about 1.11.
constexpr KernelParameterSpec kPhaseDistortionOscillator[] = {
    {"frequency", "Frequency (Hz)", "PhaseDistortionOscillatorParameterFrequency", 440, 0, 20000, kHertz},
    {"amplitude", "Amplitude", "PhaseDistortionOscillatorParameterAmplitude", 1, 0, 10, kGeneric},
    {"phaseDistortion", "Amount of distortion, within the range [-1, 1]. 0 is no distortion.",
     "PhaseDistortionOscillatorParameterPhaseDistortion", 0, -1, 1, kGeneric},
    {"detuningOffset", "Frequency offset (Hz)", "PhaseDistortionOscillatorParameterDetuningOffset", 0, -1000, 1000,
     kHertz},
    {"detuningMultiplier", "Frequency detuning multiplier", "PhaseDistortionOscillatorParameterDetuningMultiplier", 1,
     0.9f, 1.11f, kGeneric},
};

}  // namespace

// Triggerable is not itself a Node, so the cast goes sideways through the complete object: for a
// Drip, from its Triggerable base to its KernelNode base. It yields null for a class that derives
// from Triggerable alone. The node is needed because au() finds the unit from it.
void Triggerable::trigger() {
    const Node* node = dynamic_cast<const Node*>(this);
    if (!node) {
        platform::failure("Triggerable object is not a node.");
    }
    // The unit ends the program when it takes no MIDI.
    au(*node).trigger(64, 127);
}

// The second template argument is the row number in the table. An index past the end fails to
// compile, but a wrong index within the table compiles and binds the member to another parameter.
// Repeated calls return the same object.
const NodeParameterDef& WhiteNoise::amplitudeDef() { return nodeParameterDefinition<kWhiteNoise, 0>(); }
const NodeParameterDef& PinkNoise::amplitudeDef() { return nodeParameterDefinition<kPinkNoise, 0>(); }
const NodeParameterDef& BrownianNoise::amplitudeDef() { return nodeParameterDefinition<kBrownianNoise, 0>(); }

// Inserting or moving a row in kDrip shifts these indexes: swapping rows 4 and 5 alone would make
// firstResonantFrequency drive the second resonance.
const NodeParameterDef& Drip::intensityDef() { return nodeParameterDefinition<kDrip, 0>(); }
const NodeParameterDef& Drip::dampingFactorDef() { return nodeParameterDefinition<kDrip, 1>(); }
const NodeParameterDef& Drip::energyReturnDef() { return nodeParameterDefinition<kDrip, 2>(); }
const NodeParameterDef& Drip::mainResonantFrequencyDef() { return nodeParameterDefinition<kDrip, 3>(); }
const NodeParameterDef& Drip::firstResonantFrequencyDef() { return nodeParameterDefinition<kDrip, 4>(); }
const NodeParameterDef& Drip::secondResonantFrequencyDef() { return nodeParameterDefinition<kDrip, 5>(); }
const NodeParameterDef& Drip::amplitudeDef() { return nodeParameterDefinition<kDrip, 6>(); }

const NodeParameterDef& MetalBar::leftBoundaryConditionDef() { return nodeParameterDefinition<kMetalBar, 0>(); }
const NodeParameterDef& MetalBar::rightBoundaryConditionDef() { return nodeParameterDefinition<kMetalBar, 1>(); }
const NodeParameterDef& MetalBar::decayDurationDef() { return nodeParameterDefinition<kMetalBar, 2>(); }
const NodeParameterDef& MetalBar::scanSpeedDef() { return nodeParameterDefinition<kMetalBar, 3>(); }
const NodeParameterDef& MetalBar::positionDef() { return nodeParameterDefinition<kMetalBar, 4>(); }
const NodeParameterDef& MetalBar::strikeVelocityDef() { return nodeParameterDefinition<kMetalBar, 5>(); }
const NodeParameterDef& MetalBar::strikeWidthDef() { return nodeParameterDefinition<kMetalBar, 6>(); }

const NodeParameterDef& PluckedString::frequencyDef() { return nodeParameterDefinition<kPluckedString, 0>(); }
const NodeParameterDef& PluckedString::amplitudeDef() { return nodeParameterDefinition<kPluckedString, 1>(); }

const NodeParameterDef& VocalTract::frequencyDef() { return nodeParameterDefinition<kVocalTract, 0>(); }
const NodeParameterDef& VocalTract::tonguePositionDef() { return nodeParameterDefinition<kVocalTract, 1>(); }
const NodeParameterDef& VocalTract::tongueDiameterDef() { return nodeParameterDefinition<kVocalTract, 2>(); }
const NodeParameterDef& VocalTract::tensenessDef() { return nodeParameterDefinition<kVocalTract, 3>(); }
const NodeParameterDef& VocalTract::nasalityDef() { return nodeParameterDefinition<kVocalTract, 4>(); }

const NodeParameterDef& PhaseLockedVocoder::positionDef() { return nodeParameterDefinition<kPhaseLockedVocoder, 0>(); }
const NodeParameterDef& PhaseLockedVocoder::amplitudeDef() { return nodeParameterDefinition<kPhaseLockedVocoder, 1>(); }
const NodeParameterDef& PhaseLockedVocoder::pitchRatioDef() {
    return nodeParameterDefinition<kPhaseLockedVocoder, 2>();
}

const NodeParameterDef& PhaseDistortionOscillator::frequencyDef() {
    return nodeParameterDefinition<kPhaseDistortionOscillator, 0>();
}
const NodeParameterDef& PhaseDistortionOscillator::amplitudeDef() {
    return nodeParameterDefinition<kPhaseDistortionOscillator, 1>();
}
const NodeParameterDef& PhaseDistortionOscillator::phaseDistortionDef() {
    return nodeParameterDefinition<kPhaseDistortionOscillator, 2>();
}
const NodeParameterDef& PhaseDistortionOscillator::detuningOffsetDef() {
    return nodeParameterDefinition<kPhaseDistortionOscillator, 3>();
}
const NodeParameterDef& PhaseDistortionOscillator::detuningMultiplierDef() {
    return nodeParameterDefinition<kPhaseDistortionOscillator, 4>();
}

// The member starts from its definition, whose default is 1; the argument replaces that only in
// the last step. WhiteNoise(0.3f) therefore ends with an amplitude of 0.3.
WhiteNoise::WhiteNoise(AUValue value) : KernelNode(KernelUnitForm::instrument, "wnoz"), amplitude(amplitudeDef()) {
    // Comes before the assignment because it installs the parameter tree and writes no value
    // itself.
    setupKernelParameters(this, amplitude);
    stop();
    amplitude = value;
}

PinkNoise::PinkNoise(AUValue value) : KernelNode(KernelUnitForm::instrument, "pink"), amplitude(amplitudeDef()) {
    setupKernelParameters(this, amplitude);
    stop();
    amplitude = value;
}

BrownianNoise::BrownianNoise(AUValue value)
    : KernelNode(KernelUnitForm::instrument, "bron"), amplitude(amplitudeDef()) {
    setupKernelParameters(this, amplitude);
    stop();
    amplitude = value;
}

// The arguments have other names here than in the header because the header's names are also the
// members' names: with an argument called intensity, "intensity = intensity" would assign the
// argument to itself and leave the Parameter alone.
Drip::Drip(AUValue intensityValue, AUValue damping, AUValue energy, AUValue main, AUValue first, AUValue second,
           AUValue amplitudeValue)
    : KernelNode(KernelUnitForm::instrument, "drip"),
      intensity(intensityDef()),
      dampingFactor(dampingFactorDef()),
      energyReturn(energyReturnDef()),
      mainResonantFrequency(mainResonantFrequencyDef()),
      firstResonantFrequency(firstResonantFrequencyDef()),
      secondResonantFrequency(secondResonantFrequencyDef()),
      amplitude(amplitudeDef()) {
    // No stop() follows, unlike in the noises. trigger() sends a note but does not start the node,
    // so a drip stopped here would stay silent when triggered until someone started it.
    setupKernelParameters(this, intensity, dampingFactor, energyReturn, mainResonantFrequency, firstResonantFrequency,
                          secondResonantFrequency, amplitude);
    intensity = intensityValue;
    dampingFactor = damping;
    energyReturn = energy;
    mainResonantFrequency = main;
    firstResonantFrequency = first;
    secondResonantFrequency = second;
    amplitude = amplitudeValue;
}

// The last two arguments are unnamed because they are dropped. A bar made with a stiffness of 8 is
// set up exactly like one made with the default of 3.
MetalBar::MetalBar(AUValue left, AUValue right, AUValue decay, AUValue scan, AUValue positionValue, AUValue velocity,
                   AUValue width, AUValue, AUValue)
    : KernelNode(KernelUnitForm::instrument, "mbar"),
      leftBoundaryCondition(leftBoundaryConditionDef()),
      rightBoundaryCondition(rightBoundaryConditionDef()),
      decayDuration(decayDurationDef()),
      scanSpeed(scanSpeedDef()),
      position(positionDef()),
      strikeVelocity(strikeVelocityDef()),
      strikeWidth(strikeWidthDef()) {
    setupKernelParameters(this, leftBoundaryCondition, rightBoundaryCondition, decayDuration, scanSpeed, position,
                          strikeVelocity, strikeWidth);
    leftBoundaryCondition = left;
    rightBoundaryCondition = right;
    decayDuration = decay;
    scanSpeed = scan;
    position = positionValue;
    strikeVelocity = velocity;
    strikeWidth = width;
}

// The third argument is dropped: PluckedString(220, 0.5f, 40) sets 220 and 0.5, and the 40 has no
// effect.
PluckedString::PluckedString(AUValue frequencyValue, AUValue amplitudeValue, AUValue)
    : KernelNode(KernelUnitForm::instrument, "pluk"), frequency(frequencyDef()), amplitude(amplitudeDef()) {
    setupKernelParameters(this, frequency, amplitude);
    frequency = frequencyValue;
    amplitude = amplitudeValue;
}

// The values stay in the parameters after the pluck: trigger(220, 0.8f) followed by a plain
// trigger() plucks again at 220 and 0.8, unless they were changed in between.
void PluckedString::trigger(AUValue frequencyValue, AUValue amplitudeValue) {
    frequency = frequencyValue;
    amplitude = amplitudeValue;
    // Has to come last: the note-on is taken at the next render call, and if it were sent first, a
    // render between the steps could pluck with the old frequency. The call without arguments
    // resolves to Triggerable's version through the using-declaration in the class.
    trigger();
}

VocalTract::VocalTract(AUValue frequencyValue, AUValue position, AUValue diameter, AUValue tensenessValue,
                       AUValue nasalityValue)
    : KernelNode(KernelUnitForm::instrument, "vocw"),
      frequency(frequencyDef()),
      tonguePosition(tonguePositionDef()),
      tongueDiameter(tongueDiameterDef()),
      tenseness(tensenessDef()),
      nasality(nasalityDef()) {
    setupKernelParameters(this, frequency, tonguePosition, tongueDiameter, tenseness, nasality);
    // Stopped before the values are set, so the voice is configured while silent.
    stop();
    frequency = frequencyValue;
    tonguePosition = position;
    tongueDiameter = diameter;
    tenseness = tensenessValue;
    nasality = nasalityValue;
}

// A file that cannot be read does not stop construction: loadFile returns normally and the three
// values are still set, so the caller gets a node without that sound.
PhaseLockedVocoder::PhaseLockedVocoder(const platform::URL& file, AUValue positionValue, AUValue amplitudeValue,
                                       AUValue ratio)
    : KernelNode(KernelUnitForm::instrument, "minc"),
      position(positionDef()),
      amplitude(amplitudeDef()),
      pitchRatio(pitchRatioDef()) {
    setupKernelParameters(this, position, amplitude, pitchRatio);
    // Can run inside the constructor because the unit already exists by then, made by the
    // KernelNode base.
    loadFile(file);
    position = positionValue;
    amplitude = amplitudeValue;
    pitchRatio = ratio;
}

void PhaseLockedVocoder::loadFile(const platform::URL& url) {
    // Taken here and passed on so that the reader can log a failure under loadFile.
    const LogLocation where{__FILE__, "loadFile(_:)", __LINE__};
    const auto samples = readMonoSamplesAtEngineRate(url, where, "Sound too long:");
    // An empty result skips the call, which is what keeps the earlier sound after a failed load.
    if (samples) au(*this).setWavetable(samples->data(), samples->size(), 0);
}

// A null table is accepted: the unit then gets no waveform from here, and waveform() returns null.
PhaseDistortionOscillator::PhaseDistortionOscillator(TablePtr table, AUValue frequencyValue, AUValue amplitudeValue,
                                                     AUValue distortion, AUValue offset, AUValue multiplier)
    : KernelNode(KernelUnitForm::instrument, "pdho"),
      frequency(frequencyDef()),
      amplitude(amplitudeDef()),
      phaseDistortion(phaseDistortionDef()),
      detuningOffset(detuningOffsetDef()),
      detuningMultiplier(detuningMultiplierDef()) {
    setupKernelParameters(this, frequency, amplitude, phaseDistortion, detuningOffset, detuningMultiplier);
    stop();
    // Must come before the move below, which leaves table null; in the other order this test would
    // fail and the waveform would never reach the unit.
    if (table) au(*this).setWavetable(table->content(), 0);
    waveform_ = std::move(table);
    frequency = frequencyValue;
    amplitude = amplitudeValue;
    phaseDistortion = distortion;
    detuningOffset = offset;
    detuningMultiplier = multiplier;
}

}  // namespace tessaly
