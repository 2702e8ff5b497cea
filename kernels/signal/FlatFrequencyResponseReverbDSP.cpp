/*
 * Forwards a loop duration to the reverb kernel once checkedKernel has accepted the pointer.
 */
#include "kernels/signal/FlatFrequencyResponseReverbDSP.h"

namespace tessaly {

void tyFlatFrequencyResponseSetLoopDuration(DSPBase* dsp, float duration) {
    checkedKernel<FlatFrequencyResponseReverbDSP>(dsp, __func__, "FlatFrequencyResponseReverbDSP", 69)
        ->setLoopDuration(duration);
}

}  // namespace tessaly
