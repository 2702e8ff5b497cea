/*
 * Checks the arithmetic on AVAudioTime, a stamp that may hold a host time, a sample time, both or
 * neither. The functions move a stamp by seconds, measure the distance between two stamps, and
 * fill in a missing half from an anchor that has both. The expected values rest on two rates fixed
 * by the fixture, 24,000,000 host ticks and 44100 frames a second. In the constructors a uint64_t
 * means host ticks and an int64_t means frames, so the casts in the calls decide which half is
 * set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/AudioTime.h"

using namespace tessaly;

namespace {

// A host tick of 125/3 ns, as on the mobile hardware: 24,000,000 ticks a second.
class AudioTimeTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setHostTimebase(125, 3); }
    // The timebase is global to the process, so it has to be put back or later tests would count
    // ticks of the wrong length.
    void TearDown() override { platform::resetHostTimebase(); }
    static constexpr double kRate = 44100;
    // One second is 1e9 ns, and 1e9 * 3 / 125 = 24,000,000 ticks.
    static constexpr uint64_t kTicksPerSecond = 24'000'000;
};

constexpr uint64_t kMaxHost = std::numeric_limits<uint64_t>::max();

}  // namespace

TEST_F(AudioTimeTest, SecondsPerHostTickFollowsTheTimebase) {
    EXPECT_DOUBLE_EQ(secondsPerHostTick(), 125.0 / 3.0 * 1e-9);
    // Without the override a tick is 1 ns. The second reading changes with it, so the value is not
    // cached from the first call.
    platform::resetHostTimebase();
    EXPECT_DOUBLE_EQ(secondsPerHostTick(), 1e-9);
}

TEST_F(AudioTimeTest, NowIsHostOnlyOnTheHostClock) {
    auto before = platform::mach_absolute_time();
    auto now = AudioTime::now();
    EXPECT_TRUE(now.isHostTimeValid());
    EXPECT_FALSE(now.isSampleTimeValid());
    // Reading the clock before and after the call brackets the result, so the test needs no
    // tolerance.
    EXPECT_GE(now.hostTime(), before);
    EXPECT_LE(now.hostTime(), platform::mach_absolute_time());
}

TEST_F(AudioTimeTest, OffsetBySecondsForEachKindOfTimeStamp) {
    auto sampleOnly = offset(AVAudioTime(int64_t(1000), kRate), 0.5);
    EXPECT_TRUE(sampleOnly.isSampleTimeValid());
    EXPECT_FALSE(sampleOnly.isHostTimeValid());
    // 0.5 s is 22050 frames, and 1000 + 22050 = 23050. The half that was missing stays missing.
    EXPECT_EQ(sampleOnly.sampleTime(), 23050);
    EXPECT_EQ(sampleOnly.sampleRate(), kRate);

    // A move of less than half a frame changes nothing. Rounding down would give 999 here.
    EXPECT_EQ(offset(AVAudioTime(int64_t(1000), kRate), -0.00001).sampleTime(), 1000);  // -0.441 frames
    EXPECT_EQ(offset(AVAudioTime(int64_t(1000), kRate), -0.5).sampleTime(), 1000 - 22050);

    auto hostOnly = offset(AVAudioTime(uint64_t(1'000'000)), 2.0);
    EXPECT_FALSE(hostOnly.isSampleTimeValid());
    // 2 s is 48,000,000 ticks. One tick of slack allows for the rounding of a conversion through
    // double.
    EXPECT_NEAR(double(hostOnly.hostTime()), 1'000'000.0 + 2 * kTicksPerSecond, 1.0);
    EXPECT_NEAR(double(offset(AVAudioTime(uint64_t(100'000'000)), -2.0).hostTime()),
                100'000'000.0 - 2 * kTicksPerSecond, 1.0);

    // With both halves present, the same second moves each in its own unit: 24,000,000 ticks and
    // 44100 frames.
    auto both = offset(AVAudioTime(uint64_t(1'000'000), 1000, kRate), 1.0);
    EXPECT_TRUE(both.isHostTimeValid() && both.isSampleTimeValid());
    EXPECT_NEAR(double(both.hostTime()), 1'000'000.0 + kTicksPerSecond, 1.0);
    EXPECT_EQ(both.sampleTime(), 1000 + 44100);

    auto neither = offset(AVAudioTime(), 3.0);
    EXPECT_FALSE(neither.isHostTimeValid() || neither.isSampleTimeValid());
}

TEST_F(AudioTimeTest, OperatorsTakeDoubleAndIntegerSeconds) {
    AVAudioTime start(int64_t(0), kRate);
    EXPECT_EQ((start + 1).sampleTime(), 44100);
    EXPECT_EQ((start + 0.5).sampleTime(), 22050);
    EXPECT_EQ((start - 2).sampleTime(), -88200);
    EXPECT_EQ((start - 0.5).sampleTime(), -22050);
    EXPECT_EQ((start + int64_t(3)).sampleTime(), 132300);
    // The unsigned operand has to become a double before its sign is turned. Negating 1u as it
    // stands would wrap to 4294967295 seconds.
    EXPECT_EQ((start - 1u).sampleTime(), -44100);
}

TEST_F(AudioTimeTest, MovesOutsideTheRangesSaturateAndNonFiniteSecondsMoveNothing) {
    // One second back is 24,000,000 ticks, far more than the 10 there are. The unsigned host time
    // stops at 0 instead of wrapping to a huge value.
    EXPECT_EQ(offset(AVAudioTime(uint64_t(10)), -1.0).hostTime(), 0u);
    EXPECT_EQ(offset(AVAudioTime(kMaxHost - 10), 1.0).hostTime(), kMaxHost);
    // 1e300 is finite, so it counts as a real move and runs to the limit, unlike the infinities
    // below.
    EXPECT_EQ(offset(AVAudioTime(uint64_t(5)), 1e300).hostTime(), kMaxHost);
    EXPECT_EQ(offset(AVAudioTime(int64_t(5), kRate), 1e300).sampleTime(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(offset(AVAudioTime(int64_t(-5), kRate), -1e300).sampleTime(), std::numeric_limits<int64_t>::min());
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // Both halves are set, so the loop shows that neither one moves for NaN or an infinity.
        auto moved = offset(AVAudioTime(uint64_t(77), 33, kRate), bad);
        EXPECT_EQ(moved.hostTime(), 77u);
        EXPECT_EQ(moved.sampleTime(), 33);
    }
    EXPECT_EQ(AudioTime::secondsToAudioTime(100, -1.0).hostTime(), 0u);
    EXPECT_EQ(AudioTime::secondsToAudioTime(100, std::nan("")).hostTime(), 100u);
}

TEST_F(AudioTimeTest, TimeIntervalSince) {
    AVAudioTime early(uint64_t(1'000'000)), late(uint64_t(49'000'000));
    // 48,000,000 ticks apart is 2 s. The first argument is the later one for a positive result.
    EXPECT_DOUBLE_EQ(*timeIntervalSince(late, early), 2.0);
    // Host times are unsigned, so the negative result shows that the difference isn't taken as a
    // plain unsigned subtraction.
    EXPECT_DOUBLE_EQ(*timeIntervalSince(early, late), -2.0);

    AVAudioTime a(int64_t(44100), kRate), b(int64_t(0), kRate);
    EXPECT_DOUBLE_EQ(*timeIntervalSince(a, b), 1.0);
    // Host times win over sample times when both pairs are valid.
    AVAudioTime hostAndSample(uint64_t(25'000'000), 0, kRate), other(uint64_t(1'000'000), 0, kRate);
    // The sample times are equal and would give 0. The 24,000,000 ticks between the host times
    // give 1.0.
    EXPECT_DOUBLE_EQ(*timeIntervalSince(hostAndSample, other), 1.0);

    // One stamp has frames and the other has ticks. With no half in common, the result has no
    // value rather than 0.
    EXPECT_FALSE(timeIntervalSince(AVAudioTime(int64_t(10), kRate), AVAudioTime(uint64_t(10))).has_value());
    EXPECT_FALSE(timeIntervalSince(AVAudioTime(uint64_t(10)), AVAudioTime(int64_t(10), kRate)).has_value());
    // A complete time stamp against one with neither half has nothing to compare.
    EXPECT_FALSE(timeIntervalSince(hostAndSample, AVAudioTime()).has_value());
    EXPECT_FALSE(timeIntervalSince(AVAudioTime(), hostAndSample).has_value());
    // The largest host-time distance stays signed and finite.
    EXPECT_LT(*timeIntervalSince(AVAudioTime(uint64_t(0)), AVAudioTime(kMaxHost)), 0);
}

TEST_F(AudioTimeTest, ExtrapolationFillsTheMissingHalf) {
    AVAudioTime anchor(uint64_t(24'000'000), 1000, kRate);

    // 12,000,000 ticks after the anchor is 0.5 s, so the sample time is the anchor's 1000 plus
    // 22050.
    auto fromHost = extrapolateTimeShimmed(AVAudioTime(uint64_t(36'000'000)), anchor);  // 0.5 s later
    EXPECT_TRUE(fromHost.isHostTimeValid() && fromHost.isSampleTimeValid());
    EXPECT_EQ(fromHost.hostTime(), 36'000'000u);
    EXPECT_EQ(fromHost.sampleTime(), 1000 + 22050);
    EXPECT_EQ(fromHost.sampleRate(), kRate);
    // Frames are rounded to the nearest: 600 ticks earlier is -1.1025 frames, 10 ticks -0.018.
    EXPECT_EQ(extrapolateTimeShimmed(AVAudioTime(uint64_t(24'000'000 - 600)), anchor).sampleTime(), 999);
    EXPECT_EQ(extrapolateTimeShimmed(AVAudioTime(uint64_t(24'000'000 - 10)), anchor).sampleTime(), 1000);
    // 900 ticks are about 1.65 frames, which rounds up to 2. Truncation would give 1001.
    EXPECT_EQ(extrapolateTimeShimmed(AVAudioTime(uint64_t(24'000'000 + 900)), anchor).sampleTime(), 1002);

    auto fromSample = extrapolateTimeShimmed(AVAudioTime(int64_t(1000 + 44100), kRate), anchor);
    EXPECT_EQ(fromSample.sampleTime(), 1000 + 44100);
    // The other direction: 44100 frames after the anchor is one second, so 24,000,000 ticks are
    // added to its 24,000,000.
    EXPECT_NEAR(double(fromSample.hostTime()), 48'000'000.0, 1.0);

    // Unchanged: already complete, anchor missing a half, or a sample time at another rate.
    AVAudioTime complete(uint64_t(5), 6, 48000);
    auto same = extrapolateTimeShimmed(complete, anchor);
    EXPECT_EQ(same.hostTime(), 5u);
    EXPECT_EQ(same.sampleRate(), 48000);
    auto noAnchor = extrapolateTimeShimmed(AVAudioTime(uint64_t(5)), AVAudioTime(uint64_t(1)));
    EXPECT_FALSE(noAnchor.isSampleTimeValid());
    auto otherRate = extrapolateTimeShimmed(AVAudioTime(int64_t(6), 48000), anchor);
    // Frame 6 at 48000 Hz can't be set against an anchor that counts at 44100 Hz, so no host time
    // is worked out.
    EXPECT_FALSE(otherRate.isHostTimeValid());
}

TEST_F(AudioTimeTest, ExtrapolatedRoundTripThroughTheSameAnchor) {
    // Both halves stand at 10 s, so the offset of -44100 frames still gives a positive host time.
    AVAudioTime anchor(uint64_t(240'000'000), 441'000, kRate);
    for (int64_t frames : {-44100, -1, 0, 1, 12345, 441000}) {
        auto filled = extrapolateTimeShimmed(AVAudioTime(anchor.sampleTime() + frames, kRate), anchor);
        auto back = extrapolateTimeShimmed(AVAudioTime(filled.hostTime()), anchor);
        // A frame lasts about 544 ticks, so rounding to whole ticks loses far less than a frame.
        // One frame of slack covers the rounding on the way back.
        EXPECT_LE(std::llabs(back.sampleTime() - filled.sampleTime()), 1) << frames;
    }
}

TEST_F(AudioTimeTest, ToSecondsAndSecondsToAudioTime) {
    // A stamp without host time gives 0, which can't be told apart from a stamp that lies exactly
    // on the reference.
    EXPECT_EQ(toSeconds(AVAudioTime(int64_t(10), kRate), 0), 0);
    EXPECT_DOUBLE_EQ(toSeconds(AVAudioTime(uint64_t(49'000'000)), 1'000'000), 2.0);
    EXPECT_DOUBLE_EQ(toSeconds(AVAudioTime(uint64_t(1'000'000)), 49'000'000), -2.0);

    auto later = AudioTime::secondsToAudioTime(1'000, 2.0);
    EXPECT_TRUE(later.isHostTimeValid());
    EXPECT_FALSE(later.isSampleTimeValid());
    EXPECT_NEAR(double(later.hostTime()), 1'000.0 + 2 * kTicksPerSecond, 1.0);
}
