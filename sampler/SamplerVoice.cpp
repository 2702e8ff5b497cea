/*
 * Plays one note by reading a sample buffer at a moving fractional position, interpolating between
 * neighbouring frames and adding the result to stereo outputs. After wiring, initialisation and a
 * start, each chunk takes two calls in order: prepToGetSamples steps the envelopes, glide and
 * vibrato once and leaves a gain ramp, a pitch multiplier and filter settings, which getSamples
 * then uses while it reads. Either call returns true when there is nothing more to play. A restart
 * keeps the old buffer sounding until its fade ends, and only then moves to the new one.
 */
#include "sampler/SamplerVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly::VaskCore {

namespace {

// The cutoff is a multiple of this frequency at key tracking 0 and of the note's own frequency at
// key tracking 1.
constexpr float kFilterBaseHz = 262.626f;
// Slack for the rounding of a chunk's summed steps when telling whether it stays inside the sample.
constexpr double kReachMargin = 1e-6;

// std::fmin without the library call: the smaller, or the other one when one is NaN.
inline double smaller(double a, double b) noexcept { return b < a || a != a ? b : a; }

// Adds one frame into the outputs, through the filters when Filtered.
template <bool Filtered>
inline void addFrame(float& left, float& right, double l, double r, ResonantLowPassFilter& leftFilter,
                     ResonantLowPassFilter& rightFilter) noexcept {
    // The filters carry state from frame to frame, so they have to see each frame once and in
    // order.
    if constexpr (Filtered) {
        left += leftFilter.process(float(l));
        right += rightFilter.process(float(r));
    } else {
        left += float(l);
        right += float(r);
    }
}

// One stereo frame's two values, gain ((1 - f) c[k] + f c[k + 1]) for each channel, in the
// scalar expression's operations and order (each lane one channel), rounded to float.
#if defined(__SSE2__)
[[gnu::always_inline]] inline void stereoFrame(const float* c0, const float* c1, int64_t k, double f, double gain,
                                               float& l, float& r) noexcept {
    // The high lane is named first: the low lane weights frame k by 1 - f and the high lane
    // weights frame k + 1 by f.
    const __m128d w = _mm_set_pd(f, 1.0 - f);
    // Each pair of neighbours in one load, widened in one step.
    const __m128d p0 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c0 + k))));
    // Eight bytes are read, frames k and k + 1, so the caller must keep k + 1 inside the channel.
    const __m128d p1 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + k))));
    const __m128d a = _mm_mul_pd(w, p0), b = _mm_mul_pd(w, p1);
    // Here a holds the left channel's two weighted neighbours and b the right's. Unpacking
    // regroups them into first terms and second terms, so a single addition leaves left in the low
    // lane and right in the high one.
    const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
    const __m128 lr = _mm_cvtpd_ps(_mm_mul_pd(sums, _mm_set1_pd(gain)));
    l = _mm_cvtss_f32(lr);
    r = _mm_cvtss_f32(_mm_shuffle_ps(lr, lr, 1));
}
#else
inline void stereoFrame(const float* c0, const float* c1, int64_t k, double f, double gain, float& l, float& r) noexcept {
    l = float(gain * ((1.0 - f) * c0[k] + f * c0[k + 1]));
    r = float(gain * ((1.0 - f) * c1[k] + f * c1[k + 1]));
}
#endif

