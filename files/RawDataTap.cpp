/*
 * Keeps the first channel of the latest tapped buffer as a fixed-size copy and passes the same
 * samples to a handler; stopping the tap sets the copy to zeros.
 */
#include "files/RawDataTap.h"

#include <algorithm>

namespace tessaly {

RawDataTap::RawDataTap(std::shared_ptr<Node> input, uint32_t bufferSize,
                       std::function<void(const std::vector<float>&)> handler)
    : BaseTap(std::move(input), bufferSize),
      data_(bufferSize, 0.0f),
      handler_(handler ? std::move(handler) : [](const std::vector<float>&) {}) {}

std::vector<float> RawDataTap::data() const {
    std::lock_guard guard(dataMutex_);
    return data_;
}

void RawDataTap::setData(std::vector<float> data) {
    std::lock_guard guard(dataMutex_);
    data_ = std::move(data);
}

void RawDataTap::doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime&) {
    float* const* channels = buffer.floatChannelData();
    if (!channels) return;
    // The delivered frames from the first on; frames that were not delivered read as zeros.
    std::vector<float> samples(bufferSize(), 0.0f);
    size_t count = std::min<size_t>(samples.size(), buffer.frameLength());
    size_t stride = buffer.stride();
    // The stride skips other channels in interleaved data: with stride 2, frames 0, 1 and 2 come
    // from indexes 0, 2 and 4.
    for (size_t i = 0; i < count; ++i) samples[i] = channels[0][i * stride];
    setData(samples);
    // dataMutex_ is free again here, so the handler can call data() without deadlock.
    handler_(samples);
}

void RawDataTap::stop() {
    BaseTap::stop();
    std::lock_guard guard(dataMutex_);
    std::fill(data_.begin(), data_.end(), 0.0f);
}

}  // namespace tessaly
