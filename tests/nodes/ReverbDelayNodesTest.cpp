// The reverb, delay and mixing nodes: their parameter tables, the mixer's balance, the
// equalizer's default outside its range, the variable delay's maximum time, and the convolution's
// impulse-response file (formats refused, a stereo file at another rate, loads while rendering).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/signal/ConvolutionDSP.h"
#include "nodes/ReverbDelayNodes.h"
#include "nodes/StereoDelay.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/files/PCMCodec.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/nodes/ParameterTableCheck.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

using platform::kAudioUnitParameterUnit_Boolean;
using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
using platform::kAudioUnitParameterUnit_Percent;
using platform::kAudioUnitParameterUnit_Seconds;

// Writes `channels` channels of `frames` frames (channel c holds `signal` × (c + 1)) as 32-bit float WAVE.
platform::URL writeWave(const testsupport::ScratchDir& dir, const std::string& name, double rate, uint32_t channels,
                        const std::vector<float>& signal) {
    using namespace platform;
    const URL url(dir.path(name));
    // Client and file share this one interleaved float description, so samples reach the disk
    // without conversion and a test can compare the loaded values with the ones it wrote.
    const auto format = pcm::makeDescription(rate, channels, 32, true);
    ExtAudioFileRef f = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
    // void and this one returns the URL. kAudioFileFlags_EraseFile replaces a file already at that
    // path.
    EXPECT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileWAVEType, &format, nullptr, kAudioFileFlags_EraseFile, &f),
              noErr);
    EXPECT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof format, &format), noErr);
    std::vector<float> interleaved(signal.size() * channels);
    // Sample c of frame i goes to i * channels + c. In a stereo file, frame 3 of channel 1 lands
    // at index 7 and holds signal[3] * 2. The differing levels let a reader tell the channels
    // apart.
    for (size_t i = 0; i < signal.size(); ++i)
        for (uint32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = signal[i] * float(c + 1);
    // The size is in bytes, four for each float. The list points into interleaved, which therefore
    // has to stay alive and unresized until the write returns.
    auto list = pcm::singleBufferList(interleaved.data(), uint32_t(interleaved.size() * 4), channels);
    EXPECT_EQ(ExtAudioFileWrite(f, uint32_t(signal.size()), &list), noErr);
    // Disposing closes the file and completes its header, so this must come before the URL is
    // returned for a node to open.
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
    return url;
}

// Reaches through the node's unit to its kernel, where the tests read the loaded impulse response.
// A failed load shows up there as an empty response, since the node itself is still constructed.
const ConvolutionDSP& convolutionKernel(const Convolution& node) {
    return *dynamic_cast<ConvolutionDSP*>(au(node).dsp());
}

}  // namespace

