/*
 * Fixes the shared equalizer section to mode 0.
 */
#pragma once
// Peaking equalizer section ("peq0").
#include "kernels/signal/ParametricEqualizerSection.h"

namespace tessaly {

class PeakingParametricEqualizerFilterDSP : public ParametricEqualizerSection<0> {
public:
    // The base registers its ramps by plain number, so these values must keep its order.
    enum : AUParameterAddress { centerFrequencyAddress = 0, gainAddress = 1, qAddress = 2 };

    PeakingParametricEqualizerFilterDSP();
};

}  // namespace tessaly
