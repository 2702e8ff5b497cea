#include "platform/engine/Tap.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

TapSlot::TapSlot(AVAudioFrameCount bufferSize, const AVAudioFormat& format, AVAudioNodeTapBlock block)
    : bufferSize_(std::max<AVAudioFrameCount>(bufferSize, 1)),
      format_(format),
      block_(std::move(block)),
      channels_(format.channelCount()),
      capacity_(std::max<size_t>(size_t(bufferSize_) * 8, 1 << 17)) {
    ring_.assign(channels_, std::vector<float>(capacity_, 0.0f));
}

TapSlot::~TapSlot() {
    stop_.store(true);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TapSlot::start() {
    if (thread_.joinable()) return;
    // The thread keeps the slot alive until it ends, so stopping from inside the block is safe.
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->run(); });
}

void TapSlot::stop() {
    stop_.store(true);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void TapSlot::push(const AudioBufferList* list, uint32_t frames, int64_t sampleTime, double sampleRate) {
    if (stop_.load(std::memory_order_relaxed) || channels_ == 0) return;
    uint64_t w = written_.load(std::memory_order_relaxed);
    uint64_t r = read_.load(std::memory_order_acquire);
    if (!based_.load(std::memory_order_relaxed)) {
        baseSampleTime_.store(sampleTime - int64_t(w), std::memory_order_relaxed);
        rate_.store(sampleRate, std::memory_order_relaxed);
        based_.store(true, std::memory_order_release);
    }
    if (w - r + frames > capacity_) {
        dropped_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    uint32_t sourceChannels = list->mNumberBuffers;
    for (uint32_t c = 0; c < channels_; ++c) {
        const float* src = nullptr;
        if (c < sourceChannels) src = static_cast<const float*>(list->mBuffers[c].mData);
        else if (sourceChannels == 1) src = static_cast<const float*>(list->mBuffers[0].mData);
        float* dst = ring_[c].data();
        for (uint32_t i = 0; i < frames; ++i) dst[(w + i) % capacity_] = src ? src[i] : 0.0f;
    }
    written_.store(w + frames, std::memory_order_release);
}

void TapSlot::run() {
    while (!stop_.load()) {
        uint64_t w = written_.load(std::memory_order_acquire);
        uint64_t r = read_.load(std::memory_order_relaxed);
        if (w - r < bufferSize_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        auto buffer = AVAudioPCMBuffer::make(format_, bufferSize_);
        if (!buffer) return;
        buffer->setFrameLength(bufferSize_);
        for (uint32_t c = 0; c < channels_; ++c) {
            float* dst = buffer->floatChannelData()[c];
            const float* src = ring_[c].data();
            for (uint32_t i = 0; i < bufferSize_; ++i) dst[i] = src[(r + i) % capacity_];
        }
        read_.store(r + bufferSize_, std::memory_order_release);
        AVAudioTime when(mach_absolute_time(), baseSampleTime_.load() + int64_t(r), rate_.load());
        if (!stop_.load()) block_(buffer, when);
    }
}

}  // namespace platform
