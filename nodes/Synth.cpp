/*
 * Ties a table of parameter specs to the node's typed parameters and turns note calls into MIDI
 * messages. An accessor turns one table row into a definition; the constructor builds each
 * parameter from its definition, connects the parameters to the node and only then assigns the
 * caller's values. Later changes go through the public parameter members, while play and stop pack
 * three bytes and hand them to scheduleMIDIEvent. The table rows, the accessor indices and the
 * arguments of the setup call run in the same order.
 */
#include "nodes/Synth.h"

#include "engine/MIDIEvent.h"

namespace tessaly {

namespace {

// Units for the last column of the table: generic for levels and filter settings, semitones for
// pitch bend and vibrato, seconds for the envelope times.
constexpr platform::AudioUnitParameterUnit synthGeneric = platform::kAudioUnitParameterUnit_Generic;
constexpr platform::AudioUnitParameterUnit synthSemitones = platform::kAudioUnitParameterUnit_RelativeSemiTones;
constexpr platform::AudioUnitParameterUnit synthSeconds = platform::kAudioUnitParameterUnit_Seconds;

// The three numbers in a row are the default, the lower limit and the upper limit: pitchBend
// starts at 0 and runs from -24 to 24. The array sits at namespace scope because it is passed as a
// template argument, which needs static storage.
constexpr KernelParameterSpec kSynth[] = {
    {"masterVolume", "Master Volume", "SynthParameterMasterVolume", 1, 0, 1, synthGeneric},
    {"pitchBend", "Pitch bend (semitones)", "SynthParameterPitchBend", 0, -24, 24, synthSemitones},
    {"vibratoDepth", "Vibrato Depth", "SynthParameterVibratoDepth", 0, 0, 12, synthSemitones},
    {"filterCutoff", "Filter Cutoff", "SynthParameterFilterCutoff", 4, 0, 1, synthGeneric},
    {"filterStrength", "Filter Strength", "SynthParameterFilterStrength", 20, 0, 100, synthGeneric},
    {"filterResonance", "Filter Resonance", "SynthParameterFilterResonance", 0, -20, 20, synthGeneric},
    {"attackDuration", "Attack Duration (s)", "SynthParameterAttackDuration", 0, 0, 10, synthSeconds},
    {"decayDuration", "Decay Duration (s)", "SynthParameterDecayDuration", 0, 0, 10, synthSeconds},
    {"sustainLevel", "Sustain Level", "SynthParameterSustainLevel", 1, 0, 1, synthGeneric},
    {"releaseDuration", "Release Duration (s)", "SynthParameterReleaseDuration", 0, 0, 10, synthSeconds},
    {"filterAttackDuration", "Filter Attack Duration (s)", "SynthParameterFilterAttackDuration", 0, 0, 10, synthSeconds},
    {"filterDecayDuration", "Filter Decay Duration (s)", "SynthParameterFilterDecayDuration", 0, 0, 10, synthSeconds},
    {"filterSustainLevel", "Filter Sustain Level", "SynthParameterFilterSustainLevel", 1, 0, 1, synthGeneric},
    {"filterReleaseDuration", "Filter Release Duration (s)", "SynthParameterFilterReleaseDuration", 0, 0, 10, synthSeconds},
};

}  // namespace

// Generates one accessor per parameter. The index is a plain row number and nothing ties it to the
// name, so inserting or moving a row means renumbering the lines below.
#define TY_SYNTH_DEF(name, index) \
    const NodeParameterDef& Synth::name##Def() { return nodeParameterDefinition<kSynth, index>(); }
// Row 0 is masterVolume and row 13 filterReleaseDuration; the identifier in the row has to match
// the name given here.
TY_SYNTH_DEF(masterVolume, 0)
TY_SYNTH_DEF(pitchBend, 1)
TY_SYNTH_DEF(vibratoDepth, 2)
TY_SYNTH_DEF(filterCutoff, 3)
TY_SYNTH_DEF(filterStrength, 4)
TY_SYNTH_DEF(filterResonance, 5)
TY_SYNTH_DEF(attackDuration, 6)
TY_SYNTH_DEF(decayDuration, 7)
TY_SYNTH_DEF(sustainLevel, 8)
TY_SYNTH_DEF(releaseDuration, 9)
TY_SYNTH_DEF(filterAttackDuration, 10)
TY_SYNTH_DEF(filterDecayDuration, 11)
TY_SYNTH_DEF(filterSustainLevel, 12)
TY_SYNTH_DEF(filterReleaseDuration, 13)
#undef TY_SYNTH_DEF

Synth::Synth(AUValue masterVolumeValue, AUValue pitchBendValue, AUValue vibratoDepthValue, AUValue filterCutoffValue,
             AUValue filterStrengthValue, AUValue filterResonanceValue, AUValue attackDurationValue,
             AUValue decayDurationValue, AUValue sustainLevelValue, AUValue releaseDurationValue, bool /*filterEnable*/,
             AUValue filterAttackDurationValue, AUValue filterDecayDurationValue, AUValue filterSustainLevelValue,
             AUValue filterReleaseDurationValue)
    : KernelNode(KernelUnitForm::instrument, "snth"),
      masterVolume(masterVolumeDef()),
      pitchBend(pitchBendDef()),
      vibratoDepth(vibratoDepthDef()),
      filterCutoff(filterCutoffDef()),
      filterStrength(filterStrengthDef()),
      filterResonance(filterResonanceDef()),
      attackDuration(attackDurationDef()),
      decayDuration(decayDurationDef()),
      sustainLevel(sustainLevelDef()),
      releaseDuration(releaseDurationDef()),
      filterAttackDuration(filterAttackDurationDef()),
      filterDecayDuration(filterDecayDurationDef()),
      filterSustainLevel(filterSustainLevelDef()),
      filterReleaseDuration(filterReleaseDurationDef()) {
    // Comes before the assignments, which are meant to reach the unit and not just the members.
    setupKernelParameters(this, masterVolume, pitchBend, vibratoDepth, filterCutoff, filterStrength, filterResonance,
                          attackDuration, decayDuration, sustainLevel, releaseDuration, filterAttackDuration,
                          filterDecayDuration, filterSustainLevel, filterReleaseDuration);
    // Each assignment is held to the range of its row, so a pitch bend of 30 becomes 24.
    masterVolume = masterVolumeValue;
    pitchBend = pitchBendValue;
    vibratoDepth = vibratoDepthValue;
    filterCutoff = filterCutoffValue;
    filterStrength = filterStrengthValue;
    filterResonance = filterResonanceValue;
    attackDuration = attackDurationValue;
    decayDuration = decayDurationValue;
    sustainLevel = sustainLevelValue;
    releaseDuration = releaseDurationValue;
    filterAttackDuration = filterAttackDurationValue;
    filterDecayDuration = filterDecayDurationValue;
    filterSustainLevel = filterSustainLevelValue;
    filterReleaseDuration = filterReleaseDurationValue;
}

// Builds a note-on: the status byte carries the channel in its low four bits, so channel 3 gives
// 0x93. By MIDI convention a note-on with velocity 0 counts as a note-off.
void Synth::play(uint8_t noteNumber, uint8_t velocity, uint8_t channel) {
    // Without the check, channel 16 would give 0xA0, which is a different kind of MIDI message.
    if (channel < 16) scheduleMIDIEvent(MIDIEvent{{uint8_t(0x90 + channel), noteNumber, velocity}}, 0);
}

void Synth::stop(uint8_t noteNumber, uint8_t channel) {
    // The check matters here too: 0x80 + 16 is 0x90, so a stop on channel 16 would turn into a
    // note-on for channel 0.
    if (channel < 16) scheduleMIDIEvent(MIDIEvent{{uint8_t(0x80 + channel), noteNumber, 0}}, 0);
}

}  // namespace tessaly
