#pragma once
// The synth kernel "snth": a generator that plays one synth engine from MIDI notes in control
// steps of 16 frames that run on across calls, with six ramped values copied into the engine at
// the start of every step and eight envelope
// settings. Setting a parameter only stores into the kernel's atomics (any thread); the render
// thread hands envelope changes to the engine at its next call, so no other thread writes the
// engine while it renders.
#include <array>
#include <atomic>
#include <cstdint>

#include "kernels/DSPBase.h"
#include "sampler/CoreSynth.h"
#include "sampler/SamplerDSP.h"

namespace tessaly {

enum SynthParameter : AUParameterAddress {
    synthMasterVolume = 0,
    synthPitchBend,
    synthVibratoDepth,
    synthFilterCutoff,
    synthFilterStrength,
    synthFilterResonance,
    synthAttackDuration,
    synthDecayDuration,
    synthSustainLevel,
    synthReleaseDuration,
    synthFilterAttackDuration,
    synthFilterDecayDuration,
    synthFilterSustainLevel,
    synthFilterReleaseDuration,
    synthRampDuration,
    synthParameterCount
};

class SynthDSP final : public DSPBase, public CoreSynth {
public:
    static constexpr size_t kRampers = 6;
    static constexpr size_t kEnvelopeSettings = 8;

    SynthDSP();

    void process(FrameRange range) noexcept override;
    void setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept override;
    AUValue getParameter(AUParameterAddress address) noexcept override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Three-byte note-ons and note-offs of any channel; controller 123 (all notes off) releases
    // every voice. Everything else is ignored.
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override;

    const LinearParameterRamp& ramper(size_t i) const noexcept { return rampers_[i]; }
    // Control steps started since construction (each steps the rampers once).
    uint64_t chunksRendered() const noexcept { return chunks_; }

private:
    void applyEnvelopeSettings() noexcept;
    void takeEnvelopeChanges() noexcept;

    std::array<LinearParameterRamp, kRampers> rampers_;
    std::array<std::atomic<float>, kEnvelopeSettings> envelope_;
    std::atomic<uint32_t> envelopeChanges_{0};
    uint32_t seenEnvelopeChanges_ = 0;
    std::atomic<double> sampleRateForRamps_;
    std::array<float, kChunkFrames> scratchLeft_{}, scratchRight_{};
    uint64_t chunks_ = 0;
};

}  // namespace tessaly
