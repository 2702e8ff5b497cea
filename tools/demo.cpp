// Renders a short chord through the engine offline into a WAV file, reports it, and plays the
// file in real time when a JACK server runs.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/Mixer.h"
#include "engine/Node.h"
#include "engine/Settings.h"
#include "platform/engine/AudioDevice.h"
#include "platform/dsp/VectorOps.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/FileManager.h"

#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
// Set only when the JACK headers are found, so that main calls into the library's own functions
// only in builds that have them.
#define TESSALY_DEMO_JACK_HEADERS 1
#endif

using namespace tessaly;
using namespace platform;

namespace {

constexpr double kSeconds = 3.0;
// Seconds each tone takes to rise and to fall; starting or ending a sine at full level would
// click.
constexpr double kFade = 0.05;

// A node over one platform source node.
class SourceNode : public Node {
public:
    explicit SourceNode(std::shared_ptr<AVAudioSourceNode> node) : node_(std::move(node)) {}
    // A source has no inputs, so the node graph ends here.
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<AVAudioNode> avAudioNode() const override { return node_; }

private:
    std::shared_ptr<AVAudioSourceNode> node_;
};

// A sine tone that fades in and out over `seconds`; its phase follows the render time stamp.
std::shared_ptr<Node> tone(double frequency, float amplitude, double start, double seconds) {
    auto format = Settings::audioFormat();
    double rate = format.sampleRate();
    auto node = std::make_shared<AVAudioSourceNode>(
        format, [=](bool*, const AudioTimeStamp* time, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
            for (uint32_t i = 0; i < frames; ++i) {
                // Time comes from the time stamp and not from a running count, so the wave
                // continues without a jump from one block to the next, whatever their sizes.
                double t = (time->mSampleTime + i) / rate - start;
                float value = 0;
                if (t >= 0 && t < seconds) {
                    // The smallest of full level, the rise and the fall. At t = 0.01 the gain is
                    // 0.01 / 0.05 = 0.2, and 0.01 s before the end it is 0.2 again.
                    double gain = std::min({1.0, t / kFade, (seconds - t) / kFade});
                    value = float(amplitude * gain * std::sin(2 * std::numbers::pi * frequency * t));
                }
                // Each channel has its own buffer, and all get the same sample.
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) static_cast<float*>(out->mBuffers[c].mData)[i] = value;
            }
            return noErr;
        });
    return std::make_shared<SourceNode>(node);
}

// Plays a buffer once from the render thread (no allocation there: the samples are loaded first).
struct BufferPlayer {
    // Has to be filled before the engine starts and left alone while it runs, since the render
    // thread reads it without a lock.
    std::vector<std::vector<float>> channels;
    // Advanced by the render thread and polled by main. Relaxed order is enough there because the
    // samples don't change during playback.
    std::atomic<size_t> position{0};
    size_t frames = 0;

    // The callback keeps a pointer to this player, so the player must stay where it is and outlive
    // the node.
    std::shared_ptr<Node> node(const AVAudioFormat& format) {
        return std::make_shared<SourceNode>(std::make_shared<AVAudioSourceNode>(
            format, [this](bool*, const AudioTimeStamp*, AVAudioFrameCount count, AudioBufferList* out) -> OSStatus {
                size_t at = position.load(std::memory_order_relaxed);
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
                    auto* data = static_cast<float*>(out->mBuffers[c].mData);
                    // Outputs beyond the file's channels repeat its last one, so a mono file is
                    // heard on both sides. There must be at least one channel, or size() - 1 would
                    // wrap around.
                    const auto& source = channels[std::min<size_t>(c, channels.size() - 1)];
                    for (uint32_t i = 0; i < count; ++i) data[i] = at + i < frames ? source[at + i] : 0.0f;
                }
                // Moves on by whole blocks, so it can pass the end: 1000 frames in blocks of 512
                // leave it at 1024. The rest of that block is silence.
                position.store(at + count, std::memory_order_relaxed);
                return noErr;
            }));
    }
};

}  // namespace

