// The built-in effect units as registered audio units: creation by description, parameter trees,
// rendering through the render block, events, bypass and mono buses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/effects/EffectUnits.h"
#include "platform/units/RawAPI.h"
#include "platform/units/RenderDriver.h"
#include "platform/units/Status.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/DSPStress.h"
#include "platform/dsp/Constants.h"

using namespace platform;

namespace {

// Builds the description from four-character codes. The first test below confirms that the result
// carries the effect type and the Apple manufacturer.
AudioComponentDescription effect(const char* subType) {
    return builtInEffectDescription({"aufx", subType, "appl"});
}

// Four-character codes of the units that the loops below cover. A unit missing here is skipped by
// the creation, allocation and tail tests.
const char* const kSubtypes[] = {"dist", "dcmp", "lmtr", "bpas", "hpas", "hshf", "lpas", "lshf", "pmeq", "dely", "rvb2"};

// A source that writes a 441 Hz sine of amplitude 0.5 into every channel, continuous across calls.
void sineSource(NSInteger, int64_t sampleTime, AVAudioPCMBuffer& b) {
    // The phase comes from the absolute sample time, with no state kept between calls. Calling
    // this again with the same time therefore reproduces the driver's input bit for bit, which the
    // probe buffers below depend on.
    for (uint32_t c = 0; c < b.format().channelCount(); ++c)
        for (uint32_t i = 0; i < b.frameLength(); ++i)
            b.floatChannelData()[c][i] = 0.5f * std::sin(platform::dsp::kTwoPiF * 441.0f * float(sampleTime + i) / 44100.0f);
}

// Returns a copy, so the samples stay valid when the next render overwrites the driver's output.
// The two pointers act as an iterator range from the first frame to one past the last.
std::vector<float> channel(const UnitRenderDriver& d, uint32_t c) {
    const auto& b = d.output();
    return {b.floatChannelData()[c], b.floatChannelData()[c] + b.frameLength()};
}

}  // namespace

// Walks the parameter tree and the DSP's own table side by side by index, so the tree must keep
// the table's order as well as its contents.
TEST(BuiltInEffectUnits, EveryDescriptionCreatesItsUnitWithItsParameterTree) {
    for (const char* sub : kSubtypes) {
        SCOPED_TRACE(sub);
        const AudioComponentDescription d = effect(sub);
        EXPECT_EQ(d.componentType, kAudioUnitType_Effect);
        EXPECT_EQ(d.componentManufacturer, kAudioUnitManufacturer_Apple);
        // Declared outside the macro, because a variable declared inside ASSERT_NO_THROW would be
        // gone after it.
        std::shared_ptr<AUAudioUnit> unit;
        ASSERT_NO_THROW(unit = AUAudioUnit::instantiate(d));
        auto* fx = dynamic_cast<EffectAudioUnit*>(unit.get());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(unit->componentDescription(), d);
        auto tree = unit->parameterTree();
        ASSERT_NE(tree, nullptr);
        const auto all = tree->allParameters();
        const auto table = fx->dsp().parameters();
        // Fatal, because the loop indexes both lists with one counter.
        ASSERT_EQ(all.size(), table.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i]->address(), table[i].address);
            EXPECT_EQ(all[i]->identifier(), table[i].identifier);
            EXPECT_EQ(all[i]->displayName(), table[i].name);
            EXPECT_EQ(all[i]->minValue(), table[i].minValue);
            EXPECT_EQ(all[i]->maxValue(), table[i].maxValue);
            // The two sides use different enum types, so their numeric values are compared. The
            // DSP's unit constants must keep the same numbers as the tree's.
            EXPECT_EQ(uint32_t(all[i]->unit()), uint32_t(table[i].unit));
            EXPECT_EQ(all[i]->flags(), table[i].flags);
            EXPECT_EQ(all[i]->value(), table[i].defaultValue);
        }
        EXPECT_EQ(unit->inputBusses().count(), 1u);
        EXPECT_EQ(unit->outputBusses().count(), 1u);
    }
    // The dynamics meters by position in the list.
    auto dcmp = AUAudioUnit::instantiate(effect("dcmp"));
    const auto all = dcmp->parameterTree()->allParameters();
    EXPECT_EQ(all[7]->identifier(), "compressionAmount");
    EXPECT_EQ(all[8]->identifier(), "inputAmplitude");
    EXPECT_EQ(all[9]->identifier(), "outputAmplitude");
}

