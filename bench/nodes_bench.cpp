// deps: nodes engine sampler
// One Sampler node playing 64 voices through the engine (offline manual rendering, 256-frame
// calls: the engine's graph, the output and main mixers, the unit's render block and event
// queue, the kernel), next to a bare sampler kernel playing the same 64 voices from the same
// samples in the same iterations ("x_kernel" = node-and-engine time / kernel time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "SamplerBenchSupport.h"
#include "engine/AudioEngine.h"
#include "nodes/Sampler.h"
#include "sampler/SamplerDSP.h"

using namespace tessaly;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kVoices = 64;
constexpr int kFrames = 1 << 17;
constexpr uint32_t kCall = 256;

SamplerData voices(std::vector<std::vector<float>>& data) {
    SamplerData out;
    data.resize(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        auto d = samplerbench::loopingNoiseVoice(v, data[size_t(v)], kFrames);
        out.loadRawSample(d);
    }
    out.buildKeyMap();
    return out;
}

int sounding(const CoreSampler& e) {
    int n = 0;
    for (const auto& v : e.voice) n += v.noteNumber >= 0;
    return n;
}

void samplerNodeThroughTheEngine(benchmark::State& state) {
    std::vector<std::vector<float>> data;
    // The node in the engine.
    auto node = std::make_shared<Sampler>();
    node->update(voices(data));
    AudioEngine engine;
    engine.setOutput(node);
    if (!engine.startTest(0.1)) {
        state.SkipWithError("manual rendering could not start");
        return;
    }
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(44100, 2), kCall);
    for (int v = 0; v < kVoices; ++v) node->play(uint8_t(samplerbench::kFirstKey + v), 100);
    engine.avEngine->renderOffline(kCall, *buffer);

    // The bare kernel.
    SamplerDSP kernel;
    kernel.init(2, 44100);
    kernel.updateCoreSampler(voices(data).takeEngine());
    std::vector<float> left(kCall), right(kCall);
    platform::AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, kCall * 4, left.data()};
    list.mBuffers[1] = {1, kCall * 4, right.data()};
    kernel.outputBufferList = &list;
    platform::AudioTimeStamp ts;
    auto notes = samplerbench::noteOns(kVoices);
    kernel.processWithEvents(&ts, kCall, &notes[0]);
    ts.mSampleTime += kCall;

    std::chrono::nanoseconds nodeTime{0}, kernelTime{0};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        engine.avEngine->renderOffline(kCall, *buffer);
        benchmark::ClobberMemory();
        const auto t1 = clock_type::now();
        kernel.processWithEvents(&ts, kCall, nullptr);
        benchmark::ClobberMemory();
        const auto t2 = clock_type::now();
        nodeTime += t1 - t0;
        kernelTime += t2 - t1;
        ts.mSampleTime += kCall;
    }
    const auto& nodeKernel = *static_cast<SamplerDSP*>(au(*node).dsp());
    if (sounding(*nodeKernel.currentEngine()) != kVoices || sounding(*kernel.currentEngine()) != kVoices)
        state.SkipWithError("not every voice sounded for the whole run");
    state.counters["us_per_call"] = double(nodeTime.count()) / 1000.0 / double(state.iterations());
    state.counters["kernel_us_per_call"] = double(kernelTime.count()) / 1000.0 / double(state.iterations());
    state.counters["x_kernel"] = kernelTime.count() ? double(nodeTime.count()) / double(kernelTime.count()) : 0;
}

}  // namespace

BENCHMARK(samplerNodeThroughTheEngine)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
