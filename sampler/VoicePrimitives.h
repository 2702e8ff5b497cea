#pragma once
// Small building blocks of the sampler and synth voices: lookup tables and a table oscillator for
// low-frequency modulation, a resonant low-pass biquad, the held-key and sustain-pedal
// bookkeeping and a fractional delay line with feedback. Nothing allocates after init.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaly::VaskCore {

class FunctionTable {
public:
    // Resizes the table; new entries are 0.
    void init(int tableLength);
    void deinit();
    // An empty table is first sized to 2 entries ({-A, +A}).
    void triangle(float amplitude);
    // An empty table is first sized to 256 entries.
    void sawtooth(float amplitude);
    void sinusoid(float amplitude);
    // The mean is removed, so a duty cycle d gives A - (2d - 1)A and -A - (2d - 1)A.
    void square(float amplitude, float dutyCycle);

    // Linear interpolation at a phase in [0, 1), wrapping to entry 0 after the last.
    double interpolate(double phase) const noexcept {
        const size_t n = waveTable.size();
        if (n == 0) return 0.0;
        const double x = phase * double(n);
        size_t i = size_t(x);
        if (i >= n) i = n - 1;
        const double f = x - double(i);
        const size_t j = i + 1 < n ? i + 1 : 0;
        return (1.0 - f) * double(waveTable[i]) + f * double(waveTable[j]);
    }

    std::vector<float> waveTable;
};

class FunctionTableOscillator {
public:
    void init(double sampleRate, float frequency, int tableLength);
    void deinit();
    // A voice sets it every control step, mostly to the frequency it had: that takes no division.
    void setFrequency(float frequency) noexcept {
        if (frequency == setFrequency_ && sampleRate == setRate_) return;
        setFrequency_ = frequency;
        setRate_ = sampleRate;
        phaseDelta = float(double(frequency) / sampleRate);
        if (!std::isfinite(phaseDelta)) phaseDelta = 0;
    }
    // The value at the current phase, then one step on.
    float getSample() noexcept {
        const float p = wrappedPhase();
        const float value = float(waveTable.interpolate(p));
        stepFrom(p);
        return value;
    }
    // The step alone, for a value that would be scaled by 0.
    void step() noexcept { stepFrom(wrappedPhase()); }
    // `count` steps, the phase bit for bit as that many step() calls leave it.
    void step(unsigned count) noexcept {
        const float delta = phaseDelta - std::floor(phaseDelta);
        float p = phase;
        for (unsigned i = 0; i < count; ++i) {
            if (!(p >= 0.0f && p < 1.0f)) p = std::isfinite(p) ? p - std::floor(p) : 0.0f;
            if (p >= 1.0f) p = 0.0f;
            p += delta;
            if (p >= 1.0f) p -= 1.0f;
        }
        phase = p;
    }

    double sampleRate = 44100;
    float phase = 0;
    float phaseDelta = 0;
    FunctionTable waveTable;

private:
    float wrappedPhase() const noexcept {
        float p = phase;
        if (!(p >= 0.0f && p < 1.0f)) p = std::isfinite(p) ? p - std::floor(p) : 0.0f;
        if (p >= 1.0f) p = 0.0f;
        return p;
    }
    void stepFrom(float p) noexcept {
        p += phaseDelta - std::floor(phaseDelta);
        if (p >= 1.0f) p -= 1.0f;
        phase = p;
    }
    // What phaseDelta was last taken from; NaN matches nothing, so the first call computes it.
    float setFrequency_ = NAN;
    double setRate_ = NAN;
};

// Two-pole resonant low-pass. `resLinear` is the damping (1 / Q): smaller values ring more.
class ResonantLowPassFilter {
public:
    ResonantLowPassFilter();
    void init(double sampleRate) noexcept;
    void setParameters(double newCutoffHz, double newResLinear) noexcept;
    // Clears the state (the coefficients stay).
    void clear() noexcept { x1 = x2 = y1 = y2 = 0; }
    float process(float input) noexcept {
        const double x = input;
        double y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
        if (!std::isfinite(y)) {
            y = 0;
            x1 = x2 = y1 = y2 = 0;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return float(y);
    }

    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double sampleRate = 44100;
    double lastCutoffHz = -1;
    double lastResLinear = -1;

private:
    const FunctionTable* sine_;
};

class SustainPedalLogic {
public:
    static constexpr unsigned kKeys = 128;
    // True when the pedal is down and the key was already held. Marks the note playing.
    bool keyDownAction(unsigned key) noexcept;
    // True when the pedal is up (the note should end now).
    bool keyUpAction(unsigned key) noexcept;
    void pedalDown() noexcept { pedalIsDown = true; }
    void pedalUp() noexcept { pedalIsDown = false; }
    bool isNoteSustaining(unsigned key) const noexcept { return key < kKeys && isPlaying[key] && !keyDown[key]; }
    bool isAnyKeyDown() const noexcept;
    // The lowest held key, or -1.
    int firstKeyDown() const noexcept;

    std::array<bool, kKeys> keyDown{};
    std::array<bool, kKeys> isPlaying{};
    bool pedalIsDown = false;
};

class AdjustableDelayLine {
public:
    void init(double sampleRate, double maxDelayMs);
    void deinit();
    void clear() noexcept;
    void setDelayMs(double delayMs) noexcept;
    float push(float sample) noexcept;

    double sampleRateHz = 44100;
    double maxDelayMs = 0;
    float feedback = 0;
    std::vector<float> buffer;
    int writeIndex = 0;
    float readIndex = 0;
    float output = 0;
};

}  // namespace tessaly::VaskCore
