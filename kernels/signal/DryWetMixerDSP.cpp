#include "kernels/signal/DryWetMixerDSP.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
// A fused multiply-add is correctly rounded whether the processor does it or the library: where
// the processor can, the run uses its instruction instead of a library call per sample.
void mixRunPlain(const float* dry, const float* wet, float* out, float b, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i) out[i] = std::fma(1.0f - b, dry[i], b * wet[i]);
}

[[gnu::target("fma")]] void mixRunFused(const float* dry, const float* wet, float* out, float b, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i) out[i] = std::fma(1.0f - b, dry[i], b * wet[i]);
}

// Decided before main, so the render thread only reads it.
const bool kMixerHasFma = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
}();
}  // namespace

DryWetMixerDSP::DryWetMixerDSP() : SignalModuleDSPBase(1, true) {
    inputBufferLists.resize(2, nullptr);
    parameters[balanceAddress] = &balance_;
}

void DryWetMixerDSP::process(FrameRange range) noexcept {
    AudioBufferList* dry = inputBufferLists[0];
    AudioBufferList* wet = inputBufferLists[1];
    const uint32_t end = range.start + range.count;
    uint32_t i = range.start;
    for (; i < end && balance_.active(); ++i) {
        const float b = std::clamp(balance_.getAndStep(), 0.0f, 1.0f);
        for (int c = 0; c < channelCount; ++c)
            channel(outputBufferList, c)[i] = std::fma(1.0f - b, inputChannelOf(dry, c)[i], b * inputChannelOf(wet, c)[i]);
    }
    // The rest of the call at the balance it settled on, channel by channel.
    if (i == end) return;
    const float b = std::clamp(balance_.current(), 0.0f, 1.0f);
    for (int c = 0; c < channelCount; ++c)
        (kMixerHasFma ? mixRunFused : mixRunPlain)(inputChannelOf(dry, c) + i, inputChannelOf(wet, c) + i,
                                                   channel(outputBufferList, c) + i, b, end - i);
}

}  // namespace tessaly