// The frames of a run; with Ramping the level moves by `increment` before each frame. The index
// stays in [0, 2^63) inside a run, so a signed conversion takes the same whole part as an
// unsigned one in fewer instructions.
template <bool Stereo, bool Filtered, bool Ramping>
inline double sumFrames(int m, double index, double step, const float* c0, const float* c1, float gain0, float increment,
                        float& level, float* left, float* right, ResonantLowPassFilter& leftFilter,
                        ResonantLowPassFilter& rightFilter) noexcept {
    // A run whose level holds uses this gain throughout; a ramping run replaces it before each
    // read.
    double gain = double(gain0 * level);
    int i = 0;
#if defined(__SSE2__)
    if constexpr (!Stereo && !Filtered) {
        // Mono, two frames at a time: each lane one frame, in the scalar expression's operations.
        for (; i + 2 <= m; i += 2) {
            double gain1 = gain;
            if constexpr (Ramping) {
                // The ramp moves once for each of the two frames, so the first gets the level
                // after one step and the second the level after two, as in the loop below.
                level += increment;
                gain = double(gain0 * level);
                level += increment;
                gain1 = double(gain0 * level);
            }
            const int64_t k0 = int64_t(index);
            const double f0 = index - double(k0);
            // The index advances by two separate additions, not by 2 * step, so that it rounds
            // exactly as in the loop below.
            index += step;
            const int64_t k1 = int64_t(index);
            const double f1 = index - double(k1);
            index += step;
            const __m128d p0 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c0 + k0))));
            const __m128d p1 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c0 + k1))));
            const __m128d f = _mm_set_pd(f1, f0);
            // Unpacking turns two pairs of neighbours into the first samples of both frames and
            // the second samples of both frames, matching the lanes of f.
            const __m128d sums = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), f), _mm_unpacklo_pd(p0, p1)),
                                            _mm_mul_pd(f, _mm_unpackhi_pd(p0, p1)));
            const __m128 v = _mm_cvtpd_ps(_mm_mul_pd(_mm_set_pd(gain1, gain), sums));
            // Just two floats are loaded and stored, so output beyond frame i + 1 is not touched.
            const __m128 l = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + i)));
            const __m128 r = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(right + i)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(left + i), _mm_castps_si128(_mm_add_ps(l, v)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(right + i), _mm_castps_si128(_mm_add_ps(r, v)));
        }
    }
#endif
    // Takes the odd last frame after the paired loop, or the whole run where that loop does not
    // apply.
    for (; i < m; ++i) {
        if constexpr (Ramping) {
            level += increment;
            gain = double(gain0 * level);
        }
        // At index 3.25, k is 3 and f is 0.25; with samples 0.4 and 0.8 the value before gain is
        // 0.75 * 0.4 + 0.25 * 0.8 = 0.5.
        const int64_t k = int64_t(index);
        const double f = index - double(k);
        float l, r;
        if constexpr (Stereo) {
            stereoFrame(c0, c1, k, f, gain, l, r);
        } else {
            l = float(gain * ((1.0 - f) * c0[k] + f * c0[k + 1]));
            r = l;
        }
        index += step;
        addFrame<Filtered>(left[i], right[i], l, r, leftFilter, rightFilter);
    }
    return index;
}

// `m` frames read at `index`, `step` apart, none at the sample's edge, added into the outputs
// (through the filters when Filtered); the ramp moves by `increment` before each frame.
template <bool Stereo, bool Filtered>
double sumRun(int m, double index, double step, const float* c0, const float* c1, float gain0, float increment,
              float& ramp, float* left, float* right, ResonantLowPassFilter& leftFilter,
              ResonantLowPassFilter& rightFilter) noexcept {
    float level = ramp;
    // With the filters in use this shortcut would be wrong: they still ring from earlier frames
    // and must be fed the zeros.
    if constexpr (!Filtered) {
        if (gain0 == 0.0f) {  // its sampler at volume 0: every frame adds nothing, the cursor moves on
            for (int i = 0; i < m; ++i) {
                level += increment;
                index += step;
            }
            ramp = level;
            return index;
        }
    }
    // A level that holds (most chunks) takes one gain for the run.
    index = increment == 0.0f
                ? sumFrames<Stereo, Filtered, false>(m, index, step, c0, c1, gain0, increment, level, left, right,
                                                     leftFilter, rightFilter)
                : sumFrames<Stereo, Filtered, true>(m, index, step, c0, c1, gain0, increment, level, left, right,
                                                    leftFilter, rightFilter);
    ramp = level;
    return index;
}

}  // namespace

