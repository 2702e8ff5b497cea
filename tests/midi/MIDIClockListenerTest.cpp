/*
 * Drives a tempo listener with single-byte MIDI real-time messages and checks what its clock
 * listener tells an observer. Group wires the objects together: bytes go in at the tempo listener,
 * and BeatRecorder turns the callbacks that come out into strings. The "@" number in a string is
 * the clock, counted from the group's creation, at which the callback came. The order of callbacks
 * within one clock matters, because the recorder stamps them from the last quantum it was told.
 */
#include <gtest/gtest.h>

#include <string>

#include "midi/MIDIClockListener.h"
#include "midi/MIDITempoListener.h"
#include "platform/foundation/Dispatch.h"

using namespace tessaly;

namespace {

struct BeatRecorder : MIDIBeatObserver {
    std::vector<std::string> calls;
    std::vector<uint64_t> quanta;  // receivedQuantum's quantum numbers
    void preparePlay(bool c) override { calls.push_back(c ? "prepare continue" : "prepare start"); }
    void startFirstBeat(bool c) override { calls.push_back(c ? "first continue" : "first start"); }
    void stopSRT() override { calls.push_back("stop"); }
    // Arrives after receivedQuantum for the same clock, so current already holds this clock's
    // number.
    void receivedBeatEvent(uint64_t beat) override { calls.push_back("beat " + std::to_string(beat) + " @" + std::to_string(current)); }
    void receivedQuantum(uint64_t, uint8_t quarter, uint64_t beat, uint64_t quantum) override {
        current = quantum;
        quanta.push_back(quantum);
        lastQuarter = quarter;
        lastBeat = beat;
    }
    // Arrives before receivedQuantum for the same clock, so current is still one behind: the
    // quarter opened by clock 25 comes while current is 24.
    void receivedQuarterNoteBeat(uint8_t q) override { calls.push_back("quarter " + std::to_string(q) + " @" + std::to_string(current + 1)); }
    uint64_t current = 0;
    uint8_t lastQuarter = 0;
    uint64_t lastBeat = 0;
};

// A tempo listener's group: transport, clock listener and a recorder on the clock listener.
struct Group {
    Group() {
        tempo = std::make_shared<MIDITempoListener>();
        clock = tempo->clockListener();
        recorder = std::make_shared<BeatRecorder>();
        clock->addObserver(recorder);
    }
    void message(uint8_t byte) { tempo->receivedMIDISystemCommand({byte}, std::nullopt, std::nullopt); }
    void clocks(int n) {
        for (int i = 0; i < n; ++i) message(0xF8);
    }
    // Filters by prefix, which drops the "prepare" and "stop" calls; rfind with position 0 matches
    // only at the start of the string.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& c : recorder->calls)
            if (c.rfind("beat", 0) == 0 || c.rfind("quarter", 0) == 0 || c.rfind("first", 0) == 0) out.push_back(c);
        return out;
    }
    std::shared_ptr<MIDITempoListener> tempo;
    std::shared_ptr<MIDIClockListener> clock;
    std::shared_ptr<BeatRecorder> recorder;
};

}  // namespace

TEST(ClockListener, StoppedClocksCountOnlyQuanta) {
    Group g;
    g.clocks(48);
    ASSERT_EQ(g.recorder->quanta.size(), 48u);
    EXPECT_EQ(g.recorder->quanta.front(), 1u);
    EXPECT_EQ(g.recorder->quanta.back(), 48u);
    EXPECT_EQ(g.recorder->lastQuarter, 0);
    EXPECT_EQ(g.recorder->lastBeat, 0u);
    EXPECT_TRUE(g.events().empty());
}

