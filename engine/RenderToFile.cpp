#include "engine/RenderToFile.h"

#include <cmath>
#include <thread>

#include "engine/Log.h"
#include "platform/dsp/VectorOps.h"

namespace tessaly {

using platform::AVAudioEngineManualRenderingStatus;
using platform::AVAudioFrameCount;

namespace {

platform::Error renderError(const std::string& message) { return platform::Error(kRenderToFileErrorDomain, 1, message); }

// Frame counts from here on stay far inside the 64-bit range.
constexpr double kLargestTarget = 0x1p62;

// The average over the channels of each channel's RMS.
float averageRMS(const platform::AVAudioPCMBuffer& buffer, float* const* data, uint32_t channels) {
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        float rms = 0;
        platform::vDSP_rmsqv(data[c], 1, &rms, buffer.frameLength());
        sum += std::fabs(rms);
    }
    return channels ? sum / float(channels) : 0;
}

void renderLoop(OfflineRenderTarget& engine, platform::AVAudioFile& file, double duration, bool renderUntilSilent,
                float silenceThreshold, const std::function<void()>& prerender,
                const std::function<void(double)>& progress) {
    auto buffer = platform::AVAudioPCMBuffer::make(engine.manualRenderingFormat(), engine.manualRenderingMaximumFrameCount());
    if (!buffer) throw renderError("Couldn't create buffer in renderToFile");
    if (prerender) prerender();

    const auto target = int64_t(engine.manualRenderingFormat().sampleRate() * duration);
    const uint32_t channels = buffer->format().channelCount();
    // The silence test reads float samples; without them rendering ends at the target length.
    const bool untilSilent = renderUntilSilent && buffer->floatChannelData() != nullptr;
    int silentBuffers = 0;
    int contextRetries = 0;

    while (true) {
        AVAudioFrameCount frames;
        if (untilSilent) {
            frames = engine.manualRenderingMaximumFrameCount();
        } else {
            int64_t position = file.framePosition();
            if (position >= target) break;
            frames = AVAudioFrameCount(std::min<int64_t>(buffer->frameCapacity(), target - position));
        }
        auto status = engine.renderOffline(frames, *buffer);
        switch (status) {
            case AVAudioEngineManualRenderingStatus::success: {
                contextRetries = 0;
                file.write(*buffer);
                double done = target > 0 ? std::min(1.0, double(file.framePosition()) / double(target)) : 1.0;
                if (progress) progress(done);
                if (untilSilent && done == 1.0) {
                    if (averageRMS(*buffer, buffer->floatChannelData(), channels) < silenceThreshold) {
                        if (++silentBuffers > 2) return;
                    } else {
                        silentBuffers = 0;
                    }
                }
                break;
            }
            case AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext:
                Log("renderToFile cannotDoInCurrentContext", LogCategory::general, platform::OSLogType::error);
                // Give the engine a moment, but not forever.
                if (++contextRetries > kRenderToFileContextRetries) throw renderError("render error");
                std::this_thread::sleep_for(kRenderToFileContextRetryWait);
                break;
            case AVAudioEngineManualRenderingStatus::error:
            case AVAudioEngineManualRenderingStatus::insufficientDataFromInputNode:
                throw renderError("render error");
            default:
                Log("Unknown render result:", int(status), LogCategory::general, platform::OSLogType::error);
                return;
        }
    }
}

}  // namespace

void render(platform::AVAudioEngine& engine, platform::AVAudioFile& to, AVAudioFrameCount maximumFrameCount,
            double duration, bool renderUntilSilent, float silenceThreshold, const std::function<void()>& prerender,
            const std::function<void(double)>& progress) {
    OfflineRenderTarget target(engine);
    render(target, to, maximumFrameCount, duration, renderUntilSilent, silenceThreshold, prerender, progress);
}

void render(OfflineRenderTarget& engine, platform::AVAudioFile& to, AVAudioFrameCount maximumFrameCount,
            double duration, bool renderUntilSilent, float silenceThreshold, const std::function<void()>& prerender,
            const std::function<void(double)>& progress) {
    // Refused before anything is touched: a running engine keeps running.
    const double rate = to.processingFormat().sampleRate();
    if (!std::isfinite(duration) || duration < 0 || !(std::fabs(duration * rate) < kLargestTarget))
        throw renderError("Seconds needs to be a positive value");

    if (engine.isRunning()) engine.stop();
    try {
        engine.enableManualRenderingMode(to.processingFormat(), maximumFrameCount);
        engine.reset();
        engine.start();
        renderLoop(engine, to, duration, renderUntilSilent, silenceThreshold, prerender, progress);
    } catch (...) {
        // Never leave the engine half-way in offline rendering.
        engine.stop();
        engine.disableManualRenderingMode();
        throw;
    }
    engine.stop();
    engine.disableManualRenderingMode();
}

}  // namespace tessaly
