// deps: playback tessaly_test_support_platform_engine tessaly_test_support_platform_files
// Players, time-pitch and the platform sampler rendered offline at 48 kHz in 512-frame calls:
// "realtime" is seconds of audio per second of rendering, "x_source" the render time against
// the same engine rendering a constant source for as long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "platform/engine/PlayerNode.h"
#include "playback/AppleSampler.h"
#include "playback/TimePitch.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/platform/engine/Formats.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kCall = 512;

AVAudioFormat stereo48() { return *AVAudioFormat::standard(kRate, 2); }

// Seconds to render `frames` through an engine whose output is fed by `source`.
double renderSeconds(testsupport::OfflineEngine& offline, size_t frames) {
    auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < frames; done += kCall) offline.render(kCall);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds a fresh engine for each measurement. Wiring and starting it happen before renderSeconds
// reads its clock, so only rendering counts.
double sourceSeconds(size_t frames) {
    testsupport::OfflineEngine offline{kCall, stereo48()};
    offline.connect(testsupport::dc(0.1f, nullptr, stereo48()));
    offline.begin();
    return renderSeconds(offline, frames);
}

void report(benchmark::State& state, double seconds, size_t frames) {
    // Twenty seconds of audio rendered in 0.1 s gives 200.
    state.counters["realtime"] = double(frames) / kRate / seconds;
    // This renders the constant source for the same length on the spot, inside the benchmark's
    // iteration. The time the benchmark library prints therefore includes the baseline, and the
    // counters are the figures to compare.
    state.counters["x_source"] = seconds / sourceSeconds(frames);
}

void BM_FilePlayerTenMinutesStereo(benchmark::State& state) {
    testsupport::AudioScratch dir;
    const size_t frames = size_t(600 * kRate);
    {
        auto writer = AVAudioFile::forWriting(dir.url("long.wav"), testsupport::pcmSettings(kRate, 2, 16));
        auto chunk = testsupport::sineBuffer(kRate, 2, size_t(kRate), 440, 0.3f);
        // One second of audio is held in memory and written 600 times to make the ten minutes. The
        // enclosing scope destroys the writer before a reader opens the file.
        for (int s = 0; s < 600; ++s) writer->write(*chunk);
    }
    for (auto _ : state) {
        testsupport::OfflineEngine offline{kCall, stereo48()};
        auto player = std::make_shared<AVAudioPlayerNode>();
        offline.connect(player);
        offline.begin();
        // The clock starts before the file is opened and scheduled, so that work counts as well as
        // rendering. The narrower time returned by renderSeconds is therefore dropped.
        auto start = std::chrono::steady_clock::now();
        player->scheduleFile(AVAudioFile::forReading(dir.url("long.wav")), std::nullopt,
                             AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack, {});
        player->play();
        renderSeconds(offline, frames);
        report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), frames);
    }
}
// One iteration is enough because report assigns its counters, so a later pass would replace the
// figures of an earlier one.
BENCHMARK(BM_FilePlayerTenMinutesStereo)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TimePitchAtOneAndAHalf(benchmark::State& state) {
    const size_t frames = size_t(20 * kRate);
    for (auto _ : state) {
        testsupport::OfflineEngine offline{kCall, stereo48()};
        auto tone = testsupport::dc(0.1f, nullptr, stereo48());
        auto tp = std::make_shared<tessaly::AVAudioUnitTimePitch>();
        // At rate 1.5 the unit consumes about 30 seconds of source for the 20 seconds rendered.
        // The counters are based on the output frames.
        tp->unit().setRate(1.5f);
        // Nodes must be attached to the engine before they can be connected, and the chain is
        // complete before rendering begins.
        offline.engine->attach(tone);
        offline.engine->attach(tp);
        offline.engine->connect(tone, tp, stereo48());
        offline.engine->connect(tp, offline.engine->outputNode(), stereo48());
        offline.begin();
        report(state, renderSeconds(offline, frames), frames);
    }
}
BENCHMARK(BM_TimePitchAtOneAndAHalf)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlatformSampler32Notes(benchmark::State& state) {
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font)) {
        // The function leaves before the timing loop, so a machine without the font reports a skip
        // instead of a figure.
        state.SkipWithError("timgm6mb-soundfont is not installed");
        return;
    }
    const size_t frames = size_t(20 * kRate);
    for (auto _ : state) {
        testsupport::OfflineEngine offline{kCall, stereo48()};
        tessaly::AppleSampler sampler;
        offline.connect(sampler.samplerUnit);
        offline.begin();
        sampler.loadMelodicSoundFont(URL(font), 48);  // strings: long sustained voices
        // Notes 40 to 71 are all started before the first render call and no stop is sent, so the
        // voices overlap for the whole measurement.
        for (int n = 0; n < 32; ++n) sampler.play(uint8_t(40 + n), 90, 0);
        report(state, renderSeconds(offline, frames), frames);
    }
}
BENCHMARK(BM_PlatformSampler32Notes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
