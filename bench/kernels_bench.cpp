// deps: kernels
// Cost per sample of the Korg 35 and panner kernels at 64 and 512 frames, next to a plain
// multiply-add loop over the same buffers timed in the same iterations ("x_madd" = kernel time / loop time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "kernels/KorgLowPassFilterDSP.h"
#include "kernels/PannerDSP.h"
#include "platform/dsp/Constants.h"

using namespace tessaly;

namespace {

struct StereoBuffers {
    explicit StereoBuffers(uint32_t frames) : in(2, std::vector<float>(frames)), out(2, std::vector<float>(frames)) {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (auto& ch : in)
            for (auto& x : ch) x = d(gen);
        for (int c = 0; c < 2; ++c) {
            inList.mBuffers[c] = {1, frames * 4, in[size_t(c)].data()};
            outList.mBuffers[c] = {1, frames * 4, out[size_t(c)].data()};
        }
        inList.mNumberBuffers = outList.mNumberBuffers = 2;
    }
    std::vector<std::vector<float>> in, out;
    platform::AudioBufferList inList, outList;
};

template <typename Kernel>
void measureKernel(benchmark::State& state, void (*configure)(Kernel&)) {
    using clock = std::chrono::steady_clock;
    const auto frames = static_cast<uint32_t>(state.range(0));
    StereoBuffers b(frames);
    Kernel kernel;
    configure(kernel);
    kernel.init(2, platform::dsp::kDefaultSampleRate);
    kernel.inputBufferLists[0] = &b.inList;
    kernel.outputBufferList = &b.outList;
    platform::AudioTimeStamp ts;
    std::chrono::nanoseconds kernelTime{0}, loopTime{0};
    const float gain = 0.7f, offset = 0.001f;
    for (auto _ : state) {
        auto t0 = clock::now();
        kernel.processWithEvents(&ts, frames, nullptr);
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        for (int c = 0; c < 2; ++c) {
            const float* in = b.in[size_t(c)].data();
            float* out = b.out[size_t(c)].data();
            for (uint32_t i = 0; i < frames; ++i) out[i] = in[i] * gain + offset;
        }
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        kernelTime += t1 - t0;
        loopTime += t2 - t1;
        ts.mSampleTime += frames;
    }
    const double samples = double(state.iterations()) * frames * 2;
    state.counters["ns_per_sample"] = double(kernelTime.count()) / samples;
    state.counters["x_madd"] = loopTime.count() > 0 ? double(kernelTime.count()) / double(loopTime.count()) : 0.0;
    kernel.deinit();
}

void korg(benchmark::State& state) {
    measureKernel<KorgLowPassFilterDSP>(state, [](KorgLowPassFilterDSP& k) {
        k.setParameter(0, 2000.0f, true);
        k.setParameter(1, 1.2f, true);
        k.setParameter(2, 0.0f, true);
    });
}

void korgSaturated(benchmark::State& state) {
    measureKernel<KorgLowPassFilterDSP>(state, [](KorgLowPassFilterDSP& k) {
        k.setParameter(0, 2000.0f, true);
        k.setParameter(1, 1.2f, true);
        k.setParameter(2, 2.0f, true);
    });
}

void panner(benchmark::State& state) {
    measureKernel<PannerDSP>(state, [](PannerDSP& k) { k.setParameter(0, 0.3f, true); });
}

}  // namespace

BENCHMARK(korg)->Arg(64)->Arg(512);
BENCHMARK(korgSaturated)->Arg(64)->Arg(512);
BENCHMARK(panner)->Arg(64)->Arg(512);
BENCHMARK_MAIN();
