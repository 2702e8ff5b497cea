/*
 * Turns filter settings into second-order section coefficients. Each design clamps its frequency,
 * converts it to an angle per sample, builds six raw terms and divides them by a0.
 * BiquadState::tick and magnitude depend on that division, since both take a0 as 1.
 */
#include "platform/effects/Biquad.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "platform/dsp/Constants.h"

namespace platform {

namespace {

// a0 must not be zero; the designs here keep it positive as long as q or the bandwidth is
// positive.
BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    BiquadCoefficients c;
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a1 = a1 / a0;
    c.a2 = a2 / a0;
    return c;
}

double omega(double sampleRate, double frequency) noexcept {
    return 2.0 * dsp::kPi * clampDesignFrequency(sampleRate, frequency) / sampleRate;
}

}  // namespace

// Needs a sampleRate above about 2.05, because std::clamp is undefined once its upper bound drops
// below 1. At 48000, a request for 30000 becomes 23520.
double clampDesignFrequency(double sampleRate, double frequency) noexcept {
    return std::clamp(frequency, 1.0, 0.49 * sampleRate);
}

// Numerator and denominator both sum to 2(1 - cw), so the gain at 0 Hz is 1; at the design
// frequency it is q.
BiquadCoefficients BiquadCoefficients::lowPass(double sampleRate, double frequency, double q) noexcept {
    const double w0 = omega(sampleRate, frequency);
    const double cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    return normalised((1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::highPass(double sampleRate, double frequency, double q) noexcept {
    const double w0 = omega(sampleRate, frequency);
    const double cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    return normalised((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::bandPass(double sampleRate, double frequency, double bandwidthOctaves) noexcept {
    const double w0 = omega(sampleRate, frequency);
    const double sw = std::sin(w0), cw = std::cos(w0);
    // The clamp keeps w0 above 0 and at most 0.98 pi, so the division by sw is never by zero.
    const double alpha = sw * std::sinh(std::numbers::ln2 / 2.0 * bandwidthOctaves * w0 / sw);
    return normalised(alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::peaking(double sampleRate, double frequency, double q, double gainDb) noexcept {
    const double w0 = omega(sampleRate, frequency);
    // Square root of the linear gain, since the peak is alpha * a over alpha / a. For 12 dB, a is
    // about 1.995 and the peak 3.98.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    return normalised(1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a);
}

BiquadCoefficients BiquadCoefficients::lowShelf(double sampleRate, double frequency, double gainDb) noexcept {
    const double w0 = omega(sampleRate, frequency);
    const double a = std::pow(10.0, gainDb / 40.0);
    const double cw = std::cos(w0), sw = std::sin(w0);
    const double alpha = sw / 2.0 * std::sqrt(2.0);  // S = 1
    const double k = 2 * std::sqrt(a) * alpha;
    // Gives a gain of a squared at 0 Hz and 1 at Nyquist.
    return normalised(a * ((a + 1) - (a - 1) * cw + k), 2 * a * ((a - 1) - (a + 1) * cw),
                      a * ((a + 1) - (a - 1) * cw - k), (a + 1) + (a - 1) * cw + k, -2 * ((a - 1) + (a + 1) * cw),
                      (a + 1) + (a - 1) * cw - k);
}

// Mirrors lowShelf by negating cw and the two middle terms, which moves the gain to the Nyquist
// end.
BiquadCoefficients BiquadCoefficients::highShelf(double sampleRate, double frequency, double gainDb) noexcept {
    const double w0 = omega(sampleRate, frequency);
    const double a = std::pow(10.0, gainDb / 40.0);
    const double cw = std::cos(w0), sw = std::sin(w0);
    const double alpha = sw / 2.0 * std::sqrt(2.0);
    const double k = 2 * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1) + (a - 1) * cw + k), -2 * a * ((a - 1) + (a + 1) * cw),
                      a * ((a + 1) + (a - 1) * cw - k), (a + 1) - (a - 1) * cw + k, 2 * ((a - 1) - (a + 1) * cw),
                      (a + 1) - (a - 1) * cw - k);
}

double BiquadCoefficients::magnitude(double sampleRate, double frequency) const noexcept {
    // The frequency is used unclamped here, unlike in the designs.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * dsp::kPi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

}  // namespace platform
