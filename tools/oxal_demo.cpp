// Renders the demo phrase through the instrument audio unit (its default preset and sounds, layer
// 2 on a pad, hiss, delay and reverb on) into a WAV file, reports it, and plays the file in real
// time when a JACK server runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/Node.h"
#include "engine/Settings.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/engine/AudioDevice.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/units/RenderDriver.h"
#include "tools/DemoWav.h"
#include "tools/OxalPhrase.h"

#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
// Present only with the JACK header; main uses it to decide whether the message handlers can be
// replaced.
#define OXAL_DEMO_JACK_HEADERS 1
#endif

using namespace platform;

namespace {

constexpr uint32_t kBlock = 512;
constexpr int64_t kLayer2Sound = 90;  // "Warm Pad" of the default sound set

// One three-byte MIDI message, with its time in frames from the start of the phrase.
struct MIDIAt {
    int64_t frame;
    uint8_t status, note, velocity;
};

// Turns beats into frames and each note into an on and an off event, sorted by time. At 90 BPM and
// 48000 Hz a beat is 32000 frames, so a note at beat 1.5 starts at frame 48000.
std::vector<MIDIAt> phraseEvents(double rate) {
    const double framesPerBeat = rate * 60.0 / oxaldemo::kTempo;
    std::vector<MIDIAt> events;
    for (const auto& n : oxaldemo::kPhrase) {
        events.push_back({int64_t(n.beat * framesPerBeat), 0x90, n.note, n.velocity});
        // The end is worked out from the beat sum, not from the truncated start frame, so the
        // rounding of the start doesn't carry into it.
        events.push_back({int64_t((n.beat + n.length) * framesPerBeat), 0x80, n.note, 0});
    }
    // Note-offs before note-ons at the same frame, so a repeated note restarts.
    std::stable_sort(events.begin(), events.end(), [](const MIDIAt& a, const MIDIAt& b) {
        // Comparing the status is enough because 0x80 sorts below 0x90. The stable sort leaves the
        // notes of a chord in phrase order.
        return a.frame != b.frame ? a.frame < b.frame : a.status < b.status;
    });
    return events;
}

// An address that the tree doesn't hold is passed over without a message.
void setParameter(const AUAudioUnit& unit, AUParameterAddress address, float normalised) {
    if (auto p = unit.parameterTree()->parameter(address)) p->setValue(normalised);
}

// Plays prepared channels once from the render thread (nothing is allocated there).
class BufferPlayer : public tessaly::Node {
public:
    // Needs at least one channel, because frames_ is read from the first; channels_ is declared
    // before frames_ and so is filled by then. The callback captures `this`, so the player must
    // stay at its address while the node can still render.
    BufferPlayer(std::vector<std::vector<float>> channels, const AVAudioFormat& format)
        : channels_(std::move(channels)), frames_(channels_.front().size()) {
        node_ = std::make_shared<AVAudioSourceNode>(
            format, [this](bool*, const AudioTimeStamp*, AVAudioFrameCount count, AudioBufferList* out) -> OSStatus {
                // Relaxed order is enough: the render callback is the one writer, the main thread
                // merely polls the count, and the samples themselves don't change during playback.
                const size_t at = position.load(std::memory_order_relaxed);
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
                    auto* data = static_cast<float*>(out->mBuffers[c].mData);
                    // An output with more channels than the recording repeats the last recorded
                    // channel.
                    const auto& source = channels_[std::min<size_t>(c, channels_.size() - 1)];
                    // Beyond the end the block is filled with silence, so a last partial block
                    // holds no stale samples.
                    for (uint32_t i = 0; i < count; ++i) data[i] = at + i < frames_ ? source[at + i] : 0.0f;
                }
                // Goes on counting past the end: 1000 frames played in blocks of 512 leave the
                // position at 1024. Readers have to limit it to frames().
                position.store(at + count, std::memory_order_relaxed);
                return noErr;
            });
    }
    // A source has no inputs to report.
    std::vector<std::shared_ptr<tessaly::Node>> connections() const override { return {}; }
    std::shared_ptr<AVAudioNode> avAudioNode() const override { return node_; }
    size_t frames() const { return frames_; }
    std::atomic<size_t> position{0};

private:
    std::vector<std::vector<float>> channels_;
    size_t frames_;
    std::shared_ptr<AVAudioSourceNode> node_;
};

}  // namespace

