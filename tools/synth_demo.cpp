// Plays a short phrase (chords and a melody) through the framework's synth and a chorus: renders
// it offline into a WAV file and reports it, then plays the phrase live through JACK when a
// server runs. The default file is build/synth-demo/synth-demo.wav beside this program's folder.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/MIDIEvent.h"
#include "engine/Settings.h"
#include "nodes/ModulatedDelayNodes.h"
#include "nodes/Synth.h"
#include "platform/engine/AudioDevice.h"
#include "platform/files/AudioFile.h"
#include "tools/DemoWav.h"

#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
// Set where the JACK header is found. Without it the two direct libjack calls in main drop out and
// the rest compiles unchanged.
#define SYNTH_DEMO_JACK_HEADERS 1
#endif

using namespace platform;

namespace {

constexpr double kTempo = 96;
constexpr double kTailSeconds = 1.5;
constexpr uint32_t kBlock = 256;

// Start and length count in beats from the start of the phrase; note and velocity are MIDI values,
// where note 60 is middle C.
struct PhraseNote {
    double beat, length;
    uint8_t note, velocity;
};

// Four bars of chords (Am, F, C, G) under a melody.
const std::vector<PhraseNote>& phrase() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // All chord notes come before the melody, so the list is not in time order; phraseEvents()
    // sorts it.
    static const std::vector<PhraseNote> notes = [] {
        std::vector<PhraseNote> v;
        const uint8_t chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
        for (int bar = 0; bar < 4; ++bar)
            for (uint8_t n : chords[bar]) v.push_back({bar * 4.0, 3.75, n, 80});
        const PhraseNote melody[] = {{0, 1, 76, 100},    {1, 0.5, 74, 90},  {1.5, 0.5, 72, 90}, {2, 2, 69, 95},
                                     {4, 1, 72, 100},    {5, 1, 74, 90},    {6, 2, 77, 100},   {8, 1.5, 76, 100},
                                     {9.5, 0.5, 74, 85}, {10, 2, 72, 95},   {12, 1, 71, 95},   {13, 1, 74, 90},
                                     {14, 2, 79, 105}};
        v.insert(v.end(), std::begin(melody), std::end(melody));
        return v;
    }();
    return notes;
}

// Must reach the end of the last note (beat 14 + 2 = 16), because main works out the length of the
// recording from it. At 96 beats a minute this is 16 * 60 / 96 = 10 s.
constexpr double kPhraseBeats = 16;

struct MIDIAt {
    int64_t frame;
    uint8_t status, note, velocity;
};

// Turns each note into a note-on (0x90) and a note-off (0x80) at absolute frames. At 48000 Hz a
// beat lasts 30000 frames, so the chord at beat 4 starts at frame 120000 and stops at 232500, a
// quarter beat before the next one.
std::vector<MIDIAt> phraseEvents(double rate) {
    const double framesPerBeat = rate * 60.0 / kTempo;
    std::vector<MIDIAt> events;
    for (const auto& n : phrase()) {
        events.push_back({int64_t(n.beat * framesPerBeat), 0x90, n.note, n.velocity});
        events.push_back({int64_t((n.beat + n.length) * framesPerBeat), 0x80, n.note, 0});
    }
    // Both playback loops walk this list once from front to back, so it must be in time order. On
    // equal frames 0x80 sorts before 0x90: at beat 1 the melody releases note 76 before it starts
    // 74.
    std::stable_sort(events.begin(), events.end(), [](const MIDIAt& a, const MIDIAt& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.status < b.status;
    });
    return events;
}

// The chorus is built on the synth, so it alone is given to the engine as output. The synth is
// kept as well because notes are scheduled on it directly.
struct Graph {
    std::shared_ptr<tessaly::Synth> synth;
    std::shared_ptr<tessaly::Chorus> chorus;
};

// The synth's level is high (three notes of the default patch peak near 2): the master volume
// keeps the phrase below full scale.
Graph makeGraph() {
    Graph g;
    g.synth = std::make_shared<tessaly::Synth>(0.22f, 0, 0.15f, 1, 12, 3, 0.02f, 0.4f, 0.6f, 0.45f, true, 0.01f,
                                               0.6f, 0.3f, 0.5f);
    g.chorus = std::make_shared<tessaly::Chorus>(g.synth, 0.6f, 0.35f, 0.1f, 0.3f);
    return g;
}

