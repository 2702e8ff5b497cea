// Every kernel the instrument's programs register, rendered through its unit with a mono input
// into a mono output, a mono input into a stereo output and a stereo input into a stereo output,
// processing and bypassed. A mono input feeds every output channel, as the engine's mixers do,
// so the mono-to-stereo take equals the stereo take of the same signal on both input channels.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernels/DSPBase.h"
#include "kernels/Instantiation.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;

namespace {

struct Layout {
    uint32_t inputs;
    uint32_t outputs;
};

constexpr size_t kLayoutFrames = 4096;
constexpr uint32_t kLayoutBlock = 512;

// A 440 Hz sine at 0.5, and a quieter 660 Hz one for a second input channel.
float layoutInput(uint32_t channel, size_t i) {
    const double hz = channel == 0 ? 440.0 : 660.0;
    return float((channel == 0 ? 0.5 : 0.3) * std::sin(2 * testsupport::kPi * hz * double(i) / 44100.0));
}

// The kernel's unit with every input bus in `layout.inputs` channels (the second channel a copy
// of the first when `sameSignal`), rendered in blocks; bypassed from the start when asked.
std::vector<std::vector<float>> renderLayout(const std::string& code, Layout layout, bool bypassed,
                                             bool sameSignal = false) {
    std::unique_ptr<DSPBase> probe(DSPBase::create(code.c_str()));
    const bool effect = probe && !probe->inputBufferLists.empty();
    probe.reset();
    auto unit = instantiateAudioUnit(effect ? KernelUnitForm::effect : KernelUnitForm::generator, code);
    for (size_t bus = 0; bus < unit->inputBusses().count(); ++bus)
        unit->inputBusses()[bus]->setFormat(*platform::AVAudioFormat::standard(44100, layout.inputs));
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(44100, layout.outputs));
    unit->setShouldBypassEffect(bypassed);
    platform::UnitRenderDriver driver(unit);
    driver.setSource([sameSignal](platform::NSInteger, int64_t time, platform::AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < b.format().channelCount(); ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i)
                b.floatChannelData()[c][i] = layoutInput(sameSignal ? 0 : c, size_t(time) + i);
    });
    std::vector<std::vector<float>> out(layout.outputs);
    for (size_t done = 0; done < kLayoutFrames; done += kLayoutBlock) {
        EXPECT_EQ(driver.render(kLayoutBlock), platform::noErr) << code;
        for (uint32_t c = 0; c < layout.outputs; ++c) {
            const float* from = driver.output().floatChannelData()[c];
            out[c].insert(out[c].end(), from, from + kLayoutBlock);
        }
    }
    return out;
}

}  // namespace

TEST(KernelChannelLayouts, EveryRegisteredKernelRendersMonoAndStereoBusesProcessingAndBypassed) {
    const auto codes = DSPBase::registeredCodes();
    ASSERT_GE(codes.size(), 60u);
    const Layout layouts[] = {{1, 1}, {1, 2}, {2, 2}};
    for (const std::string& code : codes) {
        std::unique_ptr<DSPBase> probe(DSPBase::create(code.c_str()));
        const bool readsInput = !probe->inputBufferLists.empty() && probe->readsInput;
        probe.reset();
        for (const Layout& layout : layouts) {
            const std::string where = code + " " + std::to_string(layout.inputs) + "->" + std::to_string(layout.outputs);
            const auto processed = renderLayout(code, layout, false);
            for (const auto& channel : processed) EXPECT_TRUE(testsupport::allFinite(channel)) << where;
            const auto bypassed = renderLayout(code, layout, true);
            // A kernel that crossfades into bypass has arrived there well before the second half.
            for (uint32_t c = 0; c < layout.outputs; ++c) {
                const uint32_t source = std::min(c, layout.inputs - 1);
                size_t wrong = 0;
                for (size_t i = kLayoutFrames / 2; i < kLayoutFrames; ++i)
                    if (bypassed[c][i] != (readsInput ? layoutInput(source, i) : 0.0f)) ++wrong;
                EXPECT_EQ(wrong, 0u) << where << " bypassed, channel " << c;
            }
        }
        if (!readsInput) continue;
        // Mono into stereo is the stereo take of that signal on both channels.
        const auto monoIn = renderLayout(code, {1, 2}, false);
        const auto doubled = renderLayout(code, {2, 2}, false, true);
        EXPECT_EQ(monoIn, doubled) << code;
    }
}
