/*
 * Takes DC offset out of the signal, filtering two channels in one paired loop and leaving
 * narrower formats to the inherited run. The slow variant changes only the filter's gain.
 */
#include "kernels/signal/DCBlockDSP.h"

#include <cmath>

#include "platform/dsp/Constants.h"

namespace tessaly {

DCBlockDSP::DCBlockDSP() = default;

void DCBlockDSP::process(FrameRange range) noexcept {
    const StereoBuffers io = stereoBuffers();
    if (io.channels < 2) {
        run(range, [](sp_dcblock&, sp_dcblock&) noexcept {});
        return;
    }
    // No parameter moves: a pending reset, then both channels in one loop.
    run({range.start, 0}, [](sp_dcblock&, sp_dcblock&) noexcept {});
    const uint32_t at = range.start;
    sp_dcblock_compute_pair(context, &leftRecord(), &rightRecord(), io.in0 + at, io.in1 + at, io.out0 + at, io.out1 + at,
                            range.count);
}

void SlowDCBlockDSP::configure(sp_dcblock& record) noexcept {
    const double rate = context && context->sr > 0 ? double(context->sr) : platform::dsp::kDefaultSampleRate;
    // At 48000 Hz this is exp(-2π · 5 / 48000), about 0.99935; without a positive context rate the
    // default rate is used.
    record.gain = static_cast<float>(std::exp(-2.0 * platform::dsp::kPi * kCornerHz / rate));
}

}  // namespace tessaly
