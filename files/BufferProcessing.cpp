/*
 * Works on float PCM buffers sample by sample: peak search, fades, normalizing, reversing and
 * copying out to vectors. The operations leave their input untouched and write to a new buffer,
 * but fade and normalize hand back the same pointer when there is nothing to do, so a caller must
 * not assume that the result is its own copy. The second half allocates buffers for whole files
 * under a process-wide byte limit, which the file readers share.
 */
#include "files/BufferProcessing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "engine/Log.h"
#include "platform/foundation/Error.h"

namespace tessaly {

using detail::sampleAt;

// Finds the loudest absolute sample, but places it only to the block: position and time are those
// of the first frame of its block. A peak anywhere in the third block is reported at frame 2 *
// kPeakBlockFrames. An empty buffer has no peak.
std::optional<Peak> peak(const AVAudioPCMBuffer& buffer) {
    uint32_t length = buffer.frameLength();
    if (length == 0 || !buffer.floatChannelData()) return std::nullopt;
    uint32_t channels = buffer.format().channelCount();
    double rate = buffer.format().sampleRate();
    // Below any absolute value, so even a silent first block replaces it and silence yields
    // amplitude 0 at frame 0.
    float running = -10000;
    Peak result;
    result.time = 0;
    result.framePosition = 0;
    for (uint32_t start = 0; start < length; start += kPeakBlockFrames) {
        uint32_t end = std::min<uint64_t>(uint64_t(start) + kPeakBlockFrames, length);
        for (uint32_t c = 0; c < channels; ++c) {
            float blockPeak = -10000;
            for (uint32_t i = start; i < end; ++i) blockPeak = std::max(blockPeak, std::fabs(sampleAt(buffer, c, i)));
            // Entries past the length count as zeros.
            if (end - start < kPeakBlockFrames) blockPeak = std::max(blockPeak, 0.0f);
            // Strictly greater, so among equal peaks the earliest block is kept.
            if (blockPeak > running) {
                running = blockPeak;
                result.framePosition = start;
                result.time = double(start) / rate;
            }
        }
    }
    result.amplitude = running;
    return result;
}

std::optional<std::vector<std::vector<float>>> toFloatChannelData(const AVAudioPCMBuffer& buffer) {
    if (!buffer.floatChannelData()) return std::nullopt;
    uint32_t channels = buffer.format().channelCount();
    // Indexed by channel, then frame, whichever way the buffer interleaves them.
    std::vector<std::vector<float>> out(channels, std::vector<float>(buffer.frameLength()));
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) out[c][i] = sampleAt(buffer, c, i);
    return out;
}

AVAudioPCMBufferPtr fade(const AVAudioPCMBufferPtr& buffer, double inTime, double outTime, bool linearRamp) {
    // Written as a negated test so that NaN times also count as no fade. A negative time merely
    // switches off its own side.
    if (!buffer || !buffer->floatChannelData() || !(inTime > 0 || outTime > 0)) {
        Log("Error fading buffer, returning original...");
        return buffer;
    }
    auto result = AVAudioPCMBuffer::make(buffer->format(), buffer->frameCapacity());
    if (!result) return nullptr;
    const int64_t length = buffer->frameLength();
    const double rate = buffer->format().sampleRate();
    const uint32_t channels = buffer->format().channelCount();
    // Converting an out-of-range double to int64_t is undefined, so the value is bounded first:
    // plus infinity becomes the largest integer, minus infinity and NaN become 0, and huge finite
    // values stop at 9.0e18, which still fits.
    auto frames = [](double value) {
        if (!std::isfinite(value)) return value > 0 ? INT64_MAX : int64_t(0);
        return int64_t(std::clamp(value, -9.0e18, 9.0e18));
    };
    const int64_t fadeInFrames = inTime > 0 ? frames(rate * inTime) : 0;
    const int64_t fadeOutStart = outTime > 0 ? frames(double(length) - rate * outTime) : length;
    // The fade-out covers the frames after its start that the fade-in leaves free.
    const int64_t outFirst = std::max(fadeOutStart + 1, fadeInFrames);
    // With 1,000 frames, no fade-in and a 100-frame fade-out, the start is 900, the first faded
    // frame 901 and the count 99. With a 300-frame fade-in and a 900-frame fade-out, the fade-out
    // begins at 300 and covers 700. A fade-in as long as the buffer leaves a count of 0 or less,
    // which skips the fade-out.
    const int64_t outCount = length - outFirst;

    // Exponential curves keep their shape (tenfold rise, fall to 0.04) and are scaled to end on target.
    constexpr double kRise = 2.302585092994046, kFall = -3.2188758248682006;
    // Carries over from frame to frame, because the fade-out takes its starting level from the
    // frame before it. The initial 1 serves a fade-out that begins at frame 0.
    double gain = 1;
    double outStartGain = 1;
    for (int64_t i = 0; i < length; ++i) {
        if (i < fadeInFrames) {
            // Counts from 1, so a linear fade-in of 4 frames gives 0.25, 0.5, 0.75 and 1. Halfway,
            // the exponential curve is at about 0.24. The last frame is set to 1 outright so that
            // rounding cannot leave it short.
            double x = double(i + 1) / double(fadeInFrames);
            if (i + 1 == fadeInFrames) gain = 1;
            else if (linearRamp) gain = x;
            else gain = (0.01 * std::exp(kRise * x) - 0.01) / (0.1 - 0.01);
        } else if (outTime > 0 && i >= outFirst && outCount > 0) {
            if (i == outFirst) outStartGain = gain;
            double x = double(i - outFirst + 1) / double(outCount);
            // Halfway through, the exponential shape is (0.2 - 0.04) / 0.96, about 0.17, against
            // 0.5 for the linear one. The buffer's last frame is forced to exact silence.
            double shape;
            if (i == length - 1) shape = 0;
            else if (linearRamp) shape = 1 - x;
            else shape = (std::exp(kFall * x) - 0.04) / (1 - 0.04);
            gain = outStartGain * shape;
        } else {
            gain = 1;
        }
        // Rounding in the exponentials could push a gain slightly outside the range, and a
        // negative one would flip the sample's sign.
        gain = std::clamp(gain, 0.0, 1.0);
        for (uint32_t c = 0; c < channels; ++c)
            sampleAt(*result, c, size_t(i)) = float(double(sampleAt(*buffer, c, size_t(i))) * gain);
    }
    result->setFrameLength(uint32_t(length));
    return result;
}

