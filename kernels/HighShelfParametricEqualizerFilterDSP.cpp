/*
 * Defines only the defaulted constructor, out of line from its class.
 */
#include "kernels/HighShelfParametricEqualizerFilterDSP.h"

namespace tessaly {

HighShelfParametricEqualizerFilterDSP::HighShelfParametricEqualizerFilterDSP() = default;

}  // namespace tessaly
