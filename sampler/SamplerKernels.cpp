// The sampler kernel and its 33 parameter names, registered while the program loads; addresses
// count from 0 in this order.
#include "kernels/KernelTable.h"
#include "sampler/SamplerDSP.h"

namespace tessaly {

namespace {

const KernelRegistration samp{
    "samp", KernelRegistration::create<SamplerDSP>, "Sampler",
    {"MasterVolume",          "PitchBend",           "VibratoDepth",          "VibratoFrequency",
     "VoiceVibratoDepth",     "VoiceVibratoFrequency", "FilterCutoff",        "FilterStrength",
     "FilterResonance",       "GlideRate",           "AttackDuration",        "HoldDuration",
     "DecayDuration",         "SustainLevel",        "ReleaseHoldDuration",   "ReleaseDuration",
     "FilterAttackDuration",  "FilterDecayDuration", "FilterSustainLevel",    "FilterReleaseDuration",
     "FilterEnable",          "RestartVoiceLFO",     "PitchAttackDuration",   "PitchDecayDuration",
     "PitchSustainLevel",     "PitchReleaseDuration", "PitchADSRSemitones",   "LoopThruRelease",
     "Monophonic",            "Legato",              "KeyTrackingFraction",   "FilterEnvelopeVelocityScaling",
     "RampDuration"}};

}  // namespace

}  // namespace tessaly
