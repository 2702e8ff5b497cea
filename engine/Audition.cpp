/*
 * Plays a buffer by letting a temporary engine pull from a source node while the calling thread
 * sleeps. BufferPlayer keeps a read position that each render call advances, copying frames while
 * any are left and writing zeros after that. The buffer is only referenced, so it must stay alive
 * and unchanged until audition returns.
 */
#include "engine/Audition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

#include "engine/AudioEngine.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "platform/engine/AudioNode.h"

namespace tessaly {

namespace {

// Plays the buffer's filled frames from the first render on, then silence.
class BufferPlayer final : public Node {
public:
    explicit BufferPlayer(const platform::AVAudioPCMBuffer& buffer) : buffer_(buffer) {
        source_ = std::make_shared<platform::AVAudioSourceNode>(
            buffer.format(), [this](bool* isSilence, const platform::AudioTimeStamp*, platform::AVAudioFrameCount frames,
                                    platform::AudioBufferList* out) -> platform::OSStatus {
                const uint32_t length = buffer_.frameLength();
                const uint32_t channels = buffer_.format().channelCount();
                float* const* data = buffer_.floatChannelData();
                // Each output channel reads from this same position, so played_ moves on once,
                // after the channel loop.
                const uint64_t at = played_;
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
                    auto* dst = static_cast<float*>(out->mBuffers[c].mData);
                    // Surplus output channels repeat the last source channel, so a mono buffer
                    // fills both sides of a stereo output. Without channel data the output is
                    // zeros.
                    const float* src = data && channels > 0 ? data[std::min(c, channels - 1)] : nullptr;
                    // With 1000 filled frames, position 768 and 512 requested, 232 frames are
                    // copied and 280 are zeroed.
                    for (uint32_t i = 0; i < frames; ++i)
                        dst[i] = src && at + i < length ? src[at + i] : 0.0f;
                }
                played_ = at + frames;
                // A block that still holds some buffer frames must not be flagged as silent, so
                // the test uses its start position.
                if (isSilence) *isSilence = at >= length;
                return platform::noErr;
            });
    }
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return source_; }

private:
    const platform::AVAudioPCMBuffer& buffer_;
    uint64_t played_ = 0;  // render thread only
    std::shared_ptr<platform::AVAudioSourceNode> source_;
};

}  // namespace

void audition(const platform::AVAudioPCMBuffer& buffer) {
    const double rate = buffer.format().sampleRate();
    // The negated comparison also catches NaN, which would pass a plain rate <= 0 test.
    if (!(rate > 0) || !std::isfinite(rate)) {
        Log("audition: the buffer has no sample rate", LogCategory::general, platform::OSLogType::error);
        return;
    }
    AudioEngine engine;
    auto player = std::make_shared<BufferPlayer>(buffer);
    engine.setOutput(player);
    try {
        engine.start();
    } catch (const std::exception& error) {
        Log(error.what(), LogCategory::general, platform::OSLogType::error);
        return;
    }
    // Capacity may exceed the filled length, and the difference is then heard as silence.
    const double seconds = double(buffer.frameCapacity()) / rate;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.avEngine->stop();
}

}  // namespace tessaly