TEST(ReverbDelayNodes, ParameterTablesAreTheSpecifiedOnes) {
    // Each row gives the definition, its identifier, display name, a key joining node type and
    // parameter name, then default, lower bound, upper bound and unit. Flags come last and are
    // left to the struct's default except for pingPong, which must not ramp. A default may lie
    // outside its bounds, as equalizerFrequency2 does with 1500 over a maximum of 1000.
    const ExpectedParameter rows[] = {
        {DryWetMixer::balanceDef(), "balance", "Balance", "DryWetMixerParameterBalance", 0.5f, 0, 1,
         kAudioUnitParameterUnit_Generic},
        {CostelloReverb::feedbackDef(), "feedback", "Feedback", "CostelloReverbParameterFeedback", 0.6f, 0, 1,
         kAudioUnitParameterUnit_Percent},
        {CostelloReverb::cutoffFrequencyDef(), "cutoffFrequency", "Cutoff Frequency",
         "CostelloReverbParameterCutoffFrequency", 4000, 12, 20000, kAudioUnitParameterUnit_Hertz},
        {ZitaReverb::predelayDef(), "predelay", "Delay in ms before reverberation begins.",
         "ZitaReverbParameterPredelay", 60, 10, 100, kAudioUnitParameterUnit_Generic},
        {ZitaReverb::crossoverFrequencyDef(), "crossoverFrequency",
         "Crossover frequency separating low and middle frequencies (Hz).", "ZitaReverbParameterCrossoverFrequency",
         200, 50, 1000, kAudioUnitParameterUnit_Hertz},
        {ZitaReverb::lowReleaseTimeDef(), "lowReleaseTime", "Time (in seconds) to decay 60db in low-frequency band.",
         "ZitaReverbParameterLowReleaseTime", 3, 1, 8, kAudioUnitParameterUnit_Seconds},
        {ZitaReverb::midReleaseTimeDef(), "midReleaseTime", "Time (in seconds) to decay 60db in mid-frequency band.",
         "ZitaReverbParameterMidReleaseTime", 2, 1, 8, kAudioUnitParameterUnit_Seconds},
        {ZitaReverb::dampingFrequencyDef(), "dampingFrequency",
         "Frequency (Hz) at which the high-frequency T60 is half the middle-band's T60.",
         "ZitaReverbParameterDampingFrequency", 6000, 1500, 47040, kAudioUnitParameterUnit_Hertz},
        {ZitaReverb::equalizerFrequency1Def(), "equalizerFrequency1",
         "Center frequency of second-order Regalia Mitra peaking equalizer section 1.",
         "ZitaReverbParameterEqualizerFrequency1", 315, 40, 2500, kAudioUnitParameterUnit_Hertz},
        {ZitaReverb::equalizerLevel1Def(), "equalizerLevel1",
         "Peak level in dB of second-order Regalia-Mitra peaking equalizer section 1",
         "ZitaReverbParameterEqualizerLevel1", 0, -15, 15, kAudioUnitParameterUnit_Generic},
        {ZitaReverb::equalizerFrequency2Def(), "equalizerFrequency2",
         "Center frequency of second-order Regalia Mitra peaking equalizer section 2.",
         "ZitaReverbParameterEqualizerFrequency2", 1500, 160, 1000, kAudioUnitParameterUnit_Hertz},
        {ZitaReverb::equalizerLevel2Def(), "equalizerLevel2",
         "Peak level in dB of second-order Regalia-Mitra peaking equalizer section 2",
         "ZitaReverbParameterEqualizerLevel2", 0, -15, 15, kAudioUnitParameterUnit_Generic},
        {ZitaReverb::dryWetMixDef(), "dryWetMix", "0 = all dry, 1 = all wet", "ZitaReverbParameterDryWetMix", 1, 0, 1,
         kAudioUnitParameterUnit_Percent},
        {CombFilterReverb::reverbDurationDef(), "reverbDuration", "Reverb Duration (Seconds)",
         "CombFilterReverbParameterReverbDuration", 1, 0, 10, kAudioUnitParameterUnit_Seconds},
        {FlatFrequencyResponseReverb::reverbDurationDef(), "reverbDuration", "Reverb Duration (Seconds)",
         "FlatFrequencyResponseReverbParameterReverbDuration", 0.5f, 0, 10, kAudioUnitParameterUnit_Seconds},
        {VariableDelay::timeDef(), "time", "Delay time (Seconds)", "VariableDelayParameterTime", 0, 0, 10,
         kAudioUnitParameterUnit_Seconds},
        {VariableDelay::feedbackDef(), "feedback", "Feedback (%)", "VariableDelayParameterFeedback", 0, 0, 1,
         kAudioUnitParameterUnit_Generic},
        {StereoDelay::timeDef(), "time", "Delay time (Seconds)", "StereoDelayParameterTime", 0, 0, 2,
         kAudioUnitParameterUnit_Seconds},
        {StereoDelay::feedbackDef(), "feedback", "Feedback (%)", "StereoDelayParameterFeedback", 0, 0, 1,
         kAudioUnitParameterUnit_Generic},
        {StereoDelay::dryWetMixDef(), "dryWetMix", "Dry-Wet Mix", "StereoDelayParameterDryWetMix", 0.5f, 0, 1,
         kAudioUnitParameterUnit_Generic},
        {StereoDelay::pingPongDef(), "pingPong", "Ping-Pong Mode", "StereoDelayParameterPingPong", 0, 0, 1,
         kAudioUnitParameterUnit_Boolean, AudioUnitParameterOptionsNoRamp},
    };
    for (const auto& row : rows) expectDefinition(row);
}

