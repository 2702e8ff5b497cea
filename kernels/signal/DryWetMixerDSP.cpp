#include "kernels/signal/DryWetMixerDSP.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

DryWetMixerDSP::DryWetMixerDSP() : SignalModuleDSPBase(1, true) {
    inputBufferLists.resize(2, nullptr);
    parameters[balanceAddress] = &balance_;
}

void DryWetMixerDSP::process(FrameRange range) noexcept {
    AudioBufferList* dry = inputBufferLists[0];
    AudioBufferList* wet = inputBufferLists[1];
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float b = std::clamp(balance_.getAndStep(), 0.0f, 1.0f);
        for (int c = 0; c < channelCount; ++c)
            channel(outputBufferList, c)[i] = std::fma(1.0f - b, channel(dry, c)[i], b * channel(wet, c)[i]);
    }
}

}  // namespace tessaly