int main(int argc, char** argv) {
    auto& fm = FileManager::defaultManager();
    URL url = argc > 1 ? URL::fileURLWithPath(argv[1]) : fm.temporaryDirectory().appendingPathComponent("tessaly-demo.wav");
    auto format = Settings::audioFormat();

    // A C major chord, the notes entering one after another, through a mixer.
    AudioEngine engine;
    // Each tone's start and length add up to kSeconds, so all four fade out together. Their
    // amplitudes sum to 0.75, so added together they stay below full scale.
    auto chord = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{
                                             tone(261.63, 0.25f, 0.0, kSeconds),
                                             tone(329.63, 0.2f, 0.5, kSeconds - 0.5),
                                             tone(392.00, 0.2f, 1.0, kSeconds - 1.0),
                                             tone(523.25, 0.1f, 1.5, kSeconds - 1.5),
                                         },
                                         "Demo Chord");
    engine.setOutput(chord);

    AudioSettings settings = format.settings();
    // Keeps the engine's rate and channels but stores 16-bit integers instead of floats.
    settings[AVLinearPCMBitDepthKey] = 16.0;
    settings[AVLinearPCMIsFloatKey] = 0.0;
    try {
        // This pointer ends with the try block, so the writer is let go before the same path is
        // opened for reading.
        auto file = AVAudioFile::forWriting(url, settings);
        engine.renderToFile(*file, 4096, kSeconds);
    } catch (const Error& error) {
        std::fprintf(stderr, "Rendering failed: %s\n", error.localizedDescription().c_str());
        return 1;
    }

    // Read it back: what the file holds is what is reported and played.
    auto file = AVAudioFile::forReading(url);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), AVAudioFrameCount(file->length()));
    file->read(*buffer);
    float peak = 0;
    for (uint32_t c = 0; c < buffer->format().channelCount(); ++c) {
        float channelPeak = 0;
        // Takes the largest magnitude, so a negative peak counts as much as a positive one.
        vDSP_maxmgv(buffer->floatChannelData()[c], 1, &channelPeak, buffer->frameLength());
        peak = std::max(peak, channelPeak);
    }
    double duration = double(buffer->frameLength()) / file->processingFormat().sampleRate();
    std::printf("File: %s\n", url.path().c_str());
    std::printf("Duration: %.3f s (%u frames at %.0f Hz, %u channels)\n", duration, buffer->frameLength(),
                file->processingFormat().sampleRate(), buffer->format().channelCount());
    // The logarithm of zero is avoided by printing minus infinity for silence. A peak of 0.5 shows
    // as -6.02 dBFS.
    std::printf("Peak: %.4f (%.2f dBFS)\n", peak, peak > 0 ? 20 * std::log10(peak) : -INFINITY);

#ifdef TESSALY_DEMO_JACK_HEADERS
    // Looking for a server that isn't there is no error worth printing.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
#endif
    // Asked after the message handlers are replaced, so a failed search stays quiet. Without a
    // server the demo still succeeds, as the file is already written.
    if (!jackServerRunning()) {
        std::printf("No JACK server running: not played.\n");
        return 0;
    }
    BufferPlayer player;
    player.frames = buffer->frameLength();
    for (uint32_t c = 0; c < buffer->format().channelCount(); ++c)
        player.channels.emplace_back(buffer->floatChannelData()[c], buffer->floatChannelData()[c] + player.frames);
    // Installed before the live engine is created, so that its output device is the JACK one.
    setAudioDeviceFactory([] { return makeJackAudioDevice("tessaly-demo"); });
    AudioEngine live;
    // The player is declared before the engine and so is destroyed after it, which the pointer in
    // its callback requires.
    live.setOutput(player.node(file->processingFormat()));
    try {
        live.start();
    } catch (const Error& error) {
        std::printf("Could not play through JACK: %s\n", error.localizedDescription().c_str());
        return 0;
    }
    std::printf("Playing through JACK...\n");
    // Two seconds more than the sound lasts; the limit ends the wait if the server stops asking
    // for audio and the position no longer moves.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(duration + 2);
    while (player.position.load() < player.frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    live.stop();
    // Limited to the file's length because the position may have run past it.
    std::printf("Played %.3f s.\n", double(std::min(player.position.load(), player.frames)) / file->processingFormat().sampleRate());
    return 0;
}
