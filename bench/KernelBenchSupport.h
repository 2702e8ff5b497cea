// deps: kernels
#pragma once
// Times one kernel's render calls of a fixed size and a plain multiply-add loop over the same
// buffers in the same iterations. Counters: ns_per_frame (one stereo frame), rtf (real-time
// factor: audio time rendered per time spent) and x_madd (kernel time / loop time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/DSPBase.h"
#include "platform/dsp/Constants.h"

namespace kernelbench {

constexpr double kRate = 44100.0;

// Two channels of noise in, two out, with their buffer lists.
struct StereoBuffers {
    explicit StereoBuffers(uint32_t frames = 512) : in(2, std::vector<float>(frames)), out(2, std::vector<float>(frames)) {
        fillNoise();
        for (int c = 0; c < 2; ++c) {
            inList.mBuffers[c] = {1, frames * 4, in[size_t(c)].data()};
            outList.mBuffers[c] = {1, frames * 4, out[size_t(c)].data()};
        }
        inList.mNumberBuffers = outList.mNumberBuffers = 2;
    }
    void fillNoise() {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (auto& ch : in)
            for (auto& x : ch) x = d(gen);
    }
    void fillSilence() {
        for (auto& ch : in) std::fill(ch.begin(), ch.end(), 0.0f);
    }
    std::vector<std::vector<float>> in, out;
    platform::AudioBufferList inList, outList;
};

// The counters of `frames` frames rendered at `rate` in `ns`, next to a baseline that took
// `baselineNs` for the same frames: ns_per_frame, rtf and x_<baseline>.
inline void reportRender(benchmark::State& state, double frames, double rate, double ns, double baselineNs,
                         const std::string& baseline = "madd") {
    state.counters["ns_per_frame"] = frames > 0 ? ns / frames : 0.0;
    state.counters["rtf"] = ns > 0 ? (frames / rate) / (ns * 1e-9) : 0.0;
    state.counters["x_" + baseline] = baselineNs > 0 ? ns / baselineNs : 0.0;
}

// `kernel` is configured (parameters, tables) but not initialised.
inline void measure(benchmark::State& state, tessaly::DSPBase& kernel, uint32_t frames) {
    using clock = std::chrono::steady_clock;
    StereoBuffers b(frames);
    kernel.init(2, kRate);
    for (auto& list : kernel.inputBufferLists) list = &b.inList;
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
    reportRender(state, double(state.iterations()) * frames, kRate, double(kernelTime.count()),
                 double(loopTime.count()));
    kernel.deinit();
}

inline std::vector<float> sineTable(size_t n = 4096, int harmonic = 1) {
    std::vector<float> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = float(std::sin(platform::dsp::kTwoPi * harmonic * double(i) / double(n)));
    return t;
}

}  // namespace kernelbench