AVAudioPCMBufferPtr normalize(const AVAudioPCMBufferPtr& buffer) {
    if (!buffer || !buffer->floatChannelData()) return buffer;
    auto result = AVAudioPCMBuffer::make(buffer->format(), buffer->frameCapacity());
    auto p = peak(*buffer);
    // Tested before the allocation result, so an empty buffer comes back as it is even if no copy
    // could be made. Otherwise a peak of 0.5 gives a gain of 2.
    if (!p) {
        Log("Failed getting peak amplitude, returning original buffer");
        return buffer;
    }
    if (!result) return nullptr;
    // Silence has no level to scale to: it stays as it is.
    float gain = p->amplitude > 0 ? 1.0f / p->amplitude : 1.0f;
    uint32_t channels = buffer->format().channelCount();
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < buffer->frameLength(); ++i) sampleAt(*result, c, i) = sampleAt(*buffer, c, i) * gain;
    result->setFrameLength(buffer->frameLength());
    return result;
}

AVAudioPCMBufferPtr reverse(const AVAudioPCMBuffer& buffer) {
    auto result = AVAudioPCMBuffer::make(buffer.format(), buffer.frameCapacity());
    if (!result) return nullptr;
    // With 4 frames, output 0 takes input 3 and output 3 takes input 0. A length of 0 never
    // reaches the subtraction, which would wrap.
    uint32_t length = buffer.frameLength();
    if (buffer.floatChannelData() && result->floatChannelData()) {
        uint32_t channels = buffer.format().channelCount();
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < length; ++i) sampleAt(*result, c, i) = sampleAt(buffer, c, length - 1 - i);
    }
    result->setFrameLength(length);
    return result;
}

namespace {
// Shared by the whole process and atomic, so the limit can change while other threads allocate; a
// new value affects later requests only.
std::atomic<size_t> maximumBufferBytes{kDefaultMaximumFileBufferBytes};
}  // namespace

size_t maximumFileBufferBytes() { return maximumBufferBytes.load(); }
void setMaximumFileBufferBytes(size_t bytes) { maximumBufferBytes.store(bytes); }

AVAudioPCMBufferPtr makeFileBuffer(const platform::AVAudioFormat& format, int64_t frames) {
    if (frames < 0 || frames > int64_t(UINT32_MAX)) return nullptr;
    const auto& f = format.streamDescription();
    // A non-interleaved format gives its bytes per frame for one channel: stereo float has 4,
    // times 2 channels makes 8.
    uint64_t bytesPerFrame = format.isInterleaved() ? f.mBytesPerFrame : uint64_t(f.mBytesPerFrame) * f.mChannelsPerFrame;
    // Dividing the limit avoids a product that could overflow. With a limit of 80 bytes and 8 per
    // frame, 10 frames pass and 11 are refused. The zero test must come first to protect the
    // division.
    if (bytesPerFrame == 0 || uint64_t(frames) > maximumFileBufferBytes() / bytesPerFrame) return nullptr;
    try {
        return AVAudioPCMBuffer::make(format, platform::AVAudioFrameCount(frames));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AVAudioPCMBufferPtr makeBuffer(platform::AVAudioFile& file) {
    file.setFramePosition(0);
    auto buffer = makeFileBuffer(file.processingFormat(), file.length());
    if (!buffer) return nullptr;
    // A read error passes to the caller, unlike in toAVAudioPCMBuffer, which turns it into null.
    file.read(*buffer);
    return buffer;
}

// Null covers a file that does not open or a buffer that is refused; errors while reading still
// throw.
AVAudioPCMBufferPtr makeBuffer(const platform::URL& url) {
    platform::AVAudioFilePtr file;
    try {
        file = platform::AVAudioFile::forReading(url);
    } catch (const platform::Error&) {
        return nullptr;
    }
    return makeBuffer(*file);
}

}  // namespace tessaly
