// deps: signal_kernels
// Cost per sample of each filter kernel at 512 stereo frames, next to one plain biquad over the
// same buffers timed in the same iterations ("x_biquad" = kernel time / biquad time). The render
// calls run with denormals flushed, as a unit's render block runs them.
// "decayingTail/..." renders silence after an impulse, once the state has decayed for 2 s, with the
// flush ("flushed") and without it ("unflushed"): "x_noise" = tail time / the same kernel's time
// on noise, so a subnormal slowdown shows as a ratio well above 1.
#include "bench/KernelBench.h"

namespace {

using namespace kernelbench;

void decayingTail(benchmark::State& state, const char* code, std::vector<float> parameters, bool flush) {
    using clock = std::chrono::steady_clock;
    StereoBuffers noise, tail;
    auto onNoise = makeKernel(code, parameters, noise);
    auto onTail = makeKernel(code, parameters, tail);
    platform::AudioTimeStamp ts1, ts2;
    tail.fillSilence();
    tail.in[0][0] = tail.in[1][0] = 1.0f;
    renderCall(*onTail, ts2, flush);
    tail.fillSilence();
    for (int i = 0; i < int(2 * 44100 / kFrames); ++i) renderCall(*onTail, ts2, flush);
    std::chrono::nanoseconds tailTime{0}, noiseTime{0};
    for (auto _ : state) {
        const auto t0 = clock::now();
        renderCall(*onTail, ts2, flush);
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        renderCall(*onNoise, ts1, true);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        tailTime += t1 - t0;
        noiseTime += t2 - t1;
    }
    state.counters["ns_per_sample"] = double(tailTime.count()) / (double(state.iterations()) * kFrames * 2);
    state.counters["x_noise"] = noiseTime.count() > 0 ? double(tailTime.count()) / double(noiseTime.count()) : 0.0;
}

#define FILTER(name, code, ...) BENCHMARK_CAPTURE(kernelAgainstBiquad, name, code, std::vector<float>{__VA_ARGS__})
FILTER(btlp, "btlp", 1000);
FILTER(bthp, "bthp", 500);
FILTER(btbp, "btbp", 2000, 100);
FILTER(btbr, "btbr", 3000, 2000);
FILTER(peq0, "peq0", 1000, 2, 0.707f);
FILTER(peq1, "peq1", 1000, 2, 0.707f);
FILTER(peq2, "peq2", 1000, 2, 0.707f);
FILTER(eqfl, "eqfl", 1000, 100, 10);
FILTER(mgld, "mgld", 1000, 0.5f);
FILTER(tb3f, "tb3f", 500, 0.5f, 2, 0.5f);
FILTER(lp18, "lp18", 0.5f, 1500, 0.5f);
FILTER(tone, "tone", 1000);
FILTER(aton, "aton", 1000);
FILTER(dcbk, "dcbk");
FILTER(resn, "resn", 4000, 1000);
FILTER(modf, "modf", 500, 50);
FILTER(fofi, "fofi", 1000, 0.007f, 0.04f);
FILTER(stre, "stre", 100, 0.95f);
FILTER(klpf, "klpf", 1000, 1, 0);

BENCHMARK_CAPTURE(decayingTail, modf_flushed, "modf", std::vector<float>{500, 20}, true);
BENCHMARK_CAPTURE(decayingTail, modf_unflushed, "modf", std::vector<float>{500, 20}, false);
BENCHMARK_CAPTURE(decayingTail, resn_flushed, "resn", std::vector<float>{1000, 10}, true);
BENCHMARK_CAPTURE(decayingTail, resn_unflushed, "resn", std::vector<float>{1000, 10}, false);
BENCHMARK_CAPTURE(decayingTail, btlp_flushed, "btlp", std::vector<float>{200}, true);
BENCHMARK_CAPTURE(decayingTail, btlp_unflushed, "btlp", std::vector<float>{200}, false);

}  // namespace

BENCHMARK_MAIN();
