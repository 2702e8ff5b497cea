// deps: signal_kernels
// Cost per sample of the effect-chain kernels (reverb, dry/wet mixer, tremolo, auto-panner, phaser)
// at 512 frames, next to a plain multiply-add loop over the same buffers timed in the same
// iterations ("x_madd" = kernel time / loop time). The reverb also reports its real-time factor:
// seconds of 44.1 kHz stereo audio rendered per second of thread CPU time ("realtime_x").
// The silence benchmarks time a kernel's tail a minute after a burst next to the same kernel fed
// noise ("x_signal" = silent time / signal time), with denormals flushed as on the render thread
// (flush:1) and without (flush:0, a kernel called outside a render call).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <random>
#include <vector>

#include "kernels/signal/AutoPannerDSP.h"
#include "kernels/signal/CostelloReverbDSP.h"
#include "kernels/signal/DryWetMixerDSP.h"
#include "kernels/signal/KorgLowPassFilterDSP.h"
#include "kernels/signal/PhaserDSP.h"
#include "kernels/signal/TremoloDSP.h"
#include "platform/dsp/Constants.h"
#include "platform/dsp/DenormalGuard.h"

using namespace tessaly;

namespace {

constexpr double kRate = platform::dsp::kDefaultSampleRate;

// The list points into the heap storage of `data`, so the vectors must not be resized after
// construction. Each list entry is one channel of `frames` 4-byte floats, so 512 frames give 2048
// bytes. A given seed yields the same noise on each run.
struct StereoList {
    explicit StereoList(uint32_t frames, unsigned seed) : data(2, std::vector<float>(frames)) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (auto& ch : data)
            for (auto& x : ch) x = d(gen);
        list.mNumberBuffers = 2;
        for (int c = 0; c < 2; ++c) list.mBuffers[c] = {1, frames * 4, data[size_t(c)].data()};
    }
    std::vector<std::vector<float>> data;
    platform::AudioBufferList list;
};

// Counts only the time the calling thread spends on a core, so being preempted during a render
// doesn't lower the real-time factor computed from it.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One period scaled from -1...1 to 0...1 over 4096 points: index 0 holds 0.5, index 1024 holds 1
// and index 3072 holds 0.
std::vector<float> positiveSine() {
    std::vector<float> t(4096);
    for (size_t i = 0; i < t.size(); ++i) t[i] = float(0.5 + 0.5 * std::sin(platform::dsp::kTwoPi * double(i) / 4096));
    return t;
}

// Parameters and wavetable are set before `init`, and the buffer lists are attached after it. The
// lists and the table are locals that outlive the last render, and `deinit` runs while they still
// exist.
template <typename Kernel>
void measure(benchmark::State& state, std::initializer_list<float> values, bool wavetable = false,
             bool realtimeFactor = false) {
    using clock = std::chrono::steady_clock;
    const auto frames = static_cast<uint32_t>(state.range(0));
    StereoList in(frames, 1), wet(frames, 2), out(frames, 3);
    Kernel kernel;
    AUParameterAddress address = 0;
    // Values are matched to parameters by position alone: {0.6f, 4000.0f} sets address 0 to 0.6
    // and address 1 to 4000. Reordering a list therefore changes what is measured without any
    // compile error.
    for (float v : values) kernel.setParameter(address++, v, true);
    const auto table = positiveSine();
    if (wavetable) kernel.setWavetable(table.data(), table.size(), 0);
    kernel.init(2, kRate);
    kernel.inputBufferLists[0] = &in.list;
    // A kernel with a second input gets noise from another seed there, so its two inputs carry
    // different signals.
    if (kernel.inputBufferLists.size() > 1) kernel.inputBufferLists[1] = &wet.list;
    kernel.outputBufferList = &out.list;
    platform::AudioTimeStamp ts;
    std::chrono::nanoseconds kernelTime{0}, loopTime{0};
    double cpu = 0;
    for (auto _ : state) {
        // The CPU clock is read outside the t0...t1 span, so the cost of reading it doesn't count
        // as kernel time.
        const double c0 = threadCpuSeconds();
        auto t0 = clock::now();
        kernel.processWithEvents(&ts, frames, nullptr);
        // Makes the compiler treat memory as observed here, so the rendered output can't be
        // discarded or moved past the clock read.
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        cpu += threadCpuSeconds() - c0;
        // Reads the kernel's input and overwrites its output, so the loop works on memory the
        // kernel has just used.
        for (int c = 0; c < 2; ++c) {
            const float* x = in.data[size_t(c)].data();
            float* y = out.data[size_t(c)].data();
            for (uint32_t i = 0; i < frames; ++i) y[i] = x[i] * 0.7f + 0.001f;
        }
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        kernelTime += t1 - t0;
        loopTime += t2 - t1;
        ts.mSampleTime += frames;
    }
    const double rendered = double(state.iterations()) * frames;
    // `rendered` counts frames, and the factor 2 turns them into samples: 100 iterations of 512
    // frames are 51200 frames and 102400 samples.
    state.counters["ns_per_sample"] = double(kernelTime.count()) / (rendered * 2);
    state.counters["x_madd"] = loopTime.count() > 0 ? double(kernelTime.count()) / double(loopTime.count()) : 0.0;
    // Audio seconds over CPU seconds: at 44.1 kHz, 51200 frames last about 1.16 s, so 0.01 s of
    // CPU time gives a factor of about 116.
    if (realtimeFactor) state.counters["realtime_x"] = cpu > 0 ? rendered / kRate / cpu : 0.0;
    kernel.deinit();
}

