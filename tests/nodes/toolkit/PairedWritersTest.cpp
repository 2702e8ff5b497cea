// Controls that set two node values (or a stored value and a node value) written from two threads
// at once: whatever the interleaving, the values end up together.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "kernels/KernelNode.h"
#include "nodes/Fader.h"
#include "nodes/toolkit/Amplifier.h"
#include "nodes/toolkit/AwesomeVerb.h"
#include "nodes/toolkit/DJFilter.h"
#include "nodes/toolkit/TempoSyncDelay.h"
#include "platform/units/RenderDriver.h"

using namespace tessaly;
using namespace corvo;

namespace {

// Two writers, each storing its own values many times over.
void race(const std::function<void(int)>& first, const std::function<void(int)>& second, int kRounds = 20000) {
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) first(i);
    });
    for (int i = 0; i < kRounds; ++i) second(i);
    a.join();
}

std::shared_ptr<Fader> attenuatorOf(const AwesomeVerb& verb) {
    for (const auto& input : verb.output()->connections())
        if (auto fader = std::dynamic_pointer_cast<Fader>(input)) return fader;
    return nullptr;
}

}  // namespace

TEST(PairedWriters, EndTogetherWhateverTheInterleaving) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"amplifier gain",
         [] {
             Amplifier amp(nullptr);
             race([&](int i) { amp.setGain(0.25f + float(i % 7) * 0.01f); },
                  [&](int i) { amp.setGain(0.75f + float(i % 5) * 0.01f); });
             EXPECT_EQ(float(amp.leftGain), float(amp.rightGain));
             EXPECT_EQ(float(amp.leftGain), amp.gain());
         }},
        {"fader gain",
         [] {
             Fader fader(nullptr, 1.0f);
             race([&](int i) { fader.setGain(0.1f * float(1 + i % 3)); }, [&](int i) { fader.setGain(1.5f + float(i % 4)); });
             EXPECT_EQ(float(fader.leftGain), float(fader.rightGain));
             EXPECT_EQ(float(fader.leftGain), fader.gain());
         }},
        {"reverb mix",
         [] {
             AwesomeVerb verb(nullptr);
             auto attenuator = attenuatorOf(verb);
             ASSERT_TRUE(attenuator);
             race([&](int i) { verb.setMix(0.1f + float(i % 3) * 0.01f); }, [&](int i) { verb.setMix(0.9f - float(i % 3) * 0.01f); });
             EXPECT_EQ(attenuator->gain(), verb.mix());
             EXPECT_EQ(float(attenuator->leftGain), float(attenuator->rightGain));
             EXPECT_EQ(float(attenuator->leftGain), verb.mix());
         }},
        {"one-knob filter",
         [] {
             DJFilter filter(nullptr);
             race([&](int i) { filter.setControlAmount(0.1f + float(i % 3) * 0.01f); },
                  [&](int i) { filter.setControlAmount(0.9f - float(i % 3) * 0.01f); });
             const float x = filter.controlAmount();
             DJFilter reference(nullptr);
             reference.setControlAmount(x);
             EXPECT_EQ(filter.lopassFreq(), reference.lopassFreq());
             EXPECT_EQ(filter.hipassFreq(), reference.hipassFreq());
         }},
        {"delay tempo against control",
         [] {
             TempoSyncDelay delay(nullptr);
             delay.setTempSyncEnabled(true);
             // Each store schedules a ramp: few enough that the unit's queue keeps every one.
             race([&](int i) { delay.setBpm(60.0f + float(i % 50)); },
                  [&](int i) { delay.setDelayControl(float(i % 11) / 10.0f); }, 300);
             platform::UnitRenderDriver driver(delay.output()->avAudioNode()->auAudioUnit());
             for (int call = 0; call < 32; ++call) ASSERT_EQ(driver.render(64), platform::noErr);
             ASSERT_EQ(delay.output()->avAudioNode()->auAudioUnit()->droppedEventCount(), 0u);
             const float expected =
                 std::min(delay.delayTimeBarDivision() * (60.0f / delay.bpm()) * 4.0f, TempoSyncDelay::kMaximumDelay);
             const float asked = au(*delay.output()).dsp()->getParameter(0);
             // The kernel limits the time to its own range.
             EXPECT_FLOAT_EQ(asked, std::min(expected, 2.0f));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 5; ++round) c.run();
    }
}
