/*
 * Builds whole audio units from a four-character kernel code, drives them through the render
 * block, the parameter tree, the C interface and the event schedulers, and compares what the host
 * sees with what the kernel behind the unit holds. Small probe kernels registered here make bus
 * counts, events and copied input observable, while the real filter and panner show that the same
 * routes work for shipped kernels. Formats, the maximum frame count and parameters are set first,
 * then resources are allocated, then frames are rendered, because buffer sizes, channel count and
 * rate are checked as they stand after allocation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kernels/KernelTable.h"
#include "kernels/signal/KorgLowPassFilterDSP.h"
#include "kernels/SignalModuleDSPBase.h"
#include "platform/foundation/Error.h"
#include "platform/units/RawAPI.h"
#include "platform/units/Status.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace testsupport;
using platform::AUEventSampleTimeImmediate;
using platform::AVAudioFormat;
using platform::Error;
using platform::NSInteger;

namespace {

// The 2 given to the base class comes back as two input busses, and as two internal buffers once
// resources are allocated.
struct TwoInputProbe : ProbeDSP {
    TwoInputProbe() : ProbeDSP(2, true) {}
};
struct EffectProbe : ProbeDSP {
    EffectProbe() : ProbeDSP(1, true) {}
};

// These objects are constructed before main runs, so the codes are known by the time a test asks
// for a unit. A test that uses one of these codes with kernelOf must name the class registered in
// the same row.
const KernelRegistration probes[] = {
    {"tprb", KernelRegistration::create<ProbeDSP>, "Probe", {"Value", "Other"}},
    {"tmx2", KernelRegistration::create<TwoInputProbe>, "TwoInputProbe", {"Value", "Other"}},
    {"tefp", KernelRegistration::create<EffectProbe>, "EffectProbe", {"Value", "Other"}},
    {"tscl", KernelRegistration::create<ScaleDSP>, "Scale", {"Gain"}},
};

template <typename Kernel>
Kernel& kernelOf(const std::shared_ptr<TessalyAU>& unit) {
    // The cast is not checked at run time: Kernel has to be the class registered under the code
    // the unit was made with, otherwise reading its fields is undefined behaviour.
    return *static_cast<Kernel*>(unit->dsp());
}

// Calls the unit's render block with the host's own output buffers and pull block.
OSStatus renderWith(TessalyAU& unit, Buffers& out, double time, uint32_t frames,
                    const platform::AURenderPullInputBlock* pull) {
    AudioTimeStamp ts = at(time);
    platform::AudioUnitRenderActionFlags flags = 0;
    return unit.render(&flags, &ts, frames, 0, &out.list, pull);
}

}  // namespace

TEST(Instantiation, EveryFormMakesAUnitThatRendersWithItsParametersInTheTree) {
    struct Form {
        KernelUnitForm form;
        uint32_t type;
    };
    // The same kernel code goes through all four forms. Only the component type may differ between
    // them, so the checks in the loop are the same for each form.
    const Form forms[] = {{KernelUnitForm::effect, platform::fourCharCode("aumf")},
                          {KernelUnitForm::instrument, platform::fourCharCode("aumu")},
                          {KernelUnitForm::mixer, platform::fourCharCode("aumx")},
                          {KernelUnitForm::generator, platform::fourCharCode("augn")}};
    const auto input = sine(4096, 5000, 44100);
    for (const auto& f : forms) {
        auto unit = instantiateAudioUnit(f.form, "klpf");
        const auto& d = unit->componentDescription();
        EXPECT_EQ(d.componentType, f.type);
        EXPECT_EQ(d.componentSubType, platform::fourCharCode("klpf"));
        EXPECT_EQ(d.componentManufacturer, platform::fourCharCode("TsLy"));
        EXPECT_EQ(d.componentFlags, 2u);
        EXPECT_EQ(d.componentFlagsMask, 0u);
        EXPECT_EQ(unit->componentName(), "Local internal AU");
        EXPECT_EQ(unit->componentVersion(), 0xFFFFFFFFu);
        // The number of input busses comes from the kernel and not from the form, so even the
        // generator has one here.
        EXPECT_EQ(unit->inputBusses().count(), 1u);
        ASSERT_EQ(unit->outputBusses().count(), 1u);
        EXPECT_EQ(unit->outputBusses()[0]->format(), *AVAudioFormat::standard(44100, 2));
        EXPECT_EQ(unit->channelCapabilities(), (std::vector<int>{2, 2}));
        EXPECT_TRUE(unit->canProcessInPlace());

        unit->setParameterTree(treeFor({{"cutoffFrequency", "KorgLowPassFilterParameterCutoffFrequency"},
                                        {"resonance", "KorgLowPassFilterParameterResonance"},
                                        {"saturation", "KorgLowPassFilterParameterSaturation"}}));
        auto tree = unit->parameterTree();
        ASSERT_NE(tree, nullptr);
        // Three routes write the parameters: the tree by identifier, the tree by address and the C
        // call by address. The cutoff is read from the kernel, and the saturation written by the C
        // call is read through the tree, so a route that only updated its own copy would fail.
        tree->parameter("cutoffFrequency")->setValue(500.0f);
        tree->parameter(KorgLowPassFilterDSP::resonanceAddress)->setValue(0.5f);
        EXPECT_EQ(kernelOf<KorgLowPassFilterDSP>(unit).getParameter(0), 500.0f);
        EXPECT_EQ(tree->parameter("resonance")->value(), 0.5f);
        EXPECT_EQ(platform::AudioUnitSetParameter(unit->audioUnit(), 2, platform::kAudioUnitScope_Global, 0, 0.25f, 0),
                  platform::noErr);
        EXPECT_EQ(tree->parameter("saturation")->value(), 0.25f);

        auto r = renderUnit(unit, {input}, 4096);
        ASSERT_EQ(r.out[0].size(), 4096u);
        double energy = 0;
        // The first 2048 samples are left out so that the filter's start does not count. What
        // remains must be quiet but not zero, since silence would also pass the upper limit alone.
        for (size_t i = 2048; i < 4096; ++i) energy += double(r.out[0][i]) * r.out[0][i];
        EXPECT_GT(energy, 0.0);
        EXPECT_LT(std::sqrt(energy / 2048), 0.1);  // 5 kHz is well above a 500 Hz corner
        EXPECT_EQ(r.out[0], r.out[1]);
    }
}

TEST(Instantiation, TwoCallsMakeIndependentUnitsAndBusCountsFollowTheKernel) {
    auto a = instantiateAudioUnit(KernelUnitForm::effect, "pan2");
    auto b = instantiateAudioUnit(KernelUnitForm::effect, "pan2");
    EXPECT_NE(a, b);
    EXPECT_NE(a->dsp(), b->dsp());
    // Writing to one kernel and reading the other shows that no parameter storage is shared
    // between two units with the same code.
    a->dsp()->setParameter(0, 1.0f, false);
    EXPECT_EQ(b->dsp()->getParameter(0), 0.0f);
    EXPECT_EQ(instantiateAudioUnit(KernelUnitForm::generator, "tprb")->inputBusses().count(), 0u);
    auto mixer = instantiateAudioUnit(KernelUnitForm::mixer, "tmx2");
    EXPECT_EQ(mixer->inputBusses().count(), 2u);
    EXPECT_EQ(mixer->inputBusses()[1]->format(), *AVAudioFormat::standard(44100, 2));
}

TEST(InstantiationDeathTest, AnUnknownCodeFailsCreationWithItsMessage) {
    auto description = kernelComponentDescription(KernelUnitForm::effect, "qqqq");
    // Calling the constructor directly gives an exception that can be caught. The factory function
    // further down ends the process on the same failure, which is why it needs a death test.
    try {
        TessalyAU unit(description, 0);
        FAIL() << "a unit without a kernel was made";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown DSPBase subclass: qqqq"), std::string::npos) << e.what();
    }
    // Both messages must appear, in this order, and the group between them lets them stand on
    // different lines. The statement runs in a child process, so the test itself carries on.
    EXPECT_DEATH(instantiateAudioUnit(KernelUnitForm::effect, "qqqq"),
                 "Unknown DSPBase subclass: qqqq(.|\n)*Unable to instantiate AVAudioUnit");
    EXPECT_DEATH(kernelComponentDescription(KernelUnitForm::effect, "klp"), "four bytes");
}

TEST(AudioUnit, InputBuffersAreMadeOnlyWhenTheKernelCannotUseTheOutput) {
    auto inPlace = instantiateAudioUnit(KernelUnitForm::effect, "klpf");
    // The filter can work directly in the output buffers, so allocation has nothing to add for its
    // input.
    inPlace->allocateRenderResources();
    EXPECT_TRUE(inPlace->internalBuffers().empty());
    inPlace->deallocateRenderResources();

    auto copying = instantiateAudioUnit(KernelUnitForm::effect, "tscl");
    // The maximum has to be set before allocation, because it becomes the capacity of the input
    // buffer made there.
    copying->setMaximumFramesToRender(1024);
    copying->allocateRenderResources();
    ASSERT_EQ(copying->internalBuffers().size(), 1u);
    EXPECT_EQ(copying->internalBuffers()[0]->frameCapacity(), 1024u);
    uint32_t sizeSeen = 0;
    platform::AURenderPullInputBlock pull = [&](platform::AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                platform::AUAudioFrameCount, NSInteger, AudioBufferList* into) {
        // The lambda writes to a local variable by reference, which works because the pull happens
        // inside the render call. The second channel is looked at, so a size set for the first one
        // only would be noticed.
        sizeSeen = into->mBuffers[1].mDataByteSize;
        return platform::noErr;
    };
    Buffers out(2, 300);
    EXPECT_EQ(renderWith(*copying, out, 0, 300, &pull), platform::noErr);
    // 300 frames of 4-byte floats are 1200 bytes. The buffer itself holds 1024 frames, or 4096
    // bytes, so the pull is told the length of this call and not the capacity.
    EXPECT_EQ(sizeSeen, 1200u);
    copying->deallocateRenderResources();
    EXPECT_TRUE(copying->internalBuffers().empty());
    EXPECT_EQ(copying->dsp()->internalBufferLists[0], nullptr);  // no pointer into freed buffers

    auto mixer = instantiateAudioUnit(KernelUnitForm::mixer, "tmx2");
    mixer->allocateRenderResources();
    EXPECT_EQ(mixer->internalBuffers().size(), 2u);
}

TEST(AudioUnit, AnInputBufferThatCannotBeMadeFailsAllocation) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "tscl");
    unit->inputBusses()[0]->setFormat(*AVAudioFormat::standard(44100, 65));  // more channels than a list holds
    // After the throw the unit must count as not allocated and its kernel as not initialised. The
    // later allocation with a stereo format shows that a failed attempt does not block the next
    // one.
    EXPECT_THROW(unit->allocateRenderResources(), Error);
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_FALSE(unit->dsp()->isInitialized.load());
    unit->inputBusses()[0]->setFormat(*AVAudioFormat::standard(44100, 2));
    EXPECT_NO_THROW(unit->allocateRenderResources());
}

TEST(AudioUnit, AMonoOutputIsProcessedAsMonoAtItsRate) {
    const auto input = testsupport::noiseBurst(2048, 3);
    for (const char* code : {"klpf", "pan2"}) {
        auto stereo = instantiateAudioUnit(KernelUnitForm::effect, code);
        auto mono = instantiateAudioUnit(KernelUnitForm::effect, code);
        stereo->outputBusses()[0]->setFormat(*AVAudioFormat::standard(48000, 2));
        mono->outputBusses()[0]->setFormat(*AVAudioFormat::standard(48000, 1));
        // Address 0 means a different thing in each kernel, so the first letter of the code
        // selects a value that suits it: 2000 for the filter, 0.5 for the panner.
        for (auto* u : {stereo.get(), mono.get()}) u->dsp()->setParameter(0, code[0] == 'k' ? 2000.0f : 0.5f, false);
        auto s = renderUnit(stereo, {input}, 2048);
        auto m = renderUnit(mono, {input}, 2048);
        ASSERT_EQ(m.out.size(), 1u);
        // The comparison is exact: the single channel must equal the left channel of the stereo
        // run bit for bit, so leaving out the second channel may not change how the first is
        // computed.
        EXPECT_EQ(m.out[0], s.out[0]) << code;
    }
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "klpf");
    unit->outputBusses()[0]->setFormat(*AVAudioFormat::standard(48000, 1));
    unit->allocateRenderResources();
    EXPECT_EQ(unit->dsp()->channelCount, 1);
    EXPECT_EQ(unit->dsp()->sampleRate, 48000.0);
}

TEST(AudioUnit, WithoutAPullOrAfterAFailedPullTheKernelReadsSilence) {
    // The two codes cover both input paths: the filter reads its input from the output buffers,
    // the scale kernel from an internal buffer.
    for (const char* code : {"klpf", "tscl"}) {
        auto unit = instantiateAudioUnit(KernelUnitForm::effect, code);
        unit->allocateRenderResources();
        // Filling the output with 5 beforehand means that the zeros must really be produced by the
        // render call.
        Buffers out(2, 256, 5.0f);
        EXPECT_EQ(renderWith(*unit, out, 0, 256, nullptr), platform::noErr) << code;
        for (const auto& ch : out.data)
            for (float x : ch) ASSERT_EQ(x, 0.0f) << code;

        platform::AURenderPullInputBlock failing = [](platform::AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                      platform::AUAudioFrameCount frames, NSInteger,
                                                      AudioBufferList* into) -> OSStatus {
            // The pull writes ones before it reports the error. If the unit used whatever lies in
            // the buffer after a failure, those ones would reach the output, so the zeros below
            // prove that they are discarded.
            for (uint32_t c = 0; c < into->mNumberBuffers; ++c)
                std::fill_n(static_cast<float*>(into->mBuffers[c].mData), frames, 1.0f);
            return platform::kAudioUnitErr_NoConnection;
        };
        std::fill(out.data[0].begin(), out.data[0].end(), 5.0f);
        EXPECT_EQ(renderWith(*unit, out, 256, 256, &failing), platform::kAudioUnitErr_NoConnection) << code;
        for (const auto& ch : out.data)
            for (float x : ch) ASSERT_EQ(x, 0.0f) << code;
    }
}

TEST(AudioUnit, BypassThroughTheUnitCopiesTheInput) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "tscl");
    // With a gain of 0.5, processed output would be half the input, so equality with the input can
    // only come from the bypass.
    unit->dsp()->setParameter(0, 0.5f, false);
    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());
    const auto input = testsupport::noiseBurst(1024, 9);
    auto r = renderUnit(unit, {input}, 1024);
    EXPECT_EQ(r.out[0], input);
    EXPECT_EQ(r.out[1], input);
}

TEST(AudioUnit, ScheduledEventsLandAtTheirFrameAndLaterOnesWaitForTheirCall) {
    auto unit = instantiateAudioUnit(KernelUnitForm::instrument, "tprb");
    auto& probe = kernelOf<ProbeDSP>(unit);
    platform::UnitRenderDriver driver(unit);
    unit->detrigger();
    const uint8_t noteOn[3] = {0x91, 60, 100};
    // Offsets count from the start of the next render call. That call covers frames 0 to 511, so
    // the note at 600 has to wait for the second one, where it falls 88 frames in (512 + 88),
    // while the parameter change at 100 belongs to the first.
    unit->scheduleMIDIEventBlock()(AUEventSampleTimeImmediate + 600, 0, 3, noteOn);
    unit->scheduleParameterBlock()(AUEventSampleTimeImmediate + 100, 0, 0, 0.75f);
    ASSERT_EQ(driver.render(512), platform::noErr);
    ASSERT_EQ(probe.midiCount, 1u);
    // The first event is the one from detrigger: a note-on for note 64 with velocity 0, delivered
    // at frame 0 although it was followed by two scheduled events.
    EXPECT_EQ(probe.midi[0].at, 0u);
    EXPECT_EQ(probe.midi[0].status, 0x90);
    EXPECT_EQ(probe.midi[0].data1, 64);
    EXPECT_EQ(probe.midi[0].data2, 0);
    // The change has a ramp length of 0, so it is a step: frame 99 still has the old value and
    // frame 100 already has the whole new one.
    EXPECT_EQ(driver.output().floatChannelData()[0][99], 0.0f);
    EXPECT_EQ(driver.output().floatChannelData()[0][100], 0.75f);
    ASSERT_EQ(driver.render(512), platform::noErr);
    ASSERT_EQ(probe.midiCount, 2u);
    // The recorded position is absolute and not relative to the call, hence 600 and not 88.
    EXPECT_EQ(probe.midi[1].at, 600u);
    EXPECT_EQ(probe.midi[1].status, 0x91);
}

TEST(AudioUnitDeathTest, TriggeringAUnitWithoutMIDIEndsTheProgram) {
    auto unit = instantiateAudioUnit(KernelUnitForm::generator, "tprb");
    EXPECT_DEATH(unit->trigger(), "Attempt to trigger audio unit which doesn't respond to MIDI.");
    EXPECT_DEATH(unit->setWavetable(nullptr, 0, int64_t(1) << 40), "index");
}

// In a plug-in's binary (failures made to throw) the same calls are refused with the message.
TEST(AudioUnit, InAHostsProcessTriggeringAUnitWithoutMIDIIsAnError) {
    auto unit = instantiateAudioUnit(KernelUnitForm::generator, "tprb");
    // This switch is not tied to a unit, so it must be turned off again or later death tests would
    // see exceptions. EXPECT_THROW does not leave the test when it fails, so the line that
    // restores it is still reached.
    platform::setFailuresThrow(true);
    EXPECT_THROW(unit->trigger(), platform::Error);
    EXPECT_THROW(unit->setWavetable(nullptr, 0, int64_t(1) << 40), platform::Error);
    platform::setFailuresThrow(false);
}

TEST(SignalModuleBase, OnlyANoteOnWithVelocityTriggers) {
    KorgLowPassFilterDSP dsp;
    AUMIDIEvent e{};
    e.length = 3;
    // A note-on with velocity 0 counts as a note-off, and the channel in the low four bits is
    // ignored, so 0x95 with velocity 1 triggers. That row has to stay last: it leaves the trigger
    // value at 1 for the check after init.
    const struct {
        uint8_t status, velocity;
        float expected;
    } cases[] = {{0x95, 0, 0.0f}, {0x80, 100, 0.0f}, {0xB0, 100, 0.0f}, {0x95, 1, 1.0f}};
    for (const auto& c : cases) {
        dsp.triggerValue = 0.0f;
        e.data[0] = c.status;
        e.data[1] = 64;
        e.data[2] = c.velocity;
        dsp.handleMIDIEvent(e);
        EXPECT_EQ(dsp.triggerValue, c.expected) << int(c.status) << " " << int(c.velocity);
    }
    // The context keeps a whole number of hertz, so 48000.9 becomes 48000. Initialising also
    // leaves a trigger that arrived earlier in place.
    dsp.init(2, 48000.9);
    EXPECT_EQ(dsp.context->sr, 48000);
    EXPECT_EQ(dsp.triggerValue, 1.0f);
    dsp.deinit();
    EXPECT_EQ(dsp.context, nullptr);
    dsp.reset();  // without a context: nothing to do
}

TEST(ParameterTree, ValueStringsAndTheWeakHoldOnTheUnit) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "pan2");
    auto standalone = treeFor({{"pan", "PannerParameterPan"}});
    AUValue half = 0.5f;
    standalone->parameter("pan")->setValue(0.25f);
    EXPECT_EQ(standalone->parameter("pan")->stringFromValue(nullptr), "0.250");  // its current value
    // From here on the unit supplies the strings. A null value, which a free-standing parameter
    // answers with its current value, now gives "Invalid".
    unit->setParameterTree(standalone);
    auto pan = standalone->parameter("pan");
    EXPECT_EQ(pan->stringFromValue(&half), "0.500");
    EXPECT_EQ(pan->stringFromValue(nullptr), "Invalid");
    pan->setValue(-0.5f);
    EXPECT_EQ(pan->value(), -0.5f);
    std::weak_ptr<TessalyAU> weak = unit;
    // This is the shared pointer's reset, which gives up the only owning reference, and not the
    // unit's own reset. The tree lives on in the local variables.
    unit.reset();
    EXPECT_TRUE(weak.expired());  // the tree's closures do not keep the unit alive
    pan->setValue(1.0f);          // and are harmless once it is gone
    // Without a unit there is no kernel to ask, so the value reads 0 and neither the -0.5 the
    // kernel held nor the 1 just written.
    EXPECT_EQ(pan->value(), 0.0f);
}

TEST(RenderPath, AllocatesNothing) {
    const auto input = testsupport::noiseBurst(4096, 5);
    for (const char* code : {"klpf", "pan2", "tscl"}) {
        auto unit = instantiateAudioUnit(KernelUnitForm::effect, code);
        platform::UnitRenderDriver driver(unit);
        driver.setSource([&input](NSInteger, int64_t time, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = input[(size_t(time) + i) % 4096];
        });
        // One call runs before counting starts, so that work done once at the first render is not
        // charged to the render path. The scheduling blocks are fetched early for the same reason.
        driver.render(512);
        const uint8_t noteOn[3] = {0x90, 60, 100};
        auto scheduleParameter = unit->scheduleParameterBlock();
        auto scheduleMIDI = unit->scheduleMIDIEventBlock();
        testsupport::resetCountedAllocations();
        {
            testsupport::CountAllocationsScope scope;
            for (int call = 0; call < 8; ++call) {
                unit->dsp()->setParameter(0, 0.1f * float(call + 1), false);
                // The ramp starts at frame 37 and lasts 64 frames, so in a 64-frame call it would
                // end at 101 and has to continue into the next call.
                scheduleParameter(AUEventSampleTimeImmediate + 37, 64, 1, 0.5f);
                // Some units have no MIDI block, and calling an empty one would fail.
                if (scheduleMIDI) scheduleMIDI(AUEventSampleTimeImmediate + 5, 0, 3, noteOn);
                // Bypass is on during call 5 only, so switching it on and switching it off both
                // fall inside the counted part.
                unit->setShouldBypassEffect(call == 5);
                driver.render(call % 2 ? 512 : 64);
            }
        }
        EXPECT_EQ(testsupport::countedAllocations(), 0u) << code;
    }
}

TEST(AudioUnit, ValuesWrittenToTheTreeReachTheKernelInsideTheParameterRange) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "klpf");
    // The parameter is built by hand to fix its range at 0 to 2, which the cases below rely on: 3
    // and 1e30 arrive as 2, -1e30 as 0, and 1.5 unchanged.
    std::vector<std::shared_ptr<platform::AUParameterNode>> children = {AUParameterExt::parameterWithIdentifier(
        "resonance", "resonance", KorgLowPassFilterDSP::resonanceAddress, 0, 2, platform::kAudioUnitParameterUnit_Generic,
        0xC2000000u)};
    unit->setParameterTree(AUParameterTreeExt::treeWithChildren(children));
    auto resonance = unit->parameterTree()->parameter("resonance");
    auto& kernel = kernelOf<KorgLowPassFilterDSP>(unit);
    const std::pair<float, float> cases[] = {{1e30f, 2}, {-1e30f, 0}, {1.5f, 1.5f}, {3, 2}};
    for (auto [set, reaches] : cases) {
        resonance->setValue(set);
        EXPECT_EQ(kernel.getParameter(KorgLowPassFilterDSP::resonanceAddress), reaches) << set;
    }
}
