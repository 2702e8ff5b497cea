// deps: instrument engine tessaly_test_support_instrument
// The whole instrument (both layers, the hiss and the full effect chain) rendered through the
// engine offline at 48 kHz in 256-frame calls, with 8 or 64 notes held (each on both layers and
// the hiss). "x_realtime" = time per call / the call's duration: the share of one core the
// instrument takes (goal: below 0.1).
// unitIdle: two instrument units as a host makes them (the conductor's default preset over the
// test sound set), rendered call for call through their render blocks at 48 kHz in 256-frame
// calls: one holding 8 notes, the other silent once its notes' release and the chain's tails have
// ended. "x_eight_notes" = the silent unit's time / the sounding one's (goal: at most 0.02);
// "asleep" is 1 when the silent unit's graph slept (rendered nothing) through the last call.
// startup: the instrument built over the default sound set (both layers' default sound and the
// hiss, skipped without the set), next to loading that sound and the hiss once each in the same
// iterations ("x_each_once" = start-up / those two loads: about 1 when the layers share a decode,
// about 1.5 or more when each layer decodes its files again).
// parameterWrite: a host's write of one parameter through the conductor's tree (the tree's value
// observer finds the record by address and sets it), next to setting the same record directly
// ("x_direct"); for the first and the last of the 61 records, so a search through the list would
// show as a larger ratio for the last.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "engine/AudioEngine.h"
#include "engine/Settings.h"
#include "instrument/Conductor.h"
#include "instrument/OxalInstrument.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "instrument/SoundCollection.h"
#include "platform/foundation/OSLog.h"
#include "platform/units/RenderDriver.h"
#include "sampler/table/AssetLocations.h"
#include "sampler/SamplerData.h"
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

void unitIdle(benchmark::State& state) {
    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot root(assets.root());
    platform::setOSLogSink([](const platform::OSLogRecord&) {});
    Settings::ScopedAudioFormat format(*platform::AVAudioFormat::standard(kRate, 2));
    auto makeUnit = [] {
        auto unit = std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0,
                                                               oxal::Conductor::create());
        unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(kRate, 2));
        return unit;
    };
    auto sounding = makeUnit(), quiet = makeUnit();
    platform::UnitRenderDriver loud(sounding), silent(quiet);
    for (auto* unit : {sounding.get(), quiet.get()})
        for (int n = 0; n < 8; ++n) {
            const uint8_t on[3] = {0x90, uint8_t(48 + 3 * n), 100};
            unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
        }
    for (int i = 0; i < 100; ++i) {
        loud.render(kCall);
        silent.render(kCall);
    }
    for (int n = 0; n < 8; ++n) {
        const uint8_t off[3] = {0x80, uint8_t(48 + 3 * n), 0};
        quiet->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, off);
    }
    // The releases, the delay's echoes and the reverb's tail: 30 s.
    for (int i = 0; i < int(30 * kRate / kCall); ++i) silent.render(kCall);

    using Clock = std::chrono::steady_clock;
    Clock::duration loudTime{0}, silentTime{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        loud.render(kCall);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        silent.render(kCall);
        benchmark::ClobberMemory();
        loudTime += t1 - t0;
        silentTime += Clock::now() - t1;
    }
    platform::setOSLogSink({});
    state.counters["x_realtime_silent"] =
        double(std::chrono::duration<double>(silentTime).count()) / double(state.iterations()) / (double(kCall) / kRate);
    state.counters["x_eight_notes"] = double(silentTime.count()) / double(loudTime.count());
    state.counters["asleep"] = quiet->isAsleep() ? 1 : 0;
}

void startup(benchmark::State& state) {
    const auto collection = oxal::SFZCollectionFromDB::make(
        oxal::AssetsBundle{oxal::FileConstants::kAssetsBundleIdentifier, AssetLocations::assetRoot()},
        AssetLocations::sfzFolderPath());
    if (!collection) {
        state.SkipWithError("no default sound set (scripts/setup)");
        return;
    }
    Settings::ScopedAudioFormat format(*platform::AVAudioFormat::standard(kRate, 2));
    const int64_t sound = oxal::OxalInstrument(collection).defaultLayer1Sound;
    std::vector<platform::URL> once;
    for (const auto& sfz : collection->sfzs())
        if (sfz.id == sound || sfz.name == oxal::OxalInstrument::kHissName) once.push_back(sfz.url);
    platform::setOSLogSink([](const platform::OSLogRecord&) {});
    std::chrono::nanoseconds built{0}, loads{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            oxal::OxalInstrument inst(collection);
            benchmark::DoNotOptimize(inst.output());
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (const auto& url : once) {
            SamplerData data(url);
            benchmark::DoNotOptimize(data.coreDataRef());
        }
        const auto t2 = std::chrono::steady_clock::now();
        built += t1 - t0;
        loads += t2 - t1;
    }
    platform::setOSLogSink({});
    state.counters["seconds_startup"] = double(built.count()) / 1e9 / double(state.iterations());
    state.counters["x_each_once"] = loads.count() ? double(built.count()) / double(loads.count()) : 0;
}

void parameterWrite(benchmark::State& state) {
    testsupport::InstrumentAssets assets;
    platform::setOSLogSink([](const platform::OSLogRecord&) {});
    auto conductor = oxal::Conductor::create({assets.root()});
    const auto& records = conductor->parameters();
    const auto& record = state.range(0) == 0 ? records.front() : records.back();
    platform::AUParameter& parameter = *record.parameter();
    constexpr int kWrites = 256;
    std::chrono::nanoseconds routed{0}, direct{0};
    float v = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kWrites; ++i) parameter.setValue(v = v > 0.9f ? 0.1f : v + 0.01f);
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kWrites; ++i) record.setFromNormalised(v = v > 0.9f ? 0.1f : v + 0.01f);
        const auto t2 = std::chrono::steady_clock::now();
        routed += t1 - t0;
        direct += t2 - t1;
    }
    platform::setOSLogSink({});
    state.counters["ns_per_write"] = double(routed.count()) / double(state.iterations() * kWrites);
    state.counters["x_direct"] = direct.count() ? double(routed.count()) / double(direct.count()) : 0;
}

}  // namespace

BENCHMARK(parameterWrite)->ArgName("last")->Arg(0)->Arg(1);
BENCHMARK(startup)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(wholeInstrument)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(unitIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
