/*
 * Builds the band-limited tables with a real FFT and plays them through phase accumulators.
 * setFrequency turns a frequency into cycles per sample and picks a table for each copy or
 * harmonic; the sample calls then only interpolate, advance the phases and add to the output. The
 * oscillators keep a plain pointer to the WaveStack, which must outlive them and be filled before
 * it is heard. An oscillator's init resets its settings, so phase count, spread, levels and
 * frequency have to be set after it.
 */
#include "sampler/SynthOscillators.h"
#include "platform/foundation/Error.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessaly::VaskCore {

namespace {

// One step on from phase p, kept in [0, 1) even for a step of a cycle or more (a pitch bend far
// past half the sample rate).
inline float stepPhase(float p, float delta) noexcept {
    // One subtraction covers the usual wrap and floor handles longer steps: 0.9 plus 2.3 is 3.2,
    // then 2.2, then 0.2.
    p += delta;
    if (p >= 1.0f) {
        p -= 1.0f;
        if (p >= 1.0f) p -= std::floor(p);
    }
    // Written as a negated range test so that NaN fails it as well; negative and infinite sums
    // also end up at 0.
    if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;
    return p;
}

}  // namespace

// The tables lie one after another in a single block: 1024 + 512 + ... + 2 is 2046 floats, which
// fits in 2048. The table pointers point into that block.
WaveStack::WaveStack() : block_(size_t(2 * kFFTLength), 0.0f) {
    float* at = block_.data();
    for (int i = 0; i < kTableCount; ++i) {
        tables_[size_t(i)] = at;
        at += tableSize(i);
    }
}

