#pragma once
// The dynamics units: a compressor/expander with meters and a look-ahead peak limiter.
#include <array>
#include <vector>

#include "platform/dsp/DelayLine.h"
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
    // Table positions of the meters, after the controls.
    enum MeterIndex : size_t { compressionAmountIndex = 7, inputAmplitudeIndex = 8, outputAmplitudeIndex = 9 };
    static constexpr float kFloorDb = -120.0f;
    static constexpr float kExpansionFloorDb = -100.0f;
    using U = EffectParameterUnit;
    static constexpr std::array<EffectParameterSpec, 10> kParameters{{
        {threshold, "threshold", "Threshold", -40.0f, 20.0f, -20.0f, U::decibels},
        {headRoom, "headRoom", "Head Room", 0.1f, 40.0f, 5.0f, U::decibels},
        {expansionRatio, "expansionRatio", "Expansion Ratio", 1.0f, 50.0f, 2.0f, U::rate},
        {expansionThreshold, "expansionThreshold", "Expansion Threshold", 1.0f, 50.0f, 2.0f, U::decibels},
        {attackTime, "attackTime", "Attack Time", 0.0001f, 0.2f, 0.001f, U::seconds},
        {releaseTime, "releaseTime", "Release Time", 0.01f, 3.0f, 0.05f, U::seconds},
        {masterGain, "masterGain", "Master Gain", -40.0f, 40.0f, 0.0f, U::decibels},
        {compressionAmount, "compressionAmount", "Compression Amount", kFloorDb, 40.0f, 0.0f, U::decibels,
         kEffectParameterFlagsMeter},
        {inputAmplitude, "inputAmplitude", "Input Amplitude", kFloorDb, 40.0f, kFloorDb, U::decibels,
         kEffectParameterFlagsMeter},
        {outputAmplitude, "outputAmplitude", "Output Amplitude", kFloorDb, 40.0f, kFloorDb, U::decibels,
         kEffectParameterFlagsMeter},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "dcmp", "appl"};

    DynamicsProcessorDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

    // The static curve at the requested settings: gain change in dB for an envelope level in dB.
    float gainChangeDb(float levelDb) const noexcept;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) noexcept override;

private:
    std::array<double, kMaxChannels> envelope_{};
};

// "aufx"/"lmtr". Look-ahead of attackTime: the gain needed to keep each sample under the
// 0 dBFS ceiling is held over the look-ahead window, released with decayTime and averaged over
// the window, so the gain is down before the peak leaves the delay line. A changing attack time
// moves the look-ahead a frame at a time, keeping what the window holds.
class PeakLimiterDSP : public EffectDSP {
public:
    enum Address : uint64_t { attackTime = 0, decayTime = 1, preGain = 2 };
    using U = EffectParameterUnit;
    static constexpr std::array<EffectParameterSpec, 3> kParameters{{
        {attackTime, "attackTime", "Attack Time", 0.001f, 0.03f, 0.012f, U::seconds},
        {decayTime, "decayTime", "Decay Time", 0.001f, 0.06f, 0.024f, U::seconds},
        {preGain, "preGain", "Pre Gain", -40.0f, 40.0f, 0.0f, U::decibels},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "lmtr", "appl"};
    static constexpr float kCeiling = 1.0f;

    PeakLimiterDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;
    // Frames of look-ahead (the latency) at the requested attack time.
    uint32_t lookAheadFrames() const noexcept;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) noexcept override;

private:
    struct Channel {
        dsp::DelayLine delay;           // look-ahead samples
        std::vector<float> minValue;    // monotone queue of needed gains
        std::vector<uint64_t> minIndex;
        std::vector<float> box;         // released gains, by frame
        size_t minHead = 0, minSize = 0;
        size_t boxWindow = 1;           // frames summed in boxSum
        double boxSum = 1;
        float released = 1;
        uint64_t frame = 0;
    };
    uint32_t lookAheadFor(float attack) const noexcept;
    void restart(Channel& ch, uint32_t lookAhead) noexcept;
    std::array<Channel, kMaxChannels> channels_;
    size_t capacity_ = 0;
};

}  // namespace platform