// Writes through the tree and through the C-style call, then reads from both the tree and the
// kernel. The two have to agree on the clamped value, not on the one requested: 9000 Hz becomes
// 8000 on both sides.
TEST(BuiltInEffectUnits, TreeAndRawWritesReachTheSignalPathClamped) {
    auto unit = std::static_pointer_cast<DistortionUnit>(AUAudioUnit::instantiate(effect("dist")));
    auto tree = unit->parameterTree();
    tree->parameter(DistortionDSP::ringModFreq1)->setValue(9000.0f);
    EXPECT_EQ(unit->kernel().getParameter(DistortionDSP::ringModFreq1), 8000.0f);
    EXPECT_EQ(tree->parameter(DistortionDSP::ringModFreq1)->value(), 8000.0f);
    // The last two arguments are the value 0 and a buffer offset of 0. The default is 50, so
    // reading 0 afterwards proves that the write arrived.
    ASSERT_EQ(AudioUnitSetParameter(unit->audioUnit(), DistortionDSP::polynomialMix, kAudioUnitScope_Global, 0, 0, 0),
              noErr);
    EXPECT_EQ(tree->parameter(DistortionDSP::polynomialMix)->value(), 0.0f);
    EXPECT_EQ(unit->kernel().getParameter(DistortionDSP::polynomialMix), 0.0f);
}

TEST(BuiltInEffectUnits, RenderProcessesAndBypassPassesTheInputBitIdentically) {
    for (const char* sub : {"dist", "lpas", "dcmp", "rvb2"}) {
        SCOPED_TRACE(sub);
        auto unit = AUAudioUnit::instantiate(effect(sub));
        // Moves the cutoff below the source's 441 Hz so that the filter clearly acts on it; at the
        // default 6900 Hz the tone would pass almost unchanged.
        if (auto* lp = dynamic_cast<LowPassFilterUnit*>(unit.get())) lp->kernel().setParameter(0, 300.0f);
        UnitRenderDriver driver(unit);
        driver.setSource(sineSource);
        ASSERT_EQ(driver.render(512), noErr);
        ASSERT_EQ(driver.render(512), noErr);
        auto probeBuffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 2), 512);
        AVAudioPCMBuffer& probe = *probeBuffer;
        probe.setFrameLength(512);
        // Has to run before render(), which moves the driver's sample time on. Filled afterwards,
        // the probe would hold the following block.
        sineSource(0, driver.sampleTime(), probe);
        ASSERT_EQ(driver.render(512), noErr);
        EXPECT_NE(std::memcmp(channel(driver, 0).data(), probe.floatChannelData()[0], 512 * sizeof(float)), 0);

        // The very next block must equal the input from its first frame, so bypass may not fade in
        // or let a tail ring on.
        unit->setShouldBypassEffect(true);
        sineSource(0, driver.sampleTime(), probe);
        ASSERT_EQ(driver.render(512), noErr);
        for (uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(channel(driver, c).data(), probe.floatChannelData()[c], 512 * sizeof(float)), 0);
    }
}

