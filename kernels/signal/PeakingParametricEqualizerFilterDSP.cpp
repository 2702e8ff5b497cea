/*
 * Defines the peaking section's constructor, which leaves parameter registration to its base.
 */
#include "kernels/signal/PeakingParametricEqualizerFilterDSP.h"

namespace tessaly {

PeakingParametricEqualizerFilterDSP::PeakingParametricEqualizerFilterDSP() = default;

}  // namespace tessaly