// Takes the program's own path from /proc and goes up two levels: build/tools/synth_demo gives
// build. If the link can't be read, the current directory stands in for it.
std::filesystem::path defaultOutput() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto build = error ? std::filesystem::current_path() : exe.parent_path().parent_path();
    return build / "synth-demo" / "synth-demo.wav";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: synth_demo [OUTPUT.wav]\n"
                    "  Renders a phrase through the framework's synth and chorus into OUTPUT.wav (default:\n"
                    "  build/synth-demo/synth-demo.wav), then plays it live when a JACK server runs.\n");
        return 0;
    }
    // Anything else that starts with a dash is refused, so a mistyped option doesn't become the
    // name of the output file.
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: synth_demo [OUTPUT.wav] (--help for more)\n");
        return 2;
    }
    const std::filesystem::path path = argc > 1 ? std::filesystem::path(argv[1]) : defaultOutput();
    std::error_code error;
    // With an error_code a filesystem error doesn't throw here, for instance when a bare file name
    // leaves the parent path empty.
    std::filesystem::create_directories(path.parent_path(), error);

    const double rate = tessaly::Settings::audioFormat().sampleRate();
    const auto events = phraseEvents(rate);
    // Phrase plus tail, so the last notes can fade out: 11.5 s, or 552000 frames at 48000 Hz.
    const int64_t total = int64_t((kPhraseBeats * 60 / kTempo + kTailSeconds) * rate);

    Graph graph = makeGraph();
    tessaly::AudioEngine engine;
    engine.setOutput(graph.chorus);
    auto slice = engine.startTest(double(total) / rate + 1);
    if (!slice) {
        std::fprintf(stderr, "Could not start offline rendering\n");
        return 1;
    }
    std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(total)));
    size_t next = 0;
    for (int64_t now = 0; now < total; now += kBlock) {
        const uint32_t frames = uint32_t(std::min<int64_t>(kBlock, total - now));
        // Hands over the events that fall in this block before it is rendered, each as an offset
        // from the block's start. At 48000 Hz the event at frame 30000 belongs to the block
        // starting at 29952 and gets offset 48. Since next carries on between blocks, no event is
        // sent twice.
        for (; next < events.size() && events[next].frame < now + frames; ++next) {
            const auto& e = events[next];
            graph.synth->scheduleMIDIEvent(tessaly::MIDIEvent{{e.status, e.note, e.velocity}},
                                           uint64_t(std::max<int64_t>(0, e.frame - now)));
        }
        if (engine.avEngine->renderOffline(frames, *slice) != AVAudioEngineManualRenderingStatus::success) {
            std::fprintf(stderr, "Rendering failed at frame %lld\n", static_cast<long long>(now));
            return 1;
        }
        for (uint32_t c = 0; c < 2; ++c) {
            // A mono result has only channel 0, which then fills both sides of the stereo file.
            const float* data = slice->floatChannelData()[std::min<uint32_t>(c, slice->format().channelCount() - 1)];
            std::copy(data, data + frames, channels[c].begin() + now);
        }
    }

    const int written =
        demowav::writeStereoAndSummarise(channels, rate, URL::fileURLWithPath(path.string()), 24.0, path.string());
    if (written != 0) return written;
    const double duration = double(total) / rate;

#ifdef SYNTH_DEMO_JACK_HEADERS
    // Silences libjack's own messages before the server check, so that only this program's lines
    // are printed.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
#endif
    if (!jackServerRunning()) {
        std::printf("No JACK server running: not played live.\n");
        return 0;
    }
    // Live: a new graph on the JACK device, notes sent at their times from this thread.
    Graph live = makeGraph();
    // Installed after the offline render and before the live engine is created and started.
    setAudioDeviceFactory([] { return makeJackAudioDevice("synth-demo"); });
    tessaly::AudioEngine device;
    device.setOutput(live.chorus);
    try {
        device.start();
    } catch (const Error& e) {
        // The WAV file is already written by now, so failing to play live still counts as success.
        std::printf("Could not play through JACK: %s\n", e.localizedDescription().c_str());
        return 0;
    }
    std::printf("Playing live through JACK...\n");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& e : events) {
        // Waits for a time measured from start rather than for a gap between notes, so small
        // delays don't add up. Events on the same frame go out together, as their time has already
        // passed. The waiting is done here, hence the offset of 0.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(double(e.frame) / rate));
        live.synth->scheduleMIDIEvent(tessaly::MIDIEvent{{e.status, e.note, e.velocity}}, 0);
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(duration));
    device.stop();
    std::printf("Played %.3f s.\n", duration);
    return 0;
}
