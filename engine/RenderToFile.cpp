/*
 * Renders an engine's graph offline, block by block, into an audio file. The entry point checks
 * the duration, switches the engine to manual rendering and runs a loop that sizes each block, has
 * the engine fill one reused buffer and hands it to a feed that writes it, converting the rate if
 * needed. Two clocks run side by side: the file's frame position at the file's rate, and the count
 * of rendered frames at the graph's rate. On success or failure of the loop, the engine is stopped
 * first and then taken out of manual rendering.
 */
#include "engine/RenderToFile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#include <thread>

#include "engine/Log.h"
#include "platform/dsp/VectorOps.h"
#include "platform/files/RateConverter.h"

namespace tessaly {

using platform::AVAudioEngineManualRenderingStatus;
using platform::AVAudioFrameCount;

namespace {

platform::Error renderError(const std::string& message) { return platform::Error(kRenderToFileErrorDomain, 1, message); }

// Frame counts from here on stay far inside the 64-bit range.
constexpr double kLargestTarget = 0x1p62;

// The average over the channels of each channel's RMS.
float averageRMS(const platform::AVAudioPCMBuffer& buffer, float* const* data, uint32_t channels) {
    // A silent channel pulls the average down: RMS values of 0.2 and 0 give 0.1. With no channels
    // the result is 0, which counts as silence.
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        float rms = 0;
        platform::vDSP_rmsqv(data[c], 1, &rms, buffer.frameLength());
        sum += std::fabs(rms);
    }
    return channels ? sum / float(channels) : 0;
}

// Carries rendered buffers into the file, through a rate converter when the file's rate is not
// the rendering rate.
class FileFeed {
public:
    FileFeed(platform::AVAudioFile& file, const platform::AVAudioFormat& rendering)
        : file_(file), channels_(rendering.channelCount()) {
        const double fileRate = file.processingFormat().sampleRate();
        // The converter takes output rate over input rate: a 48000 file fed from a 44100 graph
        // gives about 1.088. With equal rates both converter and scratch buffer stay null, and
        // null is what the other methods test for.
        if (fileRate != rendering.sampleRate()) {
            converter_ = std::make_unique<platform::RateConverter>(fileRate / rendering.sampleRate(), channels_);
            if (!converter_->valid()) throw renderError("render error");
            converted_ = platform::AVAudioPCMBuffer::make(
                *platform::AVAudioFormat::standard(fileRate, channels_), kConvertedFrames);
            if (!converted_) throw renderError("Couldn't create buffer in renderToFile");
        }
    }
    bool converting() const { return converter_ != nullptr; }

    // Writes the buffer (converted as far as the converter gives frames), never past `limit`
    // frames of the file (no limit when negative).
    void write(const platform::AVAudioPCMBuffer& buffer, int64_t limit) {
        // The limit is not applied on this path: for a fixed length, renderLoop has already asked
        // for no more frames than the file still needs.
        if (!converter_) {
            file_.write(buffer);
            return;
        }
        float* const* data = buffer.floatChannelData();
        // The converter takes interleaved doubles: in stereo, frame 3 of channel 1 lands at index
        // 7. A buffer without float data is fed as zeros.
        interleaved_.resize(size_t(buffer.frameLength()) * channels_);
        for (uint32_t i = 0; i < buffer.frameLength(); ++i)
            for (uint32_t c = 0; c < channels_; ++c) interleaved_[size_t(i) * channels_ + c] = data ? data[c][i] : 0.0;
        converter_->push(interleaved_.data(), buffer.frameLength());
        drain(limit, false);
    }
    // The converter's last frames; then, up to `limit`, silence for what it could not give.
    void finish(int64_t limit) {
        if (!converter_) return;
        drain(limit, true);
        if (limit < 0) return;
        // Pads in blocks of at most 4096 frames: 10000 missing frames become 4096, 4096 and 1808.
        // The loop ends because each write moves the file position.
        while (file_.framePosition() < limit) {
            auto frames = platform::AVAudioFrameCount(std::min<int64_t>(kConvertedFrames, limit - file_.framePosition()));
            for (uint32_t c = 0; c < channels_; ++c) std::fill_n(converted_->floatChannelData()[c], frames, 0.0f);
            converted_->setFrameLength(frames);
            file_.write(*converted_);
        }
    }

private:
    static constexpr platform::AVAudioFrameCount kConvertedFrames = 4096;

    // Pulls until the converter has nothing ready or the file reaches the limit, whichever comes
    // first. The position is read again on each pass because the write at the end moves it. With
    // endOfInput false, an empty pull just means more input is needed; with true, the converter is
    // being emptied for good.
    void drain(int64_t limit, bool endOfInput) {
        std::vector<double> out(size_t(kConvertedFrames) * channels_);
        for (;;) {
            int64_t room = kConvertedFrames;
            if (limit >= 0) room = std::min(room, limit - file_.framePosition());
            if (room <= 0) return;
            int64_t got = converter_->pull(out.data(), room, endOfInput);
            if (got < 0) throw renderError("render error");
            if (got == 0) return;
            for (uint32_t c = 0; c < channels_; ++c) {
                float* d = converted_->floatChannelData()[c];
                for (int64_t i = 0; i < got; ++i) d[i] = float(out[size_t(i) * channels_ + c]);
            }
            converted_->setFrameLength(platform::AVAudioFrameCount(got));
            file_.write(*converted_);
        }
    }

