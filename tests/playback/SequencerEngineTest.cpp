/*
 * Checks a sequencer engine that one side controls with published sequences and commands while the
 * render side advances it through an observer, once a cycle. What is published or commanded takes
 * effect in a later pre-render call, so the tests set things up, run a cycle and then read the
 * position or the scheduled events. Each event reaches a callback with its sample offset in the
 * cycle, and the expected offsets are worked out from tempo and sample rate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "playback/SequencerEngine.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace tessaly;

namespace {

struct Scheduled {
    int64_t offset;
    uint8_t status, data1, data2;
    bool operator==(const Scheduled&) const = default;
};

// One engine fed by the test: publishes, runs pre-render steps, records what it schedules.
struct EngineRig {
    // Room for 65,536 events is taken up front, so recording in the callback doesn't allocate and
    // disturb the allocation test.
    EngineRig() { got.reserve(1 << 16); }
    ~EngineRig() { tySequencerEngineRelease(handle); }
    void publish(std::vector<SequenceEvent> events, double length, bool loop, double tempo = 120, double rate = 44100) {
        SequenceSettings s{1, length, tempo, loop, 0};
        // The callback stays in use after this call and writes through this pointer, so the rig
        // must not be moved or copied while the engine runs.
        auto* sink = &got;
        tySequencerEngineUpdateSequence(handle, events.data(), events.size(), &s, rate,
                                        [sink](platform::AUEventSampleTime t, uint8_t, platform::NSInteger, const uint8_t* b) {
                                            // Times arrive as AUEventSampleTimeImmediate plus an
                                            // offset; subtracting the constant leaves the offset
                                            // in the cycle.
                                            sink->push_back({t - platform::AUEventSampleTimeImmediate, b[0], b[1], b[2]});
                                        });
    }
    // One cycle; what it scheduled.
    std::vector<Scheduled> cycle(uint32_t frames) {
        got.clear();
        // If this call did advance the engine, each cycle would count its frames twice and the
        // offsets would be wrong.
        observer(0, nullptr, frames, 0);  // flags other than pre-render do nothing
        observer(platform::kAudioUnitRenderAction_PreRender, nullptr, frames, 0);
        return got;
    }
    // Members are initialised in the order declared, so the handle must stand before the observer
    // made from it.
    SequencerEngineHandle* handle = tySequencerEngineCreate();
    platform::AURenderObserver observer = tySequencerGetRenderObserver(handle);
    std::vector<Scheduled> got;
};

SequenceEvent on(double beat, uint8_t note = 60) { return {0x90, note, 100, beat}; }

}  // namespace

TEST(SequencerEngine, CycleTable) {
    // At 44.1 kHz and 120 BPM a beat is 22,050 samples.
    struct Case {
        const char* name;
        std::vector<SequenceEvent> events;
        double length;
        bool loop;
        double seek;  // NaN: none
        std::vector<uint32_t> cycles;
        std::vector<std::vector<int64_t>> offsets;  // per cycle
        bool playingAfter;
    };
    const double none = std::nan("");
    // Plain: beat 0.5 is sample 11,025 and the second cycle starts at 512, so the offset is
    // 10,513. Seek to -1: play starts at -22,050, and after 22,000 samples beat 0 is 50 away.
    // Short loop: 0.25 beat is 5,512.5 samples, cut to 5,512 a pass, so starts fall at 0, 5,512
    // and 11,024, and the next, 16,536, lies past the cycle.
    const std::vector<Case> cases = {
        {"plain", {on(0), on(0.5)}, 4, false, none, {512, 11025, 512}, {{0}, {11025 - 512}, {}}, true},
        {"length 0, no loop: stops at once", {on(0)}, 0, false, none, {512, 512}, {{}, {}}, false},
        {"length 0, loop: stops too (no note flood)", {on(0)}, 0, true, none, {512, 512}, {{}, {}}, false},
        {"seek to -1 beat", {on(0)}, 4, false, -1, {22000, 100}, {{}, {50}}, true},
        {"loop crossing: last event and the loop start", {on(0), on(3.999)}, 4, true, 3.99, {1024},
         // In array order: beat 0 at the loop point (88,200 - 87,979), then 3.999 (88,177 - 87,979).
         {{221, 198}}, true},
        {"event at the length, loop: at the loop point after beat 0", {on(0, 60), on(4, 61)}, 4, true, none, {512},
         {{0, 0}}, true},
        {"short loop plays every pass in a cycle", {on(0)}, 0.25, true, none, {16384}, {{0, 5512, 11024}}, true},
    };
    for (const auto& c : cases) {
        // A new engine for each row keeps position and play state from carrying over.
        EngineRig rig;
        rig.publish(c.events, c.length, c.loop);
        if (!std::isnan(c.seek)) tySequencerEngineSeekTo(rig.handle, c.seek);
        tySequencerEngineSetPlaying(rig.handle, true);
        for (size_t i = 0; i < c.cycles.size(); ++i) {
            std::vector<int64_t> offsets;
            for (auto& s : rig.cycle(c.cycles[i])) offsets.push_back(s.offset);
            EXPECT_EQ(offsets, c.offsets[i]) << c.name << ", cycle " << i;
        }
        EXPECT_EQ(tySequencerEngineIsPlaying(rig.handle), c.playingAfter) << c.name;
    }
}

TEST(SequencerEngine, NonLoopingTrackStopsAtItsLengthAndSilencesHeldNotes) {
    EngineRig rig;
    rig.publish({{0x90, 64, 90, 0}, {0x93, 70, 90, 0}, {0x90, 72, 90, 0}}, 1, false);
    tySequencerEngineSetPlaying(rig.handle, true);
    // One beat is 22,050 samples, so this cycle reaches the length without passing it; the stop
    // and the note-offs come in the next one.
    EXPECT_EQ(rig.cycle(22050).size(), 3u);  // ends exactly at the length
    auto offs = rig.cycle(256);
    // The low half of the status byte is the channel, so 0x83 ends the note that 0x93 began.
    std::vector<Scheduled> expected = {{1, 0x80, 72, 0}, {1, 0x83, 70, 0}, {1, 0x80, 64, 0}};
    EXPECT_EQ(offs, expected);  // highest first, every channel
    EXPECT_FALSE(tySequencerEngineIsPlaying(rig.handle));
}

TEST(SequencerEngine, TempoChangeKeepsTheBeatInThePass) {
    EngineRig rig;
    rig.publish({}, 8, true);
    tySequencerEngineSetPlaying(rig.handle, true);
    rig.cycle(44100);  // two beats at 120
    EXPECT_DOUBLE_EQ(tySequencerEngineGetPosition(rig.handle), 2.0);
    // At 60 BPM a beat is 44,100 samples. An unchanged sample position of 44,100 would now read as
    // beat 1, so it has to be rescaled to stay at beat 2.
    tySequencerEngineSetTempo(rig.handle, 60);
    // Stopped, so that the 64 frames which apply the tempo don't move the position too.
    tySequencerEngineSetPlaying(rig.handle, false);
    rig.cycle(64);
    EXPECT_DOUBLE_EQ(tySequencerEngineGetPosition(rig.handle), 2.0);  // 88,200 samples at 60
    tySequencerEngineSetTempo(rig.handle, 0);  // refused: not a tempo
    tySequencerEngineSetTempo(rig.handle, std::nan(""));
    rig.cycle(64);
    EXPECT_DOUBLE_EQ(tySequencerEngineGetPosition(rig.handle), 2.0);
}

TEST(SequencerEngine, SnapshotsAndCommands) {
    EngineRig rig;
    rig.cycle(64);  // before any snapshot: nothing happens
    tySequencerEngineSeekTo(rig.handle, 1);
    rig.publish({on(0)}, 4, true);
    // No cycle runs between the two publications, so the first snapshot is never played, though it
    // is still held.
    rig.publish({on(0.5)}, 4, true);
    tySequencerEngineSetPlaying(rig.handle, true);
    auto got = rig.cycle(22050);
    ASSERT_EQ(got.size(), 0u);  // the second snapshot only, and the seek waited for it
    EXPECT_DOUBLE_EQ(tySequencerEngineGetPosition(rig.handle), 2.0);
    EXPECT_EQ(tySequencerEngineHeldSnapshots(rig.handle), 2u);
    rig.publish({on(0.5)}, 4, true);
    EXPECT_EQ(tySequencerEngineHeldSnapshots(rig.handle), 3u);  // the second is still in use
    rig.cycle(64);                                               // adopts the third: the second is done
    // Old snapshots are freed on publishing, not in the render call: three are held, two go and
    // one comes, which leaves two.
    rig.publish({on(0.5)}, 4, true);                             // frees the first two
    EXPECT_EQ(tySequencerEngineHeldSnapshots(rig.handle), 2u);

    // A full ring drops what does not fit: 1,023 commands wait, the 1,024th is lost.
    for (int i = 0; i < 1024; ++i) tySequencerEngineSeekTo(rig.handle, double(i) / 1024);
    // This takes effect although the ring is full: if play went on, 64 more frames would move the
    // position far beyond the tolerance.
    tySequencerEngineSetPlaying(rig.handle, false);
    rig.cycle(64);
    // The last seek that fitted has i = 1022. The tolerance is one sample, because a beat lands on
    // a whole sample.
    EXPECT_NEAR(tySequencerEngineGetPosition(rig.handle), 1022.0 / 1024, 1.0 / 22050);
}

TEST(SequencerEngine, PreRenderAllocatesNothing) {
    EngineRig rig;
    std::vector<SequenceEvent> events;
    // Each even i starts a note and the next i ends it. The beats run to 7.875, past the length of
    // 4, so later events lie outside the loop.
    for (int i = 0; i < 64; ++i) events.push_back({uint8_t(i % 2 ? 0x80 : 0x90), uint8_t(40 + i / 2), 100, i * 0.125});
    rig.publish(events, 4, true);
    tySequencerEngineSetPlaying(rig.handle, true);
    // Runs before counting begins, so taking up the snapshot and the first command is not part of
    // the measurement.
    rig.cycle(64);
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope counting;
        for (int i = 0; i < 2000; ++i) {
            if (i % 100 == 0) tySequencerEngineStopPlayingNotes(rig.handle);
            // Called directly, because cycle returns a copy of the recorded events and that copy
            // would allocate.
            rig.observer(platform::kAudioUnitRenderAction_PreRender, nullptr, 256, 0);
            rig.got.clear();
        }
    }
    // Read after the scope has closed, so allocations made by the assertion don't count.
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
}

TEST(SequencerEngine, LoopRepeatsAHundredTimesWithoutDrift) {
    EngineRig rig;
    rig.publish({on(0), on(2.5)}, 4, true);  // 88,200 samples a pass
    tySequencerEngineSetPlaying(rig.handle, true);
    std::vector<int64_t> starts;
    int64_t now = 0;
    while (now < 88200LL * 100 + 64) {
        for (auto& s : rig.cycle(256)) starts.push_back(now + s.offset);
        now += 256;
    }
    // A hundred passes give two events each, and the extra 64 samples bring in the first event of
    // the next pass.
    ASSERT_EQ(starts.size(), 201u);
    for (size_t i = 0; i < starts.size(); ++i) {
        // Even entries are beat 0 and odd ones beat 2.5, which is 55,125 samples. The match is
        // exact, so an error of one sample in a pass would show.
        int64_t pass = int64_t(i / 2), expected = pass * 88200 + (i % 2 ? 55125 : 0);
        ASSERT_EQ(starts[i], expected) << i;
    }
}

TEST(SequencerEngine, PublishingAndCommandsWhileARenderThreadRuns) {
    auto* handle = tySequencerEngineCreate();
    auto observer = tySequencerGetRenderObserver(handle);
    // Atomic because the callback runs on the render thread while this thread reads the count.
    std::atomic<int64_t> scheduled{0};
    std::atomic<bool> done{false};
    tySequencerEngineSetPlaying(handle, true);
    std::thread render([&] {
        while (!done.load()) observer(platform::kAudioUnitRenderAction_PreRender, nullptr, 64, 0);
    });
    for (int i = 0; i < 2000; ++i) {
        std::vector<SequenceEvent> events = {on(0), on(0.25 * (i % 8))};
        // Lengths go from 1 to 3 beats and every fifth sequence doesn't loop. The last has i =
        // 1999, and 1999 % 5 is 4, so it loops, as the wait below needs.
        SequenceSettings s{1, 1.0 + (i % 3), 120, i % 5 != 0, 0};
        tySequencerEngineUpdateSequence(handle, events.data(), events.size(), &s, 44100,
                                        [&](platform::AUEventSampleTime, uint8_t, platform::NSInteger, const uint8_t*) { ++scheduled; });
        if (i % 3 == 0) tySequencerEngineSeekTo(handle, 0);
        if (i % 7 == 0) tySequencerEngineSetTempo(handle, 90 + i % 60);
        if (i % 11 == 0) tySequencerEngineStopPlayingNotes(handle);
        // A sequence that doesn't loop may have stopped the engine at its end, so play is
        // requested again each time.
        tySequencerEngineSetPlaying(handle, true);
        (void)tySequencerEngineGetPosition(handle);
    }
    // The control loop can finish before the render thread is first scheduled; the last
    // sequence loops, so it plays something once the thread runs.
    for (int wait = 0; wait < 30000 && scheduled.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
    // The thread uses observer and scheduled by reference, so it must end before the observer is
    // cleared and the handle released.
    render.join();
    EXPECT_GT(scheduled.load(), 0);
    observer = nullptr;
    tySequencerEngineRelease(handle);
}
