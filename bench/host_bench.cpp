// deps: host tessaly_test_support_host
// The standalone host on a dummy JACK server started here (48 kHz, real-time scheduling where the
// system permits it, as a musician's server runs; "rt_server" says whether it had it):
// from a MIDI note sent by one test client at a known frame (the one it went out at: "sent_late"
// counts notes whose cycle a stalled server skipped) to its onset in the host's output as
// another records it ("unheard": notes whose onset fell in a cycle the recorder missed, left out), at 64 and 256 frames (median, best and worst, "x_period" = median / period,
// "jitter_frames" = worst - best: every note kept its frame when it is 0 or 1, "late_notes" =
// notes more than a period and a frame late). The host reads its MIDI input in the process
// callback that renders, so a note plays at its own frame of the period it came in (0 frames
// from the sender's frame to the onset, the recorder being a client of its own). JACK's DSP load
// with 16 held notes against the idle host ("x_idle"), and xruns during 60 s of notes and
// controller moves at 256 frames. The instrument is the host tests' sine unit.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/HostEngine.h"
#include "host/UserDefaults.h"
#include "platform/midi/MIDIBackend.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/host/JackPlayer.h"
#include "tests/testsupport/host/SineSynthUnit.h"

namespace {

using namespace std::chrono_literals;

struct Rig {
    testsupport::JackTestServer server;
    testsupport::ScratchDir scratch;
    std::unique_ptr<vantor::UserDefaults> defaults;
    std::shared_ptr<platform::AVAudioUnit> unit;
    std::unique_ptr<vantor::AUv3HostEngine> host;
    std::unique_ptr<testsupport::JackPlayer> player;
    // Records instead of the player when set: a sender that also records the host closes a loop
    // in the server's graph, which the server breaks by handing one side's data over a cycle late.
    std::unique_ptr<testsupport::JackPlayer> recorder;

