#pragma once
// A platform engine rendering offline: begin() enables offline manual rendering in `format` with
// calls of at most `maximumFrames` and starts the engine; render() renders one call into `buffer`,
// renderAppending() renders a length in calls and collects every channel. begin(start) serves an
// engine its owner starts (the framework engine's own start).
#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/Engine.h"
#include "tests/testsupport/platform/engine/Formats.h"

namespace testsupport {

struct OfflineEngine {
    explicit OfflineEngine(platform::AVAudioFrameCount maximumFrames = 4096, platform::AVAudioFormat format = stereo(),
                           std::shared_ptr<platform::AVAudioEngine> engine = platform::AVAudioEngine::make())
        : engine(std::move(engine)),
          format(format),
          maximumFrames(maximumFrames),
          buffer(platform::AVAudioPCMBuffer::make(format, maximumFrames)) {}

    // Attaches `source` and connects it to `to`, or to the output node when `to` is null.
    void connect(const std::shared_ptr<platform::AVAudioNode>& source,
                 const std::shared_ptr<platform::AVAudioNode>& to = nullptr) {
        engine->attach(source);
        engine->connect(source, to ? to : engine->outputNode(), format);
    }
    void begin() {
        begin([this] { engine->start(); });
    }
    // Enables offline rendering as begin() does, then starts through `start`.
    void begin(const std::function<void()>& start) {
        engine->enableManualRenderingMode(platform::AVAudioEngineManualRenderingMode::offline, format, maximumFrames);
        start();
    }
    platform::AVAudioEngineManualRenderingStatus render(platform::AVAudioFrameCount frames) {
        return engine->renderOffline(frames, *buffer);
    }
    // Renders `frames` in calls of `call` frames, appending each call's frames to `channels` (one
    // vector per channel); false as soon as a call fails.
    bool renderAppending(size_t frames, platform::AVAudioFrameCount call, std::vector<std::vector<float>>& channels) {
        channels.resize(format.channelCount());
        for (size_t done = 0; done < frames; done += call) {
            if (render(call) != platform::AVAudioEngineManualRenderingStatus::success) return false;
            for (uint32_t c = 0; c < channels.size(); ++c)
                channels[c].insert(channels[c].end(), buffer->floatChannelData()[c],
                                   buffer->floatChannelData()[c] + buffer->frameLength());
        }
        return true;
    }

    std::shared_ptr<platform::AVAudioEngine> engine;
    platform::AVAudioFormat format;
    platform::AVAudioFrameCount maximumFrames;
    std::shared_ptr<platform::AVAudioPCMBuffer> buffer;
};

}  // namespace testsupport
