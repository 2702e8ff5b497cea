#include "kernels/signal/DCBlockDSP.h"

namespace tessaly {

DCBlockDSP::DCBlockDSP() = default;

void DCBlockDSP::process(FrameRange range) noexcept {
    run(range, [](sp_dcblock&, sp_dcblock&) noexcept {});
}

}  // namespace tessaly
