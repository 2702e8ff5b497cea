/*
 * Fixes the shared equalizer section to mode 1.
 */
#pragma once
// Low-shelf equalizer section ("peq1").
#include "kernels/signal/ParametricEqualizerSection.h"

namespace tessaly {

class LowShelfParametricEqualizerFilterDSP : public ParametricEqualizerSection<1> {
public:
    // These must follow the order in which the base constructor registers frequency, gain and q.
    enum : AUParameterAddress { cornerFrequencyAddress = 0, gainAddress = 1, qAddress = 2 };

    LowShelfParametricEqualizerFilterDSP();
};

}  // namespace tessaly
