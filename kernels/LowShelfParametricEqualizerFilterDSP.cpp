/*
 * Defines only the defaulted constructor; bases and members initialise themselves.
 */
#include "kernels/LowShelfParametricEqualizerFilterDSP.h"

namespace tessaly {

LowShelfParametricEqualizerFilterDSP::LowShelfParametricEqualizerFilterDSP() = default;

}  // namespace tessaly
