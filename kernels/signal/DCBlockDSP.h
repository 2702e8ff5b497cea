#pragma once
// DC-blocking filter ("dcbk"): one dcblock module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class DCBlockDSP : public PerChannelModuleDSP<sp_dcblock, sp_dcblock_create, sp_dcblock_init, sp_dcblock_compute,
                                              sp_dcblock_destroy> {
public:
    DCBlockDSP();

    void process(FrameRange range) noexcept override;
};

// The same filter with its pole a few hertz from DC ("dcbs"): it takes an offset out of a full-range
// signal without thinning the bass.
class SlowDCBlockDSP : public DCBlockDSP {
public:
    static constexpr double kCornerHz = 5.0;

protected:
    void configure(sp_dcblock& record) noexcept override;
};

}  // namespace tessaly
