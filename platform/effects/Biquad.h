#pragma once
// Second-order sections designed from the audio EQ cookbook formulas (R. Bristow-Johnson),
// run in transposed direct form II with double-precision state.
#include <cstdint>

namespace platform {

struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // normalised so a0 = 1

    static BiquadCoefficients lowPass(double sampleRate, double frequency, double q) noexcept;
    static BiquadCoefficients highPass(double sampleRate, double frequency, double q) noexcept;
    // Constant 0 dB peak gain; the bandwidth is in octaves between the -3 dB points.
    static BiquadCoefficients bandPass(double sampleRate, double frequency, double bandwidthOctaves) noexcept;
    static BiquadCoefficients peaking(double sampleRate, double frequency, double q, double gainDb) noexcept;
    // Shelf slope S = 1 (the steepest without overshoot).
    static BiquadCoefficients lowShelf(double sampleRate, double frequency, double gainDb) noexcept;
    static BiquadCoefficients highShelf(double sampleRate, double frequency, double gainDb) noexcept;

    // Magnitude of the response at `frequency`.
    double magnitude(double sampleRate, double frequency) const noexcept;
};

struct BiquadState {
    double z1 = 0, z2 = 0;

    float tick(const BiquadCoefficients& c, float x) noexcept {
        const double in = x;
        const double y = c.b0 * in + z1;
        z1 = c.b1 * in - c.a1 * y + z2;
        z2 = c.b2 * in - c.a2 * y;
        return static_cast<float>(y);
    }
    void reset() noexcept { z1 = z2 = 0; }
};

// Keeps a design frequency strictly inside (0, Nyquist).
double clampDesignFrequency(double sampleRate, double frequency) noexcept;

}  // namespace platform
