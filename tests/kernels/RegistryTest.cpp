/*
 * Checks the registry that turns four-character codes into kernel objects and parameter names into
 * addresses. Kernels enter it through static registration objects before any test runs, so the
 * tests only look things up. A long table pins each listed code to its class and its parameter
 * order, and the other tests cover irregular names, unknown lookups, short codes and duplicates.
 * Unknown lookups print a message and return, while duplicate registrations end the program.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "kernels/AmplitudeEnvelopeDSP.h"
#include "kernels/AutoPannerDSP.h"
#include "kernels/AutoWahDSP.h"
#include "kernels/BalancerDSP.h"
#include "kernels/BandPassButterworthFilterDSP.h"
#include "kernels/BandRejectButterworthFilterDSP.h"
#include "kernels/BitCrusherDSP.h"
#include "kernels/ChowningReverbDSP.h"
#include "kernels/ClipperDSP.h"
#include "kernels/CombFilterReverbDSP.h"
#include "kernels/ConvolutionDSP.h"
#include "kernels/CostelloReverbDSP.h"
#include "kernels/DCBlockDSP.h"
#include "kernels/DryWetMixerDSP.h"
#include "kernels/DynamicOscillatorDSP.h"
#include "kernels/DynamicRangeCompressorDSP.h"
#include "kernels/EqualizerFilterDSP.h"
#include "kernels/FlatFrequencyResponseReverbDSP.h"
#include "kernels/FMOscillatorDSP.h"
#include "kernels/FormantFilterDSP.h"
#include "kernels/HighPassButterworthFilterDSP.h"
#include "kernels/HighShelfParametricEqualizerFilterDSP.h"
#include "kernels/KernelTable.h"
#include "kernels/KorgLowPassFilterDSP.h"
#include "kernels/LowPassButterworthFilterDSP.h"
#include "kernels/LowShelfParametricEqualizerFilterDSP.h"
#include "kernels/ModalResonanceFilterDSP.h"
#include "kernels/MoogLadderDSP.h"
#include "kernels/MorphingOscillatorDSP.h"
#include "kernels/OscillatorDSP.h"
#include "kernels/PannerDSP.h"
#include "kernels/PeakingParametricEqualizerFilterDSP.h"
#include "kernels/PhaserDSP.h"
#include "kernels/PitchShifterDSP.h"
#include "kernels/PWMOscillatorDSP.h"
#include "kernels/ResonantFilterDSP.h"
#include "kernels/RolandTB303FilterDSP.h"
#include "kernels/StringResonatorDSP.h"
#include "kernels/TanhDistortionDSP.h"
#include "kernels/ThreePoleLowpassFilterDSP.h"
#include "kernels/ToneComplementFilterDSP.h"
#include "kernels/ToneFilterDSP.h"
#include "kernels/TremoloDSP.h"
#include "kernels/VariableDelayDSP.h"
#include "kernels/ZitaReverbDSP.h"
#include "tests/kernels/KernelTestSupport.h"

using namespace kerneltest;

namespace {

// A kernel with an empty process, there to give the registry tests a class of their own that no
// real code creates.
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
    // Exactly four characters are read from this string when the code is packed, so a row needs a
    // code of at least that length.
    const char* code;
    // Held by reference because type_info cannot be copied. The object that typeid yields lives
    // until the program ends, so the reference stays valid.
    const std::type_info& type;
    // The position in the list is the expected address, so a kernel without parameters has an
    // empty list.
    std::vector<std::string> parameters;
};

// Walks the table once per kernel: create it by code, compare its exact class, then look up each
// name and check the slot behind it.
TEST(KernelTable, EveryCodeCreatesItsClassAndEveryNameResolvesToItsAddress) {
    // The order of names within a row is part of the check, since callers may set parameters by
    // bare address. Swapping two names here means that address 0 and address 1 have changed places
    // for them. The order of the rows themselves has no effect.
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
        // Packs the characters with the first in the highest byte, so "klpf" becomes 0x6B6C7066.
        // Each char goes through uint8_t first, because a negative char would otherwise spread its
        // sign bits over the bytes above it.
        const uint32_t code = (uint32_t(uint8_t(row.code[0])) << 24) | (uint32_t(uint8_t(row.code[1])) << 16) |
                              (uint32_t(uint8_t(row.code[2])) << 8) | uint32_t(uint8_t(row.code[3]));
        // The registry hands out a raw pointer that the caller owns, and the unique_ptr frees it
        // at the end of each row.
        std::unique_ptr<DSPBase> dsp(tyCreateDSP(code));
        // A null result ends the test here, since the next lines dereference the kernel.
        ASSERT_NE(dsp, nullptr) << row.code;
        // DSPBase is polymorphic, so typeid gives the class of the object itself. The match is
        // exact: a class derived from the expected one would fail, where a dynamic_cast would let
        // it through.
        EXPECT_EQ(typeid(*dsp), row.type) << row.code;
        // With an empty list this loop does not run, and such a row is checked by its class and by
        // the null slot below.
        for (size_t address = 0; address < row.parameters.size(); ++address) {
            EXPECT_EQ(tyGetParameterAddress(row.parameters[address].c_str()), address) << row.parameters[address];
            // A name that resolves is not enough: the kernel must also have a parameter stored at
            // that address.
            EXPECT_NE(dsp->parameters[address], nullptr) << row.parameters[address];
        }
        // The slot after the last listed name must be empty, which catches a kernel with more
        // parameters than its row. For the three names of "klpf" this is slot 3, and for "dcbk",
        // which has none, it is slot 0.
        EXPECT_EQ(dsp->parameters[row.parameters.size()], nullptr) << row.code;
    }
}

// Covers names and settings that break the pattern of their neighbours, where a tidy-up could
// easily change them by mistake.
TEST(KernelTable, IrregularNamesResolveAsRegistered) {
    // The three-pole low-pass lists its distortion first; the low shelf's first parameter is its
    // corner frequency, where the other equalizers have a centre frequency.
    EXPECT_EQ(tyGetParameterAddress("ThreePoleLowpassFilterParameterDistortion"), 0u);
    // The cutoff comes second here, while in filters such as "klpf" and "mgld" it sits at address
    // 0.
    EXPECT_EQ(tyGetParameterAddress("ThreePoleLowpassFilterParameterCutoffFrequency"), 1u);
    EXPECT_EQ(tyGetParameterAddress("LowShelfParametricEqualizerFilterParameterCornerFrequency"), 0u);
    // Output is captured from here on, so the successful lookups above are not part of the
    // compared text.
    testing::internal::CaptureStdout();
    // An unknown name also returns 0, the address of a real first parameter. The printed message
    // is therefore what shows that the lookup failed.
    EXPECT_EQ(tyGetParameterAddress("LowShelfParametricEqualizerFilterParameterCenterFrequency"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tyGetParameterAddress: Unknown parameter name: LowShelfParametricEqualizerFilterParameterCenterFrequency\n");
    // The balancer reads two input buses; the tone complement asks for separate input buffers.
    std::unique_ptr<DSPBase> balancer(tyCreateDSP(platform::fourCharCode("blnc")));
    // There is one input buffer list per bus, so their number tells how many inputs the kernel
    // reads.
    EXPECT_EQ(balancer->inputBufferLists.size(), 2u);
    std::unique_ptr<DSPBase> complement(tyCreateDSP(platform::fourCharCode("aton")));
    EXPECT_FALSE(complement->canProcessInPlace);
    // The plain tone filter is the contrast: it may write over its input, although its complement
    // may not.
    std::unique_ptr<DSPBase> tone(tyCreateDSP(platform::fourCharCode("tone")));
    EXPECT_TRUE(tone->canProcessInPlace);
}

// Both lookups run under a single capture, so the expected text also fixes the order and the line
// ending of the two messages.
TEST(Registry, UnknownCodesAndNamesPrintTheirMessage) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(tyCreateDSP(platform::fourCharCode("zzzz")), nullptr);
    // The name differs from a registered one by its last letter only, so a lookup that accepted
    // prefixes would fail here.
    EXPECT_EQ(tyGetParameterAddress("PannerParameterPans"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unknown DSPBase subclass: zzzz\ntyGetParameterAddress: Unknown parameter name: PannerParameterPans\n");
}

TEST(Registry, ACodeWithAZeroByteFormsAShorterName) {
    // The code is 0x61620000. Its two zero bytes must not become part of the name, or the lookup
    // would miss the entry registered as "ab".
    std::unique_ptr<DSPBase> dsp(tyCreateDSP(platform::fourCharCode("ab\0\0")));
    ASSERT_NE(dsp, nullptr);
    // The cast succeeds only for the class registered at the top, so a different kernel under this
    // code would give null.
    EXPECT_NE(dynamic_cast<SilentDSP*>(dsp.get()), nullptr);
    // A name registered together with a short code resolves like any other, and as the only one in
    // its list it has address 0.
    EXPECT_EQ(tyGetParameterAddress("RegistryTestParameterOnly"), 0u);
}

// Each statement runs in a child process, so the attempted duplicates leave the registry of the
// other tests unchanged.
TEST(RegistryDeathTest, DuplicateCodesAndNamesEndTheProgram) {
    // The expected text is a regular expression, hence the escaped parentheses. It spells out the
    // checked condition itself, so rewording that condition in the registry means changing it here
    // as well. The class differs from the one already registered, which shows that the code alone
    // decides.
    EXPECT_DEATH(DSPBase::addCreateFunction("klpf", KernelRegistration::create<SilentDSP>),
                 "factoryMap->count\\(name\\) == 0 && \"redundant DSP kernel registration\"");
    // Address 3 is not the one this name has, so the repeated name is what counts, whatever
    // address comes with it.
    EXPECT_DEATH(DSPBase::addParameter("PannerParameterPan", 3),
                 "paramMap->count\\(name\\) == 0 && \"Parameter already registered.\"");
}
