// deps: midi
// MIDI input and files:
// - a burst of 100,000 three-byte messages in packet lists, through an input port (bytes to
//   universal packets, parsing, transformers, dispatch to a listener), next to a loop that hands
//   the same bytes to a listener call directly ("x_direct" = input time / direct time);
// - reading a format-1 file of 16 tracks and 200,000 events into MIDIEvents, next to one pass
//   over the same bytes that only follows the delta times ("x_scan");
// - over a JACK server of its own: the time from the JACK process callback (the event's time
//   stamp) to the listener, median and 99th percentile, and the same in JACK periods ("x_period").
#include <benchmark/benchmark.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/Log.h"
#include "midi/MIDI.h"
#include "midi/MIDIFileTrack.h"
#include "platform/audio/Time.h"
#include "platform/midi/LoopbackMIDIBackend.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/MIDIFileWriter.h"

using namespace tessaly;
using namespace platform;

namespace {

constexpr int kMessages = 100'000;

struct CountingListener : MIDIListener {
    size_t notes = 0;
    uint64_t sum = 0;
    void receivedMIDINoteOn(uint8_t n, uint8_t v, uint8_t c, std::optional<MIDIUniqueID>,
                            std::optional<MIDITimeStamp>) override {
        ++notes;
        sum += n + v + c;
    }
};

std::vector<MIDIPacketListBuilder> burst() {
    // 100 packet lists of 1,000 packets, one message each.
    std::vector<MIDIPacketListBuilder> lists(100);
    for (int i = 0; i < kMessages; ++i) {
        uint8_t m[3] = {uint8_t(0x90 | (i % 16)), uint8_t(i % 128), uint8_t(1 + i % 127)};
        lists[size_t(i / 1000)].add(uint64_t(i + 1), m, 3);
    }
    return lists;
}

void InputParsingAndDispatch(benchmark::State& state) {
    logEnabled = false;
    auto loop = std::make_shared<LoopbackMIDIBackend>();
    setMIDIBackend(loop);
    {
        MIDI midi;
        MIDIClientRef other = 0;
        MIDIClientCreateWithBlock("Other", &other, nullptr);
        MIDIEndpointRef keys = 0;
        MIDISourceCreate(other, "Keys", &keys);
        midi.openInput();
        auto listener = std::make_shared<CountingListener>();
        midi.addListener(listener);
        auto lists = burst();
        double input = 0, direct = 0;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            for (auto& l : lists) MIDIReceived(keys, l.list());
            auto t1 = std::chrono::steady_clock::now();
            CountingListener plain;
            MIDIListener& target = plain;
            for (auto& l : lists)
                for (const MIDIPacket& p : l.list())
                    target.receivedMIDINoteOn(p.data[1], p.data[2], p.data[0] & 0x0F, 1, p.timeStamp);
            benchmark::DoNotOptimize(plain.sum);
            auto t2 = std::chrono::steady_clock::now();
            input += std::chrono::duration<double>(t1 - t0).count();
            direct += std::chrono::duration<double>(t2 - t1).count();
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        }
        state.counters["messages_per_s"] = benchmark::Counter(double(kMessages) * double(state.iterations()) / input);
        state.counters["x_direct"] = input / direct;
        if (listener->notes != size_t(kMessages) * state.iterations()) state.SkipWithError("messages were lost");
    }
    setMIDIBackend(nullptr);
    logEnabled = true;
}
BENCHMARK(InputParsingAndDispatch)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<uint8_t> largeFile() {
    std::vector<std::vector<testsupport::SMFEvent>> tracks(17);
    tracks[0] = {{0, testsupport::tempoEvent(500000)}, {96000, testsupport::tempoEvent(400000)}};
    for (int t = 1; t <= 16; ++t)
        for (int i = 0; i < 200'000 / 16 / 2; ++i) {
            int64_t tick = int64_t(i) * 60;
            tracks[size_t(t)].push_back({tick, {uint8_t(0x90 | (t - 1)), uint8_t(30 + i % 60), uint8_t(1 + i % 120)}});
            tracks[size_t(t)].push_back({tick + 30, {uint8_t(0x90 | (t - 1)), uint8_t(30 + i % 60), 0}});
        }
    return testsupport::smfFile(1, 480, tracks);
}

