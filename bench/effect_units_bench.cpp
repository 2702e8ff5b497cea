// deps: platform_effects
// Cost per stereo frame of each built-in effect unit at 512 frames, next to a single biquad per channel over
// the same buffers timed in the same iterations ("x_biquad" = unit time / biquad time).
// The silence benchmarks time a unit's tail a minute after a burst next to the same unit fed noise
// ("x_signal" = silent time / signal time), with denormals flushed as on the render thread (flush:1)
// and without (flush:0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "platform/dsp/Constants.h"
#include "platform/dsp/DenormalGuard.h"
#include "platform/effects/Biquad.h"
#include "platform/effects/DelayUnit.h"
#include "platform/effects/DistortionUnit.h"
#include "platform/effects/DynamicsUnit.h"
#include "platform/effects/FilterUnits.h"
#include "platform/effects/ReverbUnit.h"

using namespace platform;

namespace {

constexpr uint32_t kFrames = 512;
constexpr double kRate = dsp::kDefaultSampleRate;

// The unit writes to `out` and the biquad to `base`, so neither overwrites the shared noise input
// and each iteration processes the same block.
struct Buffers {
    std::vector<float> inL, inR, outL, outR, baseL, baseR;
    Buffers() : inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames), baseL(kFrames), baseR(kFrames) {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (uint32_t i = 0; i < kFrames; ++i) {
            inL[i] = d(gen);
            inR[i] = d(gen);
        }
    }
};

// `configure` is a plain function pointer, so only lambdas without captures can be passed. With
// nullptr the unit runs with the settings it was constructed with.
template <typename DSP>
void measureUnit(benchmark::State& state, void (*configure)(DSP&)) {
    using clock = std::chrono::steady_clock;
    Buffers b;
    DSP dsp;
    // Settings go in before `prepare`, so the timed loop contains no setup work.
    if (configure) configure(dsp);
    dsp.prepare(kRate, 2, kFrames);
    // Coefficients are computed once, outside the timed part. The two states persist across
    // iterations, so the baseline is one filter per channel running on continuously rather than
    // restarting with each block.
    const BiquadCoefficients c = BiquadCoefficients::lowPass(kRate, 1000.0, 0.7071);
    BiquadState sl, sr;
    const float* in[] = {b.inL.data(), b.inR.data()};
    float* out[] = {b.outL.data(), b.outR.data()};
    std::chrono::nanoseconds unitTime{0}, baseTime{0};
    for (auto _ : state) {
        auto t0 = clock::now();
        dsp.process(in, out, kFrames);
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        // One pass filters a left and a right sample, so the baseline covers both channels just as
        // the unit's stereo call does.
        for (uint32_t i = 0; i < kFrames; ++i) {
            b.baseL[i] = sl.tick(c, b.inL[i]);
            b.baseR[i] = sr.tick(c, b.inR[i]);
        }
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        unitTime += t1 - t0;
        baseTime += t2 - t1;
        // Lets the buffer addresses escape, so the compiler has to assume their contents are read.
        // It sits after the last clock read and adds nothing to either time.
        benchmark::DoNotOptimize(b.outL.data());
        benchmark::DoNotOptimize(b.baseL.data());
    }
    // This is a count of frames, each holding a left and a right sample. With 100 iterations it is
    // 51200, so 512000 ns of unit time reports as 10 ns per frame.
    const double samples = double(state.iterations()) * kFrames;
    state.counters["ns_per_frame"] = double(unitTime.count()) / samples;
    state.counters["biquad_ns_per_frame"] = double(baseTime.count()) / samples;
    state.counters["x_biquad"] = baseTime.count() > 0 ? double(unitTime.count()) / double(baseTime.count()) : 0.0;
}

void BM_Distortion(benchmark::State& s) {
    // Every stage in the path.
    measureUnit<DistortionDSP>(s, [](DistortionDSP& d) {
        d.setParameter(DistortionDSP::ringModMix, 50);
        d.setParameter(DistortionDSP::rounding, 30);
    });
}
void BM_DynamicsProcessor(benchmark::State& s) { measureUnit<DynamicsProcessorDSP>(s, nullptr); }
void BM_PeakLimiter(benchmark::State& s) {
    measureUnit<PeakLimiterDSP>(s, [](PeakLimiterDSP& d) { d.setParameter(PeakLimiterDSP::preGain, 12); });
}
void BM_HighPassFilter(benchmark::State& s) { measureUnit<HighPassFilterDSP>(s, nullptr); }
void BM_LowPassFilter(benchmark::State& s) { measureUnit<LowPassFilterDSP>(s, nullptr); }
void BM_BandPassFilter(benchmark::State& s) { measureUnit<BandPassFilterDSP>(s, nullptr); }
void BM_HighShelfFilter(benchmark::State& s) { measureUnit<HighShelfFilterDSP>(s, nullptr); }
void BM_LowShelfFilter(benchmark::State& s) { measureUnit<LowShelfFilterDSP>(s, nullptr); }
void BM_ParametricEQ(benchmark::State& s) { measureUnit<ParametricEQDSP>(s, nullptr); }
void BM_Delay(benchmark::State& s) {
    measureUnit<DelayDSP>(s, [](DelayDSP& d) { d.setParameter(DelayDSP::delayTime, 0.2503f); });
}
void BM_Reverb(benchmark::State& s) {
    measureUnit<ReverbDSP>(s, [](ReverbDSP& d) { d.loadFactoryPreset(ReverbPreset::largeHall); });
}

