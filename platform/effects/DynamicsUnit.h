#pragma once
// The dynamics units: a compressor/expander with meters and a look-ahead peak limiter.
#include <array>
#include <vector>

#include "platform/effects/EffectDSP.h"

namespace platform {

// "aufx"/"dcmp". Peak envelope per channel (attack/release), then a static curve in dB:
// above `threshold` the level rises towards threshold + headRoom (never past it); below the
// expansion knee (expansionThreshold dB above a -100 dBFS floor) the level falls `expansionRatio`
// times faster. The three meters (table entries 7, 8, 9) report the last frame's gain change
// and envelope levels in dB, the loudest channel.
class DynamicsProcessorDSP : public EffectDSP {
public:
    enum Address : uint64_t {
        threshold = 0,
        headRoom = 1,
        expansionRatio = 2,
        expansionThreshold = 3,
        attackTime = 4,
        releaseTime = 5,
        masterGain = 6,
        compressionAmount = 1000,
        inputAmplitude = 1001,
        outputAmplitude = 1002,
    };
    static const std::array<EffectParameterSpec, 10> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "dcmp", "appl"};
    static constexpr float kFloorDb = -120.0f;
    static constexpr float kExpansionFloorDb = -100.0f;

    DynamicsProcessorDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

    // The static curve: gain change in dB for an envelope level in dB.
    float gainChangeDb(float levelDb) const;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) override;

private:
    std::array<double, kMaxChannels> envelope_{};
};

// "aufx"/"lmtr". Look-ahead of attackTime: the gain needed to keep each sample under the
// 0 dBFS ceiling is held over the look-ahead window, released with decayTime and averaged over
// the window, so the gain is down before the peak leaves the delay line.
class PeakLimiterDSP : public EffectDSP {
public:
    enum Address : uint64_t { attackTime = 0, decayTime = 1, preGain = 2 };
    static const std::array<EffectParameterSpec, 3> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "lmtr", "appl"};
    static constexpr float kCeiling = 1.0f;

    PeakLimiterDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;
    // Frames of look-ahead (the latency) at the current attack time.
    uint32_t lookAheadFrames() const;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) override;

private:
    struct Channel {
        std::vector<float> delay;       // look-ahead samples
        std::vector<float> minValue;    // monotone queue of needed gains
        std::vector<uint64_t> minIndex;
        std::vector<float> box;         // released gains over the window
        size_t minHead = 0, minSize = 0;
        double boxSum = 0;
        float released = 1;
        uint64_t frame = 0;
    };
    void restart(Channel& ch, uint32_t lookAhead);
    std::array<Channel, kMaxChannels> channels_;
    size_t capacity_ = 0;
    uint32_t activeLookAhead_ = 0;
};

}  // namespace platform
