#pragma once
// High-shelf equalizer section ("peq2"; its corner is registered as a centre frequency).
#include "kernels/signal/ParametricEqualizerSection.h"

namespace tessaly {

class HighShelfParametricEqualizerFilterDSP : public ParametricEqualizerSection<2> {
public:
    enum : AUParameterAddress { centerFrequencyAddress = 0, gainAddress = 1, qAddress = 2 };

    HighShelfParametricEqualizerFilterDSP();
};

}  // namespace tessaly
