// The signal kernels and their parameter names. One row per kernel, registered while the
// program loads; addresses count from 0 in the order of the suffixes.
#include "kernels/signal/BrownianNoiseDSP.h"
#include "kernels/signal/CallbackInstrumentDSP.h"
#include "kernels/signal/DripDSP.h"
#include "kernels/signal/MetalBarDSP.h"
#include "kernels/signal/PhaseDistortionOscillatorDSP.h"
#include "kernels/signal/PhaseLockedVocoderDSP.h"
#include "kernels/signal/PinkNoiseDSP.h"
#include "kernels/signal/PluckedStringDSP.h"
#include "kernels/signal/VocalTractDSP.h"
#include "kernels/signal/WhiteNoiseDSP.h"
#include "kernels/signal/AmplitudeEnvelopeDSP.h"
#include "kernels/signal/AutoPannerDSP.h"
#include "kernels/signal/AutoWahDSP.h"
#include "kernels/signal/BalancerDSP.h"
#include "kernels/signal/BandPassButterworthFilterDSP.h"
#include "kernels/signal/BandRejectButterworthFilterDSP.h"
#include "kernels/signal/BitCrusherDSP.h"
#include "kernels/signal/ChowningReverbDSP.h"
#include "kernels/signal/ClipperDSP.h"
#include "kernels/signal/CombFilterReverbDSP.h"
#include "kernels/signal/ConvolutionDSP.h"
#include "kernels/signal/CostelloReverbDSP.h"
#include "kernels/signal/DCBlockDSP.h"
#include "kernels/signal/DryWetMixerDSP.h"
#include "kernels/signal/DynamicOscillatorDSP.h"
#include "kernels/signal/DynamicRangeCompressorDSP.h"
#include "kernels/signal/EqualizerFilterDSP.h"
#include "kernels/signal/FlatFrequencyResponseReverbDSP.h"
#include "kernels/signal/FMOscillatorDSP.h"
#include "kernels/signal/FormantFilterDSP.h"
#include "kernels/signal/HighPassButterworthFilterDSP.h"
#include "kernels/signal/HighShelfParametricEqualizerFilterDSP.h"
#include "kernels/KernelTable.h"
#include "kernels/signal/KorgLowPassFilterDSP.h"
#include "kernels/signal/LowPassButterworthFilterDSP.h"
#include "kernels/signal/LowShelfParametricEqualizerFilterDSP.h"
#include "kernels/signal/ModalResonanceFilterDSP.h"
#include "kernels/signal/MoogLadderDSP.h"
#include "kernels/signal/MorphingOscillatorDSP.h"
#include "kernels/signal/OscillatorDSP.h"
#include "kernels/signal/PannerDSP.h"
#include "kernels/signal/PeakingParametricEqualizerFilterDSP.h"
#include "kernels/signal/PhaserDSP.h"
#include "kernels/signal/PitchShifterDSP.h"
#include "kernels/signal/PWMOscillatorDSP.h"
#include "kernels/signal/ResonantFilterDSP.h"
#include "kernels/signal/RolandTB303FilterDSP.h"
#include "kernels/signal/StringResonatorDSP.h"
#include "kernels/signal/TanhDistortionDSP.h"
#include "kernels/signal/ThreePoleLowpassFilterDSP.h"
#include "kernels/signal/ToneComplementFilterDSP.h"
#include "kernels/signal/ToneFilterDSP.h"
#include "kernels/signal/TremoloDSP.h"
#include "kernels/signal/VariableDelayDSP.h"
#include "kernels/signal/ZitaReverbDSP.h"

