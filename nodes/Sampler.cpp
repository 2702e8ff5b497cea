/*
 * Turns a fixed table of rows into the sampler node's published parameters, ties those to the
 * kernel, and passes sounds and MIDI messages on to it. The constructor must finish first: it
 * binds the parameters and keeps the kernel pointer that isSilent() reads. loadSFZ() and load()
 * each fill a local SamplerData and end in update(), which gives its engine away to the kernel.
 * Notes, pedal and silence go through schedule() instead, as three-byte events.
 */
#include "nodes/Sampler.h"

#include "engine/MIDIEvent.h"
#include "sampler/SamplerDSP.h"
#include "sampler/SamplerEntryPoints.h"

namespace tessaly {

namespace {

using namespace platform;

// Short names keep a table row readable: R leaves a parameter rampable, F marks one that takes its
// new value without a ramp.
constexpr AudioUnitParameterOptions R = AudioUnitParameterOptionsDefault;
constexpr AudioUnitParameterOptions F = AudioUnitParameterOptionsNoRamp;
constexpr AudioUnitParameterUnit generic = kAudioUnitParameterUnit_Generic;
constexpr AudioUnitParameterUnit semitones = kAudioUnitParameterUnit_RelativeSemiTones;
constexpr AudioUnitParameterUnit hertz = kAudioUnitParameterUnit_Hertz;
constexpr AudioUnitParameterUnit seconds = kAudioUnitParameterUnit_Seconds;
constexpr AudioUnitParameterUnit boolean = kAudioUnitParameterUnit_Boolean;

// The rows as the node publishes them; the quirks (a rampable pitch decay among fixed envelope
// times, a generic legato switch, semitones under a seconds unit) are part of its interface.
constexpr KernelParameterSpec kSampler[] = {
    {"masterVolume", "Master Volume", "SamplerParameterMasterVolume", 1, 0, 1, generic, R},
    {"pitchBend", "Pitch bend (semitones)", "SamplerParameterPitchBend", 0, -24, 24, semitones, R},
    {"vibratoDepth", "Vibrato Depth", "SamplerParameterVibratoDepth", 0, 0, 12, semitones, R},
    {"vibratoFrequency", "Vibrato Speed (hz)", "SamplerParameterVibratoFrequency", 5, 0, 200, hertz, R},
    {"voiceVibratoDepth", "Voice Vibrato (semitones)", "SamplerParameterVoiceVibratoDepth", 0, 0, 24, semitones, R},
    {"voiceVibratoFrequency", "Voice Vibrato speed (Hz)", "SamplerParameterVoiceVibratoFrequency", 5, 0, 200, hertz, R},
    {"filterCutoff", "Filter Cutoff", "SamplerParameterFilterCutoff", 4, 1, 1000, kAudioUnitParameterUnit_Rate, R},
    {"filterStrength", "Filter Strength", "SamplerParameterFilterStrength", 20, 1, 1000, kAudioUnitParameterUnit_Ratio, R},
    {"filterResonance", "Filter Resonance", "SamplerParameterFilterResonance", 0, -20, 20,
     kAudioUnitParameterUnit_Decibels, R},
    {"glideRate", "Glide rate (sec/octave))", "SamplerParameterGlideRate", 0, 0, 20, generic, R},
    {"attackDuration", "Attack Duration (s)", "SamplerParameterAttackDuration", 0, 0, 10, seconds, F},
    {"holdDuration", "Hold Duration (s)", "SamplerParameterHoldDuration", 0, 0, 10, seconds, F},
    {"decayDuration", "Decay Duration (s)", "SamplerParameterDecayDuration", 0, 0, 10, seconds, F},
    {"sustainLevel", "Sustain Level", "SamplerParameterSustainLevel", 1, 0, 1, generic, F},
    {"releaseDuration", "Release Duration (s)", "SamplerParameterReleaseDuration", 0, 0, 10, seconds, F},
    {"filterAttackDuration", "Filter Attack Duration (s)", "SamplerParameterFilterAttackDuration", 0, 0, 10, seconds, F},
    {"filterDecayDuration", "Filter Decay Duration (s)", "SamplerParameterFilterDecayDuration", 0, 0, 10, seconds, F},
    {"filterSustainLevel", "Filter Sustain Level", "SamplerParameterFilterSustainLevel", 1, 0, 1, generic, F},
    {"filterReleaseDuration", "Filter Release Duration (s)", "SamplerParameterFilterReleaseDuration", 0, 0, 10, seconds,
     F},
    {"pitchAttackDuration", "Pitch Attack Duration (s)", "SamplerParameterPitchAttackDuration", 0, 0, 10, seconds, F},
    {"pitchDecayDuration", "Pitch Decay Duration (s)", "SamplerParameterPitchDecayDuration", 0, 0, 10, seconds, R},
    {"pitchSustainLevel", "Pitch Sustain Level", "SamplerParameterPitchSustainLevel", 1, 0, 1, generic, F},
    {"pitchReleaseDuration", "Pitch Release Duration (s)", "SamplerParameterPitchReleaseDuration", 0, 0, 10, seconds, F},
    {"pitchADSRSemitones", "Pitch EG Amount duration (semitones)", "SamplerParameterPitchADSRSemitones", 0, 0, 12,
     seconds, F},
    {"restartVoiceLFO", "restartVoiceLFO", "SamplerParameterRestartVoiceLFO", 0, 0, 1, boolean, F},
    {"filterEnable", "Filter Enable", "SamplerParameterFilterEnable", 0, 0, 1, boolean, F},
    {"loopThruRelease", "loopThruRelease", "SamplerParameterLoopThruRelease", 0, 0, 1, boolean, F},
    {"isMonophonic", "isMonophonic", "SamplerParameterMonophonic", 0, 0, 1, boolean, F},
    {"isLegato", "isLegato", "SamplerParameterLegato", 0, 0, 1, generic, F},
    {"keyTrackingFraction", "Key Tracking", "SamplerParameterKeyTrackingFraction", 1, -2, 2, generic, F},
    {"filterEnvelopeVelocityScaling", "Filter Envelope Scaling", "SamplerParameterFilterEnvelopeVelocityScaling", 1, 0,
     1, generic, F},
};

}  // namespace

// Defines one static getter per use and picks the row by its position, counted from 0:
// TY_SAMPLER_DEF(filterCutoff, 6) gives filterCutoffDef(), which returns the definition of the
// seventh row. The macro does not compare the name with the row's own identifier, so a row put
// into the middle of kSampler shifts the later ones, and their indexes below must move too.
#define TY_SAMPLER_DEF(name, index) \
    const NodeParameterDef& Sampler::name##Def() { return nodeParameterDefinition<kSampler, index>(); }
TY_SAMPLER_DEF(masterVolume, 0)
TY_SAMPLER_DEF(pitchBend, 1)
TY_SAMPLER_DEF(vibratoDepth, 2)
TY_SAMPLER_DEF(vibratoFrequency, 3)
TY_SAMPLER_DEF(voiceVibratoDepth, 4)
TY_SAMPLER_DEF(voiceVibratoFrequency, 5)
TY_SAMPLER_DEF(filterCutoff, 6)
TY_SAMPLER_DEF(filterStrength, 7)
TY_SAMPLER_DEF(filterResonance, 8)
TY_SAMPLER_DEF(glideRate, 9)
TY_SAMPLER_DEF(attackDuration, 10)
TY_SAMPLER_DEF(holdDuration, 11)
TY_SAMPLER_DEF(decayDuration, 12)
TY_SAMPLER_DEF(sustainLevel, 13)
TY_SAMPLER_DEF(releaseDuration, 14)
TY_SAMPLER_DEF(filterAttackDuration, 15)
TY_SAMPLER_DEF(filterDecayDuration, 16)
TY_SAMPLER_DEF(filterSustainLevel, 17)
TY_SAMPLER_DEF(filterReleaseDuration, 18)
TY_SAMPLER_DEF(pitchAttackDuration, 19)
TY_SAMPLER_DEF(pitchDecayDuration, 20)
TY_SAMPLER_DEF(pitchSustainLevel, 21)
TY_SAMPLER_DEF(pitchReleaseDuration, 22)
TY_SAMPLER_DEF(pitchADSRSemitones, 23)
TY_SAMPLER_DEF(restartVoiceLFO, 24)
TY_SAMPLER_DEF(filterEnable, 25)
TY_SAMPLER_DEF(loopThruRelease, 26)
TY_SAMPLER_DEF(isMonophonic, 27)
TY_SAMPLER_DEF(isLegato, 28)
TY_SAMPLER_DEF(keyTrackingFraction, 29)
TY_SAMPLER_DEF(filterEnvelopeVelocityScaling, 30)
#undef TY_SAMPLER_DEF

Sampler::Sampler()
    : KernelNode(KernelUnitForm::instrument, "samp"),
      masterVolume(masterVolumeDef()),
      pitchBend(pitchBendDef()),
      vibratoDepth(vibratoDepthDef()),
      vibratoFrequency(vibratoFrequencyDef()),
      voiceVibratoDepth(voiceVibratoDepthDef()),
      voiceVibratoFrequency(voiceVibratoFrequencyDef()),
      filterCutoff(filterCutoffDef()),
      filterStrength(filterStrengthDef()),
      filterResonance(filterResonanceDef()),
      glideRate(glideRateDef()),
      attackDuration(attackDurationDef()),
      holdDuration(holdDurationDef()),
      decayDuration(decayDurationDef()),
      sustainLevel(sustainLevelDef()),
      releaseDuration(releaseDurationDef()),
      filterAttackDuration(filterAttackDurationDef()),
      filterDecayDuration(filterDecayDurationDef()),
      filterSustainLevel(filterSustainLevelDef()),
      filterReleaseDuration(filterReleaseDurationDef()),
      pitchAttackDuration(pitchAttackDurationDef()),
      pitchDecayDuration(pitchDecayDurationDef()),
      pitchSustainLevel(pitchSustainLevelDef()),
      pitchReleaseDuration(pitchReleaseDurationDef()),
      pitchADSRSemitones(pitchADSRSemitonesDef()),
      restartVoiceLFO(restartVoiceLFODef()),
      filterEnable(filterEnableDef()),
      loopThruRelease(loopThruReleaseDef()),
      isMonophonic(isMonophonicDef()),
      isLegato(isLegatoDef()),
      keyTrackingFraction(keyTrackingFractionDef()),
      filterEnvelopeVelocityScaling(filterEnvelopeVelocityScalingDef()) {
    // The parameters go in by table order, from row 0 to row 30. A new one needs its row, its
    // getter, its initializer above and its place in this call.
    setupKernelParameters(this, masterVolume, pitchBend, vibratoDepth, vibratoFrequency, voiceVibratoDepth,
                          voiceVibratoFrequency, filterCutoff, filterStrength, filterResonance, glideRate,
                          attackDuration, holdDuration, decayDuration, sustainLevel, releaseDuration,
                          filterAttackDuration, filterDecayDuration, filterSustainLevel, filterReleaseDuration,
                          pitchAttackDuration, pitchDecayDuration, pitchSustainLevel, pitchReleaseDuration,
                          pitchADSRSemitones, restartVoiceLFO, filterEnable, loopThruRelease, isMonophonic, isLegato,
                          keyTrackingFraction, filterEnvelopeVelocityScaling);
    // The cast is unchecked and relies on the unit having been created as "samp", whose kernel is
    // a SamplerDSP. The pointer is borrowed from the unit and is not freed by this class.
    kernel_ = static_cast<const SamplerDSP*>(au(*this).dsp());
}

// A node without a kernel counts as silent, so the pointer is tested before it is followed.
bool Sampler::isSilent() const noexcept { return !kernel_ || kernel_->isSilent(); }

// Delegating to the default constructor completes the unit before the load, since update() needs
// its kernel. The load report is dropped here; a caller who wants it makes an empty node and calls
// loadSFZ() itself.
Sampler::Sampler(const platform::URL& sfzURL) : Sampler() { loadSFZ(sfzURL); }

SFZLoadReport Sampler::loadSFZ(const platform::URL& url, const std::string& assetFolder) {
    SamplerData data;
    SFZLoadReport report = data.loadSFZ(url, assetFolder);
    // The engine is handed over whatever the report says. The report is a separate object, so it
    // stays valid after the record has been moved from.
    update(std::move(data));
    return report;
}

// Describes the file as one region over keys 0 to 127 and velocities 0 to 127, then hands it over
// the same way as an SFZ load.
void Sampler::load(platform::AVAudioFile& avAudioFile) {
    SampleDescriptor d;
    d.noteNumber = 64;
    d.noteFrequency = 440;
    d.minimumNoteNumber = 0;
    d.maximumNoteNumber = 127;
    d.minimumVelocity = 0;
    d.maximumVelocity = 127;
    d.isLooping = false;
    d.loopStartPoint = 0;
    d.loopEndPoint = 0;
    d.startPoint = 0;
    // The end point is the file's length in frames: two seconds at 44100 Hz give 88200.
    d.endPoint = float(avAudioFile.length());
    SamplerData data;
    data.loadAudioFile(d, avAudioFile);
    // The map is built once the sample is in the record, because it assigns loaded samples to
    // keys.
    data.buildKeyMap();
    update(std::move(data));
}

// release() gives up ownership: from this call on the engine belongs to the kernel's side and must
// not be deleted here. What is left of the record goes away when the function returns.
void Sampler::update(SamplerData data) { tySamplerUpdateCoreSampler(au(*this).dsp(), data.takeEngine().release()); }

// The bytes go out as given. MIDI data bytes have seven bits, so callers keep data1 and data2
// within 0 to 127.
void Sampler::schedule(uint8_t status, uint8_t data1, uint8_t data2) {
    scheduleMIDIEvent(MIDIEvent{{status, data1, data2}}, 0);
}

// The channel sits in the low four bits of the status byte: note-on is 0x90, so channel 3 gives
// 0x93, while 16 would spill over to 0xA0, the status for key pressure.
void Sampler::play(uint8_t noteNumber, uint8_t velocity, uint8_t channel) {
    if (channel < 16) schedule(uint8_t(midi::kNoteOn + channel), noteNumber, velocity);
}

// The same limit matters here because note-off starts at 0x80: channel 16 would give 0x90, a
// note-on.
void Sampler::stop(uint8_t noteNumber, uint8_t channel) {
    if (channel < 16) schedule(uint8_t(midi::kNoteOff + channel), noteNumber, 0);
}

void Sampler::silence() { schedule(midi::kControlChange, midi::kAllNotesOffController, 127); }

// MIDI reads a sustain value of 64 or more as pedal down, so 127 and 0 lie clearly on either side.
void Sampler::sustainPedal(bool pedalDown) {
    schedule(midi::kControlChange, midi::kSustainController, pedalDown ? 127 : 0);
}

}  // namespace tessaly
