#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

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
#include "tests/kernels/KernelTestSupport.h"

using namespace kerneltest;

namespace {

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
    const std::type_info& type;
    std::vector<std::string> parameters;
};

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
        const uint32_t code = (uint32_t(uint8_t(row.code[0])) << 24) | (uint32_t(uint8_t(row.code[1])) << 16) |
                              (uint32_t(uint8_t(row.code[2])) << 8) | uint32_t(uint8_t(row.code[3]));
        std::unique_ptr<DSPBase> dsp(tyCreateDSP(code));
        ASSERT_NE(dsp, nullptr) << row.code;
        EXPECT_EQ(typeid(*dsp), row.type) << row.code;
        for (size_t address = 0; address < row.parameters.size(); ++address) {
            EXPECT_EQ(tyGetParameterAddress(row.parameters[address].c_str()), address) << row.parameters[address];
            EXPECT_NE(dsp->parameters[address], nullptr) << row.parameters[address];
        }
        EXPECT_EQ(dsp->parameters[row.parameters.size()], nullptr) << row.code;
    }
}

TEST(Registry, UnknownCodesAndNamesPrintTheirMessage) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(tyCreateDSP(platform::fourCharCode("zzzz")), nullptr);
    EXPECT_EQ(tyGetParameterAddress("PannerParameterPans"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unknown DSPBase subclass: zzzz\ntyGetParameterAddress: Unknown parameter name: PannerParameterPans\n");
}

TEST(Registry, ACodeWithAZeroByteFormsAShorterName) {
    std::unique_ptr<DSPBase> dsp(tyCreateDSP(platform::fourCharCode("ab\0\0")));
    ASSERT_NE(dsp, nullptr);
    EXPECT_NE(dynamic_cast<SilentDSP*>(dsp.get()), nullptr);
    EXPECT_EQ(tyGetParameterAddress("RegistryTestParameterOnly"), 0u);
}

TEST(RegistryDeathTest, DuplicateCodesAndNamesEndTheProgram) {
    EXPECT_DEATH(DSPBase::addCreateFunction("klpf", KernelRegistration::create<SilentDSP>),
                 "factoryMap->count\\(name\\) == 0 && \"redundant DSP kernel registration\"");
    EXPECT_DEATH(DSPBase::addParameter("PannerParameterPan", 3),
                 "paramMap->count\\(name\\) == 0 && \"Parameter already registered.\"");
}
