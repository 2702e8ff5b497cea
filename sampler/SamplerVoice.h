#pragma once
// One region's decoded audio with its playback points and key/velocity range, and the voice that
// plays one note from it: an interpolating cursor with loops, an amplitude envelope, glide, pitch
// envelope, per-voice vibrato and an optional key-tracked resonant low-pass pair. A voice takes a
// control step (envelopes, glide, vibrato, filter) every 16 frames it renders, counted from its
// start, however the frames are split into calls.
#include <cstdint>
#include <memory>

#include "sampler/SegmentEnvelope.h"
#include "sampler/VoicePrimitives.h"

namespace tessaly::VaskCore {

struct SampleBuffer {
    // Channel-major: every frame of channel 0, then every frame of channel 1. Regions over the
    // same sample file share one decoded copy (freed with the engine, off the render thread).
    std::shared_ptr<float[]> data;
    float sampleRate = 0;
    int channelCount = 0;
    int sampleCount = 0;
    float startPoint = 0;
    float endPoint = 0;
    bool isLooping = false;
    float loopStartPoint = 0;
    float loopEndPoint = 0;
    float noteFrequency = 0;
    int noteNumber = 0;
    int minimumNoteNumber = 0;
    int maximumNoteNumber = 0;
    int minimumVelocity = 0;
    int maximumVelocity = 0;

    // Frees earlier data and allocates channelCount × sampleCount floats (zeroed); the points
    // cover the whole sample. Throws std::bad_alloc.
    void init(float sampleRate, int channelCount, int sampleCount);
    // Takes channel-major samples already filled (channelCount × sampleCount values).
    void adopt(float sampleRate, int channelCount, int sampleCount, std::unique_ptr<float[]> samples) noexcept;
    // Shares the decoded samples of another buffer; the points cover the whole sample.
    void share(const SampleBuffer& other) noexcept;
    // An index at or beyond channelCount × sampleCount is ignored.
    void setData(size_t index, float value) noexcept {
        if (data && index < valueCount()) data[index] = value;
    }
    size_t valueCount() const noexcept {
        return channelCount > 0 && sampleCount > 0 ? size_t(channelCount) * size_t(sampleCount) : 0;
    }
};

struct SampleCursor {
    bool isLooping = false;
    double indexPoint = 0;
    double increment = 1;
    double multiplier = 1;
};

class SamplerVoice {
public:
    // The engine's shared records and its glide rate (seconds per octave, 0 = off).
    void wire(AHDSHREnvelopeParameters* amp, ADSREnvelopeParameters* filter, ADSREnvelopeParameters* pitch,
              const float* glideSecPerOctave) noexcept;
    void init(double sampleRate);

    void start(unsigned noteNumber, float sampleRate, float frequency, float volume, SampleBuffer* buffer) noexcept;
    void restartNewNote(unsigned noteNumber, float sampleRate, float frequency, float volume,
                        SampleBuffer* buffer) noexcept;
    void restartNewNoteLegato(unsigned noteNumber, float sampleRate, float frequency) noexcept;
    void restartSameNote(float volume, SampleBuffer* buffer) noexcept;
    void release(bool loopThruRelease) noexcept;
    void stop() noexcept;

    // Once per control step of sampleCount frames; true when the amplitude envelope has
    // finished. A negative cutoffMultiple bypasses the filters.
    bool prepToGetSamples(int sampleCount, float masterVolume, float pitchOffset, float cutoffMultiple,
                          float keyTracking, float cutoffEnvelopeStrength, float cutEnvelopeVelocityScaling,
                          float resLinear, float pitchADSRSemitones, float voiceLFODepth,
                          float voiceLFOFrequency) noexcept;
    // Adds sampleCount frames into the outputs (two distinct buffers); true when the sample ran out.
    bool getSamples(int sampleCount, float* leftOutput, float* rightOutput) noexcept;

    float samplingRate = 44100;
    SampleCursor cursor;
    SampleBuffer* sampleBuffer = nullptr;
    ResonantLowPassFilter leftFilter, rightFilter;
    AHDSHREnvelope ampEnvelope;
    ADSREnvelope filterEnvelope, pitchEnvelope;
    FunctionTableOscillator vibratoLFO;
    bool restartVoiceLFO = false;
    const float* glideSecPerOctave = nullptr;
    int noteNumber = -1;
    float noteFrequency = 0;
    float glideSemitones = 0;
    float pitchEnvelopeSemitones = 0;
    float voiceLFOSemitones = 0;
    float noteVolume = 0;
    float tempNoteVolume = 0;
    SampleBuffer* newSampleBuffer = nullptr;
    float tempGain = 0;
    float volumeRampCurrent = 0;
    float volumeRampTarget = 0;
    float volumeRampIncrement = 0;
    int volumeRampCount = 0;
    bool isFilterEnabled = false;
    bool hasStartedVoiceLFO = false;
    // Frames left of the control step under way; 0 before the first (set by the engine).
    int stepFramesLeft = 0;
    // The filter switched on or off while the voice sounds crossfades over this long.
    static constexpr float kFilterFadeSeconds = 0.005f;

private:
    template <bool Stereo, bool Filtered>
    bool readChunk(int n, float* left, float* right) noexcept;
    float multiplierSemitones_ = 0;  // the pitch the multiplier was taken for
    // How much of the filtered sound is heard, 0 ... 1; it moves towards isFilterEnabled by a
    // step a frame. Negative until a note's first chunk, which takes the filter as it is.
    float filterMix_ = -1;
    bool crossfadeChunk(bool stereo, int n, float* left, float* right) noexcept;
    float glideRate() const noexcept { return glideSecPerOctave ? *glideSecPerOctave : 0.0f; }
    void setUpPitch(float sampleRate, float frequency, const SampleBuffer* buffer) noexcept;
    void setUpGlide(unsigned noteNumber, float frequency) noexcept;
    void applyVibratoRestartRule() noexcept;
    void restartEnvelopes(float volume, SampleBuffer* buffer) noexcept;
    void setVolumeRamp(float level, int sampleCount) noexcept;
    void switchToNewBuffer() noexcept;
};

}  // namespace tessaly::VaskCore
