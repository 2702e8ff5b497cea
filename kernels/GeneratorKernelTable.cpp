// The generator kernels (noise, physical models, voice, vocoder, phase distortion) and the
// callback instrument, registered while the program loads.
#include "kernels/BrownianNoiseDSP.h"
#include "kernels/CallbackInstrumentDSP.h"
#include "kernels/DripDSP.h"
#include "kernels/KernelTable.h"
#include "kernels/MetalBarDSP.h"
#include "kernels/PhaseDistortionOscillatorDSP.h"
#include "kernels/PhaseLockedVocoderDSP.h"
#include "kernels/PinkNoiseDSP.h"
#include "kernels/PluckedStringDSP.h"
#include "kernels/VocalTractDSP.h"
#include "kernels/WhiteNoiseDSP.h"

namespace tessaly {

namespace {

using G = KernelRegistration;

// Constructing a row during static initialisation registers the code, then one parameter per
// suffix. Here address 0 gets the name "WhiteNoiseParameterAmplitude".
const G wnoz{"wnoz", G::create<WhiteNoiseDSP>, "WhiteNoise", {"Amplitude"}};
const G pink{"pink", G::create<PinkNoiseDSP>, "PinkNoise", {"Amplitude"}};
const G bron{"bron", G::create<BrownianNoiseDSP>, "BrownianNoise", {"Amplitude"}};
// Position in the list decides the address: Intensity is 0 and Amplitude, the last of seven, is 6.
// Inserting a suffix in the middle would shift the address of those after it.
const G drip{"drip", G::create<DripDSP>, "Drip",
             {"Intensity", "DampingFactor", "EnergyReturn", "MainResonantFrequency", "FirstResonantFrequency",
              "SecondResonantFrequency", "Amplitude"}};
const G mbar{"mbar", G::create<MetalBarDSP>, "MetalBar",
             {"LeftBoundaryCondition", "RightBoundaryCondition", "DecayDuration", "ScanSpeed", "Position",
              "StrikeVelocity", "StrikeWidth"}};
// Frequency takes address 0 here, so Amplitude is 1, unlike in the noise rows, where it is 0.
const G pluk{"pluk", G::create<PluckedStringDSP>, "PluckedString", {"Frequency", "Amplitude"}};
const G vocw{"vocw", G::create<VocalTractDSP>, "VocalTract",
             {"Frequency", "TonguePosition", "TongueDiameter", "Tenseness", "Nasality"}};
// Position is 0, Amplitude 1 and PitchRatio 2.
const G minc{"minc", G::create<PhaseLockedVocoderDSP>, "PhaseLockedVocoder", {"Position", "Amplitude", "PitchRatio"}};
const G pdho{"pdho", G::create<PhaseDistortionOscillatorDSP>, "PhaseDistortionOscillator",
             {"Frequency", "Amplitude", "PhaseDistortion", "DetuningOffset", "DetuningMultiplier"}};
// With an empty list only the creation function is registered; the stem goes unused.
const G clbk{"clbk", G::create<CallbackInstrumentDSP>, "CallbackInstrument", {}};

}  // namespace

}  // namespace tessaly
