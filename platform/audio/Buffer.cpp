/*
 * Allocates zeroed PCM storage, one block per channel or a single block when interleaved, and
 * exposes that memory both as typed sample pointers and as an AudioBufferList. The pointers are
 * fixed in make, while the list's byte sizes stay 0 until audioBufferList fills them from the
 * current frame length. Fetch the list again after changing the length.
 */
#include "platform/audio/Buffer.h"

#include <cstring>

namespace platform {

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity) {
    const auto& asbd = format.streamDescription();
    if (!format.isValid() || asbd.mFormatID != kAudioFormatLinearPCM || asbd.mBytesPerFrame == 0) return nullptr;
    uint32_t buffers = format.isInterleaved() ? 1 : format.channelCount();
    if (buffers > kAudioBufferListMaxBuffers) return nullptr;
    std::shared_ptr<AVAudioPCMBuffer> buffer(new AVAudioPCMBuffer());
    buffer->format_ = format;
    buffer->capacity_ = frameCapacity;
    // Interleaved stereo Int16 counts 4 bytes per frame in its one buffer; de-interleaved, each of
    // the two buffers counts 2.
    buffer->bytesPerFrame_ = format.isInterleaved() ? asbd.mBytesPerFrame : format.bytesPerSample();
    size_t bytes = size_t(frameCapacity) * buffer->bytesPerFrame_;
    for (uint32_t i = 0; i < buffers; ++i) {
        // At least one byte, so every channel has a distinct, valid pointer.
        buffer->storage_.emplace_back(new uint8_t[bytes ? bytes : 1]());
        buffer->pointers_.push_back(buffer->storage_.back().get());
    }
    buffer->list_.mNumberBuffers = buffers;
    for (uint32_t i = 0; i < buffers; ++i) {
        buffer->list_.mBuffers[i].mNumberChannels = format.isInterleaved() ? format.channelCount() : 1;
        buffer->list_.mBuffers[i].mData = buffer->pointers_[i];
    }
    return buffer;
}

// The sample type must match exactly, because the cast converts nothing.
float* const* AVAudioPCMBuffer::floatChannelData() const {
    if (format_.commonFormat() != AVAudioCommonFormat::pcmFormatFloat32) return nullptr;
    return reinterpret_cast<float* const*>(pointers_.data());
}

int16_t* const* AVAudioPCMBuffer::int16ChannelData() const {
    if (format_.commonFormat() != AVAudioCommonFormat::pcmFormatInt16) return nullptr;
    return reinterpret_cast<int16_t* const*>(pointers_.data());
}

int32_t* const* AVAudioPCMBuffer::int32ChannelData() const {
    if (format_.commonFormat() != AVAudioCommonFormat::pcmFormatInt32) return nullptr;
    return reinterpret_cast<int32_t* const*>(pointers_.data());
}

const AudioBufferList* AVAudioPCMBuffer::audioBufferList() const {
    for (uint32_t i = 0; i < list_.mNumberBuffers; ++i) {
        list_.mBuffers[i].mDataByteSize = uint32_t(length_ * bytesPerFrame_);
        // Restores the buffer's own storage, in case a caller pointed mData elsewhere through the
        // mutable list.
        list_.mBuffers[i].mData = pointers_[i];
    }
    return &list_;
}

// Refreshes the same list that audioBufferList returns, so edits made here are visible through
// both.
AudioBufferList* AVAudioPCMBuffer::mutableAudioBufferList() {
    audioBufferList();
    return &list_;
}

}  // namespace platform