    bool open(unsigned period, double seconds, bool separateRecorder = false) {
        if (server.start("bench", period, testsupport::JackTestServer::Scheduling::realtime) !=
            testsupport::JackTestServer::Start::answering)
            return false;
        platform::setMIDIBackend(platform::makeJackMIDIBackend());
        defaults = std::make_unique<vantor::UserDefaults>(
            platform::URL::fileURLWithPath((scratch.root() / "d.plist").string()));
        unit = testsupport::makeSineSynth();
        vantor::HostEngineOptions o;
        o.device = vantor::HostEngineOptions::Device::jack;
        o.defaults = defaults.get();
        o.printer = [](const std::string&) {};
        host = std::make_unique<vantor::AUv3HostEngine>(unit, 2, o);
        player = std::make_unique<testsupport::JackPlayer>("Player", size_t(48000 * seconds) + 48000);
        if (separateRecorder) recorder = std::make_unique<testsupport::JackPlayer>("Recorder", size_t(48000 * seconds) + 48000);
        auto& listener = recorder ? *recorder : *player;
        if (!host->isRunning() || !player->ok() || !listener.ok()) return false;
        for (int i = 0; i < 200 && !listener.listenTo("oxal_host"); ++i) std::this_thread::sleep_for(10ms);
        auto* synth = static_cast<testsupport::SineSynthUnit*>(unit->auAudioUnit().get());
        for (int i = 0; i < 100 && synth->notesStarted() == 0; ++i) {
            player->schedule(player->now() + period, {0x9F, 1, 1});
            player->schedule(player->now() + 2 * period, {0x8F, 1, 0});
            std::this_thread::sleep_for(30ms);
        }
        std::this_thread::sleep_for(100ms);
        listener.record();
        for (int i = 0; i < 100 && listener.recorded() == 0; ++i) std::this_thread::sleep_for(5ms);
        return synth->notesStarted() > 0 && listener.recorded() > 0;
    }
    ~Rig() {
        recorder.reset();
        player.reset();
        host.reset();
        platform::setMIDIBackend(nullptr);
    }
};

// A real-time thread that asks to wake every millisecond while a measurement runs: how late the
// machine lets a thread of JACK's priority wake. Late wake-ups of more than a period are xruns
// whatever the clients do.
class WakeProbe {
public:
    WakeProbe() : thread_([this] { run(); }) {}
    ~WakeProbe() { stopAndJoin(); }
    void stopAndJoin() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    void report(benchmark::State& state) {
        stopAndJoin();
        state.counters["wake_worst_ms"] = double(worstNs_) / 1e6;
        state.counters["wakes_late_1ms"] = double(lateOver1ms_);
    }

private:
    void run() {
        sched_param p{};
        p.sched_priority = 5;  // the priority JACK gives its clients' process threads here
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        while (!stop_.load()) {
            t.tv_nsec += 1000000;
            if (t.tv_nsec >= 1000000000) {
                t.tv_nsec -= 1000000000;
                ++t.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t late = (now.tv_sec - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec);
            worstNs_ = std::max(worstNs_, late);
            if (late > 1000000) ++lateOver1ms_;
        }
    }
    std::atomic<bool> stop_{false};
    int64_t worstNs_ = 0;
    int64_t lateOver1ms_ = 0;
    std::thread thread_;
};

// An open rig, or none once the benchmark is marked skipped.
std::unique_ptr<Rig> openRig(benchmark::State& state, unsigned period, double seconds, bool separateRecorder = false) {
    auto rig = std::make_unique<Rig>();
    if (rig->open(period, seconds, separateRecorder)) return rig;
    state.SkipWithError("no JACK server");
    return nullptr;
}

// What a minute of running reports: JACK's xruns, the wake-up probe, the server's scheduling.
void reportMinute(benchmark::State& state, uint64_t xruns, WakeProbe& probe, bool realtime) {
    state.counters["xruns"] = double(xruns);
    probe.report(state);
    state.counters["rt_server"] = realtime;
}

void waitFull(testsupport::JackPlayer& p) {
    while (!p.recordingFull()) std::this_thread::sleep_for(10ms);
}

void BM_NoteToOnset(benchmark::State& state) {
    const unsigned period = unsigned(state.range(0));
    for (auto _ : state) {
        const auto rig = openRig(state, period, 6, true);
        if (!rig) return;
        auto& p = *rig->player;
        auto& r = *rig->recorder;
        const uint64_t t0 = r.startFrame() + 8 * period;
        std::vector<uint64_t> sent;
        for (int i = 0; i < 40; ++i) {
            // Spread over the period so every phase of the cycle is measured.
            const uint64_t on = t0 + uint64_t(i) * 6000 + uint64_t(i * 37) % period;
            p.schedule(on, {0x90, uint8_t(48 + i % 24), 100});
            p.schedule(on + 3000, {0x80, uint8_t(48 + i % 24), 0});
            sent.push_back(on);
        }
        waitFull(r);
        std::vector<double> latency;
        size_t skipped = 0, unheard = 0;
        // The first sample the note moves: the sine's attack starts at zero, so its second frame.
        // Measured from the frame the note went out at: a stalled server skips whole cycles, and
        // a note due in one goes out at the start of the next.
        for (auto s : sent) {
            const auto out = p.sentAt(s);
            if (!out) continue;
            if (*out != s) ++skipped;
            const auto onset = r.onsetAfter(*out, 1e-7f);
            if (!onset) continue;
            // A cycle the stalled recorder skipped hides the onset: not the host's lateness.
            if (!r.recordedAll(*out, *onset + 1)) {
                ++unheard;
                continue;
            }
            latency.push_back(double(*onset - *out) - 1);
        }
        std::sort(latency.begin(), latency.end());
        if (latency.empty()) {
            state.SkipWithError("no onsets");
            return;
        }
        const double median = latency[latency.size() / 2];
        state.counters["median_frames"] = median;
        state.counters["best_frames"] = latency.front();
        state.counters["worst_frames"] = latency.back();
        state.counters["jitter_frames"] = latency.back() - latency.front();
        state.counters["late_notes"] = double(std::count_if(latency.begin(), latency.end(),
                                                            [&](double l) { return l > double(period) + 1; }));
        state.counters["median_ms"] = median / 48.0;
        state.counters["worst_ms"] = latency.back() / 48.0;
        state.counters["x_period"] = median / period;
        state.counters["rt_server"] = rig->server.realtime();
        state.counters["notes"] = double(latency.size());
        state.counters["sent_late"] = double(skipped);
        state.counters["unheard"] = double(unheard);
        state.counters["recorder_gaps"] = double(r.recorderGaps());
    }
}
BENCHMARK(BM_NoteToOnset)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DSPLoad16Notes(benchmark::State& state) {
    for (auto _ : state) {
        const auto rig = openRig(state, 256, 1);
        if (!rig) return;
        auto& p = *rig->player;
        std::this_thread::sleep_for(2s);
        const double idle = jack_cpu_load(p.jack());
        for (int n = 0; n < 16; ++n) p.schedule(p.now() + 256, {0x90, uint8_t(40 + 2 * n), 100});
        std::this_thread::sleep_for(3s);
        const double load = jack_cpu_load(p.jack());
        state.counters["dsp_load_percent"] = load;
        state.counters["idle_percent"] = idle;
        state.counters["x_idle"] = idle > 0 ? load / idle : 0;
    }
}
BENCHMARK(BM_DSPLoad16Notes)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_XrunsOver60s(benchmark::State& state) {
    for (auto _ : state) {
        const auto rig = openRig(state, 256, 1);
        if (!rig) return;
        auto& p = *rig->player;
        rig->host->midiManager().setMappings({{testsupport::SineSynthUnit::kLevel, 7, "Level"}});
        const uint64_t xrunsBefore = p.xruns();
        WakeProbe probe;
        const auto end = std::chrono::steady_clock::now() + 60s;
        int i = 0;
        while (std::chrono::steady_clock::now() < end) {
            const uint64_t now = p.now();
            p.schedule(now + 256, {0x90, uint8_t(48 + i % 24), 100});
            p.schedule(now + 512, {0xB0, 7, uint8_t(i % 128)});
            p.schedule(now + 2400, {0x80, uint8_t(48 + i % 24), 0});
            ++i;
            std::this_thread::sleep_for(60ms);
            if (i > 900) break;  // the schedule holds 4096 events
        }
        std::this_thread::sleep_for(end - std::chrono::steady_clock::now());
        reportMinute(state, p.xruns() - xrunsBefore, probe, rig->server.realtime());
        state.counters["notes"] = i;
        state.counters["dsp_load_percent"] = jack_cpu_load(p.jack());
    }
}
BENCHMARK(BM_XrunsOver60s)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same minute with the recorder alone on the server: the xruns the machine and the dummy
// driver cause without the host, to read the host's figure against.
void BM_XrunsOver60sWithoutHost(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::JackTestServer server;
        if (server.start("bench", 256, testsupport::JackTestServer::Scheduling::realtime) !=
            testsupport::JackTestServer::Start::answering) {
            state.SkipWithError("no JACK server");
            return;
        }
        testsupport::JackPlayer p("Player", 48000);
        if (!p.ok()) {
            state.SkipWithError("no JACK client");
            return;
        }
        WakeProbe probe;
        std::this_thread::sleep_for(60s);
        reportMinute(state, p.xruns(), probe, server.realtime());
    }
}
BENCHMARK(BM_XrunsOver60sWithoutHost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
