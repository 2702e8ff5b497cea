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
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;
    const BiquadCoefficients& coefficients() const { return coefficients_; }

protected:
    using EffectDSP::EffectDSP;
    virtual BiquadCoefficients design(double sampleRate) const = 0;
    void render(const float* const* in, float* const* out, uint32_t frames) override;

private:
    void redesignIfChanged();
    BiquadCoefficients coefficients_;
    std::array<float, kMaxParameters> designedFrom_{};
    bool designed_ = false;
    std::array<BiquadState, kMaxChannels> state_{};
};

// "aufx"/"hpas": the resonance is the gain in dB at the cutoff frequency.
class HighPassFilterDSP : public BiquadFilterDSP {
public:
    enum Address : uint64_t { cutoffFrequency = 0, resonance = 1 };
    static const std::array<EffectParameterSpec, 2> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "hpas", "appl"};
    HighPassFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const override;
};

// "aufx"/"lpas": the mirror of the high-pass.
class LowPassFilterDSP : public BiquadFilterDSP {
public:
    enum Address : uint64_t { cutoffFrequency = 0, resonance = 1 };
    static const std::array<EffectParameterSpec, 2> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "lpas", "appl"};
    LowPassFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const override;
};

// "aufx"/"bpas": bandwidth in cents between the -3 dB points.
class BandPassFilterDSP : public BiquadFilterDSP {
public:
    enum Address : uint64_t { centerFrequency = 0, bandwidth = 1 };
    static const std::array<EffectParameterSpec, 2> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "bpas", "appl"};
    BandPassFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const override;
};

// "aufx"/"hshf".
class HighShelfFilterDSP : public BiquadFilterDSP {
public:
    enum Address : uint64_t { cutOffFrequency = 0, gain = 1 };
    static const std::array<EffectParameterSpec, 2> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "hshf", "appl"};
    HighShelfFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const override;
};

// "aufx"/"lshf".
class LowShelfFilterDSP : public BiquadFilterDSP {
public:
    enum Address : uint64_t { cutoffFrequency = 0, gain = 1 };
    static const std::array<EffectParameterSpec, 2> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "lshf", "appl"};
    LowShelfFilterDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const override;
};

// "aufx"/"pmeq": one peaking band.
class ParametricEQDSP : public BiquadFilterDSP {
public:
    enum Address : uint64_t { centerFreq = 0, q = 1, gain = 2 };
    static const std::array<EffectParameterSpec, 3> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "pmeq", "appl"};
    ParametricEQDSP() : BiquadFilterDSP(kParameters) {}

protected:
    BiquadCoefficients design(double sampleRate) const override;
};

}  // namespace platform