// Makes a zero-filled block. The start, end and loop points are reset to cover the whole sample,
// so points of a region have to be set after this call, and likewise after adopt and share.
void SampleBuffer::init(float rate, int channels, int frames) {
    data.reset();
    sampleRate = rate;
    channelCount = channels;
    sampleCount = frames;
    const size_t n = valueCount();
    if (n > 0) data.reset(new float[n]());
    startPoint = 0;
    loopStartPoint = 0;
    // Points are frame indices, so 100 frames end at 99; an empty buffer ends at 0.
    endPoint = float(frames > 0 ? frames - 1 : 0);
    loopEndPoint = endPoint;
}

// Takes over a finished block without copying. It must hold the channels one after another, each
// `frames` values long, because readChunk looks for the second channel at data + frames.
void SampleBuffer::adopt(float rate, int channels, int frames, std::unique_ptr<float[]> samples) noexcept {
    data = std::move(samples);
    sampleRate = rate;
    channelCount = channels;
    sampleCount = frames;
    startPoint = 0;
    loopStartPoint = 0;
    endPoint = float(frames > 0 ? frames - 1 : 0);
    loopEndPoint = endPoint;
}

// Takes another handle to the same samples rather than copying them, so a write through one buffer
// shows in the other. The points are not taken over, which lets two regions trim the same data
// differently.
void SampleBuffer::share(const SampleBuffer& other) noexcept {
    data = other.data;
    sampleRate = other.sampleRate;
    channelCount = other.channelCount;
    sampleCount = other.sampleCount;
    startPoint = 0;
    loopStartPoint = 0;
    endPoint = float(sampleCount > 0 ? sampleCount - 1 : 0);
    loopEndPoint = endPoint;
}

// The glide pointer itself is kept, so what it points to must outlive the voice's use of it.
void SamplerVoice::wire(AHDSHREnvelopeParameters* amp, ADSREnvelopeParameters* filter, ADSREnvelopeParameters* pitch,
                        const float* glide) noexcept {
    ampEnvelope.setParameters(amp);
    filterEnvelope.setParameters(filter);
    pitchEnvelope.setParameters(pitch);
    glideSecPerOctave = glide;
}

void SamplerVoice::init(double sampleRate) {
    samplingRate = float(sampleRate);
    leftFilter.init(sampleRate);
    rightFilter.init(sampleRate);
    ampEnvelope.init(AHDSHREnvelope::CurvatureType::analogLike);
    filterEnvelope.init(ADSREnvelope::CurvatureType::analogLike);
    pitchEnvelope.init(ADSREnvelope::CurvatureType::analogLike);
    // The LFO moves once per prepToGetSamples call, not once per frame, and a sixteenth of the
    // sample rate fits chunks of 16 frames. At 48000 Hz that is 3000 steps a second.
    vibratoLFO.init(sampleRate / 16.0, 5.0f, 256);
    vibratoLFO.waveTable.sinusoid(1.0f);
    restartVoiceLFO = false;
    tempGain = 0;
    volumeRampCurrent = volumeRampTarget = volumeRampIncrement = 0;
    volumeRampCount = 0;
    stepFramesLeft = 0;
}

void SamplerVoice::setUpPitch(float sampleRate, float frequency, const SampleBuffer* b) noexcept {
    samplingRate = sampleRate;
    leftFilter.sampleRate = sampleRate;
    rightFilter.sampleRate = sampleRate;
    // This is the number of sample frames per output frame. A 44100 Hz sample of a 440 Hz note,
    // played at 880 Hz into 48000 Hz output, gives 0.91875 * 2 = 1.8375.
    float increment = b ? (b->sampleRate / sampleRate) * (frequency / b->noteFrequency) : 0.0f;
    // A zero rate or note frequency can give infinity or NaN; an increment of 0 holds the cursor
    // still instead.
    if (!std::isfinite(increment) || increment < 0) increment = 0;
    cursor.increment = increment;
}

void SamplerVoice::setUpGlide(unsigned note, float frequency) noexcept {
    glideSemitones = 0;
    // Here noteFrequency still belongs to the previous note, so it may be overwritten only after
    // the offset has been worked out.
    if (glideRate() > 0 && noteFrequency != 0 && noteFrequency != frequency) {
        // The offset is the old pitch as seen from the new one: moving from 440 to 880 Hz gives
        // -12, which prepToGetSamples then brings up to 0.
        glideSemitones = -12.0f * std::log2(frequency / noteFrequency);
        if (!std::isfinite(glideSemitones) || std::fabs(glideSemitones) < 0.01f) glideSemitones = 0;
    }
    noteFrequency = frequency;
    noteNumber = int(note);
}

