#pragma once
// The 32-voice synth engine: each voice sums two detuned, panned multi-copy oscillators and a
// sixteen-harmonic drawbar oscillator, scales them by an amplitude envelope and filters each side
// through a cascade of resonant low-passes whose cutoff follows the note and a filter envelope.
// Envelopes, vibrato and filter coefficients move once per control step of 16 frames: the engine's
// vibrato on a grid of its own, each voice on one counted from its start, however the frames are
// split into calls. Not used by the instrument.
//
// Threads: init and the envelope setters run off the render thread, never while it renders (the
// synth kernel applies its settings on the render thread); everything else runs on the render
// thread. Nothing allocates after init.
#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "sampler/SegmentEnvelope.h"
#include "sampler/SynthOscillators.h"
#include "sampler/VoicePrimitives.h"

namespace tessaly {

struct EnsembleOscillatorParameters {
    int phases = 1;
    float frequencySpread = 0;  // cents
    float panSpread = 0;        // 0...1
    float pitchOffset = 0;      // semitones
    float mixLevel = 0;
};

struct DrawbarsOscillatorParameters {
    std::array<float, VaskCore::DrawbarsOscillator::kHarmonics> drawbars{};
    float mixLevel = 0;
};

struct SynthVoiceParameters {
    EnsembleOscillatorParameters osc1;
    EnsembleOscillatorParameters osc2;
    DrawbarsOscillatorParameters osc3;
    int filterStages = 0;  // 0 bypasses the filter
};

class SynthVoice {
public:
    void init(double sampleRate, const VaskCore::WaveStack* osc1Stack, const VaskCore::WaveStack* osc2Stack,
              const VaskCore::WaveStack* osc3Stack, SynthVoiceParameters* parameters, std::mt19937* random,
              VaskCore::ADSREnvelopeParameters* ampParameters, VaskCore::ADSREnvelopeParameters* filterParameters);

    void start(uint32_t event, unsigned noteNumber, float frequency, float volume) noexcept;
    // Same note: a 10 ms fade, then a new attack at the voice's frequency.
    void restart(uint32_t event, float volume) noexcept;
    // New note: the cutoff follows the new note at once; pitch and note number change when the
    // fade ends.
    void restart(uint32_t event, unsigned noteNumber, float frequency, float volume) noexcept;
    void release(uint32_t event) noexcept;
    void stop(uint32_t event) noexcept;

    // Once per control step; true when the voice has finished (its amplitude envelope is idle).
    bool prepToGetSamples(float masterVolume, float pitchMultiplier, float cutoffMultiple, float cutoffStrength,
                          float resonance) noexcept;
    // Adds count frames into left and right.
    void getSamples(int count, float* left, float* right) noexcept;

    // The note the voice answers to: the note it takes over at the end of a restart fade, or the
    // note it plays.
    int currentNote() const noexcept { return newNoteNumber >= 0 ? newNoteNumber : noteNumber; }
    bool isReleasing() const noexcept { return ampEnvelope.segmentIndex() == 5; }

    SynthVoiceParameters* parameters = nullptr;
    VaskCore::EnsembleOscillator osc1, osc2;
    VaskCore::DrawbarsOscillator osc3;
    VaskCore::MultiStageFilter leftFilter, rightFilter;
    VaskCore::ADSREnvelope ampEnvelope, filterEnvelope;
    uint32_t event = 0;
    int noteNumber = -1;
    float noteFrequency = 0;
    float noteVolume = 0;
    int newNoteNumber = -1;
    float newNoteVolume = 0;
    float gain = 0;
    // Frames left of the voice's control step under way (set by the engine).
    unsigned stepFramesLeft = 0;

private:
    void setOscillatorFrequencies(float frequency) noexcept;
};

class CoreSynth {
public:
    static constexpr int kVoices = 32;
    static constexpr int kChunkFrames = 16;

    CoreSynth();
    CoreSynth(const CoreSynth&) = delete;
    CoreSynth& operator=(const CoreSynth&) = delete;
    ~CoreSynth();

    // Builds the wave stacks, redraws the start phases and initialises every voice; always 0.
    int init(double sampleRate);
    void deinit() {}

    void playNote(unsigned noteNumber, unsigned velocity, float noteFrequency) noexcept;
    void stopNote(unsigned noteNumber, bool immediate) noexcept;
    // Releases every voice (a note-off for every sounding note); immediate stops them at once.
    void stopAllNotes(bool immediate) noexcept;
    // Adds sampleCount frames of every sounding voice into outBuffers[0] and [1].
    void render(unsigned channelCount, unsigned sampleCount, float* outBuffers[]) noexcept;
    // Frames left of the engine's control step under way; 0 when the next frame starts one.
    unsigned framesLeftInStep() const noexcept { return stepFramesLeft_; }

    void setAmpAttackDurationSeconds(float value) noexcept;
    float getAmpAttackDurationSeconds() const noexcept;
    void setAmpDecayDurationSeconds(float value) noexcept;
    float getAmpDecayDurationSeconds() const noexcept;
    void setAmpSustainFraction(float value) noexcept;
    float getAmpSustainFraction() const noexcept;
    void setAmpReleaseDurationSeconds(float value) noexcept;
    float getAmpReleaseDurationSeconds() const noexcept;
    void setFilterAttackDurationSeconds(float value) noexcept;
    float getFilterAttackDurationSeconds() const noexcept;
    void setFilterDecayDurationSeconds(float value) noexcept;
    float getFilterDecayDurationSeconds() const noexcept;
    void setFilterSustainFraction(float value) noexcept;
    float getFilterSustainFraction() const noexcept;
    void setFilterReleaseDurationSeconds(float value) noexcept;
    float getFilterReleaseDurationSeconds() const noexcept;

    uint32_t eventCounter = 0;
    float masterVolume = 1;
    float pitchOffset = 0;
    float vibratoDepth = 0;
    float cutoffMultiple = 4;
    float cutoffEnvelopeStrength = 20;
    float linearResonance = 1;

    struct Data {
        std::mt19937 randomGenerator{0u};
        std::array<SynthVoice, kVoices> voice;
        VaskCore::WaveStack osc1Stack, osc2Stack, osc3Stack;
        VaskCore::FunctionTableOscillator vibratoLFO;
        VaskCore::SustainPedalLogic pedalLogic;
        SynthVoiceParameters voiceParameters;
        VaskCore::ADSREnvelopeParameters ampEnvelopeParameters;
        VaskCore::ADSREnvelopeParameters filterEnvelopeParameters;
    };
    const std::unique_ptr<Data> data;

private:
    void renderVoice(SynthVoice& voice, unsigned frames, float* left, float* right) noexcept;
    unsigned stepFramesLeft_ = 0;
    float stepPitchMultiplier_ = 1;
    void play(unsigned noteNumber, unsigned velocity, float noteFrequency) noexcept;
    void stop(unsigned noteNumber, bool immediate) noexcept;
    void updateAmpEnvelopes() noexcept;
    void updateFilterEnvelopes() noexcept;
};

}  // namespace tessaly
