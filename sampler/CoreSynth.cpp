/*
 * Plays notes by mixing three oscillators per voice through a filter pair, with envelopes for
 * loudness and cutoff. init builds the wave stacks and settings that the voices share. A note goes
 * to the voice already playing it, to a free one, or to a stolen one that first fades out. Every
 * note event advances eventCounter, and the stamps on the voices tell how old each is. Rendering
 * goes in control steps: the engine sets the vibrato pitch per step, and each voice refreshes gain
 * and cutoff on a step grid of its own.
 */
#include "sampler/CoreSynth.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

using VaskCore::ADSREnvelope;
using VaskCore::FunctionTable;

void SynthVoice::init(double sampleRate, const VaskCore::WaveStack* osc1Stack, const VaskCore::WaveStack* osc2Stack,
                      const VaskCore::WaveStack* osc3Stack, SynthVoiceParameters* p, std::mt19937* random,
                      VaskCore::ADSREnvelopeParameters* ampParameters,
                      VaskCore::ADSREnvelopeParameters* filterParameters) {
    // The voice keeps this pointer and reads mix levels and pitch offsets through it while
    // playing. Phase counts, spreads and filter stages are handed over once below, so later
    // changes to those need another init.
    parameters = p;
    event = 0;
    // A negative noteNumber marks the voice as free; a negative newNoteNumber means no note is
    // waiting for a fade to end.
    noteNumber = -1;
    newNoteNumber = -1;
    gain = 0;
    osc1.setRandomGenerator(random);
    osc1.init(sampleRate, osc1Stack);
    osc1.setPhases(p->osc1.phases);
    osc1.frequencySpread = p->osc1.frequencySpread;
    osc1.setPanSpread(p->osc1.panSpread);
    osc2.setRandomGenerator(random);
    osc2.init(sampleRate, osc2Stack);
    osc2.setPhases(p->osc2.phases);
    osc2.frequencySpread = p->osc2.frequencySpread;
    osc2.setPanSpread(p->osc2.panSpread);
    osc3.init(sampleRate, osc3Stack);
    // Points at the shared drawbars themselves, so the parameters must outlive the voice.
    osc3.levels = p->osc3.drawbars.data();
    leftFilter.init(sampleRate);
    leftFilter.setStages(p->filterStages);
    rightFilter.init(sampleRate);
    rightFilter.setStages(p->filterStages);
    ampEnvelope.setParameters(ampParameters);
    filterEnvelope.setParameters(filterParameters);
    ampEnvelope.init(ADSREnvelope::CurvatureType::analogLike);
    filterEnvelope.init(ADSREnvelope::CurvatureType::analogLike);
}

// Offsets are in semitones and become a ratio: -12 gives 0.5, an octave down. The third oscillator
// has no offset.
void SynthVoice::setOscillatorFrequencies(float f) noexcept {
    osc1.setFrequency(f * float(std::pow(2.0, double(parameters->osc1.pitchOffset) / 12.0)));
    osc2.setFrequency(f * float(std::pow(2.0, double(parameters->osc2.pitchOffset) / 12.0)));
    osc3.setFrequency(f);
}

void SynthVoice::start(uint32_t e, unsigned n, float f, float v) noexcept {
    event = e;
    noteVolume = v;
    newNoteNumber = -1;
    setOscillatorFrequencies(f);
    ampEnvelope.start();
    filterEnvelope.start();
    noteFrequency = f;
    noteNumber = int(n);
    // Makes renderVoice prepare a step before the first frame; otherwise the gain and cutoff of
    // the previous note would still apply.
    stepFramesLeft = 0;
}

// Strikes the same note again. The new volume waits in newNoteVolume until the fade has ended,
// because changing noteVolume now would make the level jump.
void SynthVoice::restart(uint32_t e, float v) noexcept {
    event = e;
    // A voice already fading towards a new note keeps that note: this is a re-strike of it.
    newNoteVolume = v;
    ampEnvelope.restart();
}

// Hands the voice to another note after a fade. The oscillators keep the old pitch until then,
// while the cutoff, worked out from noteFrequency, follows the new note at once.
void SynthVoice::restart(uint32_t e, unsigned n, float f, float v) noexcept {
    event = e;
    newNoteNumber = int(n);
    newNoteVolume = v;
    noteFrequency = f;
    ampEnvelope.restart();
}

