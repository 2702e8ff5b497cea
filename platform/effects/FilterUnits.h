/*
 * Declares a shared biquad render path and the filters that plug into it. Each filter contributes
 * a parameter table, its component codes and a design() that turns current values into
 * coefficients; the base class decides when to call it and owns the per-channel state. A new
 * filter therefore needs no processing code of its own.
 */
#pragma once
// The built-in filter units: resonant high- and low-pass, band-pass, shelves and a parametric band,
// each one biquad per channel.
#include <array>

#include "platform/effects/Biquad.h"
#include "platform/effects/EffectDSP.h"

namespace platform {

// Shared render path: the coefficients are redesigned when a parameter changes.
class BiquadFilterDSP : public EffectDSP {
public:
    // Forces a fresh design for the new sample rate and clears the filter state.
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;
    // The set last designed, which can lag behind a parameter write until the next render call.
    const BiquadCoefficients& coefficients() const { return coefficients_; }

protected:
    using EffectDSP::EffectDSP;
    // From the values sounding in the current render call.
    virtual BiquadCoefficients design(double sampleRate) const noexcept = 0;
    // Output may be the same buffers as input.
    void render(const float* const* in, float* const* out, uint32_t frames) noexcept override;

private:
    // Does nothing while the values equal those in designedFrom_.
    void redesignIfChanged() noexcept;
    BiquadCoefficients coefficients_;
    // Only the first parameters().size() entries are used; the array is sized for the largest
    // table so rendering does not allocate.
    std::array<float, kMaxParameters> designedFrom_{};
    // False until the first design, when designedFrom_ holds nothing worth comparing.
    bool designed_ = false;
    // One recursion per channel; sharing one would mix the channels.
    std::array<BiquadState, kMaxChannels> state_{};
};

// "aufx"/"hpas": the resonance is the gain in dB at the cutoff frequency.
class HighPassFilterDSP : public BiquadFilterDSP {
public:
    // Addresses must run from 0 without gaps, because the base class walks them as indices when it
    // looks for changes. The same holds for the other filters here.
    enum Address : uint64_t { cutoffFrequency = 0, resonance = 1 };
    static constexpr std::array<EffectParameterSpec, 2> kParameters{{
        {cutoffFrequency, "cutoffFrequency", "Cutoff Frequency", 10.0f, 22050.0f, 6900.0f, EffectParameterUnit::hertz},
        {resonance, "resonance", "Resonance", -20.0f, 40.0f, 0.0f, EffectParameterUnit::decibels},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "hpas", "appl"};
    HighPassFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    // The resonance range of -20 to 40 dB becomes a Q of 0.1 to 100.
    BiquadCoefficients design(double sampleRate) const noexcept override;
};

// "aufx"/"lpas": the mirror of the high-pass.
class LowPassFilterDSP : public BiquadFilterDSP {
public:
    // Same addresses and ranges as the high-pass; only the design and the subtype differ.
    enum Address : uint64_t { cutoffFrequency = 0, resonance = 1 };
    static constexpr std::array<EffectParameterSpec, 2> kParameters{{
        {cutoffFrequency, "cutoffFrequency", "Cutoff Frequency", 10.0f, 22050.0f, 6900.0f, EffectParameterUnit::hertz},
        {resonance, "resonance", "Resonance", -20.0f, 40.0f, 0.0f, EffectParameterUnit::decibels},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "lpas", "appl"};
    LowPassFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    // Converts resonance to Q exactly as the high-pass does.
    BiquadCoefficients design(double sampleRate) const noexcept override;
};

// "aufx"/"bpas": bandwidth in cents between the -3 dB points.
class BandPassFilterDSP : public BiquadFilterDSP {
public:
    // The bandwidth is a musical interval, so its width in hertz grows with the center frequency.
    enum Address : uint64_t { centerFrequency = 0, bandwidth = 1 };
    static constexpr std::array<EffectParameterSpec, 2> kParameters{{
        {centerFrequency, "centerFrequency", "Center Frequency", 20.0f, 22050.0f, 5000.0f, EffectParameterUnit::hertz},
        {bandwidth, "bandwidth", "Bandwidth", 100.0f, 12000.0f, 600.0f, EffectParameterUnit::cents},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "bpas", "appl"};
    BandPassFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    // The range of 100 to 12000 cents reaches the formula as 1/12 to 10 octaves.
    BiquadCoefficients design(double sampleRate) const noexcept override;
};

// "aufx"/"hshf".
class HighShelfFilterDSP : public BiquadFilterDSP {
public:
    // The cutoff range starts at 10 kHz, so this shelf works on the top of the spectrum only.
    enum Address : uint64_t { cutOffFrequency = 0, gain = 1 };
    static constexpr std::array<EffectParameterSpec, 2> kParameters{{
        {cutOffFrequency, "cutOffFrequency", "Cut Off Frequency", 10000.0f, 22050.0f, 10000.0f,
         EffectParameterUnit::hertz},
        {gain, "gain", "Gain", -40.0f, 40.0f, 0.0f, EffectParameterUnit::decibels},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "hshf", "appl"};
    HighShelfFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    // A gain of -40 to 40 dB spans amplitude factors from 0.01 to 100.
    BiquadCoefficients design(double sampleRate) const noexcept override;
};

// "aufx"/"lshf".
class LowShelfFilterDSP : public BiquadFilterDSP {
public:
    // The cutoff range ends at 200 Hz, so the shelf is confined to the bass.
    enum Address : uint64_t { cutoffFrequency = 0, gain = 1 };
    static constexpr std::array<EffectParameterSpec, 2> kParameters{{
        {cutoffFrequency, "cutoffFrequency", "Cutoff Frequency", 10.0f, 200.0f, 80.0f, EffectParameterUnit::hertz},
        {gain, "gain", "Gain", -40.0f, 40.0f, 0.0f, EffectParameterUnit::decibels},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "lshf", "appl"};
    LowShelfFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const noexcept override;
};

// "aufx"/"pmeq": one peaking band.
class ParametricEQDSP : public BiquadFilterDSP {
public:
    // The only filter here with three parameters; the change check picks up the third through the
    // table's size.
    enum Address : uint64_t { centerFreq = 0, q = 1, gain = 2 };
    static constexpr std::array<EffectParameterSpec, 3> kParameters{{
        {centerFreq, "centerFreq", "Center Freq", 20.0f, 22050.0f, 2000.0f, EffectParameterUnit::hertz},
        {q, "q", "Q", 0.1f, 20.0f, 1.0f, EffectParameterUnit::hertz},
        {gain, "gain", "Gain", -20.0f, 20.0f, 0.0f, EffectParameterUnit::decibels},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "pmeq", "appl"};
    ParametricEQDSP() : BiquadFilterDSP(kParameters) {}

protected:
    // Q is passed on as it is, with no conversion from dB as in the high- and low-pass.
    BiquadCoefficients design(double sampleRate) const noexcept override;
};

}  // namespace platform