    platform::AVAudioFile& file_;
    uint32_t channels_;
    std::unique_ptr<platform::RateConverter> converter_;
    std::shared_ptr<platform::AVAudioPCMBuffer> converted_;
    std::vector<double> interleaved_;
};

void renderLoop(OfflineRenderTarget& engine, platform::AVAudioFile& file, double duration, bool renderUntilSilent,
                float silenceThreshold, const std::function<void()>& prerender,
                const std::function<void(double)>& progress) {
    const auto format = engine.manualRenderingFormat();
    auto buffer = platform::AVAudioPCMBuffer::make(format, engine.manualRenderingMaximumFrameCount());
    if (!buffer) throw renderError("Couldn't create buffer in renderToFile");
    FileFeed feed(file, format);
    if (prerender) prerender();

    // The target is a frame position of the file; with a converter, the renderer stops feeding it
    // once the graph has rendered the duration at its own rate.
    const auto target = int64_t(file.processingFormat().sampleRate() * duration);
    // The same duration on the graph's clock: 2.5 seconds are 120000 frames of a 48000 file but
    // 110250 frames of a 44100 graph. Fractions of a frame are dropped.
    const auto renderTarget = int64_t(format.sampleRate() * duration);
    int64_t rendered = 0;
    const uint32_t channels = buffer->format().channelCount();
    // The silence test reads float samples; without them rendering ends at the target length.
    const bool untilSilent = renderUntilSilent && buffer->floatChannelData() != nullptr;
    int silentBuffers = 0;
    int contextRetries = 0;

    while (true) {
        AVAudioFrameCount frames;
        // Here the length is open, so full blocks are requested and neither target check below is
        // reached; the silence test ends the loop.
        if (untilSilent) {
            frames = engine.manualRenderingMaximumFrameCount();
        } else if (feed.converting()) {
            if (rendered >= renderTarget || file.framePosition() >= target) break;
            frames = AVAudioFrameCount(std::min<int64_t>(buffer->frameCapacity(), renderTarget - rendered));
        } else {
            int64_t position = file.framePosition();
            if (position >= target) break;
            // The last block is cut to fit: an empty file with a target of 120000 and blocks of
            // 4096 takes 29 full blocks, then 1216 frames.
            frames = AVAudioFrameCount(std::min<int64_t>(buffer->frameCapacity(), target - position));
        }
        auto status = engine.renderOffline(frames, *buffer);
        switch (status) {
            case AVAudioEngineManualRenderingStatus::success: {
                contextRetries = 0;
                rendered += buffer->frameLength();
                feed.write(*buffer, untilSilent ? -1 : target);
                double done = target > 0 ? std::min(1.0, double(file.framePosition()) / double(target)) : 1.0;
                // The converter may hold frames back and leave the file short of the target, so
                // the graph's own count also marks the duration as reached.
                if (untilSilent && feed.converting() && rendered >= renderTarget) done = 1.0;
                if (progress) progress(done);
                // Silence counts only once the duration is reached, so an earlier pause does not
                // end the render. The third quiet buffer in a row does, and all three are already
                // written. A louder buffer, or a NaN average, starts the count again.
                if (untilSilent && done == 1.0) {
                    if (averageRMS(*buffer, buffer->floatChannelData(), channels) < silenceThreshold) {
                        if (++silentBuffers > 2) {
                            feed.finish(-1);
                            return;
                        }
                    } else {
                        silentBuffers = 0;
                    }
                }
                break;
            }
            case AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext:
                // Nothing was written, so the next pass asks for the same frames again. Only
                // consecutive refusals add up, since a success clears the count: 200 waits of 1 ms
                // are allowed and the next refusal throws.
                Log("renderToFile cannotDoInCurrentContext", LogCategory::general, platform::OSLogType::error);
                // Give the engine a moment, but not forever.
                if (++contextRetries > kRenderToFileContextRetries) throw renderError("render error");
                std::this_thread::sleep_for(kRenderToFileContextRetryWait);
                break;
            case AVAudioEngineManualRenderingStatus::error:
            case AVAudioEngineManualRenderingStatus::insufficientDataFromInputNode:
                throw renderError("render error");
            default:
                // An unknown status ends the render without an exception; what the converter still
                // holds is written first.
                Log("Unknown render result:", int(status), LogCategory::general, platform::OSLogType::error);
                feed.finish(untilSilent ? -1 : target);
                return;
        }
    }
    feed.finish(target);
    // The finish above may have written more frames since the last report, so progress is given
    // once more.
    if (feed.converting() && progress) progress(target > 0 ? std::min(1.0, double(file.framePosition()) / double(target)) : 1.0);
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
    // The negated comparison also refuses a NaN product, and the bound keeps the later cast to a
    // 64-bit frame count in range. A duration of 0 is accepted.
    if (!std::isfinite(duration) || duration < 0 || !(std::fabs(duration * rate) < kLargestTarget))
        throw renderError("Seconds needs to be a positive value");

    if (engine.isRunning()) engine.stop();
    try {
        // The graph renders at its own rate, in float; the file's rate and encoding come after.
        const double graphRate = engine.graphSampleRate();
        // Without a usable graph rate the file's rate is taken, and then no converter is needed.
        // Using the file's channel count lets the feed copy channels one to one.
        const auto rendering = platform::AVAudioFormat::standard(graphRate > 0 ? graphRate : rate,
                                                                 to.processingFormat().channelCount());
        if (!rendering) throw renderError("Couldn't create buffer in renderToFile");
        // The engine must be stopped to change mode, and started again before the loop asks it for
        // frames.
        engine.enableManualRenderingMode(*rendering, maximumFrameCount);
        engine.reset();
        engine.start();
        renderLoop(engine, to, duration, renderUntilSilent, silenceThreshold, prerender, progress);
    } catch (...) {
        // Never leave the engine half-way in offline rendering.
        engine.stop();
        engine.disableManualRenderingMode();
        // Rethrows the original exception, so the caller sees its type and message unchanged after
        // the cleanup.
        throw;
    }
    engine.stop();
    engine.disableManualRenderingMode();
}

}  // namespace tessaly
