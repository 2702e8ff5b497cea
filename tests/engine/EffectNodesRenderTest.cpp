/*
 * Renders effect and generator nodes offline and checks the samples they produce. Most tests build
 * a node, often over a sine source, and pass it to render, which runs it in a short-lived
 * AudioEngine and returns one vector per channel; the node outlives that engine, so its meters and
 * phase can be read afterwards. The last test bypasses the engine and calls the render block
 * itself, to count allocations and to control the exact number of frames. Exact comparisons rely
 * on each source starting at frame 0, so nodes are built anew where the starting phase matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/BuiltInDistortionNodes.h"
#include "engine/BuiltInDynamicsNodes.h"
#include "engine/EffectNodes.h"
#include "engine/PlaygroundGenerators.h"
#include "engine/Reverb.h"
#include "engine/Settings.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/engine/EngineFixture.h"
#include "tests/testsupport/AllocationCounter.h"
#include "platform/dsp/Constants.h"

using namespace tessaly;
using namespace testsupport;

namespace {

class EffectRenderTest : public testsupport::EngineFixture {};

// A stereo sine, restarting from phase 0 for every new node.
std::shared_ptr<TestNode> sine(double frequency, double sampleRate = 44100) {
    // The counter sits behind a shared pointer because the lambda captures by value and cannot
    // change its own copies. It carries on from one render call to the next, which keeps the sine
    // continuous across blocks.
    auto frame = std::make_shared<uint64_t>(0);
    return std::make_shared<TestNode>(std::make_shared<AVAudioSourceNode>(
        *AVAudioFormat::standard(sampleRate, 2),
        [=](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
            for (uint32_t i = 0; i < frames; ++i, ++*frame) {
                // The phase comes from the absolute frame number, not from a running sum, so two
                // new sources yield identical bits however long they run.
                const float v = float(0.5 * std::sin(platform::dsp::kTwoPi * frequency * double(*frame) / sampleRate));
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) static_cast<float*>(out->mBuffers[c].mData)[i] = v;
            }
            return noErr;
        }));
}

std::vector<std::vector<float>> render(const std::shared_ptr<Node>& output, double seconds) {
    AudioEngine engine;
    engine.setOutput(output);
    // Not an ASSERT, which cannot be used in a function that returns a value. A failed render
    // gives an empty result, so callers check for that before indexing a channel.
    EXPECT_NE(engine.startTest(seconds), nullptr);
    auto buffer = engine.render(seconds);
    std::vector<std::vector<float>> channels;
    if (!buffer) return channels;
    for (uint32_t c = 0; c < buffer->format().channelCount(); ++c)
        channels.emplace_back(buffer->floatChannelData()[c], buffer->floatChannelData()[c] + buffer->frameLength());
    return channels;
}

// Root mean square of the samples from index from onwards, which lets a caller leave out the
// settling time of a filter. from must be less than x.size(), as the sum is divided by the
// difference.
double rms(const std::vector<float>& x, size_t from) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

}  // namespace

TEST_F(EffectRenderTest, HighPassFilterAttenuatesBelowItsCutoff) {
    auto low = render(std::make_shared<HighPassFilter>(sine(100), 1000), 0.5);
    auto high = render(std::make_shared<HighPassFilter>(sine(10000), 1000), 0.5);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    // Skips the first 4410 frames, 0.1 s at 44100 Hz, where the filter is still settling.
    const double lowRms = rms(low[0], 4410), highRms = rms(high[0], 4410);
    // An unchanged 0.5 sine has an RMS of about 0.354. Without this floor, two nearly silent
    // outputs could still show a large ratio.
    ASSERT_GT(highRms, 0.1);
    // The lower bound of 1e-12 keeps the division finite if the low tone vanishes completely. 30
    // dB means the high tone is at least about 31.6 times as strong.
    EXPECT_GE(20 * std::log10(highRms / std::max(lowRms, 1e-12)), 30.0);
}

TEST_F(EffectRenderTest, EveryStoppedNodePassesItsInputBitForBit) {
    using MakeNode = std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)>;
    // Factories instead of finished nodes, because each type is needed twice, each time over a new
    // source. Every type listed must derive from BuiltInEffectNode, as the static_cast below
    // relies on it.
    const std::vector<std::pair<const char*, MakeNode>> nodes{
        {"Delay", [](auto in) { return std::make_shared<Delay>(in, 0.01f); }},
        {"BandPassFilter", [](auto in) { return std::make_shared<BandPassFilter>(in); }},
        {"HighPassFilter", [](auto in) { return std::make_shared<HighPassFilter>(in); }},
        {"HighShelfFilter", [](auto in) { return std::make_shared<HighShelfFilter>(in, 10000, 20); }},
        {"LowPassFilter", [](auto in) { return std::make_shared<LowPassFilter>(in, 200); }},
        {"LowShelfFilter", [](auto in) { return std::make_shared<LowShelfFilter>(in, 100, 20); }},
        {"ParametricEQ", [](auto in) { return std::make_shared<ParametricEQ>(in, 1000, 1, 20); }},
        {"Distortion", [](auto in) { return std::make_shared<Distortion>(in); }},
        {"Decimator", [](auto in) { return std::make_shared<Decimator>(in); }},
        {"RingModulator", [](auto in) { return std::make_shared<RingModulator>(in); }},
        {"Compressor", [](auto in) { return std::make_shared<Compressor>(in, -40); }},
        {"DynamicsProcessor", [](auto in) { return std::make_shared<DynamicsProcessor>(in, -40); }},
        {"Expander", [](auto in) { return std::make_shared<Expander>(in); }},
        {"PeakLimiter", [](auto in) { return std::make_shared<PeakLimiter>(in, 0.012f, 0.024f, 40); }},
    };
    const auto dry = render(sine(1000), 0.1);
    ASSERT_EQ(dry.size(), 2u);
    for (const auto& [type, make] : nodes) {
        SCOPED_TRACE(type);
        auto node = make(sine(1000));
        // Started, the unit changes the signal; stopped, it is untouched.
        EXPECT_NE(render(node, 0.1), dry);
        // The first node cannot be reused: its source has already counted on through a render and
        // would no longer line up with dry at frame 0.
        auto stopped = make(sine(1000));
        static_cast<BuiltInEffectNode&>(*stopped).stop();
        EXPECT_EQ(render(stopped, 0.1), dry);
    }
    // The reverb stops through its mix: fully dry.
    auto reverb = std::make_shared<Reverb>(sine(1000), 1.0f);
    reverb->stop();
    EXPECT_EQ(render(reverb, 0.1), dry);
}

TEST_F(EffectRenderTest, DynamicsMetersFollowTheSignal) {
    auto compressor = std::make_shared<Compressor>(sine(1000), -40);
    auto expander = std::make_shared<Expander>(sine(1000));
    // The reading before anything has been rendered.
    EXPECT_EQ(compressor->inputAmplitude(), -120);
    render(compressor, 0.2);
    render(expander, 0.2);
    // A 0.5 sine sits far above the threshold: loud in, gain reduction reported.
    EXPECT_GT(compressor->inputAmplitude(), -20);
    EXPECT_GT(compressor->outputAmplitude(), -60);
    EXPECT_NE(compressor->compressionAmount(), 0);
    EXPECT_GT(expander->inputAmplitude(), -20);
}

TEST_F(EffectRenderTest, OscillatorPlaysItsTableAtAQuarterOfTheSampleRate) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        Settings::setSampleRate(rate);
        // At a quarter of the sample rate each frame advances a quarter turn, exactly one entry of
        // this four-entry table, so the output must repeat the table without values in between.
        auto osc = std::make_shared<PlaygroundOscillator>(Table(std::vector<float>{0, 1, 0, -1}), float(rate / 4), 1);
        // Silent until started.
        auto silent = render(osc, 0.01);
        ASSERT_FALSE(silent.empty());
        for (const auto& channel : silent)
            for (float v : channel) ASSERT_EQ(v, 0);

        // A second oscillator, because the phase also advances while stopped. After 441 silent
        // frames at 44100 Hz the first one would continue at entry 441 % 4 = 1 instead of 0.
        auto started = std::make_shared<PlaygroundOscillator>(Table(std::vector<float>{0, 1, 0, -1}), float(rate / 4), 1);
        started->start();
        auto out = render(started, 0.05);
        ASSERT_EQ(out.size(), 2u);
        const float expected[4] = {0, 1, 0, -1};
        for (const auto& channel : out) {
            ASSERT_GT(channel.size(), 2000u);
            for (size_t i = 0; i < channel.size(); ++i) ASSERT_EQ(channel[i], expected[i % 4]) << i;
        }
    }
}

TEST_F(EffectRenderTest, OscillatorIndexStaysInsideItsTable) {
    // Frequencies of a whole turn or more per sample, non-finite ones and an empty table.
    const float rate = float(Settings::sampleRate());
    struct Case {
        std::vector<float> table;
        float frequency;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A frequency equal to the rate adds one whole turn per frame; an unwrapped phase of 2π would
    // select entry 3 of a table that ends at entry 2. The table holds no 0, so falling silent does
    // not pass either.
    for (const auto& c : std::vector<Case>{{{1, 2, 3}, rate},
                                           {{1, 2, 3}, rate * 7.3f},
                                           {{1, 2, 3}, -rate * 2.5f},
                                           {{1, 2, 3}, inf},
                                           {{1, 2, 3}, -inf},
                                           {{1, 2, 3}, std::nanf("")},
                                           {{1, 2, 3}, 12345.6f},
                                           {{}, 440}}) {
        SCOPED_TRACE(c.frequency);
        auto osc = std::make_shared<PlaygroundOscillator>(Table(c.table), c.frequency, 1);
        osc->start();
        auto out = render(osc, 0.05);
        ASSERT_EQ(out.size(), 2u);
        for (float v : out[0]) {
            if (c.table.empty())
                ASSERT_EQ(v, 0);
            else
                ASSERT_TRUE(v == 1 || v == 2 || v == 3) << v;
        }
        // A NaN phase fails both comparisons, so these lines also show that the non-finite
        // frequencies did not stick in the phase.
        EXPECT_GE(osc->currentPhase(), 0);
        EXPECT_LT(osc->currentPhase(), 6.2831855f);
    }
}

TEST_F(EffectRenderTest, NoiseStaysWithinItsAmplitudeOnEveryChannel) {
    auto silent = render(std::make_shared<PlaygroundNoiseGenerator>(0.5f), 0.01);
    ASSERT_FALSE(silent.empty());
    for (float v : silent[0]) ASSERT_EQ(v, 0);

    auto noise = std::make_shared<PlaygroundNoiseGenerator>(0.5f);
    noise->start();
    auto out = render(noise, 0.2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], out[1]);
    // Both start beyond the opposite end of the range, so the first sample replaces them.
    float lo = 1, hi = -1;
    for (float v : out[0]) {
        ASSERT_LE(std::fabs(v), 0.5f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Spread over the whole range, not a constant.
    EXPECT_LT(lo, -0.45f);
    EXPECT_GT(hi, 0.45f);
    // Values spread evenly over ±0.5 have an RMS of about 0.289, while a signal with a few
    // isolated peaks would stay below 0.25.
    EXPECT_GT(rms(out[0], 0), 0.25);
}

namespace {

// Calls a generator's render block directly on a fresh thread, counting its allocations there.
struct DirectRender {
    std::vector<float> left, right;
    size_t allocations = 0;
    // Starts as a failure, so only a block that really ran can report noErr.
    platform::OSStatus status = -1;
};

DirectRender renderDirect(Node& node, uint32_t frames, float fill = 7) {
    DirectRender result;
    // At least one sample exists even for zero frames, so a caller can see that the fill value is
    // still there. The default 7 lies outside what the generators here produce.
    result.left.assign(std::max<uint32_t>(frames, 1), fill);
    result.right.assign(std::max<uint32_t>(frames, 1), fill);
    auto unit = node.avAudioNode()->auAudioUnit();
    unit->allocateRenderResources();
    auto block = unit->renderBlock();
    std::thread([&] {
        AudioBufferList list;
        list.mNumberBuffers = 2;
        list.mBuffers[0] = {1, frames * 4, result.left.data()};
        list.mBuffers[1] = {1, frames * 4, result.right.data()};
        AudioTimeStamp ts{};
        AudioUnitRenderActionFlags flags = 0;
        // The total is cumulative, hence the difference. Counting is on only around the block
        // call, which leaves the setup of the thread and the buffer list out of the result.
        const size_t before = testsupport::countedAllocations();
        testsupport::setCountAllocationsOnThisThread(true);
        result.status = block(&flags, &ts, frames, 0, &list, nullptr);
        testsupport::setCountAllocationsOnThisThread(false);
        result.allocations = testsupport::countedAllocations() - before;
    }).join();
    return result;
}

}  // namespace

TEST_F(EffectRenderTest, GeneratorsRenderWithoutAllocatingAndZeroFramesChangeNothing) {
    PlaygroundOscillator osc(Table(std::vector<float>{0, 1, 0, -1}), 11025, 1);
    osc.start();
    auto first = renderDirect(osc, 3);
    EXPECT_EQ(first.status, noErr);
    EXPECT_EQ(first.allocations, 0u);
    EXPECT_EQ(first.left, (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(first.right, first.left);
    // Three frames have used entries 0 to 2, so the phase now points at entry 3.
    const float phase = osc.currentPhase();
    auto none = renderDirect(osc, 0);
    EXPECT_EQ(none.left[0], 7);
    EXPECT_EQ(osc.currentPhase(), phase);
    // Bypassed frames are silent but the phase goes on: after a start the table continues.
    osc.stop();
    EXPECT_EQ(renderDirect(osc, 1).left, std::vector<float>{0});
    osc.start();
    // The stopped frame used up entry 3 unheard, so playback resumes at entry 0. A phase that had
    // paused would give -1, 0 here.
    EXPECT_EQ(renderDirect(osc, 2).left, (std::vector<float>{0, 1}));

    PlaygroundNoiseGenerator noise(0.25f);
    noise.start();
    auto out = renderDirect(noise, 256);
    EXPECT_EQ(out.status, noErr);
    EXPECT_EQ(out.allocations, 0u);
    EXPECT_EQ(out.left, out.right);
    for (float v : out.left) ASSERT_LE(std::fabs(v), 0.25f);
    // Takes effect without a restart, and the zeros must really be written, since the buffers were
    // filled with 7.
    noise.setAmplitude(0);
    for (float v : renderDirect(noise, 16).left) ASSERT_EQ(v, 0);
}
