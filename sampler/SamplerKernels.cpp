// The sampler's kernels (the sampler with its 33 parameter names, the synth with its 15),
// registered while the program loads; addresses count from 0 in each list's order.
#include "kernels/KernelTable.h"
#include "sampler/SamplerDSP.h"
#include "sampler/SynthDSP.h"

namespace tessaly {

namespace {

// A name's place is its address: MasterVolume is 0, FilterCutoff 6 and RampDuration 32. Inserting
// or moving a name shifts those after it, so code that addresses parameters by number has to
// change along with the list.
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

// A name found in both lists can have a different address in each: FilterCutoff is 3 here and 6 in
// the sampler, RampDuration 14 here and 32 there. An address therefore has meaning only together
// with its kernel.
const KernelRegistration snth{
    "snth", KernelRegistration::create<SynthDSP>, "Synth",
    {"MasterVolume", "PitchBend", "VibratoDepth", "FilterCutoff", "FilterStrength", "FilterResonance",
     "AttackDuration", "DecayDuration", "SustainLevel", "ReleaseDuration", "FilterAttackDuration",
     "FilterDecayDuration", "FilterSustainLevel", "FilterReleaseDuration", "RampDuration"}};

}  // namespace

}  // namespace tessaly
