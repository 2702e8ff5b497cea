/*
 * Cuts, joins, tests and hashes PCM buffers. The functions that return a new buffer fill it
 * through copy, which writes behind the frames already present and then raises the length, so
 * repeated copy or append calls lay pieces end to end. copy answers trouble with 0, which its
 * callers here turn into null, while append ends the program. Interleaved data is handled as one
 * array with several samples per frame, other data as one array per channel.
 */
#include "files/BufferUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/Log.h"
#include "files/BufferProcessing.h"
#include "platform/foundation/Misc.h"
#include "platform/foundation/Error.h"

namespace tessaly {

namespace {
// Drops the fraction of a frame: 0.5 s at 44100 Hz gives 22050. The negated test also sends NaN to
// 0, and the upper bound is checked before the cast because converting an out-of-range double to
// uint32_t is undefined.
uint32_t frameAt(double seconds, double rate) {
    double frame = seconds * rate;
    if (!(frame > 0)) return 0;
    if (frame >= 4294967295.0) return UINT32_MAX;
    return uint32_t(frame);
}

// Being noreturn, it lets append go straight on after each check without a return of its own.
[[noreturn]] void preconditionFailure(const char* what) { platform::failure(std::string("Precondition failed: ") + what); }
}  // namespace

AVAudioPCMBufferPtr extract(const AVAudioPCMBuffer& buffer, double startTime, double endTime) {
    double rate = buffer.format().sampleRate();
    uint32_t start = frameAt(startTime, rate);
    uint32_t end = frameAt(endTime, rate);
    // An endTime that is negative, NaN or shorter than one frame also arrives here as 0 and so
    // selects the buffer's end.
    if (end == 0) end = buffer.frameLength();
    if (end <= start) {
        Log("startSample must be before endSample", platform::OSLogType::error);
        return nullptr;
    }
    // A cut past the content ends with it: the new buffer is as large as what there is to copy.
    if (start >= buffer.frameLength()) {
        Log("AVAudioBuffer copy(from) - No frames to copy!");
        Log("Failed to write to edited buffer", platform::OSLogType::error);
        return nullptr;
    }
    // For 1000 frames at a rate of 1000, the range 0.25 to 2 s gives start 250 and end 2000, cut
    // to 1000, so 750 frames are copied.
    end = std::min(end, buffer.frameLength());
    auto edited = AVAudioPCMBuffer::make(buffer.format(), end - start);
    if (!edited) {
        Log("Failed to create edited buffer", platform::OSLogType::error);
        return nullptr;
    }
    // The count is at least 1 here, so copy cannot read it as its "0 means all" value.
    if (copy(*edited, buffer, start, end - start) == 0) {
        Log("Failed to write to edited buffer", platform::OSLogType::error);
        return nullptr;
    }
    return edited;
}

AVAudioFrameCount copy(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source, AVAudioFrameCount readOffset,
                       AVAudioFrameCount frames) {
    AVAudioFrameCount room = buffer.frameCapacity() - buffer.frameLength();
    if (room == 0) {
        Log("AVAudioBuffer copy(from) - no capacity!");
        return 0;
    }
    if (source.format() != buffer.format()) {
        Log("AVAudioBuffer copy(from) - formats must match!");
        return 0;
    }
    if (frames == 0) frames = source.frameLength();
    // The comparison keeps the unsigned subtraction from wrapping when readOffset lies past the
    // source.
    AVAudioFrameCount available = readOffset < source.frameLength() ? source.frameLength() - readOffset : 0;
    // The smallest limit wins: capacity 1000 with length 900 leaves room for 100, and a 500-frame
    // source read from 450 has 50 left, so 50 frames are copied.
    AVAudioFrameCount count = std::min({room, frames, available});
    if (count == 0) {
        Log("AVAudioBuffer copy(from) - No frames to copy!");
        return 0;
    }
    size_t stride = buffer.stride();
    size_t sampleBytes = buffer.format().bytesPerSample();
    uint32_t arrays = buffer.format().isInterleaved() ? 1 : buffer.format().channelCount();
    // Generic over the sample type, so the pointer offsets count samples while the memcpy size
    // counts bytes.
    auto copyArrays = [&](auto* const* to, auto* const* from) {
        for (uint32_t c = 0; c < arrays; ++c)
            std::memcpy(to[c] + size_t(buffer.frameLength()) * stride, from[c] + size_t(readOffset) * stride,
                        size_t(count) * stride * sampleBytes);
    };
    if (buffer.floatChannelData() && source.floatChannelData())
        copyArrays(buffer.floatChannelData(), source.floatChannelData());
    else if (buffer.int16ChannelData() && source.int16ChannelData())
        copyArrays(buffer.int16ChannelData(), source.int16ChannelData());
    else if (buffer.int32ChannelData() && source.int32ChannelData())
        copyArrays(buffer.int32ChannelData(), source.int32ChannelData());
    else
        return 0;
    // The length rises only after the copy, because copyArrays uses the old length as its write
    // position.
    buffer.setFrameLength(buffer.frameLength() + count);
    return count;
}

void append(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source) {
    append(buffer, source, 0, source.frameLength());
}

void append(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source, AVAudioFramePosition startingFrame,
            AVAudioFrameCount frameCount) {
    if (source.format() != buffer.format()) preconditionFailure("append: formats must match");
    // The sign is tested first because a start of -1 plus a count of 1 would wrap to 0 in uint64_t
    // and pass. The 64-bit sum cannot overflow for valid starts.
    if (startingFrame < 0 || uint64_t(startingFrame) + frameCount > source.frameLength())
        preconditionFailure("append: frames beyond the source");
    if (uint64_t(buffer.frameLength()) + frameCount > buffer.frameCapacity())
        preconditionFailure("append: not enough room");
    // The copy below sizes samples as float, so integer buffers are refused here, although copy
    // accepts them.
    if (!buffer.floatChannelData() || !source.floatChannelData()) preconditionFailure("append: no float data");
    size_t stride = buffer.stride();
    uint32_t arrays = buffer.format().isInterleaved() ? 1 : buffer.format().channelCount();
    for (uint32_t c = 0; c < arrays; ++c)
        std::memcpy(buffer.floatChannelData()[c] + stride * buffer.frameLength(),
                    source.floatChannelData()[c] + stride * size_t(startingFrame), size_t(frameCount) * stride * sizeof(float));
    buffer.setFrameLength(buffer.frameLength() + frameCount);
}

// The 0 passed to copy means all remaining frames, which is exactly the capacity just made.
AVAudioPCMBufferPtr copyFrom(const AVAudioPCMBuffer& buffer, AVAudioFrameCount startSample) {
    if (startSample >= buffer.frameLength()) return nullptr;
    auto result = AVAudioPCMBuffer::make(buffer.format(), buffer.frameLength() - startSample);
    if (!result || copy(*result, buffer, startSample, 0) == 0) return nullptr;
    return result;
}

// The capacity is `count` even when the source is shorter: asking for 500 of 300 frames gives
// capacity 500 and length 300. An empty source gives null.
AVAudioPCMBufferPtr copyTo(const AVAudioPCMBuffer& buffer, AVAudioFrameCount count) {
    auto result = AVAudioPCMBuffer::make(buffer.format(), count);
    if (!result || copy(*result, buffer, 0, std::min(buffer.frameLength(), count)) == 0) return nullptr;
    return result;
}

// An empty buffer counts as silent, and a NaN sample counts as sound.
bool isSilent(const AVAudioPCMBuffer& buffer) {
    if (!buffer.floatChannelData()) return true;
    for (uint32_t c = 0; c < buffer.format().channelCount(); ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i)
            if (detail::sampleAt(buffer, c, i) != 0.0f) return false;
    return true;
}

// Samples are gathered frame by frame, so both channel layouts of the same audio give the same
// digest. The capacity takes part in it: equal frames in a larger buffer add trailing samples to
// the hash.
std::string md5(const AVAudioPCMBuffer& buffer) {
    std::vector<float> bytes;
    if (buffer.floatChannelData()) {
        uint32_t channels = buffer.format().channelCount();
        bytes.reserve(size_t(buffer.frameCapacity()) * channels);
        for (uint32_t i = 0; i < buffer.frameCapacity(); ++i)
            for (uint32_t c = 0; c < channels; ++c) bytes.push_back(detail::sampleAt(buffer, c, i));
    }
    return platform::md5Hex(bytes.data(), bytes.size() * sizeof(float));
}

}  // namespace tessaly
