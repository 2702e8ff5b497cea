// deps: signal_kernels
// Real-time factor of each generator kernel at 44.1 kHz, 512 frames a call, next to a
// multiply-add loop timed in the same iterations (see KernelBenchSupport.h for the counters),
// the callback instrument taking eight messages a call, and the pitch tracker's cost per sample fed.
#include <atomic>
#include <chrono>

#include "bench/KernelBenchSupport.h"
#include "kernels/signal/BrownianNoiseDSP.h"
#include "kernels/signal/CallbackInstrumentDSP.h"
#include "kernels/signal/DripDSP.h"
#include "kernels/signal/MetalBarDSP.h"
#include "kernels/signal/PhaseDistortionOscillatorDSP.h"
#include "kernels/signal/PhaseLockedVocoderDSP.h"
#include "kernels/signal/PinkNoiseDSP.h"
#include "kernels/signal/PluckedStringDSP.h"
#include "kernels/signal/VocalTractDSP.h"
#include "kernels/signal/WhiteNoiseDSP.h"
#include "kernels/modules/PitchTracker.h"

using namespace tessaly;

namespace {

// Builds and configures a fresh kernel, then hands it to the shared timing loop, so set-up isn't
// measured. The flags are ordinary run-time conditions, so each Kernel type must have setWavetable
// and triggerValue to compile, even where both flags are false.
template <typename Kernel>
void generator(benchmark::State& state, std::initializer_list<float> values, bool table = false,
               bool trigger = false) {
    Kernel kernel;
    if (table) {
        const auto t = kernelbench::sineTable(44100);
        kernel.setWavetable(t.data(), t.size(), 0);
    }
    // Values go to consecutive addresses from 0, so each list below must follow its kernel's
    // address order: {220, 0.5f} sets address 0 to 220 and address 1 to 0.5.
    AUParameterAddress a = 0;
    for (float v : values) kernel.setParameter(a++, v, true);
    if (trigger) kernel.triggerValue = 1.0f;
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

void whiteNoise(benchmark::State& s) { generator<WhiteNoiseDSP>(s, {1}); }
void pinkNoise(benchmark::State& s) { generator<PinkNoiseDSP>(s, {1}); }
void brownianNoise(benchmark::State& s) { generator<BrownianNoiseDSP>(s, {1}); }
void drip(benchmark::State& s) { generator<DripDSP>(s, {10, 0.2f, 0, 450, 600, 750, 0.3f}); }
void metalBar(benchmark::State& s) { generator<MetalBarDSP>(s, {1, 1, 3, 0.25f, 0.2f, 500, 0.05f}); }
// The trailing flags skip the wavetable and set the trigger, which the other generators leave
// alone.
void pluckedString(benchmark::State& s) { generator<PluckedStringDSP>(s, {220, 0.5f}, false, true); }
void vocalTract(benchmark::State& s) { generator<VocalTractDSP>(s, {160, 0.5f, 1, 0.6f, 0}); }
void phaseLockedVocoder(benchmark::State& s) { generator<PhaseLockedVocoderDSP>(s, {0.3f, 1, 1.2f}, true); }
void phaseDistortionOscillator(benchmark::State& s) {
    generator<PhaseDistortionOscillatorDSP>(s, {440, 1, 0.4f, 0, 1}, true);
}

// The callback instrument's render calls with eight note messages each (its ring fills at this
// speed, so most are counted as dropped), next to the same multiply-add loop.
void callbackInstrument(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const uint32_t frames = uint32_t(state.range(0));
    std::atomic<uint64_t> delivered{0};  // outlives the kernel's drain thread
    CallbackInstrumentDSP kernel;
    // The callback runs on the kernel's drain thread, hence the atomic counter.
    tyCallbackInstrumentSetCallback(&kernel, [&](uint8_t, uint8_t, uint8_t) { delivered.fetch_add(1); });
    kernelbench::StereoBuffers b(frames);
    kernel.init(2, kernelbench::kRate);
    // Every input slot shares one buffer list. The kernel is given pointers, so b has to stay in
    // place for as long as it renders.
    for (auto& list : kernel.inputBufferLists) list = &b.inList;
    kernel.outputBufferList = &b.outList;
    platform::AudioTimeStamp ts;
    platform::AURenderEvent events[8] = {};
    std::chrono::nanoseconds kernelTime{0}, loopTime{0};
    for (auto _ : state) {
        // The events are rebuilt on each iteration because their times move with the timestamp;
        // this happens before t0 and isn't counted in the kernel's time.
        for (int e = 0; e < 8; ++e) {
            auto& m = events[e].MIDI;
            // Chains the array into the linked list that the render call walks; the null pointer
            // ends it.
            m.next = e + 1 < 8 ? &events[e + 1] : nullptr;
            // Spreads the events evenly over the call: with 512 frames they are 64 apart, at
            // offsets 0 to 448, in ascending order and all inside the call.
            m.eventSampleTime = platform::AUEventSampleTime(ts.mSampleTime) + e * (frames / 8);
            m.eventType = platform::AURenderEventType::MIDI;
            m.length = 3;
            // Even entries are note-ons and odd ones note-offs, each with its own note number from
            // 60 to 67.
            m.data[0] = e % 2 ? 0x80 : 0x90;
            m.data[1] = uint8_t(60 + e);
            m.data[2] = 100;
        }
        auto t0 = clock::now();
        kernel.processWithEvents(&ts, frames, events);
        // Makes the compiler treat the written samples as observed, so it can't drop the work or
        // move the stores past the clock reading.
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i) b.out[size_t(c)][i] = b.in[size_t(c)][i] * 0.7f + 0.001f;
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        kernelTime += t1 - t0;
        loopTime += t2 - t1;
        // Moves the next call on by its own length, so its first event falls on frame 512, then
        // 1024, and so on.
        ts.mSampleTime += frames;
    }
    kernelbench::reportRender(state, double(state.iterations()) * frames, kernelbench::kRate,
                              double(kernelTime.count()), double(loopTime.count()));
    kernel.deinit();
}

// The pitch tracker (4,096-sample hop) fed 512 samples a call, next to the same multiply-add loop.
void pitchTracker(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    // The tracker is a raw handle, released by the destroy call at the end. At 512 samples a call,
    // eight calls fill one 4096-sample hop, so the cost per sample only means something averaged
    // over many calls.
    TyPitchTracker* tracker = tyPitchTrackerCreate(44100, 4096, 20);
    const auto x = kernelbench::sineTable(44100);
    const uint32_t frames = uint32_t(state.range(0));
    std::vector<float> out(frames);
    std::chrono::nanoseconds trackerTime{0}, loopTime{0};
    size_t at = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        tyPitchTrackerAnalyze(tracker, x.data() + at, frames);
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        // Two passes over the mono input match the stereo loop's count of 2 * 512 multiply-adds.
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i) out[i] = x[at + i] * 0.7f + 0.001f;
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        trackerTime += t1 - t0;
        loopTime += t2 - t1;
        // The modulus keeps at + frames inside the table. With 44100 samples and 512 frames it is
        // 43588: at climbs to 43520, and the next step, 44032, wraps to 444. The table must be
        // longer than frames, or the modulus would be zero or wrap around.
        at = (at + frames) % (x.size() - frames);
    }
    kernelbench::reportRender(state, double(state.iterations()) * frames, kernelbench::kRate,
                              double(trackerTime.count()), double(loopTime.count()));
    tyPitchTrackerDestroy(tracker);
}

}  // namespace

// The argument arrives as state.range(0), the frames per call. No iteration count is fixed, so the
// library chooses one for each benchmark.
BENCHMARK(whiteNoise)->Arg(512);
BENCHMARK(pinkNoise)->Arg(512);
BENCHMARK(brownianNoise)->Arg(512);
BENCHMARK(drip)->Arg(512);
BENCHMARK(metalBar)->Arg(512);
BENCHMARK(pluckedString)->Arg(512);
BENCHMARK(vocalTract)->Arg(512);
BENCHMARK(phaseLockedVocoder)->Arg(512);
BENCHMARK(phaseDistortionOscillator)->Arg(512);
BENCHMARK(callbackInstrument)->Arg(512);
BENCHMARK(pitchTracker)->Arg(512);
BENCHMARK_MAIN();
