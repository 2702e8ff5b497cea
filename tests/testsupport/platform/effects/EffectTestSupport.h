/*
 * Test signals travel as one vector per channel, pass through an EffectDSP block by block, and
 * come back at the same length for the measuring functions to reduce to one number. Blocks run in
 * order on the caller's unit, so state it keeps carries over between blocks and between renders.
 * The measuring functions take a window, which lets a test skip a unit's onset, and they index
 * unchecked: from + count must not exceed the signal's length.
 */
#pragma once
// Rendering and measuring helpers for the effect-unit tests.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/effects/EffectDSP.h"

namespace testsupport {

using Signal = std::vector<float>;
using Channels = std::vector<Signal>;

inline constexpr double kRate = 48000.0;
inline constexpr uint32_t kBlock = 512;

inline Signal sine(double frequency, double amplitude, size_t frames, double rate = kRate) {
    Signal s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return s;
}

inline Signal impulse(size_t frames, float height = 1.0f) {
    Signal s(frames, 0.0f);
    if (frames) s[0] = height;
    return s;
}

// Renders every channel through the unit in blocks of `block` frames (out of place).
inline Channels render(platform::EffectDSP& dsp, const Channels& input, uint32_t block = kBlock) {
    // The first channel's length sets the frame count for all, so the others must be at least as
    // long. With no channels, process is not called.
    Channels output(input.size(), Signal(input.empty() ? 0 : input[0].size()));
    const size_t frames = input.empty() ? 0 : input[0].size();
    std::vector<const float*> in(input.size());
    std::vector<float*> out(input.size());
    for (size_t pos = 0; pos < frames; pos += block) {
        // The last block may be short: 1000 frames in blocks of 512 go as 512, then 488.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - pos));
        for (size_t c = 0; c < input.size(); ++c) {
            in[c] = input[c].data() + pos;
            out[c] = output[c].data() + pos;
        }
        dsp.process(in.data(), out.data(), n);
    }
    return output;
}

inline Signal renderMono(platform::EffectDSP& dsp, const Signal& input, uint32_t block = kBlock) {
    return render(dsp, Channels{input}, block)[0];
}

// Amplitude of the component at `frequency` over [from, from + count).
inline double amplitudeAt(const Signal& s, double frequency, size_t from, size_t count, double rate = kRate) {
    // Correlates the window with one complex exponential. A sine of amplitude A sums to about A *
    // count / 2, hence the factor 2. The result is exact up to rounding when the window holds
    // whole cycles, as 4800 samples of 1000 Hz at 48000 Hz do (100 cycles).
    std::complex<double> acc = 0;
    for (size_t i = 0; i < count; ++i)
        acc += static_cast<double>(s[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * i / rate);
    return 2.0 * std::abs(acc) / static_cast<double>(count);
}

// The floor keeps silence finite: amplitude 0 reads -600 dB.
inline double db(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-30)); }

inline double rms(const Signal& s, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(count));
}

inline float peak(const Signal& s, size_t from, size_t count) {
    float m = 0;
    for (size_t i = from; i < from + count; ++i) m = std::max(m, std::fabs(s[i]));
    return m;
}

}  // namespace testsupport
