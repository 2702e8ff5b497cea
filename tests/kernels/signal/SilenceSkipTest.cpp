// Kernels whose state runs free of their input (an oscillator, modulated delay lines) let silence
// pass without rendering it when their graph sleeps: skipping a stretch of silence leaves them
// exactly where rendering it would have.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Helpers.h"
#include "kernels/DSPBase.h"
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