void SamplerVoice::applyVibratoRestartRule() noexcept {
    // Without restartVoiceLFO, an LFO that has once started keeps its phase from note to note.
    if (restartVoiceLFO || !hasStartedVoiceLFO) {
        vibratoLFO.phase = 0;
        hasStartedVoiceLFO = true;
    }
}

void SamplerVoice::start(unsigned note, float sampleRate, float frequency, float volume, SampleBuffer* b) noexcept {
    cursor.indexPoint = b ? b->startPoint : 0.0;
    cursor.multiplier = 1;
    // The multiplier and the semitones it stands for are reset together, because prepToGetSamples
    // recomputes the power only when the semitones change.
    multiplierSemitones_ = 0;
    // A negative mix means that none is chosen yet, so the first getSamples call takes the
    // filter's state at once instead of fading from the last note's.
    filterMix_ = -1;
    sampleBuffer = b;
    cursor.isLooping = b && b->isLooping;
    noteVolume = volume;
    ampEnvelope.start();
    volumeRampCurrent = volumeRampTarget = volumeRampIncrement = 0;
    volumeRampCount = 0;
    stepFramesLeft = 0;
    setUpPitch(sampleRate, frequency, b);
    filterEnvelope.start();
    pitchEnvelope.start();
    voiceLFOSemitones = glideSemitones = pitchEnvelopeSemitones = 0;
    setUpGlide(note, frequency);
    applyVibratoRestartRule();
}

void SamplerVoice::restartNewNote(unsigned note, float sampleRate, float frequency, float volume,
                                  SampleBuffer* b) noexcept {
    // The old buffer goes on sounding during the fade, so the increment is worked out for it
    // first; switchToNewBuffer does so again for the new one.
    setUpPitch(sampleRate, frequency, sampleBuffer ? sampleBuffer : b);
    setUpGlide(note, frequency);
    pitchEnvelopeSemitones = voiceLFOSemitones = 0;
    restartEnvelopes(volume, b);
}

// Changes pitch alone. The envelopes, volume, buffer and read position carry on, so there is no
// new attack.
void SamplerVoice::restartNewNoteLegato(unsigned note, float sampleRate, float frequency) noexcept {
    setUpPitch(sampleRate, frequency, sampleBuffer);
    setUpGlide(note, frequency);
}

void SamplerVoice::restartSameNote(float volume, SampleBuffer* b) noexcept { restartEnvelopes(volume, b); }

// The old note fades out on its own volume and buffer; the new buffer starts when the fade ends.
void SamplerVoice::restartEnvelopes(float volume, SampleBuffer* b) noexcept {
    // Saved before noteVolume is overwritten, since prepToGetSamples uses the old volume while the
    // amplitude envelope is pre-starting.
    tempNoteVolume = noteVolume;
    newSampleBuffer = b;
    ampEnvelope.restart();
    noteVolume = volume;
    filterEnvelope.restart();
    pitchEnvelope.restart();
    applyVibratoRestartRule();
}

void SamplerVoice::release(bool loopThruRelease) noexcept {
    // With the loop off, the cursor runs on past the loop end to the end point, where readChunk
    // ends the voice.
    if (!loopThruRelease) cursor.isLooping = false;
    ampEnvelope.release();
    filterEnvelope.release();
    pitchEnvelope.release();
}

void SamplerVoice::stop() noexcept {
    // The note frequency is left in place, so a later start can still glide from this note's
    // pitch.
    noteNumber = -1;
    ampEnvelope.reset();
    volumeRampCurrent = volumeRampTarget = volumeRampIncrement = 0;
    volumeRampCount = 0;
    stepFramesLeft = 0;
    filterEnvelope.reset();
    pitchEnvelope.reset();
}

