// The synth kernel and its 15 parameter names, registered while the program loads; addresses
// count from 0 in this order.
#include "kernels/KernelTable.h"
#include "sampler/SynthDSP.h"

namespace tessaly {

namespace {

const KernelRegistration snth{
    "snth", KernelRegistration::create<SynthDSP>, "Synth",
    {"MasterVolume", "PitchBend", "VibratoDepth", "FilterCutoff", "FilterStrength", "FilterResonance",
     "AttackDuration", "DecayDuration", "SustainLevel", "ReleaseDuration", "FilterAttackDuration",
     "FilterDecayDuration", "FilterSustainLevel", "FilterReleaseDuration", "RampDuration"}};

}  // namespace

}  // namespace tessaly
