#pragma once
// The synth voice's sound sources and filter: a stack of ten band-limited versions of one
// single-cycle wave, an oscillator of up to ten detuned and panned copies of such a wave, one of
// sixteen harmonics with their own levels, and a cascade of up to four resonant low-pass stages.
// Each copy or harmonic reads the most detailed table whose harmonics all stay below half the
// sample rate. Tables are built in init; playing reads them and allocates nothing.
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sampler/VoicePrimitives.h"

namespace tessaly::VaskCore {

class WaveStack {
public:
    static constexpr int kTableCount = 10;
    static constexpr int kFFTLength = 1024;

    WaveStack();
    WaveStack(const WaveStack&) = delete;
    WaveStack& operator=(const WaveStack&) = delete;

    // Table i keeps harmonics below min(2^(9 - i), maxHarmonic) and the constant term. Every table
    // is at the same level: the inverse transforms are scaled by 1/512, so table 0 holds the wave
    // at twice its samples too. A wave shorter than 1024 samples ends the program.
    void initStack(const std::vector<float>& waveData, int maxHarmonic = 512);
    // Linear interpolation in table i at a phase wrapped into [0, 1).
    float interp(int table, float phase) const noexcept {
        if (table < 0) table = 0;
        if (table >= kTableCount) table = kTableCount - 1;
        if (!(phase >= 0.0f && phase < 1.0f)) phase = wrapPhase(phase);
        const int n = tableSize(table);
        const double x = double(phase) * double(n);
        int j = int(x);
        if (j >= n) j = n - 1;
        const double f = x - double(j);
        const float* t = tables_[size_t(table)];
        const int k = j + 1 == n ? 0 : j + 1;
        return float((1.0 - f) * double(t[j]) + f * double(t[k]));
    }

    static constexpr int tableSize(int table) noexcept { return kFFTLength >> table; }
    const float* table(int i) const noexcept { return tables_[size_t(i)]; }

private:
    static float wrapPhase(float p) noexcept;

    std::vector<float> block_;
    std::array<float*, kTableCount> tables_{};
};

// The table for a phase increment of d cycles per sample: 0 when d × 1024 < 1, else the number of
// halvings of 1024 until d × size < 1. 10 means the increment reaches half the sample rate.
int waveStackTableFor(double phaseDelta) noexcept;

class EnsembleOscillator {
public:
    static constexpr int kMaxPhases = 10;

    explicit EnsembleOscillator(std::mt19937* randomGenerator = nullptr) noexcept : random_(randomGenerator) {}
    void setRandomGenerator(std::mt19937* generator) noexcept { random_ = generator; }

    // Draws new start phases from the generator.
    void init(double sampleRate, const WaveStack* stack) noexcept;
    void setPhases(int n) noexcept;
    void setPanSpread(float width) noexcept;
    void setFrequency(float frequency) noexcept;
    // Adds one frame into *left and *right.
    void getSamples(float* left, float* right, float gain) noexcept;

    double sampleRate = 44100;
    const WaveStack* waveStack = nullptr;
    int phases = 1;
    float frequencySpread = 0;  // cents
    std::array<int, kMaxPhases> octave{};
    std::array<float, kMaxPhases> phase{};
    std::array<float, kMaxPhases> phaseDelta{};
    std::array<float, kMaxPhases> leftGain{};
    std::array<float, kMaxPhases> rightGain{};
    float phaseDeltaMultiplier = 1;

private:
    std::mt19937* random_;
};

class DrawbarsOscillator {
public:
    static constexpr int kHarmonics = 16;

    void init(double sampleRate, const WaveStack* stack) noexcept;
    // A harmonic at or above half the sample rate is muted for this oscillator only, until the
    // next frequency; the shared level list is never written.
    void setFrequency(float frequency) noexcept;
    float getSample() noexcept;
    void getSamples(float* left, float* right, float gain) noexcept;

    double sampleRate = 44100;
    const WaveStack* waveStack = nullptr;
    std::array<int, kHarmonics> octave{};
    std::array<float, kHarmonics> phase{};
    std::array<float, kHarmonics> phaseDelta{};
    const float* levels = nullptr;  // 16 entries
    std::array<float, kHarmonics> ownLevels{};
    std::array<bool, kHarmonics> aboveNyquist{};
    float phaseDeltaMultiplier = 1;
};

class MultiStageFilter {
public:
    static constexpr int kMaxStages = 4;

    MultiStageFilter() noexcept;
    void init(double sampleRate) noexcept;
    void setStages(int n) noexcept;
    void setParameters(double cutoffHz, double resonance) noexcept;
    // A stage whose output runs away is cleared: coefficients that jump between far-apart
    // cutoffs from one chunk to the next (a cutoff automated in steps) can pump a stage's state
    // past any level a signal reaches, up to infinity in single precision.
    static constexpr float kRunawayLevel = 1e4f;
    float process(float x) noexcept {
        for (int i = 0; i < stages; ++i) {
            x = stage[size_t(i)].process(x);
            if (!(std::fabs(x) <= kRunawayLevel)) {
                stage[size_t(i)].clear();
                x = 0;
            }
        }
        return x;
    }

    int stages = 1;
    std::array<ResonantLowPassFilter, kMaxStages> stage;
};

}  // namespace tessaly::VaskCore
