#pragma once
// The polyphonic sample-playback engine: the sample buffers of one loaded sound, a key map from
// MIDI notes to buffers, 64 voices sharing one set of envelope settings, a global vibrato and the
// held-key and sustain-pedal bookkeeping. Built and filled on a loading thread, then driven only
// from the render thread; each load makes a new engine.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "sampler/SampleDescriptors.h"
#include "sampler/SamplerVoice.h"

namespace tessaly {

class CoreSampler {
public:
    static constexpr int kVoiceCount = 64;
    static constexpr int kChunkFrames = 16;  // frames per control step
    using SampleBuffer = VaskCore::SampleBuffer;

    CoreSampler();
    ~CoreSampler();
    CoreSampler(const CoreSampler&) = delete;
    CoreSampler& operator=(const CoreSampler&) = delete;

    // Sets the rate, rescales the envelope records to the control rate and initialises the voices.
    int init(double sampleRate);
    void deinit() {}

    // Loading thread, before hand-over. A loop end of 0 is written back as the last frame.
    // Returns false (loading nothing) for an unusable descriptor or when memory runs out.
    bool loadSampleData(SampleDataDescriptor& descriptor);
    // The same for decoded samples handed over whole: `samples` holds channelCount × sampleCount
    // finite values, channel after channel (the descriptor's data and layout are not used).
    bool adoptSampleData(SampleDataDescriptor& descriptor, std::unique_ptr<float[]> samples);
    // The same for a region over the samples of an earlier buffer of this engine (no copy).
    bool shareSampleData(SampleDescriptor& descriptor, const SampleBuffer& samples);
    void unloadAllSamples();
    void buildKeyMap();
    void buildSimpleKeyMap();
    SampleBuffer* lookupSample(unsigned noteNumber, unsigned velocity) noexcept;

    // Render thread, once handed over. Notes and velocities are 0...127.
    void playNote(unsigned noteNumber, unsigned velocity) noexcept;
    void play(unsigned noteNumber, unsigned velocity, bool anotherKeyWasDown) noexcept;
    void stopNote(unsigned noteNumber, bool immediate) noexcept;
    void stop(unsigned noteNumber, bool immediate) noexcept;
    void sustainPedal(bool down) noexcept;
    void stopAllVoices() noexcept { stoppingAllVoices = true; }
    // Render thread: no voice sounds.
    bool isSilent() const noexcept {
        for (uint64_t left = startedVoices_; left != 0; left &= left - 1)
            if (voice[size_t(std::countr_zero(left))].noteNumber >= 0) return false;
        return true;
    }
    // Adds sampleCount frames of every sounding voice into outBuffers[0] and [1], the settings
    // fields as they are.
    void render(unsigned channelCount, unsigned sampleCount, float* outBuffers[]) noexcept;

    // The ramped settings of one render chunk.
    struct ChunkSettings {
        float masterVolume, pitchOffset, vibratoDepth, vibratoFrequency, voiceVibratoDepth, voiceVibratoFrequency,
            cutoffMultiple, cutoffEnvelopeStrength, linearResonance, pitchADSRSemitones, glideRate;
    };
    static constexpr unsigned kBlockChunks = 16;
    // Control steps are kChunkFrames long and run on across calls of any size: the first
    // framesLeftInStep() frames finish the step under way with the settings fields, and each step
    // that starts within frameCount takes the next settings (the c-th with settings[c]; at most
    // kBlockChunks start, later frames are not rendered). Each voice steps on a grid of its own,
    // counted from its start, and reads the settings of the engine's step its own begins in.
    // Leaves the settings fields at the last step's.
    void renderChunks(const ChunkSettings* settings, unsigned frameCount, float* outBuffers[]) noexcept;
    // As renderChunks over `frameCount` frames (any number) with every step's settings `s`, while
    // no voice sounds: the steps and the global vibrato move on, the state as renderChunks leaves it.
    void advanceSilence(const ChunkSettings& s, unsigned frameCount) noexcept;
    ChunkSettings settings() const noexcept;
    unsigned framesLeftInStep() const noexcept { return stepFramesLeft_; }

