// The signal kernels and their parameter names. One row per kernel, registered while the
// program loads; addresses count from 0 in the order of the suffixes.
#include <string>

#include "kernels/AutoPannerDSP.h"
#include "kernels/ChowningReverbDSP.h"
#include "kernels/CombFilterReverbDSP.h"
#include "kernels/ConvolutionDSP.h"
#include "kernels/CostelloReverbDSP.h"
#include "kernels/DryWetMixerDSP.h"
#include "kernels/DynamicOscillatorDSP.h"
#include "kernels/FMOscillatorDSP.h"
#include "kernels/FlatFrequencyResponseReverbDSP.h"
#include "kernels/KernelTable.h"
#include "kernels/KorgLowPassFilterDSP.h"
#include "kernels/MorphingOscillatorDSP.h"
#include "kernels/OscillatorDSP.h"
#include "kernels/PWMOscillatorDSP.h"
#include "kernels/PannerDSP.h"
#include "kernels/PhaserDSP.h"
#include "kernels/TremoloDSP.h"
#include "kernels/VariableDelayDSP.h"
#include "kernels/ZitaReverbDSP.h"

namespace tessaly {

// Registers the creation function first, then joins stem, "Parameter" and suffix for each name.
// The pointer passed to addParameter comes from a temporary string and is valid only during that
// call.
KernelRegistration::KernelRegistration(const char* code, DSPBase::CreateFunction function, const char* parameterStem,
                                       std::initializer_list<const char*> parameterSuffixes) {
    DSPBase::addCreateFunction(code, function);
    AUParameterAddress address = 0;
    for (const char* suffix : parameterSuffixes)
        DSPBase::addParameter((std::string(parameterStem) + "Parameter" + suffix).c_str(), address++);
}

// Chosen when the third argument is a braced list instead of a string. The names go in unchanged,
// the first at address 0.
KernelRegistration::KernelRegistration(const char* code, DSPBase::CreateFunction function,
                                       std::initializer_list<const char*> fullParameterNames) {
    DSPBase::addCreateFunction(code, function);
    AUParameterAddress address = 0;
    for (const char* name : fullParameterNames) DSPBase::addParameter(name, address++);
}

namespace {

using R = KernelRegistration;

// Rows in this file are constructed from top to bottom. The unnamed namespace keeps their short
// names from clashing with those of other files.
const R dwmx{"dwmx", R::create<DryWetMixerDSP>, "DryWetMixer", {"Balance"}};
const R apan{"apan", R::create<AutoPannerDSP>, "AutoPanner", {"Frequency", "Depth"}};
const R rvsc{"rvsc", R::create<CostelloReverbDSP>, "CostelloReverb", {"Feedback", "CutoffFrequency"}};
// Addresses 0, 1 and 2 must agree with the enum in KorgLowPassFilterDSP, so a change of order has
// to be made in both places.
const R klpf{"klpf", R::create<KorgLowPassFilterDSP>, "KorgLowPassFilter", {"CutoffFrequency", "Resonance", "Saturation"}};
const R pan2{"pan2", R::create<PannerDSP>, "Panner", {"Pan"}};
// The nine suffixes follow PhaserDSP's enum, from NotchMinimumFrequency at 0 to LfoBPM at 8.
const R phas{"phas", R::create<PhaserDSP>, "Phaser",
             {"NotchMinimumFrequency", "NotchMaximumFrequency", "NotchWidth", "NotchFrequency", "VibratoMode", "Depth",
              "Feedback", "Inverted", "LfoBPM"}};
const R trem{"trem", R::create<TremoloDSP>, "Tremolo", {"Frequency", "Depth"}};
// The empty list makes the loop run zero times, so this kernel is registered without parameter
// names.
const R jcrv{"jcrv", R::create<ChowningReverbDSP>, "ChowningReverb", {}};
const R comb{"comb", R::create<CombFilterReverbDSP>, "CombFilterReverb", {"ReverbDuration"}};
const R conv{"conv", R::create<ConvolutionDSP>, "Convolution", {}};
const R alps{"alps", R::create<FlatFrequencyResponseReverbDSP>, "FlatFrequencyResponseReverb", {"ReverbDuration"}};
const R vdla{"vdla", R::create<VariableDelayDSP>, "VariableDelay", {"Time", "Feedback"}};
// Each equalizer frequency is followed by its level, giving addresses 5 and 6 for the first pair
// and 7 and 8 for the second; DryWetMix is 9.
const R zita{"zita", R::create<ZitaReverbDSP>, "ZitaReverb",
             {"Predelay", "CrossoverFrequency", "LowReleaseTime", "MidReleaseTime", "DampingFrequency",
              "EqualizerFrequency1", "EqualizerLevel1", "EqualizerFrequency2", "EqualizerLevel2", "DryWetMix"}};
const R csto{"csto", R::create<DynamicOscillatorDSP>, "DynamicOscillator",
             {"Frequency", "Amplitude", "DetuningOffset", "DetuningMultiplier"}};
// Amplitude is last here, at address 4, while the other oscillator rows have it at 1.
const R fosc{"fosc", R::create<FMOscillatorDSP>, "FMOscillator",
             {"BaseFrequency", "CarrierMultiplier", "ModulatingMultiplier", "ModulationIndex", "Amplitude"}};
// Index takes address 2, which moves the two detuning parameters to 3 and 4.
const R morf{"morf", R::create<MorphingOscillatorDSP>, "MorphingOscillator",
             {"Frequency", "Amplitude", "Index", "DetuningOffset", "DetuningMultiplier"}};
// Shares its suffixes with "csto", but the stem keeps the full names apart:
// "OscillatorParameterFrequency" against "DynamicOscillatorParameterFrequency".
const R oscl{"oscl", R::create<OscillatorDSP>, "Oscillator",
             {"Frequency", "Amplitude", "DetuningOffset", "DetuningMultiplier"}};
// PulseWidth sits at 2, so detuning again starts at 3, not at 2 as in "oscl".
const R pwmo{"pwmo", R::create<PWMOscillatorDSP>, "PWMOscillator",
             {"Frequency", "Amplitude", "PulseWidth", "DetuningOffset", "DetuningMultiplier"}};

}  // namespace

}  // namespace tessaly