void WaveStack::initStack(const std::vector<float>& waveData, int maxHarmonic) {
    constexpr int fftLength = kFFTLength;
    if (!(waveData.size() >= size_t(fftLength))) {
        platform::failure("Assertion failed: (waveData.size() >= fftLength), function initStack, file WaveStack, line 34.");
    }
    constexpr int bins = fftLength / 2 + 1;
    kiss_fftr_cfg forward = kiss_fftr_alloc(fftLength, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(fftLength, 1, nullptr, nullptr);
    // Only the first 1024 samples are used. The same array later receives the output of the
    // inverse transforms, which is possible because the spectrum has been taken by then.
    std::vector<kiss_fft_scalar> time(waveData.begin(), waveData.begin() + fftLength);
    std::vector<kiss_fft_cpx> spectrum(static_cast<size_t>(bins));
    kiss_fftr(forward, time.data(), spectrum.data());

    // A forward and an inverse transform together multiply the wave by 1024, so this factor leaves
    // it doubled.
    constexpr float scale = 1.0f / 512.0f;
    int first = 0;
    if (maxHarmonic >= 512) {
        // The wave itself, at the level the transformed tables come back at.
        for (int j = 0; j < fftLength; ++j) tables_[0][j] = waveData[size_t(j)] * 2.0f;
        first = 1;
    }
    for (int i = first; i < kTableCount; ++i) {
        // The limit never rises from one table to the next, so the same spectrum can be cut down
        // further on each pass. With maxHarmonic 512, table 3 clears bins 64 and up, and table 9
        // keeps bin 0 alone. A maxHarmonic of 0 or less clears everything.
        const int limit = std::clamp(std::min(1 << (9 - i), maxHarmonic), 0, bins);
        for (int k = limit; k < bins; ++k) spectrum[size_t(k)] = {0, 0};
        std::vector<kiss_fft_cpx> bandLimited = spectrum;  // kiss_fftri may work in its input
        kiss_fftri(inverse, bandLimited.data(), time.data());
        const int n = tableSize(i);
        // Takes every 2^i-th sample. Table 3 keeps 128 of 1024, and as its harmonics stay below
        // 64, half its length, the thinning loses nothing.
        for (int j = 0; j < n; ++j) tables_[size_t(i)][j] = time[size_t(j) << i] * scale;
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

float WaveStack::wrapPhase(float p) noexcept {
    p = std::isfinite(p) ? p - std::floor(p) : 0.0f;
    // A tiny negative phase such as -1e-9 rounds up to exactly 1 after the floor is subtracted, so
    // it is sent back to 0.
    return p >= 1.0f ? 0.0f : p;
}

int waveStackTableFor(double d) noexcept {
    int table = 0;
    double size = WaveStack::kFFTLength;
    // For d = 0.01 the products are 10.24, 5.12, 2.56, 1.28 and 0.64, which gives table 4. Its 64
    // samples hold harmonics up to 31, and 31 × 0.01 is 0.31 cycles per sample, below one half.
    while (d * size >= 1.0 && table < WaveStack::kTableCount) {
        size *= 0.5;
        ++table;
    }
    return table;
}

void EnsembleOscillator::init(double rate, const WaveStack* stack) noexcept {
    sampleRate = rate;
    waveStack = stack;
    phases = 1;
    frequencySpread = 0;
    phaseDeltaMultiplier = 1;
    for (int i = 0; i < kMaxPhases; ++i) {
        // With no generator the copies all start at phase 0. Otherwise a 32-bit draw is scaled
        // into [0, 1), so the copies start at unrelated points of the wave.
        const float u = random_ ? float((*random_)()) : 0.0f;
        float p = u * 0x1p-32f;
        if (p >= 1.0f) p = 0.0f;  // the largest outputs round up to 2^32
        phase[size_t(i)] = p;
        phaseDelta[size_t(i)] = 0;
        octave[size_t(i)] = 0;
        leftGain[size_t(i)] = rightGain[size_t(i)] = 0.5f;
    }
}

// Gains and increments are not recomputed here, so setPanSpread and setFrequency must follow a
// change of count. A count of 0 is allowed and makes the oscillator add nothing.
void EnsembleOscillator::setPhases(int n) noexcept { phases = std::clamp(n, 0, kMaxPhases); }

void EnsembleOscillator::setPanSpread(float w) noexcept {
    const int n = phases;
    if (n == 0) return;
    // Dividing by the count keeps the summed gain the same for any number of copies. Three copies
    // at width 1 get right gains of 0, 1/6 and 1/3 and left gains of 1/3, 1/6 and 0, so either
    // side adds up to 0.5.
    const float g = 1.0f / float(n);
    if (n == 1) {
        leftGain[0] = rightGain[0] = 0.5f * g;
        return;
    }
    if (!(w >= 0.0f)) w = 0.0f;
    w = std::min(w, 1.0f);
    float q = -w;
    const float dq = 2.0f * w / float(n - 1);
    for (int i = 0; i < n; ++i, q += dq) {
        rightGain[size_t(i)] = g * (q + 1.0f) / 2.0f;
        leftGain[size_t(i)] = g * (1.0f - (q + 1.0f) / 2.0f);
    }
}

// A copy at or above half the sample rate reads the last table (the constant term only), never
// a table past the stack.
static int ensembleTable(double d) noexcept { return std::min(waveStackTableFor(d), WaveStack::kTableCount - 1); }

void EnsembleOscillator::setFrequency(float f) noexcept {
    const int n = phases;
    if (n == 0) return;
    double base = double(f) / sampleRate;
    // A single copy has no neighbours, and the spacing below would divide by zero.
    if (n == 1) {
        phaseDelta[0] = float(base);
        octave[0] = ensembleTable(base);
        return;
    }
    const double step = double(frequencySpread) / double(n - 1);
    const double ratio = std::pow(2.0, step / 1200.0);
    const double halfStep = std::pow(2.0, step / 2400.0);
    // n - 1 half steps down put the first copy half the spread below the centre. A spread of 20
    // cents over three copies gives -10, 0 and +10 cents.
    for (int i = 0; i < n - 1; ++i) base /= halfStep;
    for (int i = 0; i < n; ++i) {
        phaseDelta[size_t(i)] = float(base);
        octave[size_t(i)] = ensembleTable(base);
        base *= ratio;
    }
}

void EnsembleOscillator::getSamples(float* left, float* right, float gain) noexcept {
    float l = 0, r = 0;
    for (int i = 0; i < phases; ++i) {
        const size_t k = size_t(i);
        const float s = waveStack->interp(octave[k], phase[k]);
        // The multiplier bends the pitch without a call to setFrequency; the table stays the one
        // chosen there.
        phase[k] = stepPhase(phase[k], phaseDeltaMultiplier * phaseDelta[k]);
        l += leftGain[k] * gain * s;
        r += rightGain[k] * gain * s;
    }
    *left += l;
    *right += r;
}

void DrawbarsOscillator::init(double rate, const WaveStack* stack) noexcept {
    sampleRate = rate;
    waveStack = stack;
    phase.fill(0);
    phaseDelta.fill(0);
    octave.fill(0);
    aboveNyquist.fill(false);
    ownLevels.fill(0);
    // Points at the oscillator's own zeroed levels, so it is silent until levels are supplied. A
    // shared list has to be assigned after init, which would otherwise replace it.
    levels = ownLevels.data();
    phaseDeltaMultiplier = 1;
}

void DrawbarsOscillator::setFrequency(float f) noexcept {
    const float base = float(double(f) / sampleRate);
    for (int i = 0; i < kHarmonics; ++i) {
        const size_t k = size_t(i);
        phaseDelta[k] = base * float(i + 1);
        const int table = waveStackTableFor(phaseDelta[k]);
        // With a base of 0.04, harmonic 12 runs at 0.48 and still gets a table, while harmonic 13
        // runs at 0.52 and is muted. The 0 stored in octave for a muted harmonic only keeps the
        // index valid.
        aboveNyquist[k] = table >= WaveStack::kTableCount;
        octave[k] = aboveNyquist[k] ? 0 : table;
    }
}

float DrawbarsOscillator::getSample() noexcept {
    float sum = 0;
    for (int i = 0; i < kHarmonics; ++i) {
        const size_t k = size_t(i);
        const float level = levels[k];
        // A skipped harmonic does not advance its phase, so it resumes where it stopped once it
        // sounds again.
        if (level == 0.0f || aboveNyquist[k]) continue;
        sum += level * waveStack->interp(octave[k], phase[k]);
        phase[k] = stepPhase(phase[k], phaseDeltaMultiplier * phaseDelta[k]);
    }
    return sum;
}

void DrawbarsOscillator::getSamples(float* left, float* right, float gain) noexcept {
    if (gain == 0.0f) return;
    const float v = getSample() * gain;
    *left += v;
    *right += v;
}

MultiStageFilter::MultiStageFilter() noexcept {
    for (auto& s : stage) s.init(44100);
}

void MultiStageFilter::init(double rate) noexcept {
    for (auto& s : stage) s.init(rate);
}

void MultiStageFilter::setStages(int n) noexcept {
    stages = std::clamp(n, 0, kMaxStages);
    // MultiStageFilter::setParameters reaches only the active stages, so one that has just been
    // switched on may hold old settings. Copying from stage 0 brings it into line.
    for (int i = 1; i < stages; ++i) stage[size_t(i)].setParameters(stage[0].lastCutoffHz, stage[0].lastResLinear);
}

void MultiStageFilter::setParameters(double cutoffHz, double resonance) noexcept {
    for (int i = 0; i < stages; ++i) stage[size_t(i)].setParameters(cutoffHz, resonance);
}

}  // namespace tessaly::VaskCore