// Holds one unit together with its two channel buffers and its own noise generator, so two
// instances share no state and one can decay while the other is kept busy.
template <typename DSP>
struct Running {
    explicit Running(void (*configure)(DSP&)) : left(kFrames), right(kFrames) {
        if (configure) configure(dsp);
        dsp.prepare(kRate, 2, kFrames);
    }
    // The buffers are refilled on each call because processing in place has replaced the previous
    // input with output.
    void render(bool noise) {
        for (uint32_t i = 0; i < kFrames; ++i) {
            left[i] = noise ? d(gen) : 0.0f;
            right[i] = noise ? d(gen) : 0.0f;
        }
        // The same pointers serve as input and output, so a unit measured this way has to cope
        // with its output overwriting its input.
        float* io[] = {left.data(), right.data()};
        dsp.process(io, io, kFrames);
    }
    DSP dsp;
    std::vector<float> left, right;
    std::mt19937 gen{5};
    std::uniform_real_distribution<float> d{-0.5f, 0.5f};
};

// Only `silent` goes through the burst and the minute of silence. `signal` is built with the same
// `configure` and first renders inside the timed loop.
template <typename DSP>
void silenceAfterBurst(benchmark::State& state, void (*configure)(DSP&)) {
    using clock = std::chrono::steady_clock;
    const bool flush = state.range(0) != 0;
    Running<DSP> silent(configure), signal(configure);
    {
        // Engaged only for flush:1, and around the lead-in too, so whatever the decay leaves in
        // the unit's state was produced under the mode being measured.
        std::optional<dsp::ScopedFlushDenormals> guard;
        if (flush) guard.emplace();
        // 43 blocks are 22016 frames, about half a second at 44.1 kHz. The 5160 silent blocks that
        // follow last just under a minute.
        for (int i = 0; i < 43; ++i) silent.render(true);
        for (int i = 0; i < 60 * 86; ++i) silent.render(false);
    }
    std::chrono::nanoseconds silentTime{0}, signalTime{0};
    for (auto _ : state) {
        // A new guard for each iteration, since the one around the lead-in has already gone out of
        // scope.
        std::optional<dsp::ScopedFlushDenormals> guard;
        if (flush) guard.emplace();
        auto t0 = clock::now();
        silent.render(false);
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        signal.render(true);
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        silentTime += t1 - t0;
        signalTime += t2 - t1;
    }
    // Divides by frames, not samples, so the figure covers both channels and can be set beside
    // `ns_per_frame` from `measureUnit`.
    state.counters["silent_ns_per_frame"] = double(silentTime.count()) / (double(state.iterations()) * kFrames);
    state.counters["x_signal"] = signalTime.count() > 0 ? double(silentTime.count()) / double(signalTime.count()) : 0;
}

// Uses the same preset as `BM_Reverb`, so the tail can be compared with the ordinary cost. Keep
// the two in step when changing either.
void BM_ReverbSilence(benchmark::State& s) {
    silenceAfterBurst<ReverbDSP>(s, [](ReverbDSP& d) { d.loadFactoryPreset(ReverbPreset::largeHall); });
}
// Same delay setting as `BM_Delay`, for the same reason.
void BM_DelaySilence(benchmark::State& s) {
    silenceAfterBurst<DelayDSP>(s, [](DelayDSP& d) { d.setParameter(DelayDSP::delayTime, 0.2503f); });
}
void BM_LowPassFilterSilence(benchmark::State& s) { silenceAfterBurst<LowPassFilterDSP>(s, nullptr); }

}  // namespace

// The argument selects the denormal mode through `state.range(0)`, giving two runs for each unit.
BENCHMARK(BM_ReverbSilence)->ArgName("flush")->Arg(0)->Arg(1);
BENCHMARK(BM_DelaySilence)->ArgName("flush")->Arg(0)->Arg(1);
BENCHMARK(BM_LowPassFilterSilence)->ArgName("flush")->Arg(0)->Arg(1);
// No argument from here on: the block size is fixed by `kFrames`, and `measureUnit` never reads
// `state.range`.
BENCHMARK(BM_Distortion);
BENCHMARK(BM_DynamicsProcessor);
BENCHMARK(BM_PeakLimiter);
BENCHMARK(BM_HighPassFilter);
BENCHMARK(BM_LowPassFilter);
BENCHMARK(BM_BandPassFilter);
BENCHMARK(BM_HighShelfFilter);
BENCHMARK(BM_LowShelfFilter);
BENCHMARK(BM_ParametricEQ);
BENCHMARK(BM_Delay);
BENCHMARK(BM_Reverb);
BENCHMARK_MAIN();
