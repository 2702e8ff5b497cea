// deps: platform_engine
// Render cost of the engine: a chain of 1, 8 and 64 pass-through nodes and a 16-input mixer, at
// 64, 256 and 1024 frames, next to a plain buffer-copy loop doing the same data movement in the
// same iterations ("x_copy" = engine time / copy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/PassThroughUnit.h"
#include "platform/audio/ChannelView.h"
#include "platform/dsp/Constants.h"
#include "platform/engine/Engine.h"

using namespace platform;

namespace {

AVAudioFormat stereo() { return *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2); }

using enginebench::PassThroughUnit;

// Despite the name this is a ramp that repeats every 16 frames: frames 5 and 21 both get 0.05.
// That keeps the source cheap, so it adds little to the engine time.
std::shared_ptr<AVAudioSourceNode> noise() {
    return std::make_shared<AVAudioSourceNode>(stereo(), [](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                            AudioBufferList* out) -> OSStatus {
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
            auto* d = ChannelView{out}[c];
            for (uint32_t i = 0; i < frames; ++i) d[i] = float(i & 15) * 0.01f;
        }
        return noErr;
    });
}

// The same number of buffer copies as the graph moves: one per node per channel.
double copyLoopSeconds(size_t copies, uint32_t frames, int repeats) {
    // Allocated before the clock starts, so only the copying is timed.
    std::vector<float> a(frames, 0.5f), b(frames);
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r)
        for (size_t k = 0; k < copies * 2; ++k) {
            std::memcpy(b.data(), a.data(), frames * sizeof(float));
            benchmark::DoNotOptimize(b.data());
            // Exchanges the vectors' storage without moving samples, so each copy reads what the
            // previous one wrote, as in a chain of nodes.
            std::swap(a, b);
        }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Callers connect the graph first. Manual rendering is then enabled before `start`, with a maximum
// block size that `frames` must not exceed.
void run(benchmark::State& state, const std::shared_ptr<AVAudioEngine>& engine, size_t copies) {
    auto frames = uint32_t(state.range(0));
    auto buffer = AVAudioPCMBuffer::make(stereo(), frames);
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(),
                                      dsp::kMaximumFramesToRender);
    engine->start();
    double engineSeconds = 0, copySeconds = 0;
    // Sixteen renders share one pair of clock reads, which dilutes the cost of the reads at small
    // block sizes. The copy loop repeats as often, so the two totals stay comparable.
    constexpr int kRepeats = 16;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRepeats; ++r) engine->renderOffline(frames, *buffer);
        engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        copySeconds += copyLoopSeconds(copies, frames, kRepeats);
    }
    state.counters["x_copy"] = engineSeconds / copySeconds;
    // Ten iterations at 64 frames make 10 * 16 * 64 = 10240 frames.
    state.counters["ns_per_frame"] = engineSeconds * 1e9 / (double(state.iterations()) * kRepeats * frames);
    engine->stop();
}

void BM_Chain(benchmark::State& state) {
    auto engine = AVAudioEngine::make();
    size_t length = size_t(state.range(1));
    enginebench::attachPassThroughChain(*engine, noise(), length);
    // The 2 stands for the source and the output node: a chain of 8 counts as 10 copies, which is
    // 20 `memcpy` calls per render for two channels.
    run(state, engine, length + 2);
}
// Runs all nine pairs, with frames in `range(0)` and chain length in `range(1)`.
BENCHMARK(BM_Chain)->ArgsProduct({{64, 256, 1024}, {1, 8, 64}});

void BM_Mixer16(benchmark::State& state) {
    auto engine = AVAudioEngine::make();
    auto mixer = std::make_shared<AVAudioMixerNode>();
    engine->attach(mixer);
    for (int i = 0; i < 16; ++i) {
        auto s = noise();
        engine->attach(s);
        engine->connect(s, mixer, stereo());
    }
    engine->connect(mixer, engine->outputNode(), 0, 0, stereo());
    // 34 stereo copies, so the baseline makes 68 `memcpy` calls per render.
    run(state, engine, 16 + 16 + 2);
}
BENCHMARK(BM_Mixer16)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
