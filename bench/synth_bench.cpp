// deps: nodes
// The synth kernel at 48 kHz in 256-frame calls with 1, 16 and 64 held notes (the engine has 32
// voices: 64 notes keep all of them busy and steal), next to a bare band-limited oscillator loop
// timed in the same iterations: one wave-stack table read per voice and frame (x_oscillator).
// Then the chorus, flanger and transient shaper kernels' real-time factors (KernelBenchSupport.h).
#include <chrono>

#include "bench/KernelBenchSupport.h"
#include "nodes/ModulatedDelayDSP.h"
#include "nodes/TransientShaperDSP.h"
#include "sampler/SynthDSP.h"

using namespace tessaly;

namespace {

// The synth benchmark holds notes on one kernel, renders past the start, then times a kernel call
// and a hand-written oscillator loop in turn. The setup order matters: the output buffers must be
// in place before the first render, and the sounding voices are counted after the warm-up because
// that count sizes the baseline. The chorus, flanger and transient shaper benchmarks only set
// parameters and leave rendering and timing to kernelbench::measure.
void synthVoices(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    constexpr double rate = 48000;
    constexpr uint32_t frames = 256;
    const int notes = int(state.range(0));
    SynthDSP kernel;
    kernel.init(2, rate);
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    platform::AudioBufferList list;
    list.mNumberBuffers = 2;
    // One channel per buffer, with the size in bytes: 256 frames * 4 = 1024. The list points into
    // out, which must therefore not be resized while the kernel renders.
    for (int c = 0; c < 2; ++c) list.mBuffers[c] = {1, frames * 4, out[size_t(c)].data()};
    kernel.outputBufferList = &list;
    for (int n = 0; n < notes; ++n) {
        AUMIDIEvent e{};
        e.length = 3;
        // Note-on for the first channel. No note-off follows, so the notes stay held; 64 of them
        // cover keys 36 to 99.
        e.data[0] = 0x90;
        e.data[1] = uint8_t(36 + n);
        e.data[2] = 100;
        kernel.handleMIDIEvent(e);
    }
    platform::AudioTimeStamp ts;
    // 20 calls of 256 frames are 5120 frames, about 107 ms at 48 kHz.
    for (int i = 0; i < 20; ++i) {  // past the restart fades of stolen voices
        kernel.processWithEvents(&ts, frames, nullptr);
        ts.mSampleTime += frames;
    }
    int voices = 0;
    for (const auto& v : kernel.data->voice) voices += v.noteNumber >= 0;

    // The baseline: one band-limited oscillator per sounding voice, read and added into both sides.
    VaskCore::WaveStack stack;
    VaskCore::FunctionTable wave;
    wave.init(1024);
    wave.sawtooth(0.2f);
    stack.initStack(wave.waveTable, 512);
    const size_t count = static_cast<size_t>(voices);
    std::vector<float> phase(count, 0.0f), delta(count, 0.0f);
    std::vector<int> table(count, 0);
    for (int v = 0; v < voices; ++v) {
        // Phase step in cycles per frame, with key 69 at 440 Hz. Voice 0 is key 36: about 65.4 Hz
        // / 48000 = 0.00136. Pitches follow the voice index, not the notes the kernel actually
        // kept.
        delta[size_t(v)] = float(440.0 * std::pow(2.0, (36 + v - 69) / 12.0) / rate);
        table[size_t(v)] = std::min(VaskCore::waveStackTableFor(delta[size_t(v)]), 9);
    }
    std::vector<float> l(frames), r(frames);

    std::chrono::nanoseconds synthTime{0}, loopTime{0};
    for (auto _ : state) {
        auto t0 = clock::now();
        kernel.processWithEvents(&ts, frames, nullptr);
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        for (int v = 0; v < voices; ++v) {
            // The phase is worked on locally and stored back after the frames, so each oscillator
            // continues where it stopped in the previous iteration.
            float p = phase[size_t(v)];
            for (uint32_t i = 0; i < frames; ++i) {
                const float s = stack.interp(table[size_t(v)], p);
                l[i] += s;
                r[i] += s;
                p += delta[size_t(v)];
                // One subtraction is enough because a step is far below 1: key 67, the highest
                // with 32 voices, advances about 0.008 a frame.
                if (p >= 1.0f) p -= 1.0f;
            }
            phase[size_t(v)] = p;
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        synthTime += t1 - t0;
        loopTime += t2 - t1;
        ts.mSampleTime += frames;
    }
    const double rendered = double(state.iterations()) * frames;
    const double ns = double(synthTime.count());
    kernelbench::reportRender(state, rendered, rate, ns, double(loopTime.count()), "oscillator");
    state.counters["voices"] = voices;
    // Divides by frames, then by voices: 2560 ns for 256 frames with 16 voices gives 0.625. With
    // no voice sounding it reports 0.
    state.counters["ns_per_voice_frame"] = voices > 0 ? ns / rendered / voices : 0.0;
}

void chorus(benchmark::State& state) {
    ChorusDSP kernel;
    kernel.setParameter(ModulatedDelayDSP::frequencyAddress, 1, true);
    kernel.setParameter(ModulatedDelayDSP::depthAddress, 0.5f, true);
    kernel.setParameter(ModulatedDelayDSP::feedbackAddress, 0.3f, true);
    kernel.setParameter(ModulatedDelayDSP::dryWetMixAddress, 0.25f, true);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

// Uses the chorus's frequency and depth, but with negative feedback and an even dry/wet mix.
void flanger(benchmark::State& state) {
    FlangerDSP kernel;
    kernel.setParameter(ModulatedDelayDSP::frequencyAddress, 1, true);
    kernel.setParameter(ModulatedDelayDSP::depthAddress, 0.5f, true);
    kernel.setParameter(ModulatedDelayDSP::feedbackAddress, -0.5f, true);
    kernel.setParameter(ModulatedDelayDSP::dryWetMixAddress, 0.5f, true);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

// Both amounts are nonzero and of opposite sign, so neither the attack nor the release setting is
// left at zero.
void transientShaper(benchmark::State& state) {
    TransientShaperDSP kernel;
    kernel.setParameter(TransientShaperDSP::attackAmountAddress, 20, true);
    kernel.setParameter(TransientShaperDSP::releaseAmountAddress, -10, true);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

}  // namespace

BENCHMARK(synthVoices)->ArgName("notes")->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(chorus)->ArgName("frames")->Arg(512);
BENCHMARK(flanger)->ArgName("frames")->Arg(512);
BENCHMARK(transientShaper)->ArgName("frames")->Arg(512);
BENCHMARK_MAIN();