TEST(BuiltInEffectUnits, ScheduledParameterChangesLandOnTheirFrame) {
    auto unit = std::static_pointer_cast<DistortionUnit>(AUAudioUnit::instantiate(effect("dist")));
    // At a final mix of 0 the unit passes its input through exactly, so the first altered frame
    // shows where the event landed.
    unit->kernel().setParameter(DistortionDSP::finalMix, 0);
    UnitRenderDriver driver(unit);
    driver.setSource(sineSource);
    // An offset added to the immediate time counts frames from the start of the next render. A
    // ramp length of 0 makes the value jump at frame 100.
    unit->scheduleParameterBlock()(AUEventSampleTimeImmediate + 100, 0, DistortionDSP::finalMix, 100);
    ASSERT_EQ(driver.render(512), noErr);
    auto probe = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 2), 512);
    probe->setFrameLength(512);
    // Time 0, since the render above was the driver's first.
    sineSource(0, 0, *probe);
    const auto out = channel(driver, 0);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], probe->floatChannelData()[0][i]) << i;
    // Of the 412 frames after the event more than 300 must differ. Not all need to, as wet and dry
    // samples can coincide.
    size_t differing = 0;
    for (size_t i = 100; i < 512; ++i) differing += out[i] != probe->floatChannelData()[0][i];
    EXPECT_GT(differing, 300u);
    EXPECT_EQ(unit->kernel().getParameter(DistortionDSP::finalMix), 100.0f);

    // A ramp reaches its target at the end of its length.
    unit->scheduleParameterBlock()(AUEventSampleTimeImmediate, 256, DistortionDSP::finalMix, 0);
    ASSERT_EQ(driver.render(128), noErr);
    // Half of the 256-frame ramp has run, so the value should be near 50. The wide bounds only
    // rule out a jump to the target and a ramp that hasn't moved.
    const float midway = unit->kernel().getParameter(DistortionDSP::finalMix);
    EXPECT_GT(midway, 10.0f);
    EXPECT_LT(midway, 90.0f);
    // The remaining 128 frames of the ramp fall in this call, and the value must end on exactly 0
    // instead of a rounded neighbour.
    ASSERT_EQ(driver.render(512), noErr);
    EXPECT_EQ(unit->kernel().getParameter(DistortionDSP::finalMix), 0.0f);
}

TEST(BuiltInEffectUnits, MonoBusesRenderOneChannel) {
    auto unit = AUAudioUnit::instantiate(effect("lmtr"));
    auto mono = *AVAudioFormat::standard(48000, 1);
    // Both buses are switched to mono before the driver is created, and the kernel is expected to
    // end up with one channel.
    unit->inputBusses()[0]->setFormat(mono);
    unit->outputBusses()[0]->setFormat(mono);
    UnitRenderDriver driver(unit);
    driver.setSource([](NSInteger, int64_t, AVAudioPCMBuffer& b) {
        // Alternates between -3 and 3, three times full scale on every frame, so the limiter has
        // to act throughout.
        for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[0][i] = (i % 2) ? 3.0f : -3.0f;
    });
    for (int i = 0; i < 4; ++i) ASSERT_EQ(driver.render(512), noErr);
    // Only the last of the four blocks is examined. By then 1536 frames, 32 ms at 48 kHz, have
    // passed, which is longer than the default attack of 12 ms.
    for (float v : channel(driver, 0)) ASSERT_LE(std::fabs(v), 1.0f);
    EXPECT_EQ(static_cast<PeakLimiterUnit*>(unit.get())->kernel().channelCount(), 1u);
    // The latency follows the default attack time of 0.012 s, or 576 frames at this rate, with a
    // tolerance of one frame.
    EXPECT_NEAR(unit->latency(), 0.012, 1.0 / 48000);
}

TEST(BuiltInEffectUnits, RenderAllocatesNothing) {
    for (const char* sub : kSubtypes) {
        SCOPED_TRACE(sub);
        auto unit = AUAudioUnit::instantiate(effect(sub));
        UnitRenderDriver driver(unit);
        driver.setSource(sineSource);
        // A first render outside the counting scope, so that one-time setup is not held against
        // the steady state.
        ASSERT_EQ(driver.render(512), noErr);
        testsupport::resetCountedAllocations();
        {
            testsupport::CountAllocationsScope scope;
            for (int i = 0; i < 4; ++i) ASSERT_EQ(driver.render(512), noErr);
        }
        EXPECT_EQ(testsupport::countedAllocations(), 0u);
    }
}