// Spreads a change of level over n frames, starting from the level the last chunk reached, so the
// gain does not jump between chunks. From 0.2 to 1.0 over 16 frames is 0.05 a frame. With n below
// 1 the level is set at once.
void SamplerVoice::setVolumeRamp(float level, int n) noexcept {
    volumeRampTarget = level;
    volumeRampCount = n;
    if (n >= 1) {
        volumeRampIncrement = (level - volumeRampCurrent) / float(n);
    } else {
        volumeRampCurrent = level;
        volumeRampIncrement = 0;
    }
}

void SamplerVoice::switchToNewBuffer() noexcept {
    sampleBuffer = newSampleBuffer;
    const SampleBuffer* b = sampleBuffer;
    cursor.indexPoint = b ? b->startPoint : 0.0;
    // By now noteFrequency is the new note's, set by the restart that began the fade.
    float increment = b ? (b->sampleRate / samplingRate) * (noteFrequency / b->noteFrequency) : 0.0f;
    if (!std::isfinite(increment) || increment < 0) increment = 0;
    cursor.increment = increment;
    cursor.isLooping = b && b->isLooping;
}

bool SamplerVoice::prepToGetSamples(int n, float masterVolume, float pitchOffset, float cutoffMultiple,
                                    float keyTracking, float cutoffEnvelopeStrength, float velocityScaling,
                                    float resLinear, float pitchADSRSemitones, float voiceLFODepth,
                                    float voiceLFOFrequency) noexcept {
    if (ampEnvelope.isIdle()) return true;
    if (ampEnvelope.isPreStarting()) {
        tempGain = tempNoteVolume * masterVolume;
        setVolumeRamp(ampEnvelope.getSample(), n);
        // Taking the envelope's sample can itself end the pre-start phase. The gain and ramp are
        // then set again for the new note, and its buffer takes over before this chunk is read.
        // For n of 1 or more the first ramp left the current level alone, so the second simply
        // replaces it.
        if (!ampEnvelope.isPreStarting()) {
            tempGain = noteVolume * masterVolume;
            setVolumeRamp(ampEnvelope.getSample(), n);
            switchToNewBuffer();
        }
    } else {
        tempGain = noteVolume * masterVolume;
        setVolumeRamp(ampEnvelope.getSample(), n);
    }

    const float g = glideRate();
    if (g > 0 && glideSemitones != 0) {
        // The glide rate is in seconds per octave: 16 frames at 48000 Hz with a rate of 0.5 move
        // 0.008 semitones. The tests against 0 below stop the glide from overshooting the new
        // pitch.
        const float step = (float(n) / samplingRate) * 12.0f / g;
        if (glideSemitones < 0) {
            glideSemitones += step;
            if (glideSemitones > 0) glideSemitones = 0;
        } else {
            glideSemitones -= step;
            if (glideSemitones < 0) glideSemitones = 0;
        }
    }

    pitchEnvelopeSemitones = pitchEnvelope.getSample() * pitchADSRSemitones;

    vibratoLFO.setFrequency(voiceLFOFrequency);
    if (voiceLFODepth == 0.0f) {  // not heard: the phase moves alone
        vibratoLFO.step();
        voiceLFOSemitones = 0;
    } else {
        voiceLFOSemitones = vibratoLFO.getSample() * voiceLFODepth;
    }

    const float s = glideSemitones + pitchOffset + pitchEnvelopeSemitones + voiceLFOSemitones;
    if (s != multiplierSemitones_) {  // most chunks hold the pitch: no power to take
        multiplierSemitones_ = s;
        // A sum of 12 semitones doubles the reading step and -12 halves it.
        cursor.multiplier = std::pow(2.0, double(s) / 12.0);
    }

    // A negative multiple switches the filter off. The filter envelope is not sampled on this
    // path, so it does not advance here.
    if (cutoffMultiple < 0) {
        isFilterEnabled = false;
        return false;
    }
    isFilterEnabled = true;
    // Key tracking blends the fixed base with the sounding pitch, glide and vibrato included: at
    // 0.5, a note at 525.252 Hz gives 393.939 Hz.
    const float base = kFilterBaseHz + keyTracking * (noteFrequency * std::pow(2.0f, s / 12.0f) - kFilterBaseHz);
    // Velocity scaling sets how far the note volume reduces the envelope's share: at 0.5 with a
    // volume of 0.4 the factor is 0.7, and at 0 the volume has no effect.
    const float envelopeScale =
        cutoffEnvelopeStrength * (1.0f - velocityScaling + velocityScaling * noteVolume);
    const float level = filterEnvelope.getSample();
    const float cutoff = base * (cutoffMultiple + 1.0f + envelopeScale * level);
    leftFilter.setParameters(cutoff, resLinear);
    rightFilter.setParameters(cutoff, resLinear);
    return false;
}