void SynthVoice::release(uint32_t e) noexcept {
    event = e;
    // Released during a restart fade: the note it was to take over ends before it began, and the
    // voice answers to that note while its release runs.
    if (newNoteNumber >= 0) {
        noteNumber = newNoteNumber;
        newNoteNumber = -1;
    }
    ampEnvelope.release();
    filterEnvelope.release();
}

void SynthVoice::stop(uint32_t e) noexcept {
    event = e;
    noteNumber = -1;
    newNoteNumber = -1;
    ampEnvelope.reset();
    filterEnvelope.reset();
    stepFramesLeft = 0;
}

// Sets gain, cutoff and pitch for one control step. Returns true when the amplitude envelope has
// run out, and the caller then stops the voice.
bool SynthVoice::prepToGetSamples(float mv, float pm, float cm, float cs, float res) noexcept {
    if (ampEnvelope.isIdle()) return true;
    if (ampEnvelope.isPreStarting()) {
        float level = ampEnvelope.getSample();
        gain = level * noteVolume * mv;
        // Asked again because getSample may have ended the fade. If so, the waiting volume and
        // note take over in this step, which is itself silent, and the attack is heard from the
        // next one.
        if (!ampEnvelope.isPreStarting()) {
            noteVolume = newNoteVolume;
            // The fade has reached 0: the new attack starts from silence.
            level = 0;
            gain = level * noteVolume * mv;
            if (newNoteNumber >= 0) noteNumber = newNoteNumber;
            newNoteNumber = -1;
            setOscillatorFrequencies(noteFrequency);
            ampEnvelope.start();
            filterEnvelope.start();
        }
    } else {
        gain = noteVolume * mv * ampEnvelope.getSample();
    }
    // A gain that is not finite would spoil the output and the filters' memory, so it becomes
    // silence.
    if (!std::isfinite(gain)) gain = 0;
    const float fl = filterEnvelope.getSample();
    // The cutoff is a multiple of the note's frequency and so follows the keyboard. At 220 Hz,
    // with cm 4, cs 20 and the envelope at 0.5, it is 220 * (1 + 4 + 10) = 3300 Hz.
    const double cutoff = double(noteFrequency) * (1.0 + double(cm) + double(cs) * double(fl));
    leftFilter.setParameters(cutoff, res);
    rightFilter.setParameters(cutoff, res);
    osc1.phaseDeltaMultiplier = pm;
    osc2.phaseDeltaMultiplier = pm;
    osc3.phaseDeltaMultiplier = pm;
    return false;
}

// Adds to the buffers rather than overwriting them, so several voices can share them. The gain is
// constant over the call and is applied before the filter.
void SynthVoice::getSamples(int count, float* left, float* right) noexcept {
    const float mix1 = parameters->osc1.mixLevel, mix2 = parameters->osc2.mixLevel, mix3 = parameters->osc3.mixLevel;
    const bool filtered = parameters->filterStages != 0;
    for (int i = 0; i < count; ++i) {
        float l = 0, r = 0;
        osc1.getSamples(&l, &r, mix1);
        osc2.getSamples(&l, &r, mix2);
        osc3.getSamples(&l, &r, mix3);
        if (filtered) {
            left[i] += leftFilter.process(gain * l);
            right[i] += rightFilter.process(gain * r);
        } else {
            left[i] += gain * l;
            right[i] += gain * r;
        }
    }
}

CoreSynth::CoreSynth() : data(std::make_unique<Data>()) {
    for (auto& v : data->voice) {
        // init sets these again. Having them from construction means an envelope setter called
        // before init already reaches voices with a record.
        v.ampEnvelope.setParameters(&data->ampEnvelopeParameters);
        v.filterEnvelope.setParameters(&data->filterEnvelopeParameters);
        v.parameters = &data->voiceParameters;
    }
}

CoreSynth::~CoreSynth() = default;

