// Kernels whose state runs free of their input (an oscillator, modulated delay lines) let silence
// pass without rendering it when their graph sleeps: skipping a stretch of silence leaves them
// exactly where rendering it would have.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/Helpers.h"
#include "kernels/DSPBase.h"
#include "kernels/modules/CostelloReverb.h"
#include "kernels/signal/CostelloReverbDSP.h"
#include "platform/dsp/DenormalGuard.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace tessaly;

namespace {

struct Setting {
    AUParameterAddress address;
    float value;
    bool immediate = true;  // false: glides (still gliding when the silence starts)
};

struct SkipCase {
    const char* code;
    std::vector<Setting> settings;
};

// Two kernels of a code, one rendering `silence` frames and the other skipping them (in calls of
// 256 and 7 frames), then a noise burst and its tail through both.
std::vector<std::vector<float>> afterSilence(const SkipCase& c, bool skip, size_t silence) {
    const platform::dsp::ScopedFlushDenormals flush;  // as on the render thread
    std::unique_ptr<DSPBase> kernel(tyCreateDSP(fourCC(c.code)));
    const auto table = testsupport::sineTable();
    kernel->setWavetable(table.data(), table.size(), 0);
    testsupport::KernelHarness h(*kernel);
    for (const auto& s : c.settings)
        if (s.immediate) kernel->setParameter(s.address, s.value, true);
    const auto burst = testsupport::noiseBurst(2000, 5);
    h.render({burst}, 4000);  // something in the state, then its tail
    for (const auto& s : c.settings)
        if (!s.immediate) kernel->setParameter(s.address, s.value, false);
    h.render({}, 3);  // the glides start
    for (size_t done = 0; done < silence;) {
        const uint32_t n = uint32_t(std::min<size_t>(done % 2 ? 7 : 256, silence - done));
        if (skip)
            h.skip(n);
        else
            h.render({}, n);
        done += n;
    }
    return h.render({burst}, 6000);
}

}  // namespace

TEST(SilenceSkip, AKernelThatSkipsSilenceGoesOnAsIfItHadRenderedIt) {
    const SkipCase cases[] = {
        {"trem", {{0, 3.0f}, {1, 0.7f}, {0, 5.5f, false}}},
        {"apan", {{0, 1.3f}, {1, 0.8f}, {1, 0.2f, false}}},
        {"phas", {{5, 1.0f}, {6, 0.6f}, {8, 45.0f}, {8, 70.0f, false}}},
        {"rvsc", {{0, 0.9f}, {1, 6000.0f}, {0, 0.6f, false}}},
    };
    for (const auto& c : cases) {
        // The reverb's tail must be over for it to skip: its lines then hold only zeros.
        const size_t silence = std::string(c.code) == "rvsc" ? 44100 * 20 : 30011;
        const auto rendered = afterSilence(c, false, silence);
        const auto skipped = afterSilence(c, true, silence);
        ASSERT_GT(testsupport::peak(rendered[0]), 0.001) << c.code;
        for (size_t ch = 0; ch < rendered.size(); ++ch) EXPECT_EQ(skipped[ch], rendered[ch]) << c.code << ", channel " << ch;
    }
}

// Silence into a reverb whose lines have gone silent is only moved through, not computed: across a
// burst, a long silence and a burst the output is the module's, computed frame by frame.
TEST(SilenceSkip, AReverbTakesSilenceIntoSilentLinesWithoutComputingIt) {
    const platform::dsp::ScopedFlushDenormals flush;
    std::unique_ptr<DSPBase> kernel(tyCreateDSP(fourCC("rvsc")));
    testsupport::KernelHarness h(*kernel);
    kernel->setParameter(CostelloReverbDSP::feedbackAddress, 0.6f, true);
    kernel->setParameter(CostelloReverbDSP::cutoffFrequencyAddress, 6000.0f, true);
    const auto burst = testsupport::noiseBurst(2000, 8);
    constexpr size_t kSecond = 44100;
    std::vector<float> x(kSecond * 21, 0.0f);
    std::copy(burst.begin(), burst.end(), x.begin());
    std::copy(burst.begin(), burst.end(), x.begin() + kSecond * 20);
    const auto before = h.render({x}, kSecond * 20, 256);
    EXPECT_TRUE(static_cast<const CostelloReverbDSP&>(*kernel).linesSilent()) << "the tail is over";
    std::vector<float> rest(x.begin() + kSecond * 20, x.end());
    const auto after = h.render({rest}, rest.size(), 256);

    sp_context* sp = nullptr;
    sp_create(&sp);
    sp->sr = 44100;
    sp_revsc* module = nullptr;
    sp_revsc_create(&module);
    sp_revsc_init(sp, module);
    module->feedback = 0.6f;
    module->lpfreq = 6000.0f;
    std::vector<float> left(x.size()), right(x.size());
    for (size_t i = 0; i < x.size(); ++i) sp_revsc_compute(sp, module, &x[i], &x[i], &left[i], &right[i]);
    sp_revsc_destroy(&module);
    sp_destroy(&sp);
    std::vector<float> gotLeft(before[0]), gotRight(before[1]);
    gotLeft.insert(gotLeft.end(), after[0].begin(), after[0].end());
    gotRight.insert(gotRight.end(), after[1].begin(), after[1].end());
    EXPECT_EQ(gotLeft, left);
    EXPECT_EQ(gotRight, right);
}