TEST(ReverbDelayNodes, NodesMadeWithDefaultsReadTheirDefinitionsAndKeepTheirInputs) {
    auto source = std::make_shared<SignalNode>(std::vector<float>(16, 0.0f));
    auto other = std::make_shared<SignalNode>(std::vector<float>(16, 0.0f));
    CostelloReverb verb(source);
    EXPECT_EQ(float(verb.feedback), 0.6f);
    EXPECT_EQ(float(verb.cutoffFrequency), 4000.0f);
    // The comparison is of shared pointers, so the node must hold the very same source object and
    // not an equivalent one. For the mixer below the order counts too: first input, then second.
    EXPECT_EQ(verb.connections(), std::vector<std::shared_ptr<Node>>{source});
    DryWetMixer mixer(source, other);
    EXPECT_EQ(mixer.connections(), (std::vector<std::shared_ptr<Node>>{source, other}));
    EXPECT_EQ(float(mixer.balance), 0.5f);
    ChowningReverb chowning(source);
    EXPECT_EQ(chowning.connections().size(), 1u);
    CombFilterReverb comb(source, 20);  // clamped into 0 ... 10
    EXPECT_EQ(float(comb.reverbDuration), 10.0f);
    FlatFrequencyResponseReverb flat(source);
    EXPECT_EQ(float(flat.reverbDuration), 0.5f);
}

TEST(ReverbDelayNodes, ZitaEqualizerDefaultOutsideItsRangeIsHeldAtTheRangeEnd) {
    // The definition keeps its published 1500 although the upper bound is 1000. The limit takes
    // effect when a node is made, so the node and its kernel must both read 1000, while the table
    // still reports 1500.
    EXPECT_EQ(ZitaReverb::equalizerFrequency2Def().defaultValue, 1500.0f);
    EXPECT_EQ(ZitaReverb::equalizerFrequency2Def().range.upper, 1000.0f);
    ZitaReverb zita(nullptr);
    EXPECT_EQ(float(zita.equalizerFrequency2), 1000.0f);
    EXPECT_EQ(au(zita).dsp()->getParameter(ZitaReverb::equalizerFrequency2Def().address), 1000.0f);
    // A default inside its range, 6000 within 1500 to 47040, comes through unchanged.
    EXPECT_EQ(float(zita.dampingFrequency), 6000.0f);
}

TEST(ReverbDelayNodes, DryWetMixerBalancesItsTwoInputs) {
    for (const float balance : {0.0f, 0.5f, 1.0f}) {
        // No input nodes are given; the source set on the driver below feeds both buses directly,
        // with 0.2 on bus 0 and 0.8 on the other.
        DryWetMixer mixer(nullptr, nullptr, balance);
        UnitRender r(mixer);
        r.driver.setSource([](platform::NSInteger bus, int64_t, platform::AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                std::fill_n(b.floatChannelData()[c], b.frameLength(), bus == 0 ? 0.2f : 0.8f);
        });
        ASSERT_TRUE(r.render(1024));
        // The mix is linear: 0.2 * (1 - balance) + 0.8 * balance, giving 0.2, 0.5 and 0.8 for the
        // three settings. An equal-power law would give about 0.71 at the middle and fail here.
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(r.out[c][1000], 0.2f + 0.6f * balance, 1e-5) << balance;
    }
}

TEST(ReverbDelayNodes, VariableDelayIsLimitedToItsMaximumTime) {
    // Time 5, feedback 0, maximum 2. The parameter accepts 5 because its own range runs to 10; the
    // maximum acts on the rendered delay, so the value read back stays 5.
    VariableDelay delay(nullptr, 5, 0, 2);
    EXPECT_EQ(float(delay.time), 5.0f);
    // The limited echo is due after 2 s, at frame 88,200, so 92,000 frames leave room to see it.
    // An echo at the full 5 s would fall at frame 220,500, outside the render.
    UnitRender r(delay, {testsupport::impulse(92000)});
    ASSERT_TRUE(r.render(92000));
    size_t peak = 0;
    // Finds the loudest frame by magnitude. The strict comparison keeps the earliest of equal
    // peaks, and silent output leaves peak at 0, which fails the check below.
    for (size_t i = 0; i < r.out[0].size(); ++i)
        if (std::abs(r.out[0][i]) > std::abs(r.out[0][peak])) peak = i;
    EXPECT_NEAR(double(peak), 88200.0, 1.0);
}

