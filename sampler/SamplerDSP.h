#pragma once
// The sampler kernel "samp": plays one sampler engine at a time in 16-frame control steps that run
// on across calls of any size (a call's sound does not depend on how the host splits it), feeds it ramped
// and direct parameter values, turns MIDI into engine calls, and takes new engines from a loading
// thread without locks on the render thread.
//
// Threads: the render thread runs process and handleMIDIEvent and is the only one that touches the
// engine it plays. An engine replaced while it sounds keeps rendering for 10 ms, fading out, so a
// load never cuts its voices off with a click; it is let go of (and freed by a loading thread)
// once the fade ends. setParameter (any thread) only stores into the kernel's own atomics; the
// render thread applies them to whichever engine is current, so a setting made between a
// hand-over and the next render reaches the new engine. Hand-over, init and the kernel's
// destruction run off the render thread and are serialised among themselves.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernels/DSPBase.h"
#include "sampler/CoreSampler.h"

namespace tessaly {

// One ramped kernel parameter. `setTarget` runs on any thread; `advanceTo` on the render thread.
class ParameterRampBase {
public:
    explicit ParameterRampBase(float initial = 0) noexcept : target(initial), goal(initial), value(initial), startValue(initial) {}
    virtual ~ParameterRampBase() = default;
    ParameterRampBase(const ParameterRampBase&) = delete;
    ParameterRampBase& operator=(const ParameterRampBase&) = delete;

    // Not while rendering.
    void reset(float initial) noexcept {
        target.store(initial);
        goal.store(initial);
        value = startValue = initial;
        startSampleTime = 0;
    }

    void setTarget(float v, bool immediate) noexcept {
        target.store(v, std::memory_order_relaxed);
        goal.store(v, std::memory_order_relaxed);
        if (immediate) jump.store(true, std::memory_order_release);
    }
    float getGoal() const noexcept { return goal.load(std::memory_order_relaxed); }
    void setDurationSamples(int64_t frames) noexcept { durationSamples.store(frames, std::memory_order_relaxed); }
    int64_t getDurationSamples() const noexcept { return durationSamples.load(std::memory_order_relaxed); }
    // Render thread: the value at sample time t.
    float advanceTo(int64_t t) noexcept;
    float getValue() const noexcept { return value; }
    // Render thread: nothing to move (no jump, no new target, the value at its goal), so every
    // advanceTo returns the value as it is.
    bool isAtRest() const noexcept {
        return !jump.load(std::memory_order_relaxed) && value == goal.load(std::memory_order_relaxed) &&
               target.load(std::memory_order_relaxed) == value;
    }

protected:
    virtual float interpolate(float from, float to, float fraction) const noexcept = 0;

    std::atomic<float> target;
    std::atomic<float> goal;
    float value;
    float startValue;
    std::atomic<int64_t> durationSamples{0};
    int64_t startSampleTime = 0;
    std::atomic<bool> jump{false};
};

class LinearParameterRamp final : public ParameterRampBase {
public:
    using ParameterRampBase::ParameterRampBase;

protected:
    float interpolate(float from, float to, float fraction) const noexcept override { return from + fraction * (to - from); }
};

enum SamplerParameter : AUParameterAddress {
    samplerMasterVolume = 0,
    samplerPitchBend,
    samplerVibratoDepth,
    samplerVibratoFrequency,
    samplerVoiceVibratoDepth,
    samplerVoiceVibratoFrequency,
    samplerFilterCutoff,
    samplerFilterStrength,
    samplerFilterResonance,
    samplerGlideRate,
    samplerAttackDuration,
    samplerHoldDuration,
    samplerDecayDuration,
    samplerSustainLevel,
    samplerReleaseHoldDuration,
    samplerReleaseDuration,
    samplerFilterAttackDuration,
    samplerFilterDecayDuration,
    samplerFilterSustainLevel,
    samplerFilterReleaseDuration,
    samplerFilterEnable,
    samplerRestartVoiceLFO,
    samplerPitchAttackDuration,
    samplerPitchDecayDuration,
    samplerPitchSustainLevel,
    samplerPitchReleaseDuration,
    samplerPitchADSRSemitones,
    samplerLoopThruRelease,
    samplerMonophonic,
    samplerLegato,
    samplerKeyTrackingFraction,
    samplerFilterEnvelopeVelocityScaling,
    samplerRampDuration,
    samplerParameterCount
};

struct EngineHandoffRecord {
    std::atomic<bool> isDone{false};
    std::unique_ptr<CoreSampler> engine;
    // The direct settings as last applied to this engine (owned by whoever drives the engine).
    std::array<float, samplerParameterCount> applied{};
};

class SamplerDSP final : public DSPBase {
public:
    SamplerDSP();
    ~SamplerDSP() override;