TEST(BuiltInEffectUnits, ResetWhileAllocatedClearsTheStateAtTheNextRender) {
    auto unit = std::static_pointer_cast<DelayUnit>(AUAudioUnit::instantiate(effect("dely")));
    unit->kernel().setParameter(DelayDSP::delayTime, 0.01f);  // 441 frames
    unit->kernel().setParameter(DelayDSP::feedback, 90.0f);
    UnitRenderDriver driver(unit);
    bool first = true;
    // Sends a single impulse in the first call and zeros afterwards. Only frame 0 is written, so
    // the test depends on the driver handing over a buffer that is otherwise silent. The flag
    // changes after the channel loop, so all channels get the impulse.
    driver.setSource([&](NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < b.format().channelCount(); ++c) b.floatChannelData()[c][0] = first ? 1.0f : 0.0f;
        first = false;
    });
    ASSERT_EQ(driver.render(512), noErr);
    // Echoes fall at frames 441, 882 and so on. Without the reset the one at 882 would appear in
    // the next block at frame 882 - 512 = 370.
    unit->reset();
    ASSERT_EQ(driver.render(512), noErr);
    for (float v : channel(driver, 0)) ASSERT_EQ(v, 0.0f);
}

TEST(ReverbAudioUnit, FactoryPresetsAndTheWetDryMixProperty) {
    auto unit = std::static_pointer_cast<ReverbUnit>(AUAudioUnit::instantiate(effect("rvb2")));
    const auto presets = unit->factoryPresets();
    ASSERT_EQ(presets.size(), 13u);
    EXPECT_EQ(presets[8].name, "Cathedral");
    unit->loadFactoryPreset(8);
    EXPECT_EQ(unit->kernel().currentPreset(), 8);
    EXPECT_EQ(unit->currentPreset()->number, 8);
    // With 13 presets the valid numbers are 0 to 12, so 13 is ignored and preset 8 stays loaded.
    unit->loadFactoryPreset(13);
    EXPECT_EQ(unit->kernel().currentPreset(), 8);
    // The other way to choose a preset, by object instead of number. It has to reach the kernel
    // just as loadFactoryPreset() does.
    unit->setCurrentPreset(AUAudioUnitPreset{0, "Small Room"});
    EXPECT_EQ(unit->kernel().currentPreset(), 0);
    EXPECT_LT(unit->tailTime(), 1.0);
    unit->setWetDryMix(150);
    // The property gives back the number that was written, even above 100.
    EXPECT_EQ(unit->wetDryMix(), 150.0f);
}