TEST(ReverbDelayNodes, ConvolutionRefusesMoreThanTwoChannelsAndUnreadableFiles) {
    testsupport::ScratchDir dir;
    // The sink has to exist before the nodes are made, because the files are loaded, and the
    // errors logged, during construction.
    platform::CapturingLogSink log;
    const auto quad = writeWave(dir, "quad.wav", 44100, 4, testsupport::impulse(64));
    Convolution refused(nullptr, quad);
    EXPECT_TRUE(log.contains("Unsupported Format, channel count is greater than stereo"));
    EXPECT_TRUE(convolutionKernel(refused).impulseResponse().empty());
    // Refusing the file leaves the node started, so a bad impulse response does not take it out of
    // the signal chain.
    EXPECT_TRUE(refused.isStarted());

    // This path was never written, so the failure comes from opening the file, whereas the
    // four-channel file above opens and is turned down for its format.
    Convolution missing(nullptr, platform::URL(dir.path("missing.wav")));
    EXPECT_TRUE(log.contains("ExtAudioFileOpenURL FAILED, Error ="));
    EXPECT_TRUE(convolutionKernel(missing).impulseResponse().empty());
    // Without an impulse response it still renders.
    UnitRender r(missing, {testsupport::impulse(512)});
    EXPECT_TRUE(r.render(512));
}

TEST(ReverbDelayNodes, ConvolutionLoadsAStereoFileAsOneChannelAtTheEngineRate) {
    testsupport::ScratchDir dir;
    // A constant signal keeps its level through rate conversion, so the value checked below
    // depends on the channel mix alone. Channel 0 holds 0.25 and channel 1 holds 0.5.
    const auto url = writeWave(dir, "stereo.wav", 48000, 2, std::vector<float>(4800, 0.25f));
    Convolution conv(nullptr, url, 256);
    EXPECT_EQ(conv.partitionLength(), 256);
    const auto& ir = convolutionKernel(conv).impulseResponse();
    // 4,800 frames at 48,000 Hz last 0.1 s, which is 4,410 frames at 44,100 Hz. The tolerance
    // allows the converter a few frames more or less at the ends, and the level is then read in
    // the middle, away from those edges.
    EXPECT_NEAR(double(ir.size()), 4410.0, 4.0);
    // Mono is the channels' average: (0.25 + 0.5) / 2.
    EXPECT_NEAR(ir[ir.size() / 2], 0.375f, 1e-3);
}

TEST(ReverbDelayNodes, ConvolutionRendersWithoutAllocatingAlsoWhileANewImpulseResponseArrives) {
    testsupport::ScratchDir dir;
    Convolution conv(nullptr, writeWave(dir, "delta.wav", 44100, 1, testsupport::impulse(512)), 128);
    UnitRender r(conv, {testsupport::sine(44100, 440, 44100)});
    // One render before the counter is reset keeps any first-use allocation out of the count. In
    // total 17 * 512 = 8,704 frames are rendered, well within the 44,100 frames of input.
    ASSERT_TRUE(r.render(512));
    const std::vector<float> longer(20000, 0.001f);
    testsupport::resetCountedAllocations();
    for (int block = 0; block < 16; ++block) {
        // Blocks 0 to 3 run with the file's response and the new one is handed over before block
        // 4, so the remaining twelve blocks cover its arrival and use. The call stands before the
        // counting scope because preparing a response may allocate; the rule under test concerns
        // rendering alone.
        if (block == 4) au(conv).setWavetable(longer, 0);
        testsupport::CountAllocationsScope scope;
        ASSERT_EQ(r.driver.render(512), platform::noErr);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
}
