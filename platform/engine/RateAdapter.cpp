/*
 * Converts audio from the graph's rate to the device's by letting the converter pull its input.
 * process() asks libsamplerate for one device period; when that runs short of input it calls
 * supply(), which renders a fixed chunk and interleaves it. One period may therefore trigger no
 * graph render, one or several.
 */
#include "platform/engine/RateAdapter.h"

#include <samplerate.h>

#include <algorithm>

#include "platform/units/Status.h"

namespace platform {

namespace {
// The smallest graph-rate chunk pulled at a time, and how many device periods the output holds.
constexpr uint32_t kMinimumChunk = 64;
constexpr uint32_t kPeriodsOfRoom = 4;
}  // namespace

RateAdapter::RateAdapter(double graphRate, double deviceRate, uint32_t channels, uint32_t devicePeriod, Render render,
                         void* context)
    : render_(render),
      context_(context),
      ratio_(deviceRate / graphRate),
      channels_(std::clamp<uint32_t>(channels, 1, kAudioBufferListMaxBuffers)),
      chunk_(std::max(kMinimumChunk, devicePeriod)) {
    int error = 0;
    state_ = src_callback_new(&RateAdapter::supply, SRC_SINC_MEDIUM_QUALITY, int(channels_), &error, this);
    if (!state_) throw Error(kEngineErrorDomain, -10868, "Could not create a sample-rate converter");
    graphInterleaved_.assign(size_t(chunk_) * channels_, 0.0f);
    deviceInterleaved_.assign(size_t(std::max(devicePeriod, 1u)) * kPeriodsOfRoom * channels_, 0.0f);
    graphChannels_.assign(channels_, std::vector<float>(chunk_, 0.0f));
    graphList_.mNumberBuffers = channels_;
    for (uint32_t c = 0; c < channels_; ++c) {
        graphList_.mBuffers[c].mNumberChannels = 1;
        // Points into vectors that must keep their size from here on.
        graphList_.mBuffers[c].mData = graphChannels_[c].data();
        graphList_.mBuffers[c].mDataByteSize = chunk_ * sizeof(float);
    }
}

RateAdapter::~RateAdapter() {
    if (state_) src_delete(state_);
}

long RateAdapter::supply(void* data, float** out) {
    auto* self = static_cast<RateAdapter*>(data);
    // Each chunk pulled within one process() call gets the same host time.
    self->render_(self->context_, self->chunk_, &self->graphList_, self->hostTime_);
    const uint32_t channels = self->channels_;
    for (uint32_t i = 0; i < self->chunk_; ++i)
        for (uint32_t c = 0; c < channels; ++c) self->graphInterleaved_[i * channels + c] = self->graphChannels_[c][i];
    *out = self->graphInterleaved_.data();
    return long(self->chunk_);
}

void RateAdapter::process(float* const* output, uint32_t frames, uint64_t hostTime) noexcept {
    // The scratch buffer holds kPeriodsOfRoom periods, 1024 frames for a period of 256. A longer
    // request gets silence and leaves the graph unpulled.
    if (frames > maximumFrames()) {
        for (uint32_t c = 0; c < channels_; ++c) std::fill_n(output[c], frames, 0.0f);
        return;
    }
    hostTime_ = hostTime;
    long got = src_callback_read(state_, ratio_, long(frames), deviceInterleaved_.data());
    for (uint32_t c = 0; c < channels_; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            output[c][i] = long(i) < got ? deviceInterleaved_[size_t(i) * channels_ + c] : 0.0f;
}

}  // namespace platform
