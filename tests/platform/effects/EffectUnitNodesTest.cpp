// The built-in units inside an engine: AVAudioUnitEffect by description, the delay and reverb
// nodes, bypass, rendered offline.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "platform/engine/Engine.h"
#include "platform/effects/EffectUnitNodes.h"
#include "platform/units/RawAPI.h"
#include "tests/testsupport/platform/engine/Formats.h"

using namespace platform;

namespace {

using testsupport::stereo;

// Renders `frames` of `source(frame)` through `effect` offline and returns channel 0 (and 1).
std::vector<std::vector<float>> renderThrough(const std::shared_ptr<AVAudioNode>& effect, size_t frames,
                                              std::function<float(int64_t)> source) {
    auto engine = AVAudioEngine::make();
    auto node = std::make_shared<AVAudioSourceNode>(
        stereo(), [source](bool*, const AudioTimeStamp* ts, AVAudioFrameCount n, AudioBufferList* out) -> OSStatus {
            // The frame index comes from the timestamp, so the signal runs on across render calls:
            // with 512-frame calls, i = 3 in the second call is frame 515. Every buffer gets the
            // same samples, so both channels carry one signal.
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                for (uint32_t i = 0; i < n; ++i)
                    static_cast<float*>(out->mBuffers[c].mData)[i] = source(int64_t(ts->mSampleTime) + i);
            return noErr;
        });
    engine->attach(node);
    engine->attach(effect);
    engine->connect(node, effect, stereo());
    engine->connect(effect, engine->outputNode(), stereo());
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), 512);
    engine->start();
    auto buffer = AVAudioPCMBuffer::make(stereo(), 512);
    std::vector<std::vector<float>> out(2);
    // The last call may be short: 22050 frames take 43 calls of 512 and one of 34.
    for (size_t done = 0; done < frames; done += 512) {
        const auto n = AVAudioFrameCount(std::min<size_t>(512, frames - done));
        // ASSERT_EQ would not compile in a function that returns a value, so a failed render is
        // recorded and the loop goes on.
        EXPECT_EQ(engine->renderOffline(n, *buffer), AVAudioEngineManualRenderingStatus::success);
        for (uint32_t c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), buffer->floatChannelData()[c], buffer->floatChannelData()[c] + n);
    }
    engine->stop();
    return out;
}

// The rate is fixed at 44100, so the pitch is right only while stereo() has that rate. The peak is
// 0.5.
float sineAt(double frequency, int64_t frame) {
    return float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(frame) / 44100.0));
}

// Starting at `from` leaves the settling at the start out of the measurement; if `from` is at or
// past the end, the result is 0.
float peakFrom(const std::vector<float>& s, size_t from) {
    float m = 0;
    for (size_t i = from; i < s.size(); ++i) m = std::max(m, std::fabs(s[i]));
    return m;
}

}  // namespace

TEST(EffectNodes, AudioUnitEffectByDescriptionFiltersInAnEngine) {
    auto make = [] {
        return std::make_shared<AVAudioUnitEffect>(builtInEffectDescription({"aufx", "hpas", "appl"}));
    };
    auto low = make();
    ASSERT_EQ(AudioUnitSetParameter(low->audioUnit(), HighPassFilterDSP::cutoffFrequency, kAudioUnitScope_Global, 0,
                                    1000, 0),
              noErr);
    const float lowPeak = peakFrom(renderThrough(low, 22050, [](int64_t i) { return sineAt(100, i); })[0], 11025);
    auto high = make();
    AudioUnitSetParameter(high->audioUnit(), HighPassFilterDSP::cutoffFrequency, kAudioUnitScope_Global, 0, 1000, 0);
    const float highPeak = peakFrom(renderThrough(high, 22050, [](int64_t i) { return sineAt(10000, i); })[0], 11025);
    // At -30 dB the 100 Hz peak may be at most about 0.032 of the 10000 Hz one, roughly 0.016 when
    // that is 0.5. The next check ties the upper peak itself to 0.44 to 0.56.
    EXPECT_LE(20 * std::log10(lowPeak / highPeak), -30.0);
    EXPECT_NEAR(highPeak, 0.5f, 0.06f);
}

TEST(EffectNodes, BypassedEffectPassesTheSourceBitIdentically) {
    auto effect = std::make_shared<AVAudioUnitEffect>(builtInEffectDescription({"aufx", "dist", "appl"}));
    effect->setBypass(true);
    EXPECT_TRUE(effect->bypass());
    const auto out = renderThrough(effect, 2000, [](int64_t i) { return sineAt(440, i); });
    // Exact comparison works because source and expectation call the same function for the same
    // frame. A delay of even one frame would fail too.
    for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], sineAt(440, int64_t(i))) << i;
}

TEST(EffectNodes, DelayNodePropertiesAndEcho) {
    auto delay = std::make_shared<AVAudioUnitDelay>();
    EXPECT_EQ(delay->delayTime(), 1.0f);
    EXPECT_EQ(delay->feedback(), 50.0f);
    EXPECT_EQ(delay->lowPassCutoff(), 15000.0f);
    EXPECT_EQ(delay->wetDryMix(), 100.0f);
    // Out of range, so it is held at -100; the parameter tree must show the same held value as the
    // node's getter.
    delay->setFeedback(-150);
    EXPECT_EQ(delay->feedback(), -100.0f);
    EXPECT_EQ(delay->auAudioUnit()->parameterTree()->parameter(DelayDSP::feedback)->value(), -100.0f);
    // No feedback leaves a single echo, and the mix still at 100 keeps the direct impulse out of
    // frame 0. At 44100 Hz, 0.1 s puts the echo at frame 4410.
    delay->setFeedback(0);
    delay->setDelayTime(0.1f);
    const auto out = renderThrough(delay, 8820, [](int64_t i) { return i == 0 ? 1.0f : 0.0f; });
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_NEAR(out[0][4410], 1.0f, 1e-6f);
    EXPECT_NEAR(out[1][4410], 1.0f, 1e-6f);
}

TEST(EffectNodes, ReverbNodeMixAndPresets) {
    auto reverb = std::make_shared<AVAudioUnitReverb>();
    reverb->setWetDryMix(150);
    // Unlike the delay's feedback above, the value reads back as written.
    EXPECT_EQ(reverb->wetDryMix(), 150.0f);
    reverb->loadFactoryPreset(AVAudioUnitReverbPreset::cathedral);
    // The cast is unchecked and relies on the node's unit being a ReverbUnit.
    EXPECT_EQ(static_cast<ReverbUnit&>(*reverb->auAudioUnit()).kernel().currentPreset(), 8);
    const auto wet = renderThrough(reverb, 22050, [](int64_t i) { return i == 0 ? 1.0f : 0.0f; });
    // The only input is the impulse at frame 0, so whatever sounds after frame 11025, a quarter
    // second later, is reverb tail.
    EXPECT_GT(peakFrom(wet[0], 11025), 1e-3f);

    auto dry = std::make_shared<AVAudioUnitReverb>();
    dry->setWetDryMix(0);
    const auto out = renderThrough(dry, 1024, [](int64_t i) { return sineAt(300, i); });
    // At mix 0 the direct signal must come through with a gain of exactly 1, no added tail and no
    // latency.
    for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], sineAt(300, int64_t(i))) << i;
}
