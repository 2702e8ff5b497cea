/*
 * Forwards a loop duration to the kernel behind a handle, once its type is checked.
 */
#include "kernels/signal/CombFilterReverbDSP.h"

namespace tessaly {

void tyCombFilterReverbSetLoopDuration(DSPBase* dsp, float duration) {
    checkedKernel<CombFilterReverbDSP>(dsp, __func__, "CombFilterReverbDSP", 69)->setLoopDuration(duration);
}

}  // namespace tessaly
