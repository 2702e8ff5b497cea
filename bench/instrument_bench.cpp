// deps: instrument engine tessaly_test_support_instrument
// The whole instrument (both layers, the hiss and the full effect chain) rendered through the
// engine offline at 48 kHz in 256-frame calls, with 8 or 64 notes held (each on both layers and
// the hiss). "x_realtime" = time per call / the call's duration: the share of one core the
// instrument takes (goal: below 0.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "engine/AudioEngine.h"
#include "engine/Settings.h"
#include "instrument/OxalInstrument.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace tessaly;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kCall = 256;

void wholeInstrument(benchmark::State& state) {
    Settings::ScopedAudioFormat format(*platform::AVAudioFormat::standard(kRate, 2));
    testsupport::InstrumentAssets assets;
    oxal::OxalInstrument inst(assets.collection());
    inst.noiseSampler->masterVolume = 0.5f;
    inst.loadSound(testsupport::kSawId, 1);
    AudioEngine engine;
    engine.setOutput(inst.output());
    if (!engine.startTest(0.1)) {
        state.SkipWithError("manual rendering could not start");
        return;
    }
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(kRate, 2), kCall);
    const int notes = int(state.range(0));
    for (int n = 0; n < notes; ++n) inst.play(uint8_t(30 + n), 100, 0);
    for (int i = 0; i < 8; ++i) engine.avEngine->renderOffline(kCall, *buffer);

    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        engine.avEngine->renderOffline(kCall, *buffer);
        benchmark::ClobberMemory();
        spent += std::chrono::steady_clock::now() - t0;
    }
    const double perCall = double(spent.count()) * 1e-9 / double(state.iterations());
    state.counters["x_realtime"] = perCall / (double(kCall) / kRate);
}

}  // namespace

BENCHMARK(wholeInstrument)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