void ReadLargeFile(benchmark::State& state) {
    auto bytes = largeFile();
    size_t events = 0;
    double read = 0, scan = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto file = MIDIFile::fromBytes(bytes);
        events = 0;
        for (auto& track : file.tracks()) events += track.events().size();
        benchmark::DoNotOptimize(events);
        auto t1 = std::chrono::steady_clock::now();
        // The baseline: one pass that only steps over each event's delta time and bytes.
        size_t seen = 0;
        for (size_t p = 14 + 8; p < bytes.size();) {
            while (p < bytes.size() && (bytes[p] & 0x80)) ++p;
            p += 1 + 3;
            ++seen;
        }
        benchmark::DoNotOptimize(seen);
        auto t2 = std::chrono::steady_clock::now();
        read += std::chrono::duration<double>(t1 - t0).count();
        scan += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["events_per_s"] = benchmark::Counter(double(events) * double(state.iterations()) / read);
    state.counters["events"] = double(events);
    state.counters["x_scan"] = read / scan;
}
BENCHMARK(ReadLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// Plays one note a cycle from a plain JACK client into an input of ours.
void JackProcessToListener(benchmark::State& state) {
    testsupport::JackTestServer server;
    if (server.start("bench") != testsupport::JackTestServer::Start::answering) {
        state.SkipWithError("no JACK server could be started");
        for (auto _ : state) {
        }
        return;
    }
    logEnabled = false;
    setMIDIBackend(makeJackMIDIBackend());
    struct Sender {
        jack_client_t* client = nullptr;
        jack_port_t* out = nullptr;
        std::atomic<bool> play{false};
        static int process(jack_nframes_t frames, void* arg) {
            auto& s = *static_cast<Sender*>(arg);
            void* buffer = jack_port_get_buffer(s.out, frames);
            jack_midi_clear_buffer(buffer);
            uint8_t note[3] = {0x90, 60, 100};
            if (s.play) jack_midi_event_write(buffer, 0, note, 3);
            return 0;
        }
    } sender;
    jack_status_t status;
    sender.client = jack_client_open("Sender", JackNoStartServer, &status);
    sender.out = jack_port_register(sender.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(sender.client, &Sender::process, &sender);
    jack_activate(sender.client);
    double period = double(jack_get_buffer_size(sender.client)) / double(jack_get_sample_rate(sender.client));
    struct Latency : MIDIListener {
        std::vector<double> seconds;
        std::atomic<size_t> count{0};
        Latency() { seconds.resize(4096); }
        void receivedMIDINoteOn(uint8_t, uint8_t, uint8_t, std::optional<MIDIUniqueID>,
                                std::optional<MIDITimeStamp> t) override {
            uint64_t now = mach_absolute_time();
            size_t i = count.load();
            if (t && i < seconds.size()) {
                seconds[i] = AVAudioTime::secondsForHostTime(now - std::min(now, *t));
                count.store(i + 1);
            }
        }
    };
    {
        MIDI midi;
        auto latency = std::make_shared<Latency>();
        midi.addListener(latency);
        for (auto& info : midi.inputInfos())
            if (info.displayName == "Sender:out") midi.openInput(info.midiUniqueID);
        for (auto _ : state) {
            latency->count = 0;
            sender.play = true;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (latency->count < 500 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sender.play = false;
        }
        std::vector<double> s(latency->seconds.begin(), latency->seconds.begin() + long(latency->count.load()));
        std::sort(s.begin(), s.end());
        if (!s.empty()) {
            double median = s[s.size() / 2], p99 = s[std::min(s.size() - 1, s.size() * 99 / 100)];
            state.counters["median_us"] = median * 1e6;
            state.counters["p99_us"] = p99 * 1e6;
            state.counters["x_period"] = median / period;
            state.counters["samples"] = double(s.size());
        }
    }
    jack_deactivate(sender.client);
    jack_client_close(sender.client);
    setMIDIBackend(nullptr);
    logEnabled = true;
}
BENCHMARK(JackProcessToListener)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
