#include "nodes/StereoFieldLimiterDSP.h"

#include <cmath>

namespace tessaly {

StereoFieldLimiterDSP::StereoFieldLimiterDSP() : StereoKernelBase(1, false) { parameters[amountAddress] = &amount_; }

void StereoFieldLimiterDSP::process(FrameRange range) noexcept {
    const StereoPair io = stereoPair();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float a = amount_.getAndStep();
        const float l = io.inLeft[i];
        const float r = io.inRight[i];
        // The blend in double precision, the cross products in single, as the kernel defines it.
        const double keep = 1.0 - double(a) * 0.5;
        io.outLeft[i] = float(std::fma(double(l), keep, double(a * r) * 0.5));
        if (io.outRight) io.outRight[i] = float(std::fma(double(r), keep, double(a * l) * 0.5));
    }
    passExtraChannels(range);
}

}  // namespace tessaly