namespace {

// A unit fed a constant 0.5 in every channel, rendered in 512-frame calls at 44.1 kHz.
struct DCRender {
    explicit DCRender(std::shared_ptr<AUAudioUnit> u) : unit(std::move(u)), driver(unit) {
        driver.setSource([](NSInteger, int64_t, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = 0.5f;
        });
    }
    // Renders whole calls and cuts the result to length. For 44100 frames that is 87 calls or
    // 44544 frames, so the unit runs 444 frames further than the caller sees. Use multiples of 512
    // where the next render must continue seamlessly.
    std::vector<float> render(size_t frames) {
        std::vector<float> out;
        while (out.size() < frames) {
            EXPECT_EQ(driver.render(512), noErr);
            const auto block = channel(driver, 0);
            out.insert(out.end(), block.begin(), block.end());
        }
        out.resize(frames);
        return out;
    }
    // Must stay declared before driver. Members are initialised in declaration order, and the
    // driver is built from this pointer after the constructor argument has been moved into it.
    std::shared_ptr<AUAudioUnit> unit;
    UnitRenderDriver driver;
};

// Largest jump between neighbouring samples. The last sample of the earlier render counts as the
// first neighbour, so a step right at the boundary is caught too. x must not be empty.
float largestStep(const std::vector<float>& x, float before) {
    float step = std::fabs(x[0] - before);
    for (size_t i = 1; i < x.size(); ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

}  // namespace

// Written values glide over ⌊44100 × 0.02f⌋ = 881 frames (after the unit's own latency) instead of
// stepping at the next call.
TEST(BuiltInEffectUnits, WritesGlideOverTwentyMillisecondsInsteadOfStepping) {
    // One parameter change to observe: setup is applied before rendering starts, then the value at
    // address is written as to. For the reverb the address is unused.
    struct Case {
        const char* subType;
        std::vector<std::pair<uint64_t, float>> setup;
        uint64_t address;  // written through the tree; the reverb's mix through its property
        float to;
        size_t settle;  // frames the signal path itself takes to follow, after the glide
    };
    using D = DistortionDSP;
    // The input is constant, so only parameters that alter a steady level are useful here. The low
    // shelf qualifies because a constant is frequency zero, where its gain applies in full.
    const std::vector<Case> cases{
        {"dist", {{D::finalMix, 0}, {D::polynomialMix, 100}, {D::delayMix, 0}, {D::decimationMix, 0}}, D::finalMix,
         100, 0},
        {"dist", {{D::polynomialMix, 100}, {D::delayMix, 0}, {D::decimationMix, 0}}, D::softClipGain, 12, 0},
        {"dcmp", {}, DynamicsProcessorDSP::masterGain, 12, 0},
        {"lmtr", {}, PeakLimiterDSP::preGain, -12, 0},
        {"lshf", {{LowShelfFilterDSP::cutoffFrequency, 200}}, LowShelfFilterDSP::gain, 12, 1000},
        {"rvb2", {}, 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subType) + " " + std::to_string(c.address));
        auto unit = AUAudioUnit::instantiate(effect(c.subType));
        auto& fx = static_cast<EffectAudioUnit&>(*unit);
        for (auto [address, value] : c.setup) fx.dsp().setParameter(address, value);
        auto* reverb = dynamic_cast<ReverbUnit*>(unit.get());
        // Starts the reverb fully dry so that the move to 100 covers the whole mix.
        if (reverb) reverb->kernel().setWetDryMix(0);
        DCRender r(unit);
        const float before = r.render(44100).back();  // settled
        if (reverb)
            reverb->setWetDryMix(c.to);
        else
            unit->parameterTree()->parameter(c.address)->setValue(c.to);
        const auto out = r.render(4096);
        const float after = out.back();
        const float change = std::fabs(after - before);
        // Makes sure there is a visible change, since the limits below scale with it and would
        // mean nothing near zero.
        ASSERT_GT(change, 0.05f);
        // An even glide moves change / 881 per frame. Three times that leaves room for parameters
        // whose effect is steeper at one end, yet for a change of 0.5 the limit is about 0.0017,
        // while a plain step would be 0.5.
        EXPECT_LT(largestStep(out, before), 3.0f * change / 881.0f);
        const size_t latency = size_t(std::lround(unit->latency() * 44100));
        // The sample just after the glide, latency and settling must be within 2 % of the final
        // level. For the limiter that is frame 881 + 529 + 16 = 1426, well inside the 4096
        // rendered.
        EXPECT_NEAR(out[881 + latency + c.settle + 16], after, 0.02f * change);
    }
}

// A ramp event moves the value every frame: on a constant input the final mix then changes the
// output by the same amount from frame to frame, with no stairs.
TEST(BuiltInEffectUnits, RampEventsMoveEveryFrame) {
    using D = DistortionDSP;
    auto unit = std::static_pointer_cast<DistortionUnit>(AUAudioUnit::instantiate(effect("dist")));
    // With the delay and decimation mixes at 0 and the polynomial mix at 100, a constant input
    // gives a constant wet level, so the output depends on the final mix alone.
    for (auto [address, value] : std::vector<std::pair<uint64_t, float>>{
             {D::finalMix, 0}, {D::polynomialMix, 100}, {D::delayMix, 0}, {D::decimationMix, 0}})
        unit->kernel().setParameter(address, value);
    DCRender r(unit);
    r.render(512);
    // The ramp runs from frame 64 for 1000 frames and crosses the call boundaries at 512 and 1024,
    // so it must also continue evenly from one render to the next.
    unit->scheduleParameterBlock()(AUEventSampleTimeImmediate + 64, 1000, D::finalMix, 100);
    const auto out = r.render(1536);
    const float dry = out[0], wet = out.back();
    ASSERT_GT(wet - dry, 0.5f);
    const float step = (wet - dry) / 1000.0f;
    // Begins at 65 because frame 64 is where the ramp starts. Each difference may deviate from the
    // average step by 1 %, so a value updated only every few frames fails at once.
    for (size_t i = 65; i < 64 + 1000; ++i) ASSERT_NEAR(out[i] - out[i - 1], step, step * 1e-2f) << i;
    // The first frame after the ramp must already equal the final level exactly.
    EXPECT_EQ(out[64 + 1000], wet);
}

// After a burst and a minute of silence every unit's output is exactly zero: no offset keeps a
// recursion alive and subnormal tails are flushed (60 s at 44.1 kHz, under two seconds in all).
TEST(BuiltInEffectUnits, TheTailOfABurstReachesExactZero) {
    for (const char* sub : kSubtypes) {
        SCOPED_TRACE(sub);
        auto unit = AUAudioUnit::instantiate(effect(sub));
        // Set before the driver is created, because the loop below asks for 4096 frames per call.
        unit->setMaximumFramesToRender(4096);
        // The default delay repeats every second at half level: its echoes stay above the
        // smallest normal float for two minutes. Four repeats a second fall below it within one.
        if (auto* delay = dynamic_cast<DelayUnit*>(unit.get())) delay->kernel().setParameter(DelayDSP::delayTime, 0.25f);
        UnitRenderDriver driver(unit);
        driver.setSource([](NSInteger, int64_t time, AVAudioPCMBuffer& b) {
            // Seeding from the block's start time gives repeatable noise without state between
            // calls; the unsigned arithmetic wraps by definition.
            uint32_t seed = uint32_t(time) * 2654435761u + 1;
            for (uint32_t i = 0; i < b.frameLength(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits of the seed, shifted down by 2^23 and scaled, give values from
                // -1 up to just below 1. From frame 22050, half a second in, the input is exact
                // zero.
                const float v = time + i < 22050 ? float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) : 0.0f;
                for (uint32_t c = 0; c < b.format().channelCount(); ++c) b.floatChannelData()[c][i] = v;
            }
        });
        // Holds the position of the last sample that isn't zero, in frames from the start.
        // Subnormal values count as nonzero, so a tail that merely becomes tiny is not accepted.
        int64_t lastNonZero = -1;
        for (int64_t t = 0; t < 61 * 44100; t += 4096) {
            ASSERT_EQ(driver.render(4096), noErr);
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < 4096; ++i)
                    if (driver.output().floatChannelData()[c][i] != 0.0f) lastNonZero = t + i;
        }
        // Rules out a unit that passes by never producing sound.
        EXPECT_GE(lastNonZero, 0);
        // The render lasts 61 s, so at least the final second must be silent. The delay, halving
        // four times a second, needs about 126 / 4 = 31.5 s to fall from 1 to the smallest normal
        // float, 2^-126.
        EXPECT_LT(lastNonZero, 60 * 44100);
    }
}

