/*
 * Drives a player node through an offline engine and checks its output sample by sample, along
 * with its completion calls and its clock. Each test schedules buffers or a file segment on the
 * rig's player, calls play, and pulls frames with render, so audio time moves only when the test
 * asks for it. Completions arrive on another thread while rendering happens on the test's own, so
 * the tests poll an atomic counter for them, except after stop, which has run the pending ones by
 * the time it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/PlayerNode.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;

namespace {

// A player straight into the output of an offline stereo engine at 44.1 kHz.
struct PlayerRig {
    // 512 is the largest render call the engine takes; render below asks for 441 frames at a time,
    // which fits.
    testsupport::OfflineEngine offline{512};
    std::shared_ptr<AVAudioPlayerNode> player = std::make_shared<AVAudioPlayerNode>();
    PlayerRig() {
        offline.connect(player);
        offline.begin();
    }
    // Renders in calls of 441 frames, so render(882) is two cycles. The result joins them, while
    // offline.buffer holds only the last call.
    std::vector<float> render(size_t frames, uint32_t channel = 0) {
        std::vector<std::vector<float>> out;
        EXPECT_TRUE(offline.renderAppending(frames, 441, out));
        return out[channel];
    }
};

// Counts completions and remembers whether each ran on the caller's thread.
struct Completions {
    std::atomic<int> count{0};
    std::atomic<bool> onCaller{false};
    std::thread::id caller = std::this_thread::get_id();
    AVAudioPlayerNodeCompletionHandler handler() {
        // The handler keeps a pointer to this object, so the object must outlive every pending
        // call; tests wait for the count or stop the player before it goes out of scope.
        return [this](AVAudioPlayerNodeCompletionCallbackType) {
            // Set before the count goes up, so a test that has seen the count also sees this flag.
            if (std::this_thread::get_id() == caller) onCaller = true;
            ++count;
        };
    }
    // Completions run on the player's own thread: give it time on a loaded machine.
    bool waitFor(int n) {
        // Polls every 5 ms, 2000 times at most, so a missing completion fails the test after about
        // ten seconds instead of hanging it.
        for (int i = 0; i < 2000 && count.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return count.load() >= n;
    }
};

constexpr auto kPlayedBack = AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack;

}  // namespace

TEST(PlayerNode, LoopedBufferRepeatsSeamlesslyAndNeverCompletes) {
    PlayerRig rig;
    // One period of 100 Hz at 44.1 kHz: a seamless loop has no step larger than the sine's own.
    auto period = testsupport::sineBuffer(44100, 1, 441, 100, 0.5f);
    Completions done;
    rig.player->scheduleBuffer(period, std::nullopt, AVAudioPlayerNodeBufferLoops, kPlayedBack, done.handler());
    rig.player->play();
    // 44100 frames are 100 passes of the 441-frame loop.
    auto out = rig.render(441 * 100);
    const float* p = period->floatChannelData()[0];
    double ownStep = 0;
    for (int i = 1; i < 441; ++i) ownStep = std::max(ownStep, double(std::fabs(p[i] - p[i - 1])));
    // The wrap from the last sample back to the first is a step of the loop too.
    ownStep = std::max(ownStep, double(std::fabs(p[0] - p[440])));
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_FLOAT_EQ(out[i], p[i % 441]) << "frame " << i;
        if (i) {
            ASSERT_LE(std::fabs(out[i] - out[i - 1]), ownStep + 1e-6);
        }
    }
    // Gives a completion sent by mistake time to arrive; without the pause the zero below could
    // pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.count.load(), 0);
    rig.player->stop();  // the loop is pending until stopped
    EXPECT_EQ(done.count.load(), 1);
}

TEST(PlayerNode, BuffersPlayInOrderForExactlyTheirLengthThenCompleteOnAnotherThread) {
    PlayerRig rig;
    auto a = testsupport::toneBuffer(44100, 2, 300, 0, 0.25f);
    auto b = testsupport::toneBuffer(44100, 1, 200, 0, 0.5f);  // mono: copied into both channels
    Completions done;
    rig.player->scheduleBuffer(a, std::nullopt, 0, kPlayedBack, done.handler());
    rig.player->scheduleBuffer(b, std::nullopt, 0, kPlayedBack, done.handler());
    rig.player->play();
    // The first buffer ends at frame 300, inside the first call; the second covers 300 to 499 and
    // so crosses the call boundary at 441.
    auto left = rig.render(882);
    // Right channel of the last call only, that is frames 441 to 881, hence the offset of 441 into
    // left below.
    auto right = std::vector<float>(rig.offline.buffer->floatChannelData()[1],
                                    rig.offline.buffer->floatChannelData()[1] + 441);
    for (size_t i = 0; i < 882; ++i) ASSERT_FLOAT_EQ(left[i], i < 300 ? 0.25f : i < 500 ? 0.5f : 0.0f) << i;
    for (size_t i = 0; i < 441; ++i) ASSERT_FLOAT_EQ(right[i], left[441 + i]);
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_FALSE(done.onCaller.load());
}

TEST(PlayerNode, SegmentOfAFilePlaysItsFramesOnly) {
    testsupport::AudioScratch dir;
    auto samples = testsupport::exactSamples(1000, 16);
    testsupport::writeAudioFile(dir.url("a.wav"), testsupport::pcmSettings(44100, 1, 16),
                                *testsupport::samplesBuffer(44100, 1, samples));
    auto file = AVAudioFile::forReading(dir.url("a.wav"));
    PlayerRig rig;
    Completions done;
    rig.player->scheduleSegment(file, 100, 250, std::nullopt, kPlayedBack, done.handler());
    rig.player->play();
    auto out = rig.render(441);
    // Output frame 0 is file frame 100 and output frame 249 is file frame 349; silence follows.
    for (size_t i = 0; i < 441; ++i) ASSERT_FLOAT_EQ(out[i], i < 250 ? samples[100 + i] : 0.0f) << i;
    // Playing a segment leaves the file's own read position where it was.
    EXPECT_EQ(file->framePosition(), 0);
    ASSERT_TRUE(done.waitFor(1));
}

TEST(PlayerNode, StopRunsPendingCompletionsBeforeReturningAndResetsPlayerTime) {
    PlayerRig rig;
    Completions done;
    for (int i = 0; i < 3; ++i)
        rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 44100, 0, 0.1f), std::nullopt, 0, kPlayedBack,
                                   done.handler());
    rig.player->play();
    rig.render(882);
    rig.player->stop();
    // No waiting here: only 882 of the first buffer's 44100 frames have played, so all three
    // completions are still pending when stop is called.
    EXPECT_EQ(done.count.load(), 3);
    EXPECT_FALSE(rig.player->isPlaying());
    rig.player->play();
    rig.render(441);  // nothing left: silence
    EXPECT_FLOAT_EQ(rig.offline.buffer->floatChannelData()[0][0], 0.0f);
    auto t = rig.player->playerTime(*rig.player->lastRenderTime());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->sampleTime(), 0);  // counted from the new start
}

TEST(PlayerNode, PlayerTimeAdvancesByTheFramesRenderedAndHoldsOverAPause) {
    PlayerRig rig;
    EXPECT_FALSE(rig.player->playerTime(AVAudioTime(int64_t(0), 44100)).has_value());  // not playing
    rig.render(441);  // node time runs while the player waits
    rig.player->play();
    rig.render(882);
    auto last = rig.player->lastRenderTime();
    ASSERT_TRUE(last && last->isSampleTimeValid());
    // Cycles began at node frames 0, 441 and 882, and the time reported is the start of the last
    // one.
    EXPECT_EQ(last->sampleTime(), 882);
    EXPECT_EQ(rig.player->playerTime(*last)->sampleTime(), 441);  // the last cycle began at player frame 441
    rig.player->pause();
    EXPECT_FALSE(rig.player->playerTime(*last).has_value());
    rig.render(441);
    rig.player->play();
    rig.render(441);
    // This cycle begins at node frame 1764; less the 441 frames before the first play and the 441
    // rendered during the pause, that is player frame 882.
    EXPECT_EQ(rig.player->playerTime(*rig.player->lastRenderTime())->sampleTime(), 882);
}

TEST(PlayerNode, InterruptingBufferEndsWhatPlaysAndInterruptAtLoopWaitsForThePass) {
    PlayerRig rig;
    Completions first, second;
    rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 44100, 0, 0.1f), std::nullopt, 0, kPlayedBack,
                               first.handler());
    rig.player->play();
    rig.render(441);
    rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 100, 0, 0.3f), std::nullopt,
                               AVAudioPlayerNodeBufferInterrupts, kPlayedBack, second.handler());
    auto out = rig.render(441);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    // The interrupted buffer had most of its second left, yet it does not resume after the 100 new
    // frames.
    EXPECT_FLOAT_EQ(out[100], 0.0f);
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));

    Completions loop;
    rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 300, 0, 0.2f), std::nullopt,
                               AVAudioPlayerNodeBufferLoops, kPlayedBack, loop.handler());
    rig.render(441);  // frames 0..440 of the loop: one pass and 141 frames of the next
    rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 50, 0, 0.7f), std::nullopt,
                               AVAudioPlayerNodeBufferInterruptsAtLoop, kPlayedBack, {});
    out = rig.render(441);
    // 441 frames of the loop have played, so its second pass ends at index 600 - 441 = 159 of this
    // render. The 50 new frames fill 159 to 208, and the loop does not come back.
    EXPECT_FLOAT_EQ(out[158], 0.2f);  // the pass ends at frame 600
    EXPECT_FLOAT_EQ(out[159], 0.7f);
    EXPECT_FLOAT_EQ(out[209], 0.0f);
    ASSERT_TRUE(loop.waitFor(1));
}

TEST(PlayerNode, StartTimesAndVolume) {
    PlayerRig rig;
    rig.player->setVolume(0.5f);
    // A volume that is not a number is ignored and the earlier 0.5 stays.
    rig.player->setVolume(std::nanf(""));
    EXPECT_FLOAT_EQ(rig.player->volume(), 0.5f);
    rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 100, 0, 0.8f), AVAudioTime(int64_t(200), 44100), 0,
                               kPlayedBack, {});
    rig.player->play();
    auto out = rig.render(441);
    EXPECT_FLOAT_EQ(out[199], 0.0f);
    // The buffer's 0.8 times the volume of 0.5, from player frame 200 for 100 frames.
    EXPECT_FLOAT_EQ(out[200], 0.4f);
    EXPECT_FLOAT_EQ(out[299], 0.4f);
    EXPECT_FLOAT_EQ(out[300], 0.0f);
}

TEST(PlayerNode, StopFromACompletionHandlerDoesNotWaitForItself) {
    PlayerRig rig;
    std::atomic<bool> stopped{false};
    auto player = rig.player;
    rig.player->scheduleBuffer(testsupport::toneBuffer(44100, 2, 10, 0, 0.1f), std::nullopt, 0, kPlayedBack,
                               [&, player](auto) {
                                   // Elsewhere stop returns only after pending completions have
                                   // run; here it is called from inside one, and waiting for that
                                   // one would never end. The flag is set only once stop has
                                   // returned.
                                   player->stop();
                                   stopped = true;
                               });
    rig.player->play();
    rig.render(441);
    for (int i = 0; i < 2000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(stopped.load());
}