namespace tessaly {

namespace {

using R = KernelRegistration;

// Nothing below uses the object by name: constructing it is what registers the kernel. A row holds
// the code, a factory for the class, the kernel's name and its parameter suffixes. Here the one
// suffix, Balance, gets address 0.
const R dwmx{"dwmx", R::create<DryWetMixerDSP>, "DryWetMixer", {"Balance"}};
const R apan{"apan", R::create<AutoPannerDSP>, "AutoPanner", {"Frequency", "Depth"}};
// Feedback comes first, so the cutoff is address 1 here, while in klpf it is 0.
const R rvsc{"rvsc", R::create<CostelloReverbDSP>, "CostelloReverb", {"Feedback", "CutoffFrequency"}};
const R klpf{"klpf", R::create<KorgLowPassFilterDSP>, "KorgLowPassFilter", {"CutoffFrequency", "Resonance", "Saturation"}};
const R pan2{"pan2", R::create<PannerDSP>, "Panner", {"Pan"}};
// Nine suffixes for addresses 0 to 8, in the order of PhaserDSP's enum, which numbers its entries
// by hand. VibratoMode is the fifth and so 4, LfoBPM the ninth and so 8. A suffix moved here
// without the enum would name another setting.
const R phas{"phas", R::create<PhaserDSP>, "Phaser",
             {"NotchMinimumFrequency", "NotchMaximumFrequency", "NotchWidth", "NotchFrequency", "VibratoMode", "Depth",
              "Feedback", "Inverted", "LfoBPM"}};
const R trem{"trem", R::create<TremoloDSP>, "Tremolo", {"Frequency", "Depth"}};
// The low-pass and high-pass rows have their cutoff at 0; the band-pass and band-reject rows have
// a centre at 0 and a bandwidth at 1.
const R btlp{"btlp", R::create<LowPassButterworthFilterDSP>, "LowPassButterworthFilter", {"CutoffFrequency"}};
const R bthp{"bthp", R::create<HighPassButterworthFilterDSP>, "HighPassButterworthFilter", {"CutoffFrequency"}};
const R btbp{"btbp", R::create<BandPassButterworthFilterDSP>, "BandPassButterworthFilter",
             {"CenterFrequency", "Bandwidth"}};
const R btbr{"btbr", R::create<BandRejectButterworthFilterDSP>, "BandRejectButterworthFilter",
             {"CenterFrequency", "Bandwidth"}};
// The three peq rows share Gain at 1 and Q at 2. Address 0 is named CornerFrequency in peq1 but
// CenterFrequency in the other two, so a lookup by suffix differs between them.
const R peq0{"peq0", R::create<PeakingParametricEqualizerFilterDSP>, "PeakingParametricEqualizerFilter",
             {"CenterFrequency", "Gain", "Q"}};
const R peq1{"peq1", R::create<LowShelfParametricEqualizerFilterDSP>, "LowShelfParametricEqualizerFilter",
             {"CornerFrequency", "Gain", "Q"}};
const R peq2{"peq2", R::create<HighShelfParametricEqualizerFilterDSP>, "HighShelfParametricEqualizerFilter",
             {"CenterFrequency", "Gain", "Q"}};
// Not the order of the peq rows: Bandwidth takes address 1 and Gain moves to 2, where those have
// Q.
const R eqfl{"eqfl", R::create<EqualizerFilterDSP>, "EqualizerFilter", {"CenterFrequency", "Bandwidth", "Gain"}};
const R mgld{"mgld", R::create<MoogLadderDSP>, "MoogLadder", {"CutoffFrequency", "Resonance"}};
// Follows the enum of RolandTB303FilterDSP, with the cutoff at 0 and ResonanceAsymmetry at 3.
const R tb3f{"tb3f", R::create<RolandTB303FilterDSP>, "RolandTB303Filter",
             {"CutoffFrequency", "Resonance", "Distortion", "ResonanceAsymmetry"}};
// Distortion leads here at 0 and the cutoff is 1, whereas tb3f has the cutoff at 0 and distortion
// at 2.
const R lp18{"lp18", R::create<ThreePoleLowpassFilterDSP>, "ThreePoleLowpassFilter",
             {"Distortion", "CutoffFrequency", "Resonance"}};
const R tone{"tone", R::create<ToneFilterDSP>, "ToneFilter", {"HalfPowerPoint"}};
const R aton{"aton", R::create<ToneComplementFilterDSP>, "ToneComplementFilter", {"HalfPowerPoint"}};
// An empty list registers a kernel without named parameters, so it has no addresses to set.
const R dcbk{"dcbk", R::create<DCBlockDSP>, "DCBlock", {}};
// A class of its own with its own code, although no include above carries its name.
const R dcbs{"dcbs", R::create<SlowDCBlockDSP>, "SlowDCBlock", {}};
const R resn{"resn", R::create<ResonantFilterDSP>, "ResonantFilter", {"Frequency", "Bandwidth"}};
const R modf{"modf", R::create<ModalResonanceFilterDSP>, "ModalResonanceFilter", {"Frequency", "QualityFactor"}};
const R fofi{"fofi", R::create<FormantFilterDSP>, "FormantFilter",
             {"CenterFrequency", "AttackDuration", "DecayDuration"}};
const R stre{"stre", R::create<StringResonatorDSP>, "StringResonator", {"FundamentalFrequency", "Feedback"}};
// The two durations come last, at 2 and 3, after Ratio and Threshold.
const R cpsr{"cpsr", R::create<DynamicRangeCompressorDSP>, "DynamicRangeCompressor",
             {"Ratio", "Threshold", "AttackDuration", "ReleaseDuration"}};
const R clip{"clip", R::create<ClipperDSP>, "Clipper", {"Limit"}};
// The positive shape is 2 and the negative 3, which TanhDistortionDSP writes to shape1 and shape2.
const R dist{"dist", R::create<TanhDistortionDSP>, "TanhDistortion",
             {"Pregain", "Postgain", "PositiveShapeParameter", "NegativeShapeParameter"}};
const R btcr{"btcr", R::create<BitCrusherDSP>, "BitCrusher", {"BitDepth", "SampleRate"}};
const R awah{"awah", R::create<AutoWahDSP>, "AutoWah", {"Wah", "Mix", "Amplitude"}};
const R pshf{"pshf", R::create<PitchShifterDSP>, "PitchShifter", {"Shift", "WindowSize", "Crossfade"}};
const R blnc{"blnc", R::create<BalancerDSP>, "Balancer", {}};
// Address 2 is a level between durations: attack is 0, decay 1 and release 3.
const R adsr{"adsr", R::create<AmplitudeEnvelopeDSP>, "AmplitudeEnvelope",
             {"AttackDuration", "DecayDuration", "SustainLevel", "ReleaseDuration"}};
const R jcrv{"jcrv", R::create<ChowningReverbDSP>, "ChowningReverb", {}};
const R comb{"comb", R::create<CombFilterReverbDSP>, "CombFilterReverb", {"ReverbDuration"}};
const R conv{"conv", R::create<ConvolutionDSP>, "Convolution", {}};
const R alps{"alps", R::create<FlatFrequencyResponseReverbDSP>, "FlatFrequencyResponseReverb", {"ReverbDuration"}};
const R vdla{"vdla", R::create<VariableDelayDSP>, "VariableDelay", {"Time", "Feedback"}};
// Ten suffixes, addresses 0 to 9. The equalizer bands are stored as pairs of frequency and level:
// band 1 has 5 and 6, band 2 has 7 and 8, and DryWetMix closes the list at 9.
const R zita{"zita", R::create<ZitaReverbDSP>, "ZitaReverb",
             {"Predelay", "CrossoverFrequency", "LowReleaseTime", "MidReleaseTime", "DampingFrequency",
              "EqualizerFrequency1", "EqualizerLevel1", "EqualizerFrequency2", "EqualizerLevel2", "DryWetMix"}};
// Same suffixes in the same order as oscl, so the detuning offset is 2 and the multiplier 3 in
// both.
const R csto{"csto", R::create<DynamicOscillatorDSP>, "DynamicOscillator",
             {"Frequency", "Amplitude", "DetuningOffset", "DetuningMultiplier"}};
// Amplitude comes last, at 4, not at 1 as in the other oscillator rows.
const R fosc{"fosc", R::create<FMOscillatorDSP>, "FMOscillator",
             {"BaseFrequency", "CarrierMultiplier", "ModulatingMultiplier", "ModulationIndex", "Amplitude"}};
// Index at 2 moves the detuning pair to 3 and 4; PulseWidth does the same in pwmo.
const R morf{"morf", R::create<MorphingOscillatorDSP>, "MorphingOscillator",
             {"Frequency", "Amplitude", "Index", "DetuningOffset", "DetuningMultiplier"}};
const R oscl{"oscl", R::create<OscillatorDSP>, "Oscillator",
             {"Frequency", "Amplitude", "DetuningOffset", "DetuningMultiplier"}};
const R pwmo{"pwmo", R::create<PWMOscillatorDSP>, "PWMOscillator",
             {"Frequency", "Amplitude", "PulseWidth", "DetuningOffset", "DetuningMultiplier"}};


// Generators: noise, physical models, voice, vocoder, phase distortion, and the callback instrument.
using G = KernelRegistration;

// G names the same type as R, so these rows register just as those above. The three noise rows
// each have their amplitude at 0.
const G wnoz{"wnoz", G::create<WhiteNoiseDSP>, "WhiteNoise", {"Amplitude"}};
const G pink{"pink", G::create<PinkNoiseDSP>, "PinkNoise", {"Amplitude"}};
const G bron{"bron", G::create<BrownianNoiseDSP>, "BrownianNoise", {"Amplitude"}};
// Seven suffixes, with Amplitude last at 6.
const G drip{"drip", G::create<DripDSP>, "Drip",
             {"Intensity", "DampingFactor", "EnergyReturn", "MainResonantFrequency", "FirstResonantFrequency",
              "SecondResonantFrequency", "Amplitude"}};
const G mbar{"mbar", G::create<MetalBarDSP>, "MetalBar",
             {"LeftBoundaryCondition", "RightBoundaryCondition", "DecayDuration", "ScanSpeed", "Position",
              "StrikeVelocity", "StrikeWidth"}};
// The two names match PluckedStringDSP's enum, whose closing parameterCount is therefore 2 and
// sizes the parameter array. A new name needs a new entry before it.
const G pluk{"pluk", G::create<PluckedStringDSP>, "PluckedString", {"Frequency", "Amplitude"}};
const G vocw{"vocw", G::create<VocalTractDSP>, "VocalTract",
             {"Frequency", "TonguePosition", "TongueDiameter", "Tenseness", "Nasality"}};
// Position is 0, Amplitude 1 and PitchRatio 2, as PhaseLockedVocoderDSP::process() reads them.
const G minc{"minc", G::create<PhaseLockedVocoderDSP>, "PhaseLockedVocoder", {"Position", "Amplitude", "PitchRatio"}};
// PhaseDistortion at 2 puts the detuning pair at 3 and 4. stepDetunedFrequency() copes with such
// shifts because it takes the addresses from the kernel's enum.
const G pdho{"pdho", G::create<PhaseDistortionOscillatorDSP>, "PhaseDistortionOscillator",
             {"Frequency", "Amplitude", "PhaseDistortion", "DetuningOffset", "DetuningMultiplier"}};
const G clbk{"clbk", G::create<CallbackInstrumentDSP>, "CallbackInstrument", {}};

}  // namespace

}  // namespace tessaly
