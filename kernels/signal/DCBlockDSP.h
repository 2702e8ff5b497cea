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

}  // namespace tessaly
