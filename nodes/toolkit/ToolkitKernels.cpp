// The toolkit's kernel and its parameter names, registered while the program loads.
#include "kernels/KernelTable.h"
#include "nodes/toolkit/AmplifierDSP.h"

namespace corvo {

namespace {

using R = tessaly::KernelRegistration;

const R ampr{"ampr", R::create<AmplifierDSP>, "Amplifier", {"LeftGain", "RightGain"}};

}  // namespace

}  // namespace corvo
