#pragma once
// Base of the built-in effect units' signal processing: a fixed parameter table whose
// values cross threads through atomics, and a render call that never allocates or locks.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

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

struct EffectParameterSpec {
    uint64_t address;
    const char* identifier;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    EffectParameterUnit unit;
    uint32_t flags = kEffectParameterFlagsDefault;

    bool isWritable() const { return (flags & kEffectParameterFlagIsWritable) != 0; }
};

// The four-character codes of a unit's component description.
struct EffectComponentCodes {
    const char* type;
    const char* subType;
    const char* manufacturer;
};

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

    // Clamped to the parameter's range; unknown addresses and meters are ignored.
    // Returns false when nothing was stored. Safe from any thread.
    bool setParameter(uint64_t address, float value);
    // The stored value, or 0 for an unknown address.
    float getParameter(uint64_t address) const;

    // Allocates every buffer the render call needs. Call off the render thread, not while rendering.
    virtual void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames);
    // Clears the signal state (delay lines, envelopes, filter memories); parameters stay.
    virtual void reset() {}

    // Renders `frames` frames of every prepared channel; `in` and `out` may be the same arrays.
    // While bypassed the input is copied unchanged. Frames beyond maxFrames are ignored.
    void process(const float* const* in, float* const* out, uint32_t frames);

    void setBypass(bool bypass) { bypass_.store(bypass, std::memory_order_relaxed); }
    bool bypass() const { return bypass_.load(std::memory_order_relaxed); }

    double sampleRate() const { return sampleRate_; }
    uint32_t channelCount() const { return channelCount_; }
    uint32_t maxFrames() const { return maxFrames_; }
    bool isPrepared() const { return prepared_; }

protected:
    virtual void render(const float* const* in, float* const* out, uint32_t frames) = 0;

    // Value of the table entry at `index` (table order, not address).
    float value(size_t index) const { return values_[index].load(std::memory_order_relaxed); }
    // Meters are written by the render thread through this.
    void setMeter(size_t index, float v) { values_[index].store(v, std::memory_order_relaxed); }
    int indexOf(uint64_t address) const;

    static void copyThrough(const float* in, float* out, uint32_t frames);

private:
    std::span<const EffectParameterSpec> table_;
    std::array<std::atomic<float>, kMaxParameters> values_{};
    std::atomic<bool> bypass_{false};
    double sampleRate_ = 44100.0;
    uint32_t channelCount_ = 0;
    uint32_t maxFrames_ = 0;
    bool prepared_ = false;
};

// A delay in frames; times that are a whole number of frames but for the float error of the
// parameter (0.1 s at 48 kHz) become exactly whole.
double delayInFrames(double seconds, double sampleRate);

// Decibels to linear gain and back.
float dbToGain(float db);
float gainToDb(float gain);

}  // namespace platform