// Adds n frames and returns true once the cursor has passed the end point, leaving the remaining
// output frames as they were. It relies on getSamples for a buffer that is not null and an index
// that is not negative.
template <bool Stereo, bool Filtered>
bool SamplerVoice::readChunk(int n, float* left, float* right) noexcept {
    const SampleBuffer* b = sampleBuffer;
    const float* data = b->data.get();
    const size_t frames = size_t(b->sampleCount > 0 ? b->sampleCount : 0);
    const float* c1 = data + frames;
    double step = cursor.increment * cursor.multiplier;
    // Written as a negated test so that a NaN step also becomes 0.
    if (!(step >= 0)) step = 0;
    // Both flags must agree; release clears the cursor's and leaves the buffer's own setting
    // alone.
    const bool loops = b->isLooping && cursor.isLooping;
    const double endPoint = b->endPoint;
    const double loopEnd = b->loopEndPoint, loopStart = b->loopStartPoint;
    double index = cursor.indexPoint;
    // Runs of frames that read inside the sample, wrap at most after their last read and keep one
    // ramp state are summed without a test per frame; the frames between runs (a read at the
    // sample's edge, the end) take every test. Both make the same sums.
    const double limit = smaller(smaller(endPoint, double(frames) - 2), loops ? loopEnd : endPoint) - kReachMargin;
    int i = 0;
    while (i < n) {
        int m = 0;
        // The limit lies below frames - 2, so frame k + 1 exists for each read of the run. With
        // fewer than two frames the limit is negative and no run is formed.
        if (data && index >= 0 && index <= limit) {
            m = n - i;
            if (step > 0) {
                const double room = (limit - index) / step;  // whole steps that stay within the limit
                // With limit 98, index 90 and step 1.5 the room is 5.33, so 6 frames are read, the
                // last at 97.5. The comparison is made in double because room may be too large for
                // an int.
                if (room < double(m - 1)) m = int(room) + 1;
            }
            // Cutting the run where the ramp ends lets sumRun use one increment throughout.
            if (volumeRampCount > 0 && volumeRampCount < m) m = volumeRampCount;
        }
        if (m > 0) {
            const bool ramping = volumeRampCount > 0;
            float ramp = volumeRampCurrent;
            index = sumRun<Stereo, Filtered>(m, index, step, data, c1, tempGain, ramping ? volumeRampIncrement : 0.0f,
                                             ramp, left + i, right + i, leftFilter, rightFilter);
            i += m;
            volumeRampCurrent = ramp;
            if (ramping) volumeRampCount -= m;
            if (loops && index > loopEnd) {
                // The overshoot is kept so that the loop stays in tune: with a loop from 100 to
                // 200, index 200.5 becomes 100.5.
                index = index - loopEnd + loopStart;
                if (!(index >= 0)) index = 0;
            }
            continue;
        }
        // This path handles a single frame, moving the ramp before the read just as the runs do.
        if (volumeRampCount > 0) {
            volumeRampCurrent += volumeRampIncrement;
            --volumeRampCount;
        }
        // Also ends a cursor that became NaN; the index never goes below the start point.
        if (!(index <= endPoint)) {
            cursor.indexPoint = index;
            return true;
        }
        const double gain = double(tempGain * volumeRampCurrent);
        double l = 0, r = 0;
        const size_t k = size_t(index);
        // An end point beyond the data gives silence until the cursor reaches it.
        if (data && k < frames) {
            const double f = index - double(k);
            // The last frame has no neighbour, so it is interpolated towards 0.
            const bool hasNext = k + 1 < frames;
            l = gain * ((1.0 - f) * data[k] + f * (hasNext ? data[k + 1] : 0.0f));
            if constexpr (Stereo)
                r = gain * ((1.0 - f) * c1[k] + f * (hasNext ? c1[k + 1] : 0.0f));
            else
                r = l;
        }
        index += step;
        if (loops && index > loopEnd) {
            index = index - loopEnd + loopStart;
            if (!(index >= 0)) index = 0;
        }
        addFrame<Filtered>(left[i], right[i], l, r, leftFilter, rightFilter);
        ++i;
    }
    cursor.indexPoint = index;
    return false;
}

