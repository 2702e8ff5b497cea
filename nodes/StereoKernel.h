#pragma once
// The base of the kernels that work on a left/right pair (fader, stereo field limiter,
// amplifier). They never touch a channel the format does not have: with one channel, that
// channel is read as both sides and only it is written; channels beyond the pair pass through.
#include <cassert>
#include <cstring>

#include "kernels/DSPBase.h"
#include "platform/audio/ChannelView.h"

namespace tessaly {

class StereoKernelBase : public DSPBase {
protected:
    using DSPBase::DSPBase;

    struct StereoPair {
        const float* inLeft = nullptr;
        const float* inRight = nullptr;  // the left input again when the input has one channel
        float* outLeft = nullptr;
        float* outRight = nullptr;  // null when the output has one channel
    };

    // Render thread, inside process.
    StereoPair stereoPair() const noexcept {
        const platform::ChannelView in(inputBufferLists.empty() ? nullptr : inputBufferLists[0]);
        const platform::ChannelView out(outputBufferList);
        assert(in.count() > 0 && out.count() > 0);
        StereoPair p;
        p.inLeft = in[0];
        p.inRight = in.count() > 1 ? in[1] : in[0];
        p.outLeft = out[0];
        p.outRight = channelCount > 1 ? out[1] : nullptr;
        return p;
    }

    // Copies input channels beyond the pair to the output (nothing to do in place).
    void passExtraChannels(FrameRange range) const noexcept {
        const platform::ChannelView in(inputBufferLists.empty() ? nullptr : inputBufferLists[0]);
        const platform::ChannelView out(outputBufferList);
        for (uint32_t c = 2; c < uint32_t(channelCount) && c < out.count(); ++c) {
            float* o = out[c];
            const float* i = in[c];
            if (!o || o == i) continue;
            if (i)
                std::memcpy(o + range.start, i + range.start, size_t(range.count) * sizeof(float));
            else
                std::memset(o + range.start, 0, size_t(range.count) * sizeof(float));
        }
    }
};

}  // namespace tessaly