    void process(FrameRange range) noexcept override;
    void setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept override;
    AUValue getParameter(AUParameterAddress address) noexcept override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override;

    // Loading thread: initialises the engine at the kernel's rate, gives it the kernel's settings
    // and publishes it; the render thread takes it at its next call. Engines the render thread has
    // let go of, and a published engine replaced before it was taken, are freed here.
    void updateCoreSampler(std::unique_ptr<CoreSampler> engine);

    // Records the kernel still owns (bounded: the playing one, a pending one, retired ones not yet freed).
    size_t recordCount() const;
    // Render thread: neither the engine it plays nor one fading out has a voice sounding.
    bool isSilent() const noexcept;
    // The engine the render thread plays; for inspection while nothing renders.
    CoreSampler* currentEngine() const noexcept;
    // Frames an engine replaced while sounding fades out over: 10 ms.
    uint32_t fadeOutFrames() const noexcept { return fadeOutFrames_; }

public:
    bool movesThroughSilence() const noexcept override { return true; }

protected:
    void advanceSilence(AUAudioFrameCount frames) noexcept override;

private:
    static bool isRamped(AUParameterAddress address) noexcept;
    // The settings of a block's steps (`chunks` of them, the first `head` frames after `offset`):
    // the ramps' values at each step's first frame, the master volume as the voices hear it.
    void blockSettings(const CoreSampler& engine, uint32_t offset, uint32_t head, uint32_t chunks,
                       CoreSampler::ChunkSettings* settings) noexcept;
    LinearParameterRamp* ramp(AUParameterAddress address) noexcept;
    void applyDirect(CoreSampler& engine, AUParameterAddress address, float value) noexcept;
    void applySettings(EngineHandoffRecord& record, bool onlyChanged) noexcept;
    void takePendingEngine() noexcept;
    void retire(EngineHandoffRecord* record) noexcept;
    // Adds the next frames of the fading engine, scaled down along the fade.
    void renderFadingEngine(float* left, float* right, uint32_t frames) noexcept;
    // The master volume the voices get for the next `frames`: it follows `wanted` by at most full
    // scale per control glide while a voice sounds (a jump clicks), at once when none does.
    float heardMasterVolume(const CoreSampler& engine, float wanted, uint32_t frames) noexcept;

    std::array<LinearParameterRamp, 11> ramps_;
    // Bumped after every write to a ramp. While it holds the count a silent call found the ramps
    // at rest at, their values are `restingSettings_`: a sleeping call reads this line instead of
    // every ramp's.
    std::atomic<uint32_t> rampWrites_{0};
    uint32_t restingWrites_ = 0;
    bool resting_ = false;
    CoreSampler::ChunkSettings restingSettings_{};
    std::array<std::atomic<float>, samplerParameterCount> direct_{};
    std::atomic<uint32_t> directChanges_{0};
    std::atomic<double> sampleRateForRamps_{44100};
    uint32_t seenDirectChanges_ = 0;

    std::atomic<EngineHandoffRecord*> pendingRecord_{nullptr};
    std::atomic<EngineHandoffRecord*> currentRecord_{nullptr};
    mutable std::mutex recordsMutex_;  // never taken on the render thread
    std::vector<std::unique_ptr<EngineHandoffRecord>> records_;
    std::array<float, CoreSampler::kChunkFrames> scratchLeft_{}, scratchRight_{};
    // Render thread (and init, which never overlaps rendering).
    EngineHandoffRecord* fadingRecord_ = nullptr;
    uint32_t fadeFramesLeft_ = 0;
    uint32_t fadeOutFrames_ = 441;
    std::array<float, CoreSampler::kChunkFrames> fadeLeft_{}, fadeRight_{};
    float masterVolumeHeard_ = -1;     // below 0: none yet
    float masterVolumeStepPerFrame_ = 0;
};

}  // namespace tessaly
