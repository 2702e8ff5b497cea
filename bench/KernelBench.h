// deps: kernels
#pragma once
// Timing one effect kernel at 512 stereo frames against one plain biquad over the same buffers in
// the same iterations ("x_biquad" = kernel time / biquad time). The render calls run with
// denormals flushed, as a unit's render block runs them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "KernelBenchSupport.h"
#include "kernels/DSPBase.h"
#include "platform/dsp/DenormalGuard.h"

namespace kernelbench {

using namespace tessaly;

inline constexpr uint32_t kFrames = 512;  // the buffers' default size

// Direct form I biquad (a 1 kHz low-pass), one state set per channel: the baseline.
struct Biquad {
    float b0 = 0.0046f, b1 = 0.0092f, b2 = 0.0046f, a1 = -1.7991f, a2 = 0.8175f;
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    void run(StereoBuffers& b) {
        for (int c = 0; c < 2; ++c) {
            const float* in = b.in[size_t(c)].data();
            float* out = b.out[size_t(c)].data();
            for (uint32_t i = 0; i < kFrames; ++i) {
                const float y = b0 * in[i] + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
                x2[c] = x1[c], x1[c] = in[i], y2[c] = y1[c], y1[c] = y;
                out[i] = y;
            }
        }
    }
};

inline uint32_t codeOf(const char* code) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
           uint32_t(uint8_t(code[3]));
}

inline std::unique_ptr<DSPBase> makeKernel(const char* code, const std::vector<float>& parameters, StereoBuffers& b) {
    std::unique_ptr<DSPBase> k(tyCreateDSP(codeOf(code)));
    for (size_t a = 0; a < parameters.size(); ++a) k->setParameter(a, parameters[a], true);
    k->init(2, 44100.0);
    for (auto& list : k->inputBufferLists) list = &b.inList;
    k->outputBufferList = &b.outList;
    return k;
}

inline void renderCall(DSPBase& k, platform::AudioTimeStamp& ts, bool flush) {
    if (flush) {
        platform::dsp::ScopedFlushDenormals guard;
        k.processWithEvents(&ts, kFrames, nullptr);
    } else {
        k.processWithEvents(&ts, kFrames, nullptr);
    }
    ts.mSampleTime += kFrames;
}

// `prepare` runs once on the initialised kernel before timing (a note-on for a gated kernel).
inline void kernelAgainstBiquad(benchmark::State& state, const char* code, std::vector<float> parameters,
                                void (*prepare)(DSPBase&) = nullptr) {
    using clock = std::chrono::steady_clock;
    StereoBuffers b;
    auto kernel = makeKernel(code, parameters, b);
    if (prepare) prepare(*kernel);
    Biquad biquad;
    platform::AudioTimeStamp ts;
    std::chrono::nanoseconds kernelTime{0}, baseTime{0};
    for (auto _ : state) {
        const auto t0 = clock::now();
        renderCall(*kernel, ts, true);
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        biquad.run(b);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        kernelTime += t1 - t0;
        baseTime += t2 - t1;
    }
    const double samples = double(state.iterations()) * kFrames * 2;
    state.counters["ns_per_sample"] = double(kernelTime.count()) / samples;
    state.counters["x_biquad"] = baseTime.count() > 0 ? double(kernelTime.count()) / double(baseTime.count()) : 0.0;
}

}  // namespace kernelbench
