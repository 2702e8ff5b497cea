// Every knob at both ends of its range, at host rates from 8 to 192 kHz, with a chord played and
// released: the output stays finite, and once the notes and their tails are over it is silent.
// All notes off and the sustain pedal let every note go. Each rate is its own test, the high
// ones two (a few seconds of audio per knob end).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/testsupport/instrument/ListeningRig.h"

using oxal::Param;
using namespace testsupport;

namespace {

// The time the sound may take to die away after its notes end, with `param` at `value`: the
// longest envelope release in play plus time for the effects (the echo and the reverb, when on,
// at their default feedback and size).
double tailFor(Param param, float value) {
    if (param == Param::layer1Release || param == Param::layer2Release) return value + 1.5;
    if (param == Param::delayEnable && value > 0.5f) return 8;
    if (param == Param::reverbEnable && value > 0.5f) return 5;
    return 1.5;
}

// Rows [first, last) of the table (the high rates take two tests each).
void checkKnobEnds(double rate, size_t first = 0, size_t last = oxal::kParameterCount) {
    for (size_t i = first; i < last; ++i) {
        const auto& row = oxal::kParameterRows[i];
        for (float value : {row.lower, row.upper}) {
            SCOPED_TRACE(testing::Message() << row.name << " = " << value << " at " << rate << " Hz");
            ListeningRig rig(rate);
            // Short releases unless the knob under test is one, so the tails stay short.
            rig.set(Param::layer1Release, 0.3f);
            rig.set(Param::layer2Release, 0.3f);
            rig.set(Param::oxalNoise, 0.2f);
            rig.set(row.param, value);
            rig.render(0.05);
            for (uint8_t n : {36, 60, 64, 67, 96}) rig.on(n, 110);
            auto played = rig.render(0.4);
            for (uint8_t n : {36, 60, 64, 67, 96}) rig.off(n);
            const double tail = tailFor(row.param, value);
            auto after = rig.render(tail);
            ASSERT_TRUE(takeFinite(played) && takeFinite(after));
            const size_t last = rig.frames(0.2);
            for (int c = 0; c < 2; ++c) {
                const auto& x = after[size_t(c)];
                EXPECT_LT(rmsOver(x, x.size() - last, x.size()), 1e-4) << "still sounding on channel " << c;
            }
        }
    }
}

constexpr size_t kHalf = oxal::kParameterCount / 2;

}  // namespace

TEST(InstrumentRange, EveryKnobEndAt8kHz) { checkKnobEnds(8000); }
TEST(InstrumentRange, EveryKnobEndAt44kHz) { checkKnobEnds(44100); }
TEST(InstrumentRange, FirstHalfOfTheKnobEndsAt96kHz) { checkKnobEnds(96000, 0, kHalf); }
TEST(InstrumentRange, SecondHalfOfTheKnobEndsAt96kHz) { checkKnobEnds(96000, kHalf); }
TEST(InstrumentRange, FirstHalfOfTheKnobEndsAt192kHz) { checkKnobEnds(192000, 0, kHalf); }
TEST(InstrumentRange, SecondHalfOfTheKnobEndsAt192kHz) { checkKnobEnds(192000, kHalf); }

// With the pedal down and the longest release, all notes off (123) and pedal up each end every
// note; nothing is left when the release is over. Also at the rates' ends.
TEST(InstrumentRange, AllNotesOffAndThePedalReleaseEverything) {
    struct Case {
        const char* what;
        uint8_t controller;
        uint8_t value;
        bool keysUp;  // every key let go first (the pedal alone holds the notes)
    };
    for (double rate : {8000.0, 44100.0, 192000.0}) {
        for (const Case c : {Case{"all notes off", 123, 0, false}, Case{"pedal up", 64, 0, true}}) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << rate << " Hz");
            ListeningRig rig(rate);
            rig.set(Param::layer1Release, 0.5f);
            rig.set(Param::layer2Release, 0.5f);
            rig.set(Param::oxalNoise, 0.3f);
            rig.set(Param::monoEnable, 0);
            rig.midi(0xB0, 64, 127);
            for (uint8_t n = 20; n < 100; n += 3) rig.on(n, 100, n);
            rig.render(0.3);
            for (uint8_t n = 20; n < 100; n += c.keysUp ? 3 : 6) rig.off(n);  // held by the pedal
            const auto held = rig.render(0.3);
            EXPECT_GT(rmsOver(held[0], held[0].size() - rig.frames(0.1), held[0].size()), 1e-3);
            rig.midi(0xB0, c.controller, c.value);
            const auto after = rig.render(2.0);
            ASSERT_TRUE(takeFinite(after));
            for (int ch = 0; ch < 2; ++ch) {
                const auto& x = after[size_t(ch)];
                EXPECT_LT(rmsOver(x, x.size() - rig.frames(0.2), x.size()), 1e-4) << "channel " << ch;
            }
        }
    }
}
