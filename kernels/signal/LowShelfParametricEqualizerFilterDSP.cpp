/*
 * Defines the low-shelf section's constructor, which leaves parameter registration to its base.
 */
#include "kernels/signal/LowShelfParametricEqualizerFilterDSP.h"

namespace tessaly {

LowShelfParametricEqualizerFilterDSP::LowShelfParametricEqualizerFilterDSP() = default;

}  // namespace tessaly
