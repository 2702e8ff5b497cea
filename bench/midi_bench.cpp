// deps: midi platform_jack tessaly_test_support_midi
// MIDI input and files:
// - a burst of 100,000 three-byte messages in packet lists, through an input port (bytes to
//   universal packets, parsing, transformers, dispatch to a listener), next to a loop that hands
//   the same bytes to a listener call directly ("x_direct" = input time / direct time);
// - reading a format-1 file of 16 tracks and 200,000 events into MIDIEvents, next to one pass
//   over the same bytes that only looks at each byte ("x_scan");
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
#include "platform/foundation/JackCycle.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/midi/MIDIFileWriter.h"
#include "tests/testsupport/midi/MIDITestSupport.h"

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
    {
        const testsupport::LoopbackKeys loop;
        const MIDIEndpointRef keys = loop.keys;
        MIDI midi;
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
    logEnabled = true;
}
BENCHMARK(InputParsingAndDispatch)->UseManualTime()->Unit(benchmark::kMillisecond);

// Format 1 at 480 ticks a beat: a tempo track, then 16 tracks whose events `trackEvents(t, body)`
// appends (the end of each track is added here).
template <typename TrackEvents>
std::vector<uint8_t> sixteenTrackFile(TrackEvents trackEvents) {
    auto chunk = [](std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& body) {
        file.insert(file.end(), type, type + 4);
        testsupport::appendBigEndian(file, uint32_t(body.size()), 4);
        file.insert(file.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> file;
    chunk(file, "MThd", {0, 1, 0, 17, 0x01, 0xE0});
    chunk(file, "MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    for (int t = 0; t < 16; ++t) {
        std::vector<uint8_t> body;
        trackEvents(t, body);
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        chunk(file, "MTrk", body);
    }
    return file;
}

// Format 1, a tempo track and 16 tracks of notes (note-offs as velocity 0 under running status).
std::vector<uint8_t> largeFile() {
    return sixteenTrackFile([](int t, std::vector<uint8_t>& body) {
        body.push_back(0);
        body.push_back(uint8_t(0x90 | t));
        for (int i = 0; i < 200'000 / 16; ++i) {
            if (i) testsupport::appendQuantity(body, 30);
            body.push_back(uint8_t(30 + (i / 2) % 60));
            body.push_back(i % 2 ? 0 : uint8_t(1 + i % 120));
        }
    });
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
        for (size_t p = 14; p < bytes.size(); ++p) seen += (bytes[p] & 0x80) == 0;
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

// A 100 KB song as a player opens it: the file read, then for every track its note map and each
// view (events, channel events, meta events, name, length), with the tempo map and the length in
// seconds. The baseline is one parse of every track's events ("x_parse" = opening / one parse).
std::vector<uint8_t> songFile() {
    return sixteenTrackFile([](int t, std::vector<uint8_t>& body) {
        body.insert(body.end(), {0x00, 0xFF, 0x03, 0x05, 'T', 'r', 'a', 'c', 'k'});
        for (int i = 0; i < 1590; ++i) {
            testsupport::appendQuantity(body, i ? 60 : 0);
            body.insert(body.end(), {uint8_t(0x90 | t), uint8_t(30 + (i / 2) % 60), uint8_t(i % 2 ? 0 : 90)});
        }
    });
}

void OpenSongWithNoteMaps(benchmark::State& state) {
    const auto bytes = songFile();
    double open = 0, parse = 0;
    size_t notes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto file = MIDIFile::fromBytes(bytes);
        notes = 0;
        const auto tracks = file.tracks();
        for (size_t t = 0; t < tracks.size(); ++t) {
            MIDIFileTrackNoteMap map(file, int(t));
            notes += map.noteList.size();
            const auto& track = tracks[t];
            benchmark::DoNotOptimize(track.events().size() + track.channelEvents().size() +
                                     track.metaEvents().size() + track.length());
            benchmark::DoNotOptimize(track.name());
        }
        benchmark::DoNotOptimize(file.tempoMap().seconds(4) + file.lengthInSeconds());
        auto t1 = std::chrono::steady_clock::now();
        size_t events = 0;
        for (const auto& chunk : MIDIFile::fromBytes(bytes).trackChunks()) events += chunk.parsedEvents()->size();
        benchmark::DoNotOptimize(events);
        auto t2 = std::chrono::steady_clock::now();
        open += std::chrono::duration<double>(t1 - t0).count();
        parse += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["notes"] = double(notes);
    state.counters["x_parse"] = open / parse;
}
BENCHMARK(OpenSongWithNoteMaps)->UseManualTime()->Unit(benchmark::kMillisecond);

// Plays one note a cycle from a plain JACK client into an input of ours.
void JackProcessToListener(benchmark::State& state) {
    testsupport::JackTestServer server;  // the dummy driver, 256 frames at 48 kHz
    if (server.start("bench", 256) != testsupport::JackTestServer::Start::answering) {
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
            const JackCycleScope ordered;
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
