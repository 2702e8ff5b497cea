/*
 * Defines the high-shelf section's constructor, which leaves parameter registration to its base.
 */
#include "kernels/signal/HighShelfParametricEqualizerFilterDSP.h"

namespace tessaly {

HighShelfParametricEqualizerFilterDSP::HighShelfParametricEqualizerFilterDSP() = default;

}  // namespace tessaly
