#pragma once
// Stereo Schroeder allpass ("alps"), a reverb with a flat frequency response, with a 60 dB decay
// time and a loop duration (0.1 s unless set).
#include "kernels/signal/LoopReverbDSP.h"
#include "kernels/modules/CombAllpass.h"

namespace tessaly {

class FlatFrequencyResponseReverbDSP
    : public LoopReverbDSP<sp_allpass, sp_allpass_create, sp_allpass_init, sp_allpass_destroy, sp_allpass_compute> {};

// Stores the loop duration of a flat-response reverb kernel (see LoopReverbDSP::setLoopDuration).
// Any other kernel, or none, ends the program.
void tyFlatFrequencyResponseSetLoopDuration(DSPBase* dsp, float duration);

}  // namespace tessaly
