/*
 * Checks how kernels are found by code and their parameters by name. Kernels register through
 * static objects when the program loads, so the tests only have to ask: tyCreateDSP turns a
 * four-character code into a new object, and tyGetParameterAddress turns a name into an address.
 * One table pairs codes with the expected class and names, and a loop runs each row through both
 * calls. The remaining tests cover irregular names, buffer settings, unknown and short codes, and
 * double registration, which ends the program. A silent kernel registered here under a two-letter
 * code serves the registry tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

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
#include "tests/testsupport/kernels/KernelTestSupport.h"

using namespace testsupport;

namespace {

// The least a kernel can be: process leaves its buffers alone. The registry tests need a class
// that create can build and dynamic_cast can recognise, and no sound from it.
class SilentDSP : public DSPBase {
public:
    SilentDSP() : DSPBase(0, true) {}
    void process(FrameRange) noexcept override {}
};

// Registered at load, as every kernel is; "ab" stands for a code with zero bytes in it.
const KernelRegistration probeRegistration{"ab", KernelRegistration::create<SilentDSP>, {"RegistryTestParameterOnly"}};

}  // namespace

// Every kernel code built so far with its class and its parameter names in address order.
struct TableRow {
    const char* code;
    // A reference can be stored because the object that typeid returns lives until the program
    // ends.
    const std::type_info& type;
    // The index of a name is the address it must resolve to, so reordering a list changes what is
    // tested. An empty list stands for a kernel without parameters.
    std::vector<std::string> parameters;
};

// A new kernel needs a row with its names in address order. Names in the wrong order fail at the
// address check, and a parameter left out at the end fails at the check for a null slot after the
// last.
TEST(KernelTable, EveryCodeCreatesItsClassAndEveryNameResolvesToItsAddress) {
    const std::vector<TableRow> table = {
        {"klpf", typeid(KorgLowPassFilterDSP),
         {"KorgLowPassFilterParameterCutoffFrequency", "KorgLowPassFilterParameterResonance",
          "KorgLowPassFilterParameterSaturation"}},
        {"pan2", typeid(PannerDSP), {"PannerParameterPan"}},
        {"dwmx", typeid(DryWetMixerDSP), {"DryWetMixerParameterBalance"}},
        {"apan", typeid(AutoPannerDSP), {"AutoPannerParameterFrequency", "AutoPannerParameterDepth"}},
        {"rvsc", typeid(CostelloReverbDSP), {"CostelloReverbParameterFeedback", "CostelloReverbParameterCutoffFrequency"}},
        {"phas", typeid(PhaserDSP),
         {"PhaserParameterNotchMinimumFrequency", "PhaserParameterNotchMaximumFrequency", "PhaserParameterNotchWidth",
          "PhaserParameterNotchFrequency", "PhaserParameterVibratoMode", "PhaserParameterDepth",
          "PhaserParameterFeedback", "PhaserParameterInverted", "PhaserParameterLfoBPM"}},
        {"trem", typeid(TremoloDSP), {"TremoloParameterFrequency", "TremoloParameterDepth"}},
        {"btlp", typeid(LowPassButterworthFilterDSP), {"LowPassButterworthFilterParameterCutoffFrequency"}},
        {"bthp", typeid(HighPassButterworthFilterDSP), {"HighPassButterworthFilterParameterCutoffFrequency"}},
        {"btbp", typeid(BandPassButterworthFilterDSP), {"BandPassButterworthFilterParameterCenterFrequency", "BandPassButterworthFilterParameterBandwidth"}},
        {"btbr", typeid(BandRejectButterworthFilterDSP), {"BandRejectButterworthFilterParameterCenterFrequency", "BandRejectButterworthFilterParameterBandwidth"}},
        {"peq0", typeid(PeakingParametricEqualizerFilterDSP), {"PeakingParametricEqualizerFilterParameterCenterFrequency", "PeakingParametricEqualizerFilterParameterGain", "PeakingParametricEqualizerFilterParameterQ"}},
        {"peq1", typeid(LowShelfParametricEqualizerFilterDSP), {"LowShelfParametricEqualizerFilterParameterCornerFrequency", "LowShelfParametricEqualizerFilterParameterGain", "LowShelfParametricEqualizerFilterParameterQ"}},
        {"peq2", typeid(HighShelfParametricEqualizerFilterDSP), {"HighShelfParametricEqualizerFilterParameterCenterFrequency", "HighShelfParametricEqualizerFilterParameterGain", "HighShelfParametricEqualizerFilterParameterQ"}},
        {"eqfl", typeid(EqualizerFilterDSP), {"EqualizerFilterParameterCenterFrequency", "EqualizerFilterParameterBandwidth", "EqualizerFilterParameterGain"}},
        {"mgld", typeid(MoogLadderDSP), {"MoogLadderParameterCutoffFrequency", "MoogLadderParameterResonance"}},
        {"tb3f", typeid(RolandTB303FilterDSP), {"RolandTB303FilterParameterCutoffFrequency", "RolandTB303FilterParameterResonance", "RolandTB303FilterParameterDistortion", "RolandTB303FilterParameterResonanceAsymmetry"}},
        {"lp18", typeid(ThreePoleLowpassFilterDSP), {"ThreePoleLowpassFilterParameterDistortion", "ThreePoleLowpassFilterParameterCutoffFrequency", "ThreePoleLowpassFilterParameterResonance"}},
        {"tone", typeid(ToneFilterDSP), {"ToneFilterParameterHalfPowerPoint"}},
        {"aton", typeid(ToneComplementFilterDSP), {"ToneComplementFilterParameterHalfPowerPoint"}},
        {"dcbk", typeid(DCBlockDSP), {}},
        {"dcbs", typeid(SlowDCBlockDSP), {}},
        {"resn", typeid(ResonantFilterDSP), {"ResonantFilterParameterFrequency", "ResonantFilterParameterBandwidth"}},
        {"modf", typeid(ModalResonanceFilterDSP), {"ModalResonanceFilterParameterFrequency", "ModalResonanceFilterParameterQualityFactor"}},
        {"fofi", typeid(FormantFilterDSP), {"FormantFilterParameterCenterFrequency", "FormantFilterParameterAttackDuration", "FormantFilterParameterDecayDuration"}},
        {"stre", typeid(StringResonatorDSP), {"StringResonatorParameterFundamentalFrequency", "StringResonatorParameterFeedback"}},
        {"cpsr", typeid(DynamicRangeCompressorDSP), {"DynamicRangeCompressorParameterRatio", "DynamicRangeCompressorParameterThreshold", "DynamicRangeCompressorParameterAttackDuration", "DynamicRangeCompressorParameterReleaseDuration"}},
        {"blnc", typeid(BalancerDSP), {}},
        {"clip", typeid(ClipperDSP), {"ClipperParameterLimit"}},
        {"dist", typeid(TanhDistortionDSP), {"TanhDistortionParameterPregain", "TanhDistortionParameterPostgain", "TanhDistortionParameterPositiveShapeParameter", "TanhDistortionParameterNegativeShapeParameter"}},
        {"btcr", typeid(BitCrusherDSP), {"BitCrusherParameterBitDepth", "BitCrusherParameterSampleRate"}},
        {"awah", typeid(AutoWahDSP), {"AutoWahParameterWah", "AutoWahParameterMix", "AutoWahParameterAmplitude"}},
        {"adsr", typeid(AmplitudeEnvelopeDSP), {"AmplitudeEnvelopeParameterAttackDuration", "AmplitudeEnvelopeParameterDecayDuration", "AmplitudeEnvelopeParameterSustainLevel", "AmplitudeEnvelopeParameterReleaseDuration"}},
        {"pshf", typeid(PitchShifterDSP), {"PitchShifterParameterShift", "PitchShifterParameterWindowSize", "PitchShifterParameterCrossfade"}},
        {"jcrv", typeid(ChowningReverbDSP), {}},
        {"comb", typeid(CombFilterReverbDSP), {"CombFilterReverbParameterReverbDuration"}},
        {"conv", typeid(ConvolutionDSP), {}},
        {"alps", typeid(FlatFrequencyResponseReverbDSP), {"FlatFrequencyResponseReverbParameterReverbDuration"}},
        {"vdla", typeid(VariableDelayDSP), {"VariableDelayParameterTime", "VariableDelayParameterFeedback"}},
        {"zita", typeid(ZitaReverbDSP),
         {"ZitaReverbParameterPredelay", "ZitaReverbParameterCrossoverFrequency", "ZitaReverbParameterLowReleaseTime",
          "ZitaReverbParameterMidReleaseTime", "ZitaReverbParameterDampingFrequency",
          "ZitaReverbParameterEqualizerFrequency1", "ZitaReverbParameterEqualizerLevel1",
          "ZitaReverbParameterEqualizerFrequency2", "ZitaReverbParameterEqualizerLevel2",
          "ZitaReverbParameterDryWetMix"}},
        {"csto", typeid(DynamicOscillatorDSP),
         {"DynamicOscillatorParameterFrequency", "DynamicOscillatorParameterAmplitude",
          "DynamicOscillatorParameterDetuningOffset", "DynamicOscillatorParameterDetuningMultiplier"}},
        {"fosc", typeid(FMOscillatorDSP),
         {"FMOscillatorParameterBaseFrequency", "FMOscillatorParameterCarrierMultiplier",
          "FMOscillatorParameterModulatingMultiplier", "FMOscillatorParameterModulationIndex",
          "FMOscillatorParameterAmplitude"}},
        {"morf", typeid(MorphingOscillatorDSP),
         {"MorphingOscillatorParameterFrequency", "MorphingOscillatorParameterAmplitude",
          "MorphingOscillatorParameterIndex", "MorphingOscillatorParameterDetuningOffset",
          "MorphingOscillatorParameterDetuningMultiplier"}},
        {"oscl", typeid(OscillatorDSP),
         {"OscillatorParameterFrequency", "OscillatorParameterAmplitude", "OscillatorParameterDetuningOffset",
          "OscillatorParameterDetuningMultiplier"}},
        {"pwmo", typeid(PWMOscillatorDSP),
         {"PWMOscillatorParameterFrequency", "PWMOscillatorParameterAmplitude", "PWMOscillatorParameterPulseWidth",
          "PWMOscillatorParameterDetuningOffset", "PWMOscillatorParameterDetuningMultiplier"}},
    };
    for (const auto& row : table) {
        // Packs the characters with the first in the highest byte: "pan2" becomes 0x70616E32. Each
        // goes through uint8_t first, since a negative char would otherwise spread its sign bits
        // over the others.
        const uint32_t code = (uint32_t(uint8_t(row.code[0])) << 24) | (uint32_t(uint8_t(row.code[1])) << 16) |
                              (uint32_t(uint8_t(row.code[2])) << 8) | uint32_t(uint8_t(row.code[3]));
        std::unique_ptr<DSPBase> dsp(tyCreateDSP(code));
        ASSERT_NE(dsp, nullptr) << row.code;
        // Through a reference to a polymorphic base, typeid gives the class of the object itself.
        // The match is exact, so a kernel derived from the expected class would fail, where
        // dynamic_cast would let it through.
        const DSPBase& made = *dsp;
        EXPECT_EQ(typeid(made), row.type) << row.code;
        for (size_t address = 0; address < row.parameters.size(); ++address) {
            // The lookup is given the name alone, without the code, so a parameter name has to be
            // unique over all kernels.
            EXPECT_EQ(tyGetParameterAddress(row.parameters[address].c_str()), address) << row.parameters[address];
            // The name lookup and the object are separate: an address can resolve while the kernel
            // has no parameter in that slot, so both are checked.
            EXPECT_NE(dsp->parameters[address], nullptr) << row.parameters[address];
        }
        // The slot after the last name must be null. For "pan2" that is slot 1, for "dcbk" with no
        // names slot 0, and for "zita" with ten names slot 10, so the array needs more than ten
        // entries.
        EXPECT_EQ(dsp->parameters[row.parameters.size()], nullptr) << row.code;
    }
}

TEST(KernelTable, IrregularNamesResolveAsRegistered) {
    // The three-pole low-pass lists its distortion first; the low shelf's first parameter is its
    // corner frequency, where the other equalizers have a centre frequency.
    EXPECT_EQ(tyGetParameterAddress("ThreePoleLowpassFilterParameterDistortion"), 0u);
    // The cutoff comes second here, while for "klpf" and "mgld" it is at address 0.
    EXPECT_EQ(tyGetParameterAddress("ThreePoleLowpassFilterParameterCutoffFrequency"), 1u);
    EXPECT_EQ(tyGetParameterAddress("LowShelfParametricEqualizerFilterParameterCornerFrequency"), 0u);
    testing::internal::CaptureStdout();
    // The wrong name also returns 0, the address of the correct one, so the return value can't
    // tell them apart; the printed message can. Output is captured just around this call so that
    // it can be compared whole.
    EXPECT_EQ(tyGetParameterAddress("LowShelfParametricEqualizerFilterParameterCenterFrequency"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tyGetParameterAddress: Unknown parameter name: LowShelfParametricEqualizerFilterParameterCenterFrequency\n");
    // The balancer reads two input buses; the tone complement asks for separate input buffers.
    std::unique_ptr<DSPBase> balancer(tyCreateDSP(platform::fourCharCode("blnc")));
    EXPECT_EQ(balancer->inputBufferLists.size(), 2u);
    std::unique_ptr<DSPBase> complement(tyCreateDSP(platform::fourCharCode("aton")));
    // When output and input share memory, writing a sample destroys the input sample at that spot,
    // so a kernel that needs it afterwards has to turn this flag off.
    EXPECT_FALSE(complement->canProcessInPlace);
    std::unique_ptr<DSPBase> tone(tyCreateDSP(platform::fourCharCode("tone")));
    EXPECT_TRUE(tone->canProcessInPlace);
}

// Neither failure ends the program: the code gives a null pointer and the name gives 0, each with
// one line on standard output.
TEST(Registry, UnknownCodesAndNamesPrintTheirMessage) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(tyCreateDSP(platform::fourCharCode("zzzz")), nullptr);
    EXPECT_EQ(tyGetParameterAddress("PannerParameterPans"), 0u);
    // Both messages are captured together, so the string also fixes their order and requires the
    // code to be printed back as its four characters.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unknown DSPBase subclass: zzzz\ntyGetParameterAddress: Unknown parameter name: PannerParameterPans\n");
}

// The zero bytes end the name early, so the value 0x61620000 has to find the kernel registered as
// "ab". A lookup that kept all four bytes in its key would miss it.
TEST(Registry, ACodeWithAZeroByteFormsAShorterName) {
    std::unique_ptr<DSPBase> dsp(tyCreateDSP(platform::fourCharCode("ab\0\0")));
    ASSERT_NE(dsp, nullptr);
    EXPECT_NE(dynamic_cast<SilentDSP*>(dsp.get()), nullptr);
    EXPECT_EQ(tyGetParameterAddress("RegistryTestParameterOnly"), 0u);
}

// Each EXPECT_DEATH runs its statement in a child process, so the registry of the test program
// itself is unchanged and the second check starts from the same state as the first. The suffix
// DeathTest makes GoogleTest run this suite ahead of the others.
TEST(RegistryDeathTest, DuplicateCodesAndNamesEndTheProgram) {
    // "klpf" is taken by the Korg filter, so adding it again must abort. The pattern is a regular
    // expression matched against the child's error output. It is the text of an assert with the
    // parentheses escaped, so the test needs a build with asserts enabled.
    EXPECT_DEATH(DSPBase::addCreateFunction("klpf", KernelRegistration::create<SilentDSP>),
                 "factoryMap->count\\(name\\) == 0 && \"redundant DSP kernel registration\"");
    // This name is already registered at address 0. Asking for 3 makes no difference: a repeated
    // name is refused whatever address comes with it.
    EXPECT_DEATH(DSPBase::addParameter("PannerParameterPan", 3),
                 "paramMap->count\\(name\\) == 0 && \"Parameter already registered.\"");
}
