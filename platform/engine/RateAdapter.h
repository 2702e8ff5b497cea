#pragma once
// Fills device-rate periods from a graph that renders at another rate: graph-rate chunks are
// pulled on demand and resampled through libsamplerate. Used on the device's render thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/foundation/Error.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace platform {

class RateAdapter {
public:
    // Renders `frames` graph-rate frames into `out` (one buffer per channel).
    using Render = OSStatus (*)(void* context, uint32_t frames, AudioBufferList* out, uint64_t hostTime) noexcept;

    // Throws platform::Error when no converter can be made.
    RateAdapter(double graphRate, double deviceRate, uint32_t channels, uint32_t devicePeriod, Render render,
                void* context);
    ~RateAdapter();
    RateAdapter(const RateAdapter&) = delete;
    RateAdapter& operator=(const RateAdapter&) = delete;

    uint32_t channels() const noexcept { return channels_; }
    // The longest device period process() takes.
    uint32_t maximumFrames() const noexcept { return uint32_t(deviceInterleaved_.size() / channels_); }
    // Render thread: fills `frames` frames of each of the `channels` outputs.
    void process(float* const* output, uint32_t frames, uint64_t hostTime) noexcept;

private:
    static long supply(void* self, float** data);

    Render render_;
    void* context_;
    SRC_STATE* state_ = nullptr;
    double ratio_;
    uint32_t channels_;
    uint32_t chunk_;
    uint64_t hostTime_ = 0;
    std::vector<float> graphInterleaved_;
    std::vector<float> deviceInterleaved_;
    std::vector<std::vector<float>> graphChannels_;
    AudioBufferList graphList_{};
};

}  // namespace platform
