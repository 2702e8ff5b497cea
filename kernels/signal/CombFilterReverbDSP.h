#pragma once
// Stereo feedback comb ("comb") with a 60 dB decay time and a loop duration (0.1 s unless set).
#include "kernels/signal/LoopReverbDSP.h"
#include "kernels/modules/CombAllpass.h"

namespace tessaly {

class CombFilterReverbDSP
    : public LoopReverbDSP<sp_comb, sp_comb_create, sp_comb_init, sp_comb_destroy, sp_comb_compute> {};

// Stores the loop duration of a comb-filter reverb kernel (see LoopReverbDSP::setLoopDuration).
// Any other kernel, or none, ends the program.
void tyCombFilterReverbSetLoopDuration(DSPBase* dsp, float duration);

}  // namespace tessaly
