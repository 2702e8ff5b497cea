#pragma once
// A framework node over any platform node, a tone source, and an engine rendering offline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Node.h"
#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/Dispatch.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/Signals.h"

namespace testsupport {

using namespace platform;

class PlatformNode : public tessaly::Node {
public:
    explicit PlatformNode(std::shared_ptr<AVAudioNode> node) : node_(std::move(node)) {}
    std::vector<std::shared_ptr<tessaly::Node>> connections() const override { return {}; }
    std::shared_ptr<AVAudioNode> avAudioNode() const override { return node_; }

private:
    std::shared_ptr<AVAudioNode> node_;
};

// Channel c carries amplitude * sin(2 pi f t) + offsets[c]; `countAllocations` opts the render thread in.
struct Tone {
    double frequency = 0;
    float amplitude = 0;
    std::vector<float> offsets = {};
    std::atomic<bool>* countAllocations = nullptr;
};
inline Tone tone(double frequency, float amplitude, std::vector<float> offsets = {},
                 std::atomic<bool>* countAllocations = nullptr) {
    return Tone{frequency, amplitude, std::move(offsets), countAllocations};
}

inline std::shared_ptr<AVAudioSourceNode> toneSource(Tone tone, uint32_t channels = 2, double rate = 44100) {
    tone.offsets.resize(channels, 0.0f);
    auto phase = std::make_shared<int64_t>(0);
    return std::make_shared<AVAudioSourceNode>(
        *AVAudioFormat::standard(rate, channels),
        [tone, phase, rate](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
            if (tone.countAllocations) testsupport::setCountAllocationsOnThisThread(tone.countAllocations->load());
            const ChannelView channels(out);
            for (uint32_t i = 0; i < frames; ++i) {
                double t = double(*phase + i) / rate;
                float s = float(tone.amplitude * std::sin(2 * testsupport::kPi * tone.frequency * t));
                for (uint32_t c = 0; c < channels.count(); ++c)
                    channels[c][i] = s + tone.offsets[c < tone.offsets.size() ? c : 0];
            }
            *phase += frames;
            return noErr;
        });
}

// The ramp starts again after this many frames: a float holds every count below it, and half.
constexpr int64_t kRampPeriod = int64_t(1) << 23;

// Frame i of channel c holds i + c / 2, i counting from the first rendered frame, modulo kRampPeriod.
inline std::shared_ptr<AVAudioSourceNode> rampSource(uint32_t channels = 2) {
    auto next = std::make_shared<int64_t>(0);
    return std::make_shared<AVAudioSourceNode>(
        *AVAudioFormat::standard(44100, channels),
        [next](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
            const ChannelView channels(out);
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels.count(); ++c)
                    channels[c][i] = float((*next + i) % kRampPeriod) + 0.5f * float(c);
            *next += frames;
            return noErr;
        });
}

// Renders offline in stereo at 44.1 kHz, in calls of up to 4096 frames.
struct TapEngine : testsupport::OfflineEngine {
    // Attaches the source, wires it to the output and returns it as a framework node.
    std::shared_ptr<PlatformNode> add(const std::shared_ptr<AVAudioNode>& source) {
        connect(source);
        return std::make_shared<PlatformNode>(source);
    }
    void render(int times, AVAudioFrameCount frames = 1024) {
        for (int i = 0; i < times; ++i)
            ASSERT_EQ(testsupport::OfflineEngine::render(frames), AVAudioEngineManualRenderingStatus::success);
    }
};

// Waits, without draining the main queue, until `done` holds (or five seconds pass).
inline bool waitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Drains the main queue until `done` holds (or a second passes).
inline bool drainUntil(const std::function<bool()>& done) { return DispatchQueue::main().runUntil(done, 2.0); }

}  // namespace testsupport