int main(int argc, char** argv) {
    auto& fm = FileManager::defaultManager();
    // [--verbose] [output file]: the framework's log (the sound loader's lines among them) only when asked for.
    bool verbose = false;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: oxal_demo [--verbose] [OUTPUT.wav]\n"
                        "  Renders a 24 s phrase of chords and melody through the instrument (both layers,\n"
                        "  hiss, delay and reverb) into OUTPUT.wav (default: a file in the temporary folder),\n"
                        "  prints its length, peak and loudness, and plays it when a JACK server runs.\n"
                        "  --verbose  also the framework's log and the progress lines\n");
            return 0;
        }
        if (a == "--verbose") {
            verbose = true;
        } else if (!output && !a.empty() && a[0] != '-') {
            output = argv[i];
        } else {
            std::fprintf(stderr, "usage: oxal_demo [--verbose] [OUTPUT.wav] (--help for more)\n");
            return 2;
        }
    }
    // Set before the instrument is created, so that the choice already holds while it loads its
    // sounds.
    tessaly::Settings::enableLogging.store(verbose);
    if (verbose) platform::setDetailPrinting(true);
    const URL url = output ? URL::fileURLWithPath(output) : fm.temporaryDirectory().appendingPathComponent("oxal-demo.wav");

    // Registration comes first, since instantiate looks the unit up by its component description.
    oxal::registerOxalSynth();
    std::shared_ptr<AUAudioUnit> unit;
    try {
        unit = AUAudioUnit::instantiate(oxal::oxalSynthComponentDescription());
    } catch (const Error& error) {
        std::fprintf(stderr, "Could not create the instrument: %s\n", error.localizedDescription().c_str());
        std::fprintf(stderr, "Run scripts/setup to build the default sound set.\n");
        return 1;
    }
    // The unchecked cast relies on the description above naming the class that was just
    // registered.
    auto& synth = static_cast<oxal::OxalSynth_AudioUnit&>(*unit);
    synth.synthConductor()->setExtendedState({{"layer2SoundID", PlistValue(kLayer2Sound)}});
    // The host's transport: 90 BPM, which the tempo-synced delay follows.
    const double rate = unit->outputBusses()[0]->format().sampleRate();
    // Declared outside the render loop because the block below captures it by reference: as the
    // loop advances it, the beat reported to the unit moves along.
    int64_t now = 0;
    unit->musicalContextBlock = [&](double* tempo, double* numerator, NSInteger* denominator, double* beat,
                                    NSInteger* offsetToNextBeat, double* downbeat) {
        // Each out-pointer is tested, since a caller may pass null for the values it doesn't want.
        if (tempo) *tempo = oxaldemo::kTempo;
        if (numerator) *numerator = 4;
        if (denominator) *denominator = 4;
        // Frames to seconds to beats: at 48000 Hz and 90 BPM, frame 48000 is beat 1.5.
        if (beat) *beat = double(now) / rate * oxaldemo::kTempo / 60;
        if (offsetToNextBeat) *offsetToNextBeat = 0;
        if (downbeat) *downbeat = 0;
        return true;
    };
    UnitRenderDriver driver(unit);
    setParameter(*unit, 3, 1);     // oxalEnable: a gentle wobble
    setParameter(*unit, 6, 0.3f);  // oxalNoise: the hiss
    setParameter(*unit, 30, 1);    // reverbEnable
    setParameter(*unit, 33, 0.35f);
    setParameter(*unit, 60, 1);    // delayEnable
    setParameter(*unit, 64, 1);    // delayTempoSync
    setParameter(*unit, 61, 0.6f); // synced: a quarter of a bar
    setParameter(*unit, 62, 0.35f);
    setParameter(*unit, 63, 0.25f);
    setParameter(*unit, 2, 0.55f);  // layerMix: the pad a little forward

    const auto events = phraseEvents(rate);
    // The phrase's beats as seconds, plus a tail in which the delay and reverb can ring out, as
    // whole frames.
    const int64_t total = int64_t((oxaldemo::kPhraseBeats * 60 / oxaldemo::kTempo + oxaldemo::kTailSeconds) * rate);
    // Full length from the start, so each block is copied to its own place without the vectors
    // growing.
    std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(total)));
    size_t next = 0;
    for (now = 0; now < total; now += kBlock) {
        // The last block is cut to what is left, which keeps the copy below inside the channels.
        const uint32_t frames = uint32_t(std::min<int64_t>(kBlock, total - now));
        // Hands over the events that fall inside this block; one exactly on its end waits for the
        // next. `next` never moves back, so this depends on the events being sorted.
        for (; next < events.size() && events[next].frame < now + frames; ++next) {
            const auto& e = events[next];
            const uint8_t bytes[3] = {e.status, e.note, e.velocity};
            // The time is an offset from the block's start: an event at frame 32000 in the block
            // that begins at 31744 gets 256. The lower limit of 0 keeps an offset from pointing
            // before the block.
            unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + std::max<int64_t>(0, e.frame - now), 0, 3, bytes);
        }
        if (driver.render(frames) != noErr) {
            std::fprintf(stderr, "Rendering failed at frame %lld\n", static_cast<long long>(now));
            return 1;
        }
        // The instrument's level taps deliver through the main queue: run it, or it grows for good.
        DispatchQueue::main().drain();
        const auto& out = driver.output();
        for (uint32_t c = 0; c < 2; ++c) {
            // A mono output is copied to both sides, as the channel index is limited to the last
            // one there is.
            const float* data = out.floatChannelData()[std::min<uint32_t>(c, out.format().channelCount() - 1)];
            std::copy(data, data + frames, channels[c].begin() + now);
        }
    }

    // Has to run before the channels are moved into the player below. A nonzero result becomes the
    // program's exit status.
    if (const int written = demowav::writeStereoAndSummarise(channels, rate, url, 16.0, url.path()); written != 0)
        return written;
    const double duration = double(total) / rate;