void costelloReverb(benchmark::State& state) { measure<CostelloReverbDSP>(state, {0.6f, 4000.0f}, false, true); }
void dryWetMixer(benchmark::State& state) { measure<DryWetMixerDSP>(state, {0.5f}); }
void tremolo(benchmark::State& state) { measure<TremoloDSP>(state, {10.0f, 1.0f}, true); }
void autoPanner(benchmark::State& state) { measure<AutoPannerDSP>(state, {10.0f, 1.0f}, true); }
void phaser(benchmark::State& state) {
    measure<PhaserDSP>(state, {100.0f, 800.0f, 1000.0f, 1.5f, 1.0f, 1.0f, 0.0f, 0.0f, 30.0f});
}

// One kernel rendering in place over its own buffers.
template <typename Kernel>
struct Running {
    // Input and output are the same list, so a render replaces the input with its result. The
    // kernel keeps pointers to this object's own `buffers`, so a `Running` must not be copied or
    // moved.
    explicit Running(std::initializer_list<float> values) : buffers(512, 7) {
        AUParameterAddress address = 0;
        for (float v : values) kernel.setParameter(address++, v, true);
        kernel.init(2, kRate);
        kernel.inputBufferLists[0] = &buffers.list;
        kernel.outputBufferList = &buffers.list;
    }
    // The body runs before the members are destroyed, so the kernel is shut down while its buffers
    // still exist.
    ~Running() { kernel.deinit(); }
    // Needed before each render, because the previous one left its output in these buffers and
    // would otherwise feed it back in. The generator carries on between calls, so successive noise
    // blocks differ.
    void fill(bool noise) {
        for (auto& ch : buffers.data)
            for (auto& x : ch) x = noise ? d(gen) : 0.0f;
    }
    void render() {
        kernel.processWithEvents(&ts, 512, nullptr);
        ts.mSampleTime += 512;
    }
    Kernel kernel;
    StereoList buffers;
    platform::AudioTimeStamp ts;
    std::mt19937 gen{3};
    std::uniform_real_distribution<float> d{-0.5f, 0.5f};
};

// `silent` takes the burst and the long silence before timing starts, while `signal` starts fresh
// and only ever sees noise. Both have the same parameter values, so the ratio reflects the input
// and the state it leaves behind.
template <typename Kernel>
void silenceAfterBurst(benchmark::State& state, std::initializer_list<float> values) {
    using clock = std::chrono::steady_clock;
    const bool flush = state.range(0) != 0;
    Running<Kernel> silent(values), signal(values);
    {
        // Empty unless `flush` is set, and released at the end of this block. It covers the
        // lead-in as well, so the tail decays under the same denormal mode in which it is then
        // timed.
        std::optional<platform::dsp::ScopedFlushDenormals> guard;
        if (flush) guard.emplace();
        // Half a second of noise, then a minute of silence: the tail as it is long after the burst.
        for (int i = 0; i < 43; ++i) {
            silent.fill(true);
            silent.render();
        }
        // 86 blocks of 512 frames are 44032 frames, just under a second at 44.1 kHz, so 5160
        // blocks last about 59.9 s.
        for (int i = 0; i < 60 * 86; ++i) {
            silent.fill(false);
            silent.render();
        }
    }
    std::chrono::nanoseconds silentTime{0}, signalTime{0};
    for (auto _ : state) {
        std::optional<platform::dsp::ScopedFlushDenormals> guard;
        if (flush) guard.emplace();
        // Both fills come before the first clock read, so generating noise isn't charged to either
        // kernel.
        silent.fill(false);
        signal.fill(true);
        auto t0 = clock::now();
        silent.render();
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        signal.render();
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        silentTime += t1 - t0;
        signalTime += t2 - t1;
    }
    const double samples = double(state.iterations()) * 512 * 2;
    state.counters["silent_ns_per_sample"] = double(silentTime.count()) / samples;
    // Above 1 the silent tail costs more than live signal: 3 ms of silent time against 1.5 ms of
    // signal time gives 2.
    state.counters["x_signal"] = signalTime.count() > 0 ? double(silentTime.count()) / double(signalTime.count()) : 0;
}

void korgSilence(benchmark::State& state) { silenceAfterBurst<KorgLowPassFilterDSP>(state, {1000.0f, 1.0f, 0.0f}); }
void costelloReverbSilence(benchmark::State& state) {
    silenceAfterBurst<CostelloReverbDSP>(state, {0.6f, 4000.0f});
}
void phaserSilence(benchmark::State& state) {
    silenceAfterBurst<PhaserDSP>(state, {100.0f, 800.0f, 1000.0f, 1.5f, 1.0f, 1.0f, 0.5f, 0.0f, 30.0f});
}

}  // namespace

// The argument arrives as `state.range(0)`, so each silence benchmark runs once without the guard
// and once with it.
BENCHMARK(korgSilence)->ArgName("flush")->Arg(0)->Arg(1);
BENCHMARK(costelloReverbSilence)->ArgName("flush")->Arg(0)->Arg(1);
BENCHMARK(phaserSilence)->ArgName("flush")->Arg(0)->Arg(1);
// Here the argument is the frame count that `measure` reads from `state.range(0)`.
BENCHMARK(costelloReverb)->Arg(512);
BENCHMARK(dryWetMixer)->Arg(512);
BENCHMARK(tremolo)->Arg(512);
BENCHMARK(autoPanner)->Arg(512);
BENCHMARK(phaser)->Arg(512);
BENCHMARK_MAIN();