    // Envelope settings: seconds (sustain as a fraction), stored as control steps and applied to
    // every voice.
    void setADSRAttackDurationSeconds(float value) noexcept;
    float getADSRAttackDurationSeconds() const noexcept;
    void setADSRHoldDurationSeconds(float value) noexcept;
    float getADSRHoldDurationSeconds() const noexcept;
    void setADSRDecayDurationSeconds(float value) noexcept;
    float getADSRDecayDurationSeconds() const noexcept;
    void setADSRSustainFraction(float value) noexcept;
    float getADSRSustainFraction() const noexcept;
    void setADSRReleaseHoldDurationSeconds(float value) noexcept;
    float getADSRReleaseHoldDurationSeconds() const noexcept;
    void setADSRReleaseDurationSeconds(float value) noexcept;
    float getADSRReleaseDurationSeconds() const noexcept;
    void setFilterAttackDurationSeconds(float value) noexcept;
    float getFilterAttackDurationSeconds() const noexcept;
    void setFilterDecayDurationSeconds(float value) noexcept;
    float getFilterDecayDurationSeconds() const noexcept;
    void setFilterSustainFraction(float value) noexcept;
    float getFilterSustainFraction() const noexcept;
    void setFilterReleaseDurationSeconds(float value) noexcept;
    float getFilterReleaseDurationSeconds() const noexcept;
    void setPitchAttackDurationSeconds(float value) noexcept;
    float getPitchAttackDurationSeconds() const noexcept;
    void setPitchDecayDurationSeconds(float value) noexcept;
    float getPitchDecayDurationSeconds() const noexcept;
    void setPitchSustainFraction(float value) noexcept;
    float getPitchSustainFraction() const noexcept;
    void setPitchReleaseDurationSeconds(float value) noexcept;
    float getPitchReleaseDurationSeconds() const noexcept;

    // Hz of a MIDI note, the same single-precision expression for the table and the key ranges.
    static float noteHz(int noteNumber) noexcept;

    float currentSampleRate = 44100;
    bool isKeyMapValid = false;
    bool isFilterEnabled = false;
    bool restartVoiceLFO = false;
    float masterVolume = 1;
    float pitchOffset = 0;
    float vibratoDepth = 0;
    float vibratoFrequency = 5;
    float voiceVibratoDepth = 0;
    float voiceVibratoFrequency = 5;
    float glideRate = 0;
    bool isMonophonic = false;
    bool isLegato = false;
    float cutoffMultiple = 4;
    float keyTracking = 1;
    float cutoffEnvelopeStrength = 20;
    float filterEnvelopeVelocityScaling = 0;
    float linearResonance = 0.5f;
    float pitchADSRSemitones = 0;
    bool loopThruRelease = false;
    bool stoppingAllVoices = false;

    std::vector<std::unique_ptr<SampleBuffer>> sampleBufferList;
    std::array<std::vector<SampleBuffer*>, 128> keyMap;
    VaskCore::AHDSHREnvelopeParameters ampEnvelopeParameters;
    VaskCore::ADSREnvelopeParameters filterEnvelopeParameters;
    VaskCore::ADSREnvelopeParameters pitchEnvelopeParameters;
    std::array<VaskCore::SamplerVoice, kVoiceCount> voice;
    VaskCore::FunctionTableOscillator vibratoLFO;
    VaskCore::SustainPedalLogic pedalLogic;
    std::array<float, 128> noteFrequency{};

private:
    // Voices that may sound, one bit each: set when play starts one, cleared when render finds it
    // stopped. Render visits only these.
    uint64_t startedVoices_ = 0;
    // The engine's step under way: frames left of it and its global vibrato pitch.
    unsigned stepFramesLeft_ = 0;
    float stepPitch_ = 0;
    static_assert(kVoiceCount <= 64);
    static bool usable(const SampleDataDescriptor& d) noexcept;
    void finishBuffer(std::unique_ptr<SampleBuffer> buffer, SampleDataDescriptor& d);
    void clearKeyMap();
    void updateAmpEnvelopes() noexcept;
    void updateFilterEnvelopes() noexcept;
    void updatePitchEnvelopes() noexcept;
};

}  // namespace tessaly
