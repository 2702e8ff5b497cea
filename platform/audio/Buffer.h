#pragma once
// Audio buffer lists (the render callback's view of buffers) and PCM buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/Format.h"

namespace platform {

using AVAudioFrameCount = uint32_t;
using AVAudioFramePosition = int64_t;

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// Fixed room for the buffers keeps the list a plain value that needs no allocation.
constexpr uint32_t kAudioBufferListMaxBuffers = 64;

struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[kAudioBufferListMaxBuffers];
};

class AVAudioPCMBuffer {
public:
    // Absent for an invalid or non-PCM format. Storage is zero-filled over the whole capacity.
    static std::shared_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity);

    const AVAudioFormat& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return capacity_; }
    AVAudioFrameCount frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(AVAudioFrameCount length) { length_ = length > capacity_ ? capacity_ : length; }
    // Samples between consecutive frames of one channel: the channel count when interleaved, else 1.
    size_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    // One pointer per channel when de-interleaved, one pointer in all when interleaved;
    // null unless the format's sample type matches.
    float* const* floatChannelData() const;
    int16_t* const* int16ChannelData() const;
    int32_t* const* int32ChannelData() const;

    // The buffers' byte sizes follow the frame length.
    const AudioBufferList* audioBufferList() const;
    AudioBufferList* mutableAudioBufferList();

    // Raw bytes of buffer i (a channel, or all channels when interleaved).
    uint8_t* data(uint32_t buffer) const { return buffer < storage_.size() ? storage_[buffer].get() : nullptr; }
    uint32_t bufferCount() const { return uint32_t(storage_.size()); }
    size_t bytesPerFrameInBuffer() const { return bytesPerFrame_; }

private:
    AVAudioPCMBuffer() = default;
    AVAudioFormat format_;
    AVAudioFrameCount capacity_ = 0;
    AVAudioFrameCount length_ = 0;
    size_t bytesPerFrame_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::vector<void*> pointers_;
    mutable AudioBufferList list_{};
};

using AVAudioPCMBufferPtr = std::shared_ptr<AVAudioPCMBuffer>;

}  // namespace platform
