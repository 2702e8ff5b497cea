#pragma once
// Rendering an engine's graph faster than real time into an audio file.
#include <chrono>
#include <functional>

#include "platform/engine/Engine.h"
#include "platform/files/AudioFile.h"

namespace tessaly {

inline constexpr const char* kRenderToFileErrorDomain = "AVAudioEngine ext";
// Consecutive "cannot render in the current context" answers tolerated before giving up,
// and the wait between two tries.
inline constexpr int kRenderToFileContextRetries = 200;
inline constexpr std::chrono::microseconds kRenderToFileContextRetryWait{1000};

// The engine calls the renderer makes, in one place so tests can replace single ones.
class OfflineRenderTarget {
public:
    explicit OfflineRenderTarget(platform::AVAudioEngine& engine) : engine_(engine) {}
    virtual ~OfflineRenderTarget() = default;

    virtual bool isRunning() { return engine_.isRunning(); }
    virtual void start() { engine_.start(); }
    virtual void stop() { engine_.stop(); }
    virtual void reset() { engine_.reset(); }
    virtual bool isInManualRenderingMode() { return engine_.isInManualRenderingMode(); }
    virtual void enableManualRenderingMode(const platform::AVAudioFormat& format, platform::AVAudioFrameCount maximum) {
        engine_.enableManualRenderingMode(platform::AVAudioEngineManualRenderingMode::offline, format, maximum);
    }
    virtual void disableManualRenderingMode() { engine_.disableManualRenderingMode(); }
    virtual platform::AVAudioFormat manualRenderingFormat() { return engine_.manualRenderingFormat(); }
    virtual platform::AVAudioFrameCount manualRenderingMaximumFrameCount() {
        return engine_.manualRenderingMaximumFrameCount();
    }
    // The rate the graph renders at: that of the connection into the output node (0: none).
    virtual double graphSampleRate() {
        auto format = engine_.outputNode()->inputFormat(0);
        return format.isValid() ? format.sampleRate() : 0;
    }
    virtual platform::AVAudioEngineManualRenderingStatus renderOffline(platform::AVAudioFrameCount frames,
                                                                      platform::AVAudioPCMBuffer& buffer) {
        return engine_.renderOffline(frames, buffer);
    }

protected:
    platform::AVAudioEngine& engine_;
};

// Switches the engine to offline manual rendering in the graph's rate with the file's channel
// count (32-bit float, de-interleaved), renders until the file holds `duration` seconds at the
// file's rate (or, with `renderUntilSilent`, past that until three buffers in a row average an
// RMS below `silenceThreshold`), converting into the file's rate, sample format and layout, then
// stops the engine and leaves manual rendering. `prerender` runs just before the first render call; `progress` after every
// buffer written, 0...1. Throws the platform's errors, or errors of kRenderToFileErrorDomain
// (code 1). A refused duration touches nothing; any other failure leaves the engine stopped and
// out of manual rendering mode. Blocks the calling thread.
void render(platform::AVAudioEngine& engine, platform::AVAudioFile& to, platform::AVAudioFrameCount maximumFrameCount,
            double duration, bool renderUntilSilent = false, float silenceThreshold = 0.00005f,
            const std::function<void()>& prerender = {}, const std::function<void(double)>& progress = {});
void render(OfflineRenderTarget& engine, platform::AVAudioFile& to, platform::AVAudioFrameCount maximumFrameCount,
            double duration, bool renderUntilSilent = false, float silenceThreshold = 0.00005f,
            const std::function<void()>& prerender = {}, const std::function<void(double)>& progress = {});

}  // namespace tessaly
