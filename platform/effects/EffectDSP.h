#pragma once
// Base of the built-in effect units' signal processing: a fixed parameter table whose values cross
// threads through atomics, parameter glides stepped per frame, and a render call that never
// allocates or locks.
//
// A parameter write names the value to reach. Written with `immediate`, the value holds from the
// next frame; otherwise (the audio unit's writes, from nodes and hosts) the processor glides to it
// over ⌊rate × 0.02f⌋ frames, as the kernels do, so no control change clicks. While any parameter
// glides, the subclass renders one frame per call and every frame sees its own parameter values.
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dsp/Constants.h"
#include "platform/dsp/Glide.h"

namespace platform {

// Values of the platform's parameter-unit enumeration used by the built-in units.
enum class EffectParameterUnit : uint32_t {
    generic = 0,
    percent = 3,
    seconds = 4,
    rate = 7,
    hertz = 8,
    cents = 9,
    decibels = 13,
    linearGain = 14,
    milliseconds = 24,
};

inline constexpr uint32_t kEffectParameterFlagCanRamp = 0x02000000;
inline constexpr uint32_t kEffectParameterFlagIsReadable = 0x40000000;
inline constexpr uint32_t kEffectParameterFlagIsWritable = 0x80000000;
inline constexpr uint32_t kEffectParameterFlagsDefault = 0xC2000000;
// A meter: read-only and updated by the signal processing.
inline constexpr uint32_t kEffectParameterFlagsMeter = kEffectParameterFlagIsReadable;

// One row of a unit's published parameter table. The nodes over the units take their definitions
// from these rows.
struct EffectParameterSpec {
    uint64_t address;
    const char* identifier;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    EffectParameterUnit unit;
    uint32_t flags = kEffectParameterFlagsDefault;

    constexpr bool isWritable() const { return (flags & kEffectParameterFlagIsWritable) != 0; }
};

// The row at `address` of a table (tables are short; used where definitions are built).
template <size_t N>
constexpr const EffectParameterSpec& parameterRow(const std::array<EffectParameterSpec, N>& table, uint64_t address) {
    for (const EffectParameterSpec& row : table)
        if (row.address == address) return row;
    throw "no parameter at this address";  // at compile time, an unknown address fails the build
}

// The four-character codes of a unit's component description.
struct EffectComponentCodes {
    const char* type;
    const char* subType;
    const char* manufacturer;
};

// A sample that is not finite never enters a processor's memory: it is written as silence.
inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

class EffectDSP {
public:
    static constexpr size_t kMaxParameters = 16;
    static constexpr uint32_t kMaxChannels = 8;

    explicit EffectDSP(std::span<const EffectParameterSpec> table);
    virtual ~EffectDSP() = default;
    EffectDSP(const EffectDSP&) = delete;
    EffectDSP& operator=(const EffectDSP&) = delete;

    std::span<const EffectParameterSpec> parameters() const { return table_; }
    const EffectParameterSpec* parameterSpec(uint64_t address) const;

    // Clamped to the parameter's range; unknown addresses, meters and non-finite values are
    // ignored. Returns false when nothing was stored. Safe from any thread; the renderer takes
    // the value at its next call (at once before `prepare`).
    bool setParameter(uint64_t address, float value, bool immediate = true) noexcept;
    // The value last asked for (not the one sounding during a glide; during a ramp event, the
    // ramp's value at the end of the last render call), or 0 for an unknown address.
    float getParameter(uint64_t address) const noexcept;
    // Render thread, between two process calls: a parameter event (0 frames, at once) or a ramp
    // event. The ramp's progress is reported through getParameter; a write from another thread
    // during the ramp takes over from it and is never overwritten.
    void rampParameter(uint64_t address, float value, uint32_t frames) noexcept;

    // Allocates every buffer the render call needs. Call off the render thread, not while rendering.
    // Every parameter then holds its requested value.
    virtual void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames);
    // Clears the signal state (delay lines, envelopes, filter memories); parameters stay.
    // Not while rendering.
    virtual void reset() {}

    // Renders `frames` frames of every prepared channel; `in` and `out` may be the same arrays.
    // While bypassed the input is copied unchanged. Frames beyond maxFrames are ignored.
    void process(const float* const* in, float* const* out, uint32_t frames) noexcept;
    // For frames the host bypasses without calling process: parameters move on as if rendered.
    void skip(uint32_t frames) noexcept;

    void setBypass(bool bypass) noexcept { bypass_.store(bypass, std::memory_order_relaxed); }
    bool bypass() const noexcept { return bypass_.load(std::memory_order_relaxed); }

    double sampleRate() const noexcept { return sampleRate_; }
    uint32_t channelCount() const noexcept { return channelCount_; }
    uint32_t maxFrames() const noexcept { return maxFrames_; }
    bool isPrepared() const noexcept { return prepared_; }
    // Frames of the glide that a write without `immediate` starts.
    uint32_t glideFrames() const noexcept { return glideFrames_; }

protected:
    // Renders with the values of value(); at most one frame while a parameter glides.
    virtual void render(const float* const* in, float* const* out, uint32_t frames) noexcept = 0;

    // Render thread: the value sounding in the frames of the current render call, by address.
    // The tables are in address order, so the address is the table index.
    float value(uint64_t address) const noexcept { return current_[address]; }
    // Meters are written by the render thread through this (table index).
    void setMeter(size_t index, float v) noexcept { targets_[index].store(v, std::memory_order_relaxed); }
    int indexOf(uint64_t address) const noexcept;

    static void copyThrough(const float* in, float* out, uint32_t frames) noexcept;

    // prepare(): a delay line of `length` samples for each of the first `channelCount` channels
    // (records with a `line` member); the other channels' lines are freed.
    template <typename Channels>
    static void allocateChannelLines(Channels& channels, uint32_t channelCount, size_t length) {
        for (uint32_t c = 0; c < channels.size(); ++c) {
            if (c < channelCount)
                channels[c].line.allocate(length);
            else
                channels[c].line.release();
        }
    }

private:
    void takeRequests() noexcept;
    void stepGlides() noexcept;
    void finishGlides() noexcept;
    void skipGlides(uint32_t frames) noexcept;
    // Writes the render thread's value over the target only if nobody wrote it since.
    bool publish(size_t index, float value) noexcept;
    void publishRamps() noexcept;

    std::span<const EffectParameterSpec> table_;
    // Written by any thread; the renderer compares them with what it last took.
    std::array<std::atomic<float>, kMaxParameters> targets_{};
    std::array<std::atomic<bool>, kMaxParameters> jumps_{};
    // Render thread.
    std::array<float, kMaxParameters> current_{};
    std::array<float, kMaxParameters> taken_{};
    std::array<dsp::LinearGlide, kMaxParameters> glides_{};
    uint32_t gliding_ = 0;     // one bit per table index
    uint32_t publishing_ = 0;  // ramp events whose progress getParameter reports
    std::atomic<bool> bypass_{false};
    double sampleRate_ = dsp::kDefaultSampleRate;
    uint32_t channelCount_ = 0;
    uint32_t maxFrames_ = 0;
    uint32_t glideFrames_ = 0;
    bool prepared_ = false;
};

// A delay in frames; times that are a whole number of frames but for the float error of the
// parameter (0.1 s at 48 kHz) become exactly whole.
double delayInFrames(double seconds, double sampleRate) noexcept;

// Decibels to linear gain and back.
float dbToGain(float db) noexcept;
float gainToDb(float gain) noexcept;

}  // namespace platform