// Picks the reading loop for the chunk. A NaN position is first sent past the end point, so that
// readChunk ends the voice, and a negative one is set to 0.
bool SamplerVoice::getSamples(int n, float* left, float* right) noexcept {
    const SampleBuffer* b = sampleBuffer;
    if (!b) return true;
    // A start point can only be at or after 0, and the step is never negative.
    if (!(cursor.indexPoint >= 0)) cursor.indexPoint = std::isnan(cursor.indexPoint) ? double(b->endPoint) + 1 : 0.0;
    const bool stereo = b->channelCount > 1;
    const float target = isFilterEnabled ? 1.0f : 0.0f;
    if (filterMix_ < 0) filterMix_ = target;
    if (filterMix_ != target) return crossfadeChunk(stereo, n, left, right);
    // Channel count and filtering are settled here once per chunk, so the reading loops do not
    // test them for each frame.
    if (isFilterEnabled) return stereo ? readChunk<true, true>(n, left, right) : readChunk<false, true>(n, left, right);
    return stereo ? readChunk<true, false>(n, left, right) : readChunk<false, false>(n, left, right);
}

// The filter switched while the voice sounds: the dry read runs through the filters and the two
// are mixed, the mix moving a step a frame, until the filter is all in or all out.
bool SamplerVoice::crossfadeChunk(bool stereo, int n, float* left, float* right) noexcept {
    const float target = isFilterEnabled ? 1.0f : 0.0f;
    // Coming in from nothing, the filters start from rest rather than from a note long gone.
    if (filterMix_ == 0.0f) {
        leftFilter.clear();
        rightFilter.clear();
    }
    // The lower bound of 1 on the fade's length keeps the step from exceeding a full change and
    // avoids dividing by 0.
    const float step = 1.0f / std::max(1.0f, kFilterFadeSeconds * samplingRate);
    constexpr int kPiece = 64;
    float dryLeft[kPiece], dryRight[kPiece];
    // The dry buffers hold 64 frames, so a chunk of 100 is done as 64 and 36. The cursor and the
    // ramp live in members, so the pieces join without a break.
    for (int done = 0; done < n;) {
        const int m = std::min(kPiece, n - done);
        // readChunk adds to its outputs, so the buffers must be zero before each piece.
        std::fill_n(dryLeft, m, 0.0f);
        std::fill_n(dryRight, m, 0.0f);
        const bool ended = stereo ? readChunk<true, false>(m, dryLeft, dryRight) : readChunk<false, false>(m, dryLeft, dryRight);
        for (int i = 0; i < m; ++i) {
            // The mix moves from wherever it stands, so switching the filter again in mid-fade
            // simply turns it round. The clamp makes it land exactly on the target, which
            // getSamples compares for equality.
            filterMix_ = target > filterMix_ ? std::min(target, filterMix_ + step) : std::max(target, filterMix_ - step);
            const float l = dryLeft[i], r = dryRight[i];
            // A mix of 0 gives the dry value, 1 the filtered one, and 0.25 lies a quarter of the
            // way between them.
            left[done + i] += l + filterMix_ * (leftFilter.process(l) - l);
            right[done + i] += r + filterMix_ * (rightFilter.process(r) - r);
        }
        done += m;
        // Tested after mixing, so the frames read before the end point are still heard.
        if (ended) return true;
    }
    return false;
}

}  // namespace tessaly::VaskCore
