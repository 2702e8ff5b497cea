/*
 * Plays recorded samples through a fixed set of voices. Loading fills sampleBufferList, one of the
 * two key-map builders then sorts the buffers by note, and only after that does play find anything
 * to start. Note calls pass through the pedal logic, which decides whether a key-up reaches stop.
 * Rendering works in control steps of kChunkFrames: pitch and settings are fixed for a step, and
 * each started voice adds its frames to the output. The step under way is carried between calls,
 * so the block size does not change the control timing.
 */
#include "sampler/CoreSampler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <new>

namespace tessaly {

namespace {

// Velocity 100 on the 127 scale, the same velocity stop uses to look up the buffer when a mono
// voice falls back to a held key. The pedal logic is given no velocities, so the key's own is not
// known there.
constexpr float kMonoFallbackVolume = 100.0f / 127.0f;

// Turns NaN and the infinities into 0, for sample values as well as loop points.
float sanitize(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

// Equal temperament around note 69 at 440 Hz: 12 notes up double it, so 81 gives 880 and 57 gives
// 220.
float CoreSampler::noteHz(int noteNumber) noexcept {
    return 440.0f * std::pow(2.0f, float(noteNumber - 69) / 12.0f);
}

CoreSampler::CoreSampler() {
    // The voices receive addresses of this engine's own fields, so one write to glideRate reaches
    // them all. It also ties them to this object, which must not move in memory.
    for (auto& v : voice)
        v.wire(&ampEnvelopeParameters, &filterEnvelopeParameters, &pitchEnvelopeParameters, &glideRate);
    for (int n = 0; n < 128; ++n) noteFrequency[size_t(n)] = noteHz(n);
}

CoreSampler::~CoreSampler() { unloadAllSamples(); }

int CoreSampler::init(double sampleRate) {
    currentSampleRate = float(sampleRate);
    // Envelopes and the vibrato advance once per step, not per frame, so they are given the step
    // rate: 48000 Hz over 16 frames is 3000 steps a second.
    const float controlRate = float(sampleRate / kChunkFrames);
    ampEnvelopeParameters.updateSampleRate(controlRate);
    filterEnvelopeParameters.updateSampleRate(controlRate);
    pitchEnvelopeParameters.updateSampleRate(controlRate);
    vibratoLFO.init(sampleRate / kChunkFrames, 5.0f, 256);
    vibratoLFO.waveTable.sinusoid(1.0f);
    // With no frames left of a step, the next render begins a new one at its first frame.
    stepFramesLeft_ = 0;
    stepPitch_ = 0;
    for (auto& v : voice) v.init(sampleRate);
    return 0;
}

// Zero frames pass. The finite check is needed besides the comparison because infinity is also
// greater than 0; NaN already fails the comparison.
bool CoreSampler::usable(const SampleDataDescriptor& d) noexcept {
    return d.channelCount >= 1 && d.sampleCount >= 0 && d.sampleRate > 0 && std::isfinite(d.sampleRate);
}

bool CoreSampler::loadSampleData(SampleDataDescriptor& d) {
    const int32_t n = d.sampleCount;
    if (!usable(d) || (n > 0 && !d.data)) return false;
    // Interleaved data is read with its own stride; at most two channels are kept.
    const int channels = d.isInterleaved ? std::min(d.channelCount, 2) : d.channelCount;
    auto b = std::make_unique<SampleBuffer>();
    try {
        // If the allocation fails, the half-made buffer is freed on return and the list is
        // unchanged.
        b->init(d.sampleRate, channels, n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    float* out = b->data.get();
    const size_t frames = size_t(n);
    if (d.isInterleaved) {
        // The buffer stores channel after channel, so the second channel starts at `frames`. Three
        // stereo frames L0 R0 L1 R1 L2 R2 become L0 L1 L2 R0 R1 R2; with six channels the stride
        // is 6 and channels three to six are skipped.
        const size_t stride = size_t(d.channelCount);
        for (size_t i = 0; i < frames; ++i) {
            out[i] = sanitize(d.data[i * stride]);
            if (channels > 1) out[i + frames] = sanitize(d.data[i * stride + 1]);
        }
    } else {
        // The source is already channel after channel, so one straight run copies every channel.
        const size_t count = b->valueCount();
        for (size_t i = 0; i < count; ++i) out[i] = sanitize(d.data[i]);
    }
    finishBuffer(std::move(b), d);
    return true;
}

// Takes the block over without copying or sanitizing it, which is why the caller must supply
// finite values. As `samples` is passed by value, the caller has given it up even when the result
// is false.
bool CoreSampler::adoptSampleData(SampleDataDescriptor& d, std::unique_ptr<float[]> samples) {
    if (!usable(d) || (d.sampleCount > 0 && !samples)) return false;
    auto b = std::make_unique<SampleBuffer>();
    b->adopt(d.sampleRate, d.channelCount, d.sampleCount, std::move(samples));
    try {
        finishBuffer(std::move(b), d);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CoreSampler::shareSampleData(SampleDescriptor& s, const SampleBuffer& samples) {
    // The work is done on a copy of the caller's descriptor. It is written back only on success,
    // so a loop end filled in by finishBuffer reaches the caller and a failure leaves `s` as it
    // was.
    SampleDataDescriptor d;
    d.sampleDescriptor = s;
    d.sampleRate = samples.sampleRate;
    d.channelCount = samples.channelCount;
    d.sampleCount = samples.sampleCount;
    if (!usable(d)) return false;
    auto b = std::make_unique<SampleBuffer>();
    b->share(samples);
    try {
        finishBuffer(std::move(b), d);
    } catch (const std::bad_alloc&) {
        return false;
    }
    s = d.sampleDescriptor;
    return true;
}

// Region, root and playback points of a filled buffer, then into the list.
void CoreSampler::finishBuffer(std::unique_ptr<SampleBuffer> b, SampleDataDescriptor& d) {
    const int32_t n = d.sampleCount;
    const SampleDescriptor& s = d.sampleDescriptor;
    b->minimumNoteNumber = s.minimumNoteNumber;
    b->maximumNoteNumber = s.maximumNoteNumber;
    b->minimumVelocity = s.minimumVelocity;
    b->maximumVelocity = s.maximumVelocity;
    b->noteNumber = s.noteNumber;
    // A root frequency that is zero, negative or not finite falls back to the equal-tempered one
    // of the root note.
    b->noteFrequency = s.noteFrequency > 0 && std::isfinite(s.noteFrequency) ? s.noteFrequency : noteHz(s.noteNumber);
    // This goes into the descriptor, looping or not, so the caller sees the value used: 1000
    // frames give 999. `s` refers to the same descriptor and sees the change too.
    if (d.sampleDescriptor.loopEndPoint == 0) d.sampleDescriptor.loopEndPoint = float(n - 1);
    // Playback points stay inside the sample.
    const float last = float(n > 0 ? n - 1 : 0);
    // A start or end point of 0 or less counts as unset and keeps the value the buffer already
    // has.
    if (s.startPoint > 0) b->startPoint = std::min(s.startPoint, last);
    if (s.endPoint > 0) b->endPoint = std::min(s.endPoint, last);
    b->isLooping = s.isLooping;
    if (b->isLooping) {
        float loopStart = sanitize(s.loopStartPoint);
        float loopEnd = sanitize(d.sampleDescriptor.loopEndPoint);
        // Loop points up to 1 are fractions of the end point, larger ones are frame positions.
        // With an end point of 999, 0.5 becomes 499.5 and 1 becomes 999. The end point must
        // therefore be settled before these lines.
        if (loopStart <= 1) loopStart *= b->endPoint;
        if (loopEnd <= 1) loopEnd *= b->endPoint;
        // The loop is kept within the playback points: its start is not before startPoint, its end
        // not after endPoint.
        b->loopStartPoint = std::max(loopStart, b->startPoint);
        b->loopEndPoint = std::min(loopEnd, b->endPoint);
    }
    // The list owns the buffers through pointers, so growing it does not move them and the raw
    // pointers in the key map stay good. The new buffer is not in the key map until that is built
    // again.
    sampleBufferList.push_back(std::move(b));
}

void CoreSampler::clearKeyMap() {
    isKeyMapValid = false;
    for (auto& list : keyMap) list.clear();
}

// The key map holds raw pointers into the list, so it is emptied before the buffers are freed.
void CoreSampler::unloadAllSamples() {
    clearKeyMap();
    sampleBufferList.clear();
}

// Gives each note every buffer whose key range covers it, in loading order, which decides between
// overlapping ranges in lookupSample. A note that nothing covers gets an empty list and stays
// silent.
void CoreSampler::buildKeyMap() {
    clearKeyMap();
    for (int n = 0; n < 128; ++n) {
        const float f = noteFrequency[size_t(n)];
        for (const auto& b : sampleBufferList) {
            const float lo = noteHz(b->minimumNoteNumber);
            const float hi = noteHz(b->maximumNoteNumber);
            // The comparison is in Hz, so changing noteFrequency moves notes between ranges. The
            // bounds are inclusive and hold exactly because the default table comes from noteHz as
            // well: a range of 60 to 60 still catches note 60.
            if (lo <= f && f <= hi) keyMap[size_t(n)].push_back(b.get());
        }
    }
    isKeyMapValid = true;
}

// Ignores the key ranges and gives each note the buffers with the nearest root. The first pass
// finds the smallest distance, the second takes every buffer at that distance, so velocity layers
// sharing a root all stay. Distance is in Hz, not semitones: between roots 60 and 72, note 67 (392
// Hz) goes to 60 and note 68 (415 Hz) to 72.
void CoreSampler::buildSimpleKeyMap() {
    clearKeyMap();
    for (int n = 0; n < 128; ++n) {
        const float f = noteFrequency[size_t(n)];
        float nearest = 1000000.0f;
        for (const auto& b : sampleBufferList) nearest = std::min(nearest, std::fabs(noteHz(b->noteNumber) - f));
        for (const auto& b : sampleBufferList)
            if (std::fabs(noteHz(b->noteNumber) - f) == nearest) keyMap[size_t(n)].push_back(b.get());
    }
    isKeyMapValid = true;
}

// Picks the first buffer in the note's list whose velocity range holds the velocity, or null if
// none does. Callers must handle null.
CoreSampler::SampleBuffer* CoreSampler::lookupSample(unsigned n, unsigned velocity) noexcept {
    if (n >= keyMap.size()) return nullptr;
    const auto& list = keyMap[n];
    // A lone candidate is used for every velocity, whatever its range says.
    if (list.size() == 1) return list.front();
    const int v = int(velocity);
    for (SampleBuffer* b : list) {
        // A negative bound means the buffer has no velocity range; it matches at once and hides
        // those after it.
        if (b->minimumVelocity < 0 || b->maximumVelocity < 0) return b;
        if (b->minimumVelocity <= v && v <= b->maximumVelocity) return b;
    }
    return nullptr;
}

void CoreSampler::playNote(unsigned n, unsigned velocity) noexcept {
    assert(n < 128 && velocity < 128);
    if (n >= 128) return;
    // Asked before keyDownAction records this key, or the key would count itself and a first note
    // would look like a legato one.
    const bool anotherKeyWasDown = pedalLogic.isAnyKeyDown();
    pedalLogic.keyDownAction(n);
    play(n, velocity, anotherKeyWasDown);
}

void CoreSampler::play(unsigned n, unsigned velocity, bool anotherKeyWasDown) noexcept {
    // The key is already recorded by playNote when this returns early; only the sound is left out.
    if (stoppingAllVoices || !isKeyMapValid || sampleBufferList.empty() || n >= 128) return;
    const float frequency = noteFrequency[n];
    const float volume = float(velocity) / 127.0f;
    if (!isMonophonic) {
        // A voice already carrying this note is struck again in place, so in polyphonic mode no
        // second voice takes the same note and stop can settle for the first match. Without a
        // matching buffer the voice just goes on.
        for (auto& v : voice) {
            if (v.noteNumber == int(n)) {
                if (SampleBuffer* b = lookupSample(n, velocity)) v.restartSameNote(volume, b);
                return;
            }
        }
        for (size_t i = 0; i < voice.size(); ++i) {
            auto& v = voice[i];
            if (v.noteNumber < 0) {
                if (SampleBuffer* b = lookupSample(n, velocity)) {
                    v.restartVoiceLFO = restartVoiceLFO;
                    v.start(n, currentSampleRate, frequency, volume, b);
                    // Render visits only voices whose bit is set, so a started voice without it
                    // would stay silent. Voice 5 sets the value 32.
                    startedVoices_ |= uint64_t(1) << i;
                }
                return;
            }
        }
        return;  // every voice is busy: the note is dropped
    }
    // Monophonic playing uses voice 0 alone. Its bit is set even if no buffer is found below;
    // render clears it again on finding the voice idle.
    auto& v = voice[0];
    v.restartVoiceLFO = restartVoiceLFO;
    startedVoices_ |= 1;
    if (isLegato && anotherKeyWasDown) {
        if (v.noteNumber >= 0) {
            // The legato change passes neither buffer nor volume: the sounding sample goes on at
            // the new pitch, and this key's velocity is not used.
            v.restartNewNoteLegato(n, currentSampleRate, frequency);
        } else if (SampleBuffer* b = lookupSample(n, velocity)) {
            v.start(n, currentSampleRate, frequency, volume, b);
        }
        return;
    }
    SampleBuffer* b = lookupSample(n, velocity);
    // With no buffer for the new note, whatever voice 0 is playing continues.
    if (!b) return;
    if (v.noteNumber >= 0)
        v.restartNewNote(n, currentSampleRate, frequency, volume, b);
    else
        v.start(n, currentSampleRate, frequency, volume, b);
}

void CoreSampler::stopNote(unsigned n, bool immediate) noexcept {
    if (n >= 128) return;
    // When keyUpAction answers false the voice keeps sounding; sustainPedal stops it once the
    // pedal comes up.
    if (immediate || pedalLogic.keyUpAction(n)) stop(n, immediate);
}

void CoreSampler::stop(unsigned n, bool immediate) noexcept {
    VaskCore::SamplerVoice* v = nullptr;
    for (auto& candidate : voice) {
        if (candidate.noteNumber == int(n)) {
            v = &candidate;
            break;
        }
    }
    // In mono mode, letting go of a key the voice is not playing ends here, so the current note is
    // undisturbed.
    if (!v) return;
    if (immediate) {
        v->stop();
        return;
    }
    if (isMonophonic) {
        // A key still held takes the voice over instead of letting it fade. stopNote has reported
        // the key-up by now, so the released key is not the one found. A negative result means no
        // key is held, and the voice is released below.
        const int k = pedalLogic.firstKeyDown();
        if (k >= 0) {
            const unsigned key = unsigned(k);
            if (isLegato) {
                v->restartNewNoteLegato(key, currentSampleRate, noteFrequency[key]);
            } else if (SampleBuffer* b = lookupSample(key, 100)) {
                v->restartNewNote(key, currentSampleRate, noteFrequency[key], kMonoFallbackVolume, b);
            }
            return;
        }
    }
    v->release(loopThruRelease);
}

void CoreSampler::sustainPedal(bool down) noexcept {
    if (down) {
        pedalLogic.pedalDown();
        return;
    }
    // The sustained notes are asked for while the pedal still counts as down; pedalUp ends that
    // state and must come last.
    for (unsigned key = 0; key < 128; ++key)
        if (pedalLogic.isNoteSustaining(key)) stop(key, false);
    pedalLogic.pedalUp();
}

CoreSampler::ChunkSettings CoreSampler::settings() const noexcept {
    // The values are matched to the fields of ChunkSettings by position. All are floats, so the
    // compiler will not notice two in the wrong order.
    return {masterVolume,      pitchOffset,    vibratoDepth,           vibratoFrequency,
            voiceVibratoDepth, voiceVibratoFrequency, cutoffMultiple, cutoffEnvelopeStrength,
            linearResonance,   pitchADSRSemitones,    glideRate};
}

void CoreSampler::render(unsigned, unsigned sampleCount, float* out[]) noexcept {
    std::array<ChunkSettings, kBlockChunks> s;
    s.fill(settings());
    for (unsigned done = 0; done < sampleCount;) {
        // One pass may finish the current step and start up to 16 more. With 5 frames left, a
        // request for 1000 is rendered as 261, 256, 256 and 227.
        const unsigned n = std::min(sampleCount - done, stepFramesLeft_ + kBlockChunks * kChunkFrames);
        float* o[2] = {out[0] + done, out[1] + done};
        renderChunks(s.data(), n, o);
        done += n;
    }
}

// Works out the pitch of each new step first, then runs each started voice through the whole
// block, and last stores where the step grid stands.
void CoreSampler::renderChunks(const ChunkSettings* s, unsigned frameCount, float* out[]) noexcept {
    constexpr unsigned kStep = kChunkFrames;
    const unsigned head = std::min(stepFramesLeft_, frameCount);
    frameCount = std::min(frameCount, head + kBlockChunks * kStep);
    if (frameCount == 0) return;
    // Rounded up, as a step counts once it starts. With 5 frames left and 40 asked for, head is 5
    // and 35 frames remain, which start 3 steps; the last has 13 frames left afterwards.
    const unsigned chunks = (frameCount - head + kStep - 1) / kStep;
    // Copied before the voice loop, which overwrites glideRate as it goes; the head frames need
    // the values from before the call.
    const ChunkSettings current = settings();
    // The global vibrato moves once a step whether voices sound or not.
    std::array<float, kBlockChunks> pitch;
    for (unsigned c = 0; c < chunks; ++c) {
        if (c == 0 || s[c].vibratoFrequency != s[c - 1].vibratoFrequency) vibratoLFO.setFrequency(s[c].vibratoFrequency);
        // At depth 0 the vibrato is not heard (0 times a table value adds nothing): its phase moves alone.
        if (s[c].vibratoDepth == 0.0f) {
            vibratoLFO.step();
            pitch[c] = s[c].pitchOffset;
        } else {
            pitch[c] = s[c].pitchOffset + s[c].vibratoDepth * vibratoLFO.getSample();
        }
    }
    const bool monoLegato = isMonophonic && isLegato;
    // Walks the set bits from the lowest: 0b10010 visits voices 1 and 4. `left` is a copy, so
    // clearing bits in startedVoices_ does not disturb the walk.
    for (uint64_t left = startedVoices_; left != 0; left &= left - 1) {
        const int i = std::countr_zero(left);
        auto& v = voice[size_t(i)];
        v.restartVoiceLFO = restartVoiceLFO;
        if (v.noteNumber < 0) {
            startedVoices_ &= ~(uint64_t(1) << i);
            continue;
        }
        // Stopped voices add nothing from here on, and their bits go at the next render. play
        // starts nothing while the flag is up.
        if (stoppingAllVoices) {
            v.stop();
            continue;
        }
        for (unsigned f = 0; f < frameCount;) {
            // Control values are refreshed when the voice's own step runs out, which need not be
            // where the engine's does.
            if (v.stepFramesLeft == 0) {
                const bool inHead = f < head;
                // Finds the engine step in which the voice's step begins. With a head of 5, frame
                // 20 still belongs to step 0 and frame 21 to step 1; frames in the head use the
                // old settings and pitch.
                const unsigned c = inHead ? 0 : (f - head) / kStep;
                const ChunkSettings& k = inHead ? current : s[c];
                glideRate = k.glideRate;  // the voices read it through their pointer
                if (v.prepToGetSamples(int(kStep), k.masterVolume, inHead ? stepPitch_ : pitch[c],
                                       isFilterEnabled ? k.cutoffMultiple : -1.0f, keyTracking,
                                       k.cutoffEnvelopeStrength, filterEnvelopeVelocityScaling, k.linearResonance,
                                       k.pitchADSRSemitones, k.voiceVibratoDepth, k.voiceVibratoFrequency)) {
                    v.stop();
                    break;
                }
                v.stepFramesLeft = int(kStep);
            }
            // Stops at the end of the voice's step or of the block. A voice with 10 frames left in
            // a block of 40 renders 10, 16 and 14, and keeps 2 for the next call.
            const unsigned n = std::min(unsigned(v.stepFramesLeft), frameCount - f);
            // In mono legato the voice keeps its note here, so the next legato key still finds a
            // sounding voice to retune in play.
            if (v.getSamples(int(n), out[0] + f, out[1] + f) && !monoLegato) {
                v.stop();
                break;
            }
            v.stepFramesLeft -= int(n);
            f += n;
        }
    }
    // No step started, so there is no last pitch to keep: chunks - 1 would wrap around. The
    // settings fields and stepPitch_ still describe the step under way.
    if (chunks == 0) {
        glideRate = current.glideRate;
        stepFramesLeft_ -= frameCount;
        return;
    }
    stepFramesLeft_ = head + chunks * kStep - frameCount;
    stepPitch_ = pitch[chunks - 1];
    const ChunkSettings& last = s[chunks - 1];
    // The fields take the last step's settings because the next call finishes that step with them.
    // A new setting has to be added here, in settings() and in advanceSilence.
    masterVolume = last.masterVolume;
    pitchOffset = last.pitchOffset;
    vibratoDepth = last.vibratoDepth;
    vibratoFrequency = last.vibratoFrequency;
    voiceVibratoDepth = last.voiceVibratoDepth;
    voiceVibratoFrequency = last.voiceVibratoFrequency;
    cutoffMultiple = last.cutoffMultiple;
    cutoffEnvelopeStrength = last.cutoffEnvelopeStrength;
    linearResonance = last.linearResonance;
    pitchADSRSemitones = last.pitchADSRSemitones;
    glideRate = last.glideRate;
}

void CoreSampler::advanceSilence(const ChunkSettings& s, unsigned frameCount) noexcept {
    constexpr unsigned kStep = kChunkFrames;
    // Voices started but stopped: renderChunks lets them go.
    for (uint64_t left = startedVoices_; left != 0; left &= left - 1) {
        const int i = std::countr_zero(left);
        voice[size_t(i)].restartVoiceLFO = restartVoiceLFO;
        // The bits are cleared without looking at the voices, so a voice still sounding would drop
        // out of render for good.
        startedVoices_ &= ~(uint64_t(1) << i);
    }
    if (frameCount <= stepFramesLeft_) {
        stepFramesLeft_ -= frameCount;
        return;
    }
    // As in renderChunks, but without the limit on steps: 5 frames left and 100 to pass give 6
    // steps, with 1 frame left over. At least one step starts here, so steps - 1 cannot wrap.
    const unsigned steps = (frameCount - stepFramesLeft_ + kStep - 1) / kStep;
    vibratoLFO.setFrequency(s.vibratoFrequency);
    // Only the last step's pitch is kept; the phase moves alike whether a value is read or not.
    vibratoLFO.step(steps - 1);
    // This is the last of the steps counted above: either call moves the phase once more, so the
    // total matches.
    if (s.vibratoDepth == 0.0f) {
        vibratoLFO.step();
        stepPitch_ = s.pitchOffset;
    } else {
        stepPitch_ = s.pitchOffset + s.vibratoDepth * vibratoLFO.getSample();
    }
    stepFramesLeft_ = stepFramesLeft_ + steps * kStep - frameCount;
    masterVolume = s.masterVolume;
    pitchOffset = s.pitchOffset;
    vibratoDepth = s.vibratoDepth;
    vibratoFrequency = s.vibratoFrequency;
    voiceVibratoDepth = s.voiceVibratoDepth;
    voiceVibratoFrequency = s.voiceVibratoFrequency;
    cutoffMultiple = s.cutoffMultiple;
    cutoffEnvelopeStrength = s.cutoffEnvelopeStrength;
    linearResonance = s.linearResonance;
    pitchADSRSemitones = s.pitchADSRSemitones;
    glideRate = s.glideRate;
}

// Run after each change to the shared record, so that every voice's envelope takes it up, idle
// ones included.
void CoreSampler::updateAmpEnvelopes() noexcept {
    for (auto& v : voice) v.ampEnvelope.updateParams();
}
void CoreSampler::updateFilterEnvelopes() noexcept {
    for (auto& v : voice) v.filterEnvelope.updateParams();
}
void CoreSampler::updatePitchEnvelopes() noexcept {
    for (auto& v : voice) v.pitchEnvelope.updateParams();
}

// The record's rate is the step rate from init: at 3000 steps a second, 0.5 s is stored as 1500,
// and the getter divides it back.
#define TY_ENVELOPE_SETTING(Name, record, field, update)                                           \
    void CoreSampler::set##Name##DurationSeconds(float value) noexcept {                           \
        record.field = value * record.sampleRate;                                                  \
        update();                                                                                  \
    }                                                                                              \
    float CoreSampler::get##Name##DurationSeconds() const noexcept { return record.field / record.sampleRate; }

// A sustain level is a plain fraction and is not scaled by the rate.
#define TY_SUSTAIN_SETTING(Name, record, update)                                                    \
    void CoreSampler::set##Name##SustainFraction(float value) noexcept {                           \
        record.sustainFraction = value;                                                            \
        update();                                                                                  \
    }                                                                                              \
    float CoreSampler::get##Name##SustainFraction() const noexcept { return record.sustainFraction; }

// Each line defines one setter and its getter. Only the amplitude envelope has hold and
// release-hold stages.
TY_ENVELOPE_SETTING(ADSRAttack, ampEnvelopeParameters, attackSamples, updateAmpEnvelopes)
TY_ENVELOPE_SETTING(ADSRHold, ampEnvelopeParameters, holdSamples, updateAmpEnvelopes)
TY_ENVELOPE_SETTING(ADSRDecay, ampEnvelopeParameters, decaySamples, updateAmpEnvelopes)
TY_SUSTAIN_SETTING(ADSR, ampEnvelopeParameters, updateAmpEnvelopes)
TY_ENVELOPE_SETTING(ADSRReleaseHold, ampEnvelopeParameters, releaseHoldSamples, updateAmpEnvelopes)
TY_ENVELOPE_SETTING(ADSRRelease, ampEnvelopeParameters, releaseSamples, updateAmpEnvelopes)
TY_ENVELOPE_SETTING(FilterAttack, filterEnvelopeParameters, attackSamples, updateFilterEnvelopes)
TY_ENVELOPE_SETTING(FilterDecay, filterEnvelopeParameters, decaySamples, updateFilterEnvelopes)
TY_SUSTAIN_SETTING(Filter, filterEnvelopeParameters, updateFilterEnvelopes)
TY_ENVELOPE_SETTING(FilterRelease, filterEnvelopeParameters, releaseSamples, updateFilterEnvelopes)
TY_ENVELOPE_SETTING(PitchAttack, pitchEnvelopeParameters, attackSamples, updatePitchEnvelopes)
TY_ENVELOPE_SETTING(PitchDecay, pitchEnvelopeParameters, decaySamples, updatePitchEnvelopes)
TY_SUSTAIN_SETTING(Pitch, pitchEnvelopeParameters, updatePitchEnvelopes)
TY_ENVELOPE_SETTING(PitchRelease, pitchEnvelopeParameters, releaseSamples, updatePitchEnvelopes)

#undef TY_ENVELOPE_SETTING
#undef TY_SUSTAIN_SETTING

}  // namespace tessaly
