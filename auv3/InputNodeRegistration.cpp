// The effect input kernel, registered while the program loads.
#include "auv3/InputNode.h"
#include "kernels/KernelTable.h"

namespace tessaly {
namespace {
const KernelRegistration auin{"auin", KernelRegistration::create<AUV3InputNodeDSP>, "AUV3InputNode", {}};
}  // namespace
}  // namespace tessaly
