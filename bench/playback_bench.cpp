// deps: playback
// The sequencer's pre-render step: 16 tracks of 1,000 events each, one 256-frame call per
// track, against a loop that only converts every event's beat to its sample and compares it with
// the cycle ("x_scan" = pre-render time / scan time; the step walks every event each cycle).
#include <benchmark/benchmark.h>

#include <vector>

#include "playback/SequencerEngine.h"

using namespace tessaly;

namespace {

// The sizes fix the length of the pattern: 1,000 events spaced 0.125 beat apart fill 125 beats,
// which last 62.5 seconds at 120 beats a minute.
constexpr int kTracks = 16, kEvents = 1000;
constexpr uint32_t kFrames = 256;

// Even indices get status 0x90 and odd ones 0x80, with the track in the low four bits as the
// channel. Track 3 at i = 1 gives status 0x83, note 37 and beat 0.125.
std::vector<SequenceEvent> trackEvents(int track) {
    std::vector<SequenceEvent> e;
    for (int i = 0; i < kEvents; ++i) e.push_back({uint8_t((i % 2 ? 0x80 : 0x90) | (track & 15)), uint8_t(36 + i % 60), 90, i * 0.125});
    return e;
}

double scanSeconds(const std::vector<std::vector<SequenceEvent>>& tracks, int iterations) {
    auto start = std::chrono::steady_clock::now();
    int64_t hits = 0, cycleStart = 0;
    for (int it = 0; it < iterations; ++it) {
        for (auto& events : tracks)
            for (auto& e : events) {
                // At 120 beats a minute, beat 0.125 is 0.0625 s, or 2,756.25 samples, which the
                // cast cuts to 2756.
                int64_t t = int64_t(44100.0 * ((e.beat / 120.0) * 60.0));
                hits += t >= cycleStart && t < cycleStart + kFrames;
            }
        // The window wraps after 62 seconds and keeps its overshoot: 10,681 steps of 256 reach
        // 2,734,336, which becomes 136.
        cycleStart = (cycleStart + kFrames) % (44100 * 62);
    }
    benchmark::DoNotOptimize(hits);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PreRender16Tracks(benchmark::State& state) {
    std::vector<std::vector<SequenceEvent>> tracks;
    std::vector<SequencerEngineHandle*> engines;
    int64_t scheduled = 0;
    for (int t = 0; t < kTracks; ++t) {
        tracks.push_back(trackEvents(t));
        auto* h = tySequencerEngineCreate();
        SequenceSettings s{1, kEvents * 0.125, 120, true, 0};
        // All 16 callbacks add to the one counter by reference, so it has to outlive the engines.
        tySequencerEngineUpdateSequence(h, tracks.back().data(), tracks.back().size(), &s, 44100,
                                        [&scheduled](platform::AUEventSampleTime, uint8_t, platform::NSInteger, const uint8_t*) { ++scheduled; });
        tySequencerEngineSetPlaying(h, true);
        engines.push_back(h);
    }
    int iterations = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (auto* h : engines) tySequencerEnginePreRender(h, kFrames);
        ++iterations;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The scan runs exactly as many cycles as the timed loop did, so the two totals divide without
    // scaling.
    state.counters["x_scan"] = seconds / scanSeconds(tracks, iterations);
    state.counters["events_scheduled"] = double(scheduled);
    for (auto* h : engines) tySequencerEngineRelease(h);
}
BENCHMARK(BM_PreRender16Tracks);

}  // namespace

BENCHMARK_MAIN();