int CoreSynth::init(double sampleRate) {
    Data& d = *data;
    // One work table serves all three stacks, so each stack is built before the next shape
    // overwrites it.
    FunctionTable wave;
    wave.init(VaskCore::WaveStack::kFFTLength);
    wave.sawtooth(0.2f);
    d.osc1Stack.initStack(wave.waveTable, 512);
    wave.square(0.4f, 0.01f);
    d.osc2Stack.initStack(wave.waveTable, 512);
    wave.triangle(0.5f);
    d.osc3Stack.initStack(wave.waveTable, 512);

    const float controlRate = float(sampleRate / kChunkFrames);
    d.ampEnvelopeParameters.updateSampleRate(controlRate);
    d.filterEnvelopeParameters.updateSampleRate(controlRate);

    d.vibratoLFO.init(sampleRate / kChunkFrames, 5.0f, 256);
    d.vibratoLFO.waveTable.sinusoid(1.0f);
    stepFramesLeft_ = 0;

    SynthVoiceParameters& p = d.voiceParameters;
    // Assigned before the voices are initialised, since SynthVoice::init copies some of these
    // values. Calling init again puts these defaults back over any changes.
    p.osc1 = {4, 25.0f, 0.95f, 0.0f, 0.7f};
    p.osc2 = {2, 15.0f, 1.0f, -12.0f, 0.6f};
    p.osc3.drawbars = {0.6f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    p.osc3.mixLevel = 0.5f;
    p.filterStages = 2;

    for (auto& v : d.voice)
        v.init(sampleRate, &d.osc1Stack, &d.osc2Stack, &d.osc3Stack, &p, &d.randomGenerator, &d.ampEnvelopeParameters,
               &d.filterEnvelopeParameters);
    return 0;
}

void CoreSynth::playNote(unsigned n, unsigned velocity, float f) noexcept {
    // Counted before play, so the voice chosen there carries this event's number.
    ++eventCounter;
    data->pedalLogic.keyDownAction(n);
    play(n, velocity, f);
}

void CoreSynth::play(unsigned n, unsigned velocity, float f) noexcept {
    const float volume = float(velocity) / 127.0f;
    auto& voices = data->voice;
    for (auto& v : voices)
        if (v.noteNumber >= 0 && v.currentNote() == int(n)) {
            v.restart(eventCounter, volume);
            return;
        }
    for (auto& v : voices)
        if (v.noteNumber < 0) {
            v.start(eventCounter, n, f, volume);
            return;
        }
    // No voice is free, so one is stolen: the releasing voice with the oldest event if there is
    // one, otherwise the oldest of all. Release stamps the event too, so a releasing voice's age
    // counts from its release.
    SynthVoice* releasing = nullptr;
    SynthVoice* oldest = nullptr;
    uint32_t releasingAge = 0, oldestAge = 0;
    for (auto& v : voices) {
        // Unsigned subtraction stays right when the counter wraps: counter 2 and event 4294967295
        // give an age of 3.
        const uint32_t age = eventCounter - v.event;
        if (v.isReleasing() && age > releasingAge) {
            releasing = &v;
            releasingAge = age;
        }
        if (age > oldestAge) {
            oldest = &v;
            oldestAge = age;
        }
    }
    // The stolen voice goes through restart, so its old note fades out instead of being cut.
    if (SynthVoice* stolen = releasing ? releasing : oldest) stolen->restart(eventCounter, n, f, volume);
}

void CoreSynth::stopNote(unsigned n, bool immediate) noexcept {
    ++eventCounter;
    // A false from keyUpAction leaves the note sounding.
    if (immediate || data->pedalLogic.keyUpAction(n)) stop(n, immediate);
}

void CoreSynth::stop(unsigned n, bool immediate) noexcept {
    for (auto& v : data->voice)
        if (v.noteNumber >= 0 && v.currentNote() == int(n)) {
            if (immediate)
                v.stop(eventCounter);
            else
                v.release(eventCounter);
            return;
        }
}

void CoreSynth::stopAllNotes(bool immediate) noexcept {
    ++eventCounter;
    for (auto& v : data->voice) {
        if (v.noteNumber < 0) continue;
        if (immediate)
            v.stop(eventCounter);
        else if (!v.isReleasing())
            v.release(eventCounter);
    }
    // Forgets the held and playing keys too, so the bookkeeping agrees with the voices.
    data->pedalLogic.keyDown.fill(false);
    data->pedalLogic.isPlaying.fill(false);
}

void CoreSynth::render(unsigned, unsigned count, float* out[]) noexcept {
    Data& d = *data;
    for (unsigned done = 0; done < count;) {
        if (stepFramesLeft_ == 0) {
            const float lfo = d.vibratoLFO.getSample();
            // Offset and vibrato add up in semitones before becoming one ratio: a sum of 1 gives
            // about 1.059. The value is kept as a member because a step may run on into the next
            // call.
            stepPitchMultiplier_ = float(std::pow(2.0, (double(pitchOffset) + double(vibratoDepth) * double(lfo)) / 12.0));
            stepFramesLeft_ = kChunkFrames;
        }
        // Cut at the end of the step or of the request, so the pitch is renewed exactly on step
        // borders whatever the block size.
        const unsigned n = std::min(stepFramesLeft_, count - done);
        for (auto& v : d.voice)
            if (v.noteNumber >= 0) renderVoice(v, n, out[0] + done, out[1] + done);
        stepFramesLeft_ -= n;
        done += n;
    }
}

// A voice started in the middle of an engine step keeps that shift: its own steps straddle the
// engine's, and each uses the pitch current when it begins.
void CoreSynth::renderVoice(SynthVoice& v, unsigned frames, float* left, float* right) noexcept {
    for (unsigned f = 0; f < frames;) {
        if (v.stepFramesLeft == 0) {
            if (v.prepToGetSamples(masterVolume, stepPitchMultiplier_, cutoffMultiple, cutoffEnvelopeStrength,
                                   linearResonance)) {
                // The end of a note counts as an event of its own, so the stop gets a new number.
                ++eventCounter;
                v.stop(eventCounter);
                return;
            }
            v.stepFramesLeft = kChunkFrames;
        }
        const unsigned n = std::min(v.stepFramesLeft, frames - f);
        v.getSamples(int(n), left + f, right + f);
        v.stepFramesLeft -= n;
        f += n;
    }
}

void CoreSynth::updateAmpEnvelopes() noexcept {
    for (auto& v : data->voice) v.ampEnvelope.updateParams();
}

// The shared record is read by the envelopes through updateParams, so each setter calls this after
// writing.
void CoreSynth::updateFilterEnvelopes() noexcept {
    for (auto& v : data->voice) v.filterEnvelope.updateParams();
}

// Durations are stored in control steps; a value that is not finite is ignored.
#define TY_SYNTH_ENVELOPE(Name, record, field, update)                          \
    void CoreSynth::set##Name##DurationSeconds(float value) noexcept {          \
        if (!std::isfinite(value)) return;                                      \
        data->record.field = value * data->record.sampleRate;                   \
        update();                                                               \
    }                                                                           \
    float CoreSynth::get##Name##DurationSeconds() const noexcept {              \
        return data->record.field / data->record.sampleRate;                    \
    }