// The current preset and the one the reverb renders stay the same preset when two threads set
// presets at once: 5,000 rounds in which both threads are let go together.
TEST(ReverbAudioUnit, PresetsSetFromTwoThreadsStayConsistent) {
    auto unit = std::static_pointer_cast<ReverbUnit>(AUAudioUnit::instantiate(effect("rvb2")));
    const auto presets = unit->factoryPresets();
    int inconsistent = 0;
    testsupport::inLockstep(
        5000,
        [&](int thread, int round) {
            // The offset of 5 is no multiple of the preset count, so the two threads ask for
            // different presets in each round. In round 10 with 13 presets, thread 0 picks 10 and
            // thread 1 picks 15 % 13 = 2.
            const int raw = (round + 5 * thread) % ReverbDSP::kPresetCount;
            // Alternates between the two ways of setting a preset, so both are exercised under
            // contention.
            if (round % 2)
                unit->setCurrentPreset(presets[size_t(raw)]);
            else
                unit->loadFactoryPreset(raw);
        },
        [&](int) {
            const auto current = unit->currentPreset();
            // Either thread may win the round; only a mismatch between unit and kernel, or having
            // no current preset, counts as a failure.
            inconsistent += !current || current->number != unit->kernel().currentPreset();
        });
    EXPECT_EQ(inconsistent, 0);
}
