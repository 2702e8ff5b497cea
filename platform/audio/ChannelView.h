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

// Copies `from` into `to`, adapting the channel count: mono feeds every channel, several
// channels into mono are averaged, otherwise channels beyond the common count are silent.
inline void copyAdaptingChannels(const AudioBufferList* from, AudioBufferList* to, uint32_t frames) noexcept {
    const ChannelView in(from), out(to);
    const uint32_t ins = in.count(), outs = out.count();
    const size_t bytes = size_t(frames) * sizeof(float);
    if (ins == outs) {
        for (uint32_t c = 0; c < outs; ++c) {
            float* dst = out[c];
            const float* src = in[c];
            if (dst && src != dst) std::memcpy(dst, src, bytes);
        }
        out.setFrames(frames);
        return;
    }
    for (uint32_t c = 0; c < outs; ++c) {
        float* dst = out[c];
        if (!dst) continue;
        if (ins == 0) {
            std::memset(dst, 0, bytes);
        } else if (outs == 1 && ins > 1) {
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t k = 0; k < ins; ++k) sum += in[k][i];
                dst[i] = sum / float(ins);
            }
        } else if (ins != 1 && c >= ins) {
            std::memset(dst, 0, bytes);
        } else if (const float* src = in[ins == 1 ? 0 : c]; src != dst) {
            std::memcpy(dst, src, bytes);
        }
    }
    out.setFrames(frames);
}

}  // namespace platform
