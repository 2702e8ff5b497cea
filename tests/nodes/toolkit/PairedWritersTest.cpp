// Controls that set two node values (or a stored value and a node value) written from two threads
// at once: whatever the interleaving, the values end up together.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "kernels/NodeProtocols.h"
#include "nodes/Fader.h"
#include "nodes/toolkit/Amplifier.h"
#include "nodes/toolkit/AwesomeVerb.h"
#include "nodes/toolkit/DJFilter.h"
#include "nodes/toolkit/TempoSyncDelay.h"
#include "platform/units/RenderDriver.h"

using namespace tessaly;
using namespace corvo;

namespace {

// Two writers storing their own values at the same moment, round after round; once both are
// done with a round, `together` must hold. False when it failed in any round.
bool race(const std::function<void(int)>& first, const std::function<void(int)>& second,
          const std::function<bool()>& together, int rounds = 3000) {
    std::atomic<int> ready{0}, written{0}, checked{-1};
    auto until = [](const std::atomic<int>& counter, int value) {
        while (counter.load() < value) std::this_thread::yield();
    };
    // Spinning without yielding lets both writers leave at nearly the same moment.
    auto meet = [](std::atomic<int>& counter, int value) {
        counter.fetch_add(1);
        while (counter.load() < value) {
        }
    };
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            meet(ready, 2 * (i + 1));
            first(i);
            written.fetch_add(1);
            until(checked, i);
        }
    });
    bool held = true;
    for (int i = 0; i < rounds; ++i) {
        meet(ready, 2 * (i + 1));
        second(i);
        written.fetch_add(1);
        until(written, 2 * (i + 1));
        held = together() && held;
        checked.store(i);
    }
    other.join();
    return held;
}

std::shared_ptr<Fader> attenuatorOf(const AwesomeVerb& verb) {
    for (const auto& input : verb.output()->connections())
        if (auto fader = std::dynamic_pointer_cast<Fader>(input)) return fader;
    return nullptr;
}

// The node's unit with its render resources, as in a running graph (its kernel initialised).
struct Allocated {
    explicit Allocated(const Node& node) : driver(node.avAudioNode()->auAudioUnit()) {}
    platform::UnitRenderDriver driver;
};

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
             const Allocated allocated(amp);
             EXPECT_TRUE(race([&](int i) { amp.setGain(0.25f + float(i % 7) * 0.01f); },
                              [&](int i) { amp.setGain(0.75f + float(i % 5) * 0.01f); },
                              [&] { return float(amp.leftGain) == float(amp.rightGain) && float(amp.leftGain) == amp.gain(); }));
         }},
        {"fader gain",
         [] {
             Fader fader(nullptr, 1.0f);
             const Allocated allocated(fader);
             EXPECT_TRUE(race([&](int i) { fader.setGain(0.1f * float(1 + i % 3)); },
                              [&](int i) { fader.setGain(1.5f + float(i % 4)); },
                              [&] { return float(fader.leftGain) == float(fader.rightGain) && float(fader.leftGain) == fader.gain(); }));
         }},
        {"reverb mix",
         [] {
             AwesomeVerb verb(nullptr);
             auto attenuator = attenuatorOf(verb);
             ASSERT_TRUE(attenuator);
             const Allocated allocated(*attenuator);
             EXPECT_TRUE(race([&](int i) { verb.setMix(0.1f + float(i % 3) * 0.01f); },
                              [&](int i) { verb.setMix(0.9f - float(i % 3) * 0.01f); },
                              [&] { return attenuator->gain() == verb.mix() && float(attenuator->leftGain) == verb.mix(); }));
         }},
        {"one-knob filter",
         [] {
             DJFilter filter(nullptr);
             DJFilter reference(nullptr);
             EXPECT_TRUE(race([&](int i) { filter.setControlAmount(0.1f + float(i % 3) * 0.01f); },
                              [&](int i) { filter.setControlAmount(0.9f - float(i % 3) * 0.01f); }, [&] {
                                  reference.setControlAmount(filter.controlAmount());
                                  return filter.lopassFreq() == reference.lopassFreq() &&
                                         filter.hipassFreq() == reference.hipassFreq();
                              }));
         }},
        {"delay tempo against control",
         [] {
             TempoSyncDelay delay(nullptr);
             delay.setTempSyncEnabled(true);
             platform::UnitRenderDriver driver(delay.output()->avAudioNode()->auAudioUnit());
             // Each store schedules a ramp, taken by the renders between rounds.
             EXPECT_TRUE(race([&](int i) { delay.setBpm(60.0f + float(i % 50)); },
                              [&](int i) { delay.setDelayControl(float(i % 11) / 10.0f); }, [&] {
                                  for (int call = 0; call < 4; ++call)
                                      if (driver.render(64) != platform::noErr) return false;
                                  const float expected = std::min(
                                      delay.delayTimeBarDivision() * (60.0f / delay.bpm()) * 4.0f, TempoSyncDelay::kMaximumDelay);
                                  // The kernel limits the time to its own range.
                                  return au(*delay.output()).dsp()->getParameter(0) == std::min(expected, 2.0f);
                              }, 500));
             EXPECT_EQ(delay.output()->avAudioNode()->auAudioUnit()->droppedEventCount(), 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}
