#include "kernels/signal/DCBlockDSP.h"

#include <cmath>

#include "platform/dsp/Constants.h"

namespace tessaly {

DCBlockDSP::DCBlockDSP() = default;

void DCBlockDSP::process(FrameRange range) noexcept {
    run(range, [](sp_dcblock&, sp_dcblock&) noexcept {});
}

void SlowDCBlockDSP::configure(sp_dcblock& record) noexcept {
    const double rate = context && context->sr > 0 ? double(context->sr) : platform::dsp::kDefaultSampleRate;
    record.gain = static_cast<float>(std::exp(-2.0 * platform::dsp::kPi * kCornerHz / rate));
}

}  // namespace tessaly