TEST(ClockListener, StartThenClocksGivesQuarterNotesAndBeats) {
    Group g;
    g.message(0xFA);
    // A quarter note is 24 clocks and a beat is 6, so beats open at clocks 1, 7, 13 and 19, and
    // clock 25 opens both quarter 2 and beat 4.
    g.clocks(25);
    // The quarter note opens before the quantum is reported, hence "@1" means quantum 1.
    std::vector<std::string> expected = {"first start", "quarter 1 @1", "beat 0 @1", "beat 1 @7", "beat 2 @13",
                                         "beat 3 @19", "quarter 2 @25", "beat 4 @25"};
    EXPECT_EQ(g.events(), expected);
    EXPECT_EQ(g.recorder->calls.front(), "prepare start");
}

TEST(ClockListener, FourCountWrapsAndStartMidBeatKeepsThePhase) {
    Group g;
    g.message(0xFA);
    g.clocks(24 * 5);
    std::vector<std::string> quarters;
    for (auto& e : g.events())
        if (e.rfind("quarter", 0) == 0) quarters.push_back(e.substr(0, 9));
    EXPECT_EQ(quarters, (std::vector<std::string>{"quarter 1", "quarter 2", "quarter 3", "quarter 4", "quarter 1"}));

    Group h;
    h.clocks(3);  // stopped: the beat phase does not move
    h.message(0xFA);
    h.clocks(3);  // phase 3 of 6 now
    h.message(0xFA);
    h.recorder->calls.clear();
    // Beat 0 opened at quantum 4. Quanta 7 to 9 complete its six clocks, so quantum 10 opens beat
    // 1; a start that reset the phase would open a beat at 7.
    h.clocks(4);
    auto events = h.events();
    std::vector<std::string> beats;
    for (auto& e : events)
        if (e.rfind("beat", 0) == 0) beats.push_back(e);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0], "beat 1 @10");  // four quanta after the start, carrying beat 1
}

TEST(ClockListener, ContinueResumesAndLeaderEnabledRestartsTheQuarter) {
    Group g;
    g.message(0xFA);
    g.clocks(30);
    g.message(0xFC);
    g.clocks(5);  // paused: only quanta
    uint64_t spp = g.clock->sppMIDIBeatCounter();
    g.message(0xFB);
    g.recorder->calls.clear();
    // Beats 5, 6 and 7 open at the 1st, 7th and 13th of these clocks, which is the difference of 3
    // checked below.
    g.clocks(18);  // the quarter note in progress (6 of 24) reaches its end at the 18th
    EXPECT_EQ(g.clock->sppMIDIBeatCounter(), spp + 3);
    g.recorder->calls.clear();
    g.clocks(1);
    auto events = g.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "first continue");
    EXPECT_EQ(events[1].substr(0, 9), "quarter 3");
    EXPECT_EQ(events[2].substr(0, 6), "beat 8");

    g.clock->midiClockLeaderEnabled();  // incoming clock stopped in the middle of a quarter note
    g.recorder->calls.clear();
    // Quarter 3 has had one clock of its 24, yet the very next clock opens quarter 4.
    g.clocks(1);
    EXPECT_EQ(g.events().front().substr(0, 9), "quarter 4");
}

TEST(ClockListener, ObserversAddedTwiceGoTogether) {
    Group g;
    // The Group constructor has already added the recorder once; the list keeps the duplicate, and
    // one removal takes out both entries.
    g.clock->addObserver(g.recorder);
    EXPECT_EQ(g.clock->observers().size(), 2u);
    g.clock->removeObserver(*g.recorder);
    EXPECT_TRUE(g.clock->observers().empty());
}

TEST(ClockListener, GroupIsFreedWithItsTempoListener) {
    // Weak pointers watch the listeners without keeping them alive, so they expire once the block
    // has released the tempo listener.
    std::weak_ptr<MIDIClockListener> clock;
    std::weak_ptr<MIDISystemRealTimeListener> srt;
    {
        auto tempo = std::make_shared<MIDITempoListener>();
        clock = tempo->clockListener();
        srt = tempo->srtListener();
    }
    platform::DispatchQueue::main().drain();
    EXPECT_TRUE(clock.expired());
    EXPECT_TRUE(srt.expired());
}
