#pragma once
// Typed access to the float channels of a non-interleaved buffer list, so render code never
// casts `mBuffers[c].mData` itself. A channel past the list's end reads as null.
#include <cstdint>
#include <cstring>

#include "platform/audio/Buffer.h"

namespace platform {

class ChannelView {
public:
    explicit ChannelView(AudioBufferList* list) noexcept : list_(list) {}
    explicit ChannelView(const AudioBufferList* list) noexcept : list_(const_cast<AudioBufferList*>(list)) {}

    uint32_t count() const noexcept { return list_ ? list_->mNumberBuffers : 0; }
    float* operator[](uint32_t c) const noexcept {
        return c < count() ? static_cast<float*>(list_->mBuffers[c].mData) : nullptr;
    }
    // Zeroes `frames` samples of every channel that has data.
    void clear(uint32_t frames) const noexcept {
        for (uint32_t c = 0; c < count(); ++c)
            if (float* d = (*this)[c]) std::memset(d, 0, size_t(frames) * sizeof(float));
    }
    // Sets every buffer's byte size to `frames` floats.
    void setFrames(uint32_t frames) const noexcept {
        for (uint32_t c = 0; c < count(); ++c) list_->mBuffers[c].mDataByteSize = frames * sizeof(float);
    }
    AudioBufferList* list() const noexcept { return list_; }

private:
    AudioBufferList* list_;
};

}  // namespace platform
