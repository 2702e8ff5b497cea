/*
 * Feeds clock, start, stop and continue bytes to a tempo listener and checks the tempo, its text
 * and the leader callbacks that come out. Time stamps are invented and passed with each byte, so
 * seconds of clock take no real time; the watchdog is the exception and needs real waiting with
 * the main queue running. The host timebase is process-wide and is set to one nanosecond per tick
 * before any listener is made. A new listener needs two stamped clocks before it has an interval
 * to measure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "engine/Log.h"
#include "midi/MIDITempoListener.h"
#include "platform/audio/Time.h"
#include "platform/foundation/Dispatch.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace tessaly;

namespace {

// The counters are atomic, while the two vectors are plain and grow together, one entry each per
// published tempo. They may be read on the thread that sends the clocks, or after that thread has
// been joined.
struct TempoRecorder : MIDITempoObserver {
    std::atomic<int> leaderMode{0}, leaderEnabled{0};
    std::vector<std::string> labels;
    std::vector<double> tempos;
    void midiClockLeaderMode() override { ++leaderMode; }
    void midiClockLeaderEnabled() override { ++leaderEnabled; }
    void receivedTempo(double bpm, const std::string& label) override {
        tempos.push_back(bpm);
        labels.push_back(label);
    }
};

// Host ticks are nanoseconds in these tests.
struct TempoFixture : ::testing::Test {
    void SetUp() override { platform::setHostTimebase(1, 1); }
    void TearDown() override { platform::resetHostTimebase(); }
    // Each call replaces the recorder, so a test that loops over variants starts every round with
    // empty results.
    std::shared_ptr<MIDITempoListener> make(int limit = 1) {
        auto t = std::make_shared<MIDITempoListener>(0.98, limit);
        recorder = std::make_shared<TempoRecorder>();
        t->addObserver(recorder);
        return t;
    }
    static void send(MIDITempoListener& t, uint8_t byte, std::optional<uint64_t> time = std::nullopt) {
        t.receivedMIDISystemCommand({byte}, std::nullopt, time);
    }
    // Clocks at `bpm` from `start`; returns the time after the last.
    static uint64_t clocks(MIDITempoListener& t, int n, double bpm, uint64_t start, double jitterNs = 0, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> jitter(-jitterNs / 2, jitterNs / 2);
        // Twenty-four clocks make a beat, so 120 BPM gives 60e9 / 120 / 24, about 20,833,333 ns.
        double interval = 60e9 / bpm / 24;
        // Each time is worked out from the start and not from the previous clock, so rounding and
        // jitter do not add up. The fixed seed makes every run repeat the same times.
        for (int i = 0; i < n; ++i) send(t, 0xF8, uint64_t(double(start) + interval * i + (jitterNs > 0 ? jitter(rng) : 0)));
        return uint64_t(double(start) + interval * n);
    }
    std::shared_ptr<TempoRecorder> recorder;
};

}  // namespace

// The interval gives 120.000002 BPM, and the fixed 0.055 brings it to 120.055002, which prints as
// 120.06. The following clocks give the same text, so nothing more is published.
TEST_F(TempoFixture, SteadyClockPublishesItsTextOnce) {
    auto t = make();
    for (int i = 0; i < 10; ++i) send(*t, 0xF8, 1'000'000'000ull + uint64_t(i) * 20'833'333ull);
    ASSERT_EQ(recorder->labels.size(), 1u);
    EXPECT_EQ(recorder->labels[0], "120.06");
    EXPECT_EQ(t->tempoString(), "120.06");
    EXPECT_EQ(recorder->leaderMode.load(), 1);
}

// A limit of 3 averages four values. Of the five sent, the first (100) has dropped out, leaving
// (110 + 120 + 130 + 140) / 4 plus 0.055, about 125.055.
TEST_F(TempoFixture, AverageCoversTheLimitPlusOne) {
    auto t = make(3);
    // Intervals giving raw values 100, 110, 120, 130, 140 BPM (plus 0.055 each).
    uint64_t time = 1'000'000'000;
    send(*t, 0xF8, time);
    std::vector<double> raw;
    for (double bpm : {100.0, 110.0, 120.0, 130.0, 140.0}) {
        uint64_t interval = uint64_t(std::llround(60e9 / bpm / 24));
        time += interval;
        send(*t, 0xF8, time);
        // Uses the rounded interval and not bpm itself; otherwise whole-tick rounding would exceed
        // the tolerance of 1e-9.
        raw.push_back(1'000'000.0 / (double(interval) / 1000.0) / 24 * 60 + 0.055);
    }
    double mean = (raw[1] + raw[2] + raw[3] + raw[4]) / 4;
    EXPECT_NEAR(t->tempo(), mean, 1e-9);
}

TEST_F(TempoFixture, PauseWithStopAndStartDoesNotCollapseTheTempo) {
    // Each variant pauses a steady 120 BPM clock for 2 s; the slow interval never enters.
    for (bool transport : {true, false}) {
        auto t = make(3);
        uint64_t time = clocks(*t, 50, 120, 1'000'000'000);
        if (transport) send(*t, 0xFC);
        // The gap becomes about 2.02 s, which as a clock interval would read as roughly 1.2 BPM
        // and drag the average far below 119.
        time += 2'000'000'000;
        if (transport) send(*t, 0xFA);
        clocks(*t, 10, 120, time);
        for (double v : recorder->tempos) EXPECT_GT(v, 119.0) << (transport ? "stop/start" : "silence");
        EXPECT_NEAR(t->tempo(), 120.055, 0.05);
    }
}

// Clocks without a time still count as beats and switch leader mode on, but they give no interval.
// The event store must stay within its capacity however many arrive.
TEST_F(TempoFixture, ClocksWithoutTimeStampsCountButPublishNothing) {
    auto t = make();
    for (int i = 0; i < 1000; ++i) send(*t, 0xF8);
    EXPECT_TRUE(recorder->labels.empty());
    EXPECT_EQ(recorder->leaderMode.load(), 1);
    EXPECT_EQ(t->clockListener()->quantumCounter(), 1000u);
    EXPECT_LE(t->clockEventCount(), MIDITempoListener::kClockEventCapacity);
}

TEST_F(TempoFixture, ContinueLeavesClockTimesAndReachesTheTransport) {
    auto t = make();
    clocks(*t, 3, 120, 1'000'000'000);
    size_t held = t->clockEventCount();
    send(*t, 0xFB);
    EXPECT_EQ(t->clockEventCount(), held);
    EXPECT_EQ(t->srtListener()->state(), SRTState::playing);
}

// The clock before the loop has no predecessor and gives no sample, so pass i adds sample i.
// lineFn is still unset after 384 and set after 385.
TEST_F(TempoFixture, HistoryFillsAtThe385thSample) {
    auto t = make();
    uint64_t time = 1'000'000'000;
    send(*t, 0xF8, time);
    for (int i = 1; i <= 385; ++i) {
        time += 20'833'333;
        send(*t, 0xF8, time);
        if (i < 385) {
            ASSERT_FALSE(t->bpmStats().lineFn) << i;
        }
    }
    EXPECT_EQ(t->bpmStats().bpmStats.size(), 8u);
    EXPECT_EQ(t->bpmStats().timeStats.size(), 8u);
    EXPECT_TRUE(t->bpmStats().lineFn);
}

// Jitter moves each clock by up to 0.5 ms. At 300 BPM an interval is 8.33 ms, so one that is 1 ms
// short would read about 341; just the long history can bring the result within 0.1. The 960
// clocks are well beyond the 385 samples that fill it.
TEST_F(TempoFixture, TempoWithinATenthAfterTheHistoryFillsDespiteJitter) {
    for (double bpm : {60.0, 120.5, 300.0}) {
        auto t = make(24);
        clocks(*t, 24 * 40, bpm, 5'000'000'000ull, 1'000'000.0, unsigned(bpm));
        // The estimate carries the measurement's fixed 0.055 offset.
        EXPECT_NEAR(t->tempo() - 0.055, bpm, 0.1) << bpm;
    }
}

TEST_F(TempoFixture, WatchdogReportsStoppedClockOnceAfterItsTimeout) {
    auto t = make();
    // Taken as a base, so a callback made during set-up does not count as a report.
    int atStart = recorder->leaderEnabled.load();
    clocks(*t, 5, 120, 1'000'000'000);
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::DispatchQueue::main().runUntil([&] { return recorder->leaderEnabled.load() > atStart; }, 10.0));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    // The allowance is there because the time is taken after the last clock was sent, slightly
    // later than the watchdog's own start.
    EXPECT_GE(waited, MIDITempoListener::kClockTimeout - 0.01);
    EXPECT_FALSE(t->isIncomingClockActive());
    // The condition never holds, so this runs the queue for the full half second and gives a
    // second report the chance to show up.
    platform::DispatchQueue::main().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(recorder->leaderEnabled.load(), atStart + 1);
    clocks(*t, 1, 120, 9'000'000'000);
    EXPECT_EQ(recorder->leaderMode.load(), 2);
}

TEST_F(TempoFixture, ReceiveThreadAllocatesNothing) {
    auto t = std::make_shared<MIDITempoListener>(0.98, 8);
    // A plain observer is used because the recorder's vectors would allocate as they grow.
    t->addObserver(std::make_shared<MIDITempoObserver>());
    auto beats = std::make_shared<MIDIBeatObserver>();
    t->clockListener()->addObserver(beats);
    uint64_t time = clocks(*t, 400, 120, 1'000'000'000);  // the history is full: the costliest path
    // Built before counting starts, since making a vector for each call would itself allocate.
    std::vector<uint8_t> clock{0xF8}, start{0xFA}, stop{0xFC};
    bool wasLogging = logEnabled.exchange(false);
    testsupport::resetCountedAllocations();
    {
    // Ends before the expectation, so allocations made by the test framework are not counted.
    testsupport::CountAllocationsScope counting;
    for (int i = 0; i < 200; ++i) {
        if (i == 50) t->receivedMIDISystemCommand(start, std::nullopt, std::nullopt);
        if (i == 150) t->receivedMIDISystemCommand(stop, std::nullopt, std::nullopt);
        // Intervals run from 20.0 to 20.6 ms, about 125 down to 121.4 BPM, so the path that
        // publishes new text is exercised too.
        time += 20'000'000 + uint64_t(i % 7) * 100'000;  // a tempo that keeps changing its text
        t->receivedMIDISystemCommand(clock, std::nullopt, time);
    }
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    logEnabled.store(wasLogging);
}

// Observers are added, removed and destroyed on this thread while the other one walks the same
// lists. A list that is changed during a walk, or an observer used after its removal, would break
// here.
TEST_F(TempoFixture, ObserversChangeWhileClocksArrive) {
    auto t = make();
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        uint64_t time = 1'000'000'000;
        while (!done.load()) {
            time += 20'833'333;
            t->receivedMIDISystemCommand({0xF8}, std::nullopt, time);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto o = std::make_shared<MIDIBeatObserver>();
        t->clockListener()->addObserver(o);
        t->clockListener()->removeObserver(*o);
        auto q = std::make_shared<MIDITempoObserver>();
        t->addObserver(q);
        t->removeObserver(*q);
    }
    done = true;
    receiver.join();
    EXPECT_GT(t->clockListener()->quantumCounter(), 0u);
}
