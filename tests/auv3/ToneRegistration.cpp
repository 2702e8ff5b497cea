// The test tone kernel, registered while the test program loads.
#include "tests/testsupport/auv3/AUv3TestSupport.h"
#include "kernels/KernelTable.h"

namespace {
const tessaly::KernelRegistration tton{"tton", tessaly::KernelRegistration::create<testsupport::ToneDSP>, "ToneNode",
                                       {}};
}  // namespace
