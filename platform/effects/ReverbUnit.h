#pragma once
// The reverb unit: per channel a pre-delay, four series all-pass diffusers and an eight-line
// feedback delay network (Householder feedback matrix) whose lines each carry a one-pole
// absorption filter set for the preset's decay time at low and high frequencies (Jot's method).
// The wet/dry mix is stored as written and clamped to 0...100 % when it is applied.
#include <array>
#include <atomic>
#include <vector>

#include "platform/dsp/DelayLine.h"
#include "platform/dsp/Glide.h"
#include "platform/effects/EffectDSP.h"

namespace platform {

// Raw values of the platform's factory reverb presets.
enum class ReverbPreset : int {
    smallRoom = 0,
    mediumRoom = 1,
    largeRoom = 2,
    mediumHall = 3,
    largeHall = 4,
    plate = 5,
    mediumChamber = 6,
    largeChamber = 7,
    cathedral = 8,
    largeRoom2 = 9,
    mediumHall2 = 10,
    mediumHall3 = 11,
    largeHall2 = 12,
};

struct ReverbSpace {
    float size;          // scale of the delay-line lengths
    float decayTime;     // seconds to fall 60 dB at low frequencies
    float highRatio;     // high-frequency decay time / low-frequency decay time
    float preDelay;      // seconds
    float diffusion;     // all-pass coefficient
};

class ReverbDSP : public EffectDSP {
public:
    static constexpr int kPresetCount = 13;
    static constexpr size_t kLines = 8;
    static constexpr size_t kDiffusers = 4;

    ReverbDSP() : EffectDSP(std::span<const EffectParameterSpec>{}) {}

    // The space of a factory preset; nothing for raw values outside 0...12.
    static const ReverbSpace* space(int rawPreset);
    // Takes effect at the next render call. Returns false (and changes nothing) for an unknown preset.
    bool loadFactoryPreset(int rawPreset) noexcept;
    bool loadFactoryPreset(ReverbPreset preset) noexcept { return loadFactoryPreset(static_cast<int>(preset)); }
    int currentPreset() const noexcept { return requestedPreset_.load(std::memory_order_relaxed); }

    // Any thread. Held from the next frame when immediate, otherwise glided to like a parameter.
    void setWetDryMix(float percent, bool immediate = true) noexcept;
    float wetDryMix() const noexcept { return wetDryMix_.load(std::memory_order_relaxed); }

    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) noexcept override;

private:
    struct Line {
        dsp::DelayLine buffer;
        size_t length = 1;
        float gain = 0, pole = 0, state = 0;
    };
    struct Diffuser {
        dsp::DelayLine buffer;
        size_t length = 1;
    };
    struct Channel {
        dsp::DelayLine preDelay;
        size_t preLength = 1;
        std::array<Diffuser, kDiffusers> diffusers;
        std::array<Line, kLines> lines;
    };
    void configure(int rawPreset) noexcept;
    void clearState() noexcept;
    void clearChannel(Channel& ch) noexcept;
    void takeMix() noexcept;

    std::atomic<float> wetDryMix_{100.0f};
    std::atomic<bool> mixJump_{false};
    std::atomic<int> requestedPreset_{static_cast<int>(ReverbPreset::mediumHall)};
    // Render thread.
    int appliedPreset_ = -1;
    float diffusion_ = 0.7f;
    float takenMix_ = 100.0f;
    dsp::LinearGlide mix_{1.0f};
    std::vector<float> mixFrames_;
    std::array<Channel, kMaxChannels> channels_;
};

}  // namespace platform
