/*
 * Defines only the defaulted constructor; bases and members initialise themselves.
 */
#include "kernels/PeakingParametricEqualizerFilterDSP.h"

namespace tessaly {

PeakingParametricEqualizerFilterDSP::PeakingParametricEqualizerFilterDSP() = default;

}  // namespace tessaly
