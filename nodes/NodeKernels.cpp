// The kernels of the node library and their parameter names, registered while the program loads;
// addresses count from 0 in the order of the names.
#include "kernels/KernelTable.h"
#include "nodes/FaderDSP.h"
#include "nodes/ModulatedDelayDSP.h"
#include "nodes/StereoDelayDSP.h"
#include "nodes/StereoFieldLimiterDSP.h"
#include "nodes/TransientShaperDSP.h"

namespace tessaly {

namespace {

using R = KernelRegistration;

const R fder{"fder", R::create<FaderDSP>, "Fader", {"LeftGain", "RightGain", "FlipStereo", "MixToMono"}};
const R sdly{"sdly", R::create<StereoDelayDSP>, "StereoDelay", {"Time", "Feedback", "DryWetMix", "PingPong"}};
const R sflm{"sflm", R::create<StereoFieldLimiterDSP>, "StereoFieldLimiter", {"Amount"}};
// The chorus and the flanger register no names: their addresses are fixed.
const R chrs{"chrs", R::create<ChorusDSP>, std::initializer_list<const char*>{}};
const R flgr{"flgr", R::create<FlangerDSP>, std::initializer_list<const char*>{}};
const R trsh{"trsh", R::create<TransientShaperDSP>, "TransientShaper",
             {"InputAmount", "AttackAmount", "ReleaseAmount", "OutputAmount"}};

}  // namespace

}  // namespace tessaly
