/*
 * Renders kernels as nodes of an offline engine graph and checks what comes out of the far end.
 * Nodes are built first, then attached and connected, and only then does Offline start the engine,
 * pulling audio in blocks of 512 frames. One test compares a two-effect chain with the same
 * kernels rendered without an engine. Another drives a generator with a note and a timed parameter
 * change while allocations are counted, and the last asks for the kernel unit of a node that has
 * none.
 */
#include <gtest/gtest.h>

#include "kernels/signal/PannerDSP.h"
#include "platform/engine/Engine.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/platform/engine/Formats.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace testsupport;
using platform::AVAudioEngine;
using platform::AVAudioEngineManualRenderingMode;
using platform::AVAudioEngineManualRenderingStatus;
using platform::AVAudioFormat;

namespace {

using testsupport::stereo;

// A source node playing `signal` on both channels, by sample time.
std::shared_ptr<platform::AVAudioSourceNode> player(const std::vector<float>& signal) {
    // The lambda keeps a reference to the vector, so the signal must outlive each render that
    // pulls from this node.
    return std::make_shared<platform::AVAudioSourceNode>(
        stereo(), [&signal](bool*, const AudioTimeStamp* ts, platform::AVAudioFrameCount frames,
                            AudioBufferList* out) -> OSStatus {
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                for (uint32_t i = 0; i < frames; ++i) {
                    // The position comes from the time stamp and not from a running counter. With
                    // 4096 samples, the block at time 3584 ends on index 4095, and later frames
                    // get zeros.
                    const size_t k = size_t(ts->mSampleTime) + i;
                    static_cast<float*>(out->mBuffers[c].mData)[i] = k < signal.size() ? signal[k] : 0.0f;
                }
            return platform::noErr;
        });
}

// Stereo, in calls of 512 frames; render() collects both channels in `out`.
struct Offline : testsupport::OfflineEngine {
    Offline() : OfflineEngine(512) {}
    // One vector per channel, both empty at first. They grow with each render, so index 0 stays
    // the first frame since the start.
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(2);
    void start() { begin(); }
    bool render(size_t frames) { return renderAppending(frames, 512, out); }
};

}  // namespace

TEST(KernelsInTheEngine, AFilterAndAPannerRenderOfflineAsTheyDoAlone) {
    const auto input = testsupport::noiseBurst(4096, 4);
    auto filter = instantiate(KernelUnitForm::effect, "klpf");
    auto panner = instantiate(KernelUnitForm::effect, "pan2");
    EXPECT_EQ(filter->auAudioUnit()->componentDescription().componentType, platform::fourCharCode("aumf"));
    auto& filterUnit = tessalyAU(*filter);
    // The tree maps short identifiers to registered parameter names. Only two of the filter's
    // parameters are listed, so saturation keeps its initial value here, as it does in the filter
    // rendered alone.
    filterUnit.setParameterTree(treeFor({{"cutoff", "KorgLowPassFilterParameterCutoffFrequency"},
                                         {"resonance", "KorgLowPassFilterParameterResonance"}}));
    filterUnit.parameterTree()->parameter("cutoff")->setValue(1500.0f);
    filterUnit.parameterTree()->parameter("resonance")->setValue(1.1f);
    tessalyAU(*panner).dsp()->setParameter(PannerDSP::panAddress, -0.5f, false);

    Offline o;
    auto source = player(input);
    // The explicit conversion of the source gives the braced list a single element type, without
    // which the loop would not compile.
    for (const auto& node : {std::shared_ptr<platform::AVAudioNode>(source), filter, panner}) o.engine->attach(node);
    o.engine->connect(source, filter, stereo());
    o.engine->connect(filter, panner, stereo());
    o.engine->connect(panner, o.engine->outputNode(), stereo());
    o.start();
    ASSERT_TRUE(o.render(4096));

    // The same chain through the units alone.
    auto aloneFilter = instantiateAudioUnit(KernelUnitForm::effect, "klpf");
    // Addresses 0 and 1 are cutoff and resonance, the values that went through the parameter tree
    // above.
    aloneFilter->dsp()->setParameter(0, 1500.0f, false);
    aloneFilter->dsp()->setParameter(1, 1.1f, false);
    auto filtered = renderUnit(aloneFilter, {input}, 4096);
    auto alonePanner = instantiateAudioUnit(KernelUnitForm::effect, "pan2");
    alonePanner->dsp()->setParameter(0, -0.5f, false);
    auto expected = renderUnit(alonePanner, filtered.out, 4096);
    for (uint32_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 4096; ++i) ASSERT_NEAR(o.out[c][i], expected.out[c][i], 1e-6) << c << " " << i;
    // Two silent outputs would also agree, so the right channel must carry real energy for the
    // comparison to mean anything.
    double energy = 0;
    for (float x : o.out[1]) energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
}

TEST(KernelsInTheEngine, AGeneratorPlaysAndTakesScheduledEventsWithoutAllocating) {
    auto node = instantiate(KernelUnitForm::instrument, "tprb");
    auto& unit = tessalyAU(*node);
    // The cast is unchecked and holds only because the node was created with the probe's code.
    auto& probe = *static_cast<ProbeDSP*>(unit.dsp());
    unit.dsp()->setParameter(0, 0.25f, false);
    Offline o;
    o.engine->attach(node);
    o.engine->connect(node, o.engine->outputNode(), stereo());
    o.start();
    // One block is rendered before counting begins, so work done on the first render stays out of
    // the count.
    ASSERT_TRUE(o.render(512));
    EXPECT_EQ(o.out[0][0], 0.25f);
    EXPECT_EQ(o.out[1][511], 0.25f);
    // The block is fetched ahead of the counted scope, which leaves only its call to be measured.
    auto scheduleParameter = unit.scheduleParameterBlock();
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        unit.trigger(60, 90);
        // The offset counts from the start of the next block. Frame 700 lies past the first 512,
        // so the change falls in the second block at 700 - 512 = 188.
        scheduleParameter(platform::AUEventSampleTimeImmediate + 700, 0, 0, 0.5f);
        // The engine is called directly because Offline::render appends to vectors, and their
        // growth would count as allocations.
        o.engine->renderOffline(512, *o.buffer);
        EXPECT_EQ(o.buffer->floatChannelData()[0][511], 0.25f);
        o.engine->renderOffline(512, *o.buffer);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // The buffer now holds the second block alone: frame 187 is the last at the old level and 188
    // the first at the new one.
    EXPECT_EQ(o.buffer->floatChannelData()[0][187], 0.25f);
    EXPECT_EQ(o.buffer->floatChannelData()[0][188], 0.5f);
    // A missing event stops the test here, before the first entry is read.
    ASSERT_GE(probe.midiCount, 1u);
    EXPECT_EQ(probe.midi[0].status, 0x90);
    EXPECT_EQ(probe.midi[0].data1, 60);
    EXPECT_EQ(probe.midi[0].data2, 90);
    // Bypassed, a generator renders silence.
    unit.setShouldBypassEffect(true);
    o.engine->renderOffline(512, *o.buffer);
    EXPECT_EQ(o.buffer->floatChannelData()[0][0], 0.0f);
}

TEST(KernelsInTheEngineDeathTest, ANodeOverAnotherUnitIsTheWrongType) {
    // A mixer node's unit is not one of the kernel units, so asking for it as one must end the
    // process.
    auto mixer = std::make_shared<platform::AVAudioMixerNode>();
    EXPECT_DEATH(tessalyAU(*mixer), "Wrong audio unit type.");
}