#ifdef OXAL_DEMO_JACK_HEADERS
    // Looking for a server that isn't there is no error worth printing.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
#endif
    // Still a success: the file has been written, and playback is an extra.
    if (!jackServerRunning()) {
        std::printf("No JACK server running: not played.\n");
        return 0;
    }
    // The player takes the samples over without copying them; `channels` must not be used after
    // this.
    auto player = std::make_shared<BufferPlayer>(std::move(channels), *AVAudioFormat::standard(rate, 2));
    // Set before the engine is constructed, so that the device it asks for is the JACK one.
    setAudioDeviceFactory([] { return makeJackAudioDevice("oxal-demo"); });
    tessaly::AudioEngine live;
    live.setOutput(player);
    try {
        live.start();
    } catch (const Error& error) {
        std::printf("Could not play through JACK: %s\n", error.localizedDescription().c_str());
        return 0;
    }
    std::printf("Playing through JACK...\n");
    // Two seconds more than the recording lasts, so the program still ends if the server stops
    // asking for audio and the position no longer moves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(duration + 2);
    // Waits by running the main queue, so that blocks sent there are still carried out during
    // playback.
    DispatchQueue::main().runUntil(
        [&] { return player->position.load() >= player->frames() || std::chrono::steady_clock::now() >= deadline; },
        duration + 2);
    live.stop();
    // The position may lie past the end by part of a block, or short of it after the deadline; the
    // smaller number is what was played.
    std::printf("Played %.3f s.\n", double(std::min(player->position.load(), player->frames())) / rate);
    return 0;
}
