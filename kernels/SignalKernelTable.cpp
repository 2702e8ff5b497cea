// The signal kernels and their parameter names. One row per kernel, registered while the
// program loads; addresses count from 0 in the order of the suffixes.
#include <string>

#include "kernels/AutoPannerDSP.h"
#include "kernels/CostelloReverbDSP.h"
#include "kernels/DryWetMixerDSP.h"
#include "kernels/KernelTable.h"
#include "kernels/KorgLowPassFilterDSP.h"
#include "kernels/PannerDSP.h"
#include "kernels/PhaserDSP.h"
#include "kernels/TremoloDSP.h"

namespace tessaly {

KernelRegistration::KernelRegistration(const char* code, DSPBase::CreateFunction function, const char* parameterStem,
                                       std::initializer_list<const char*> parameterSuffixes) {
    DSPBase::addCreateFunction(code, function);
    AUParameterAddress address = 0;
    for (const char* suffix : parameterSuffixes)
        DSPBase::addParameter((std::string(parameterStem) + "Parameter" + suffix).c_str(), address++);
}

KernelRegistration::KernelRegistration(const char* code, DSPBase::CreateFunction function,
                                       std::initializer_list<const char*> fullParameterNames) {
    DSPBase::addCreateFunction(code, function);
    AUParameterAddress address = 0;
    for (const char* name : fullParameterNames) DSPBase::addParameter(name, address++);
}

namespace {

using R = KernelRegistration;

const R dwmx{"dwmx", R::create<DryWetMixerDSP>, "DryWetMixer", {"Balance"}};
const R apan{"apan", R::create<AutoPannerDSP>, "AutoPanner", {"Frequency", "Depth"}};
const R rvsc{"rvsc", R::create<CostelloReverbDSP>, "CostelloReverb", {"Feedback", "CutoffFrequency"}};
const R klpf{"klpf", R::create<KorgLowPassFilterDSP>, "KorgLowPassFilter", {"CutoffFrequency", "Resonance", "Saturation"}};
const R pan2{"pan2", R::create<PannerDSP>, "Panner", {"Pan"}};
const R phas{"phas", R::create<PhaserDSP>, "Phaser",
             {"NotchMinimumFrequency", "NotchMaximumFrequency", "NotchWidth", "NotchFrequency", "VibratoMode", "Depth",
              "Feedback", "Inverted", "LfoBPM"}};
const R trem{"trem", R::create<TremoloDSP>, "Tremolo", {"Frequency", "Depth"}};

}  // namespace

}  // namespace tessaly