// The record holds the control rate, so if a step were 16 frames at 48000 Hz, 0.1 s would be
// stored as 300 steps.
TY_SYNTH_ENVELOPE(AmpAttack, ampEnvelopeParameters, attackSamples, updateAmpEnvelopes)
TY_SYNTH_ENVELOPE(AmpDecay, ampEnvelopeParameters, decaySamples, updateAmpEnvelopes)
TY_SYNTH_ENVELOPE(AmpRelease, ampEnvelopeParameters, releaseSamples, updateAmpEnvelopes)
TY_SYNTH_ENVELOPE(FilterAttack, filterEnvelopeParameters, attackSamples, updateFilterEnvelopes)
TY_SYNTH_ENVELOPE(FilterDecay, filterEnvelopeParameters, decaySamples, updateFilterEnvelopes)
TY_SYNTH_ENVELOPE(FilterRelease, filterEnvelopeParameters, releaseSamples, updateFilterEnvelopes)
#undef TY_SYNTH_ENVELOPE

void CoreSynth::setAmpSustainFraction(float value) noexcept {
    // NaN and infinities leave the old level in place; finite values are stored as given, without
    // clamping.
    if (!std::isfinite(value)) return;
    data->ampEnvelopeParameters.sustainFraction = value;
    updateAmpEnvelopes();
}
float CoreSynth::getAmpSustainFraction() const noexcept { return data->ampEnvelopeParameters.sustainFraction; }

void CoreSynth::setFilterSustainFraction(float value) noexcept {
    // The same rule as for the amplitude sustain; the level then scales how far the cutoff stays
    // raised while a key is held.
    if (!std::isfinite(value)) return;
    data->filterEnvelopeParameters.sustainFraction = value;
    updateFilterEnvelopes();
}
float CoreSynth::getFilterSustainFraction() const noexcept { return data->filterEnvelopeParameters.sustainFraction; }

}  // namespace tessaly
