/*
 * Checks musical durations, which keep their length in beats beside a sample rate and a tempo, and
 * the small value types for time signatures and notes. The conversions rest on samples = beats *
 * 60 / tempo * sample rate, so one beat at 120 BPM and 44.1 kHz is 22,050 samples. The arithmetic
 * checks show that operands meet in beats and that the left one passes its tempo and rate on.
 */
#include <gtest/gtest.h>

#include "platform/foundation/OSLog.h"
#include "playback/MusicalTime.h"

using namespace tessaly;

TEST(Duration, ConversionsTable) {
    struct Case {
        Duration d;
        int64_t samples;
        double seconds;
    };
    const Case cases[] = {
        {Duration(int64_t(22050), 44100, 120), 22050, 0.5},
        {Duration::fromSeconds(0.5, 44100, 120), 22050, 0.5},
        {Duration(int64_t(66150), 44100, 60), 66150, 1.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.d.samples(), c.samples);
        EXPECT_DOUBLE_EQ(c.d.seconds(), c.seconds);
    }
    Duration beat = Duration::fromSeconds(0.5, 44100, 120);
    EXPECT_DOUBLE_EQ(beat.beats, 1.0);
    EXPECT_DOUBLE_EQ(beat.minutes(), 0.5 / 60);
    EXPECT_EQ(beat.description(), "22050 samples at 44100.0 = 1.0 Beats at 120.0 BPM = 0.5s");
    Duration fraction = Duration::fromSeconds(0, 44100, 60);
    fraction.beats = 1.00001;  // 44100.441 samples: truncated
    EXPECT_EQ(fraction.samples(), 44100);
    // Setting samples changes the beats under the fixed tempo: 22,050 samples are 0.5 s, half a
    // beat at 60 BPM.
    fraction.setSamples(22050);
    EXPECT_DOUBLE_EQ(fraction.beats, 0.5);
}

TEST(Duration, ArithmeticComparisonAndSaturation) {
    Duration a = Duration::fromSeconds(0, 44100, 60), b = Duration::fromSeconds(0, 48000, 120);
    a.beats = 5;
    b.beats = 4;
    Duration r = a % b;
    EXPECT_DOUBLE_EQ(r.beats, 1);
    EXPECT_EQ(r.tempo, 60);
    // Beats are subtracted, 5 - 4 = 1; the lengths in seconds, 5 and 2, would give 3.
    EXPECT_DOUBLE_EQ((a - b).beats, 1);
    EXPECT_EQ((a + b).sampleRate, 44100);
    b.beats = 5;
    EXPECT_TRUE(a == b);  // tempo and rate are ignored
    EXPECT_TRUE(a <= b && a >= b && !(a < b) && !(a > b));
    a.beats = 1.2;
    EXPECT_DOUBLE_EQ(ceil(a).beats, 2);
    a.beats = -1.5;
    EXPECT_DOUBLE_EQ(ceil(a).beats, -1);

    platform::CapturingLogSink log;
    a.beats = 1e300;
    // The sample count is far above the int64_t range, so it saturates and logs a warning; NaN
    // takes the same way, hence two warnings below.
    EXPECT_EQ(a.samples(), INT64_MAX);
    a.beats = std::nan("");
    EXPECT_EQ(a.samples(), INT64_MAX);
    EXPECT_EQ(log.count("Warning: Samples exceeds the maximum number."), 2u);
}

TEST(TimeSignature, DefaultsTextsAndRawValues) {
    TimeSignature t;
    EXPECT_EQ(t.description(), "4/4");
    EXPECT_EQ(t.readableTimeSignature(), std::make_pair(4, 4));
    TimeSignature six{6, TimeSignatureBottomValue::eight};
    EXPECT_EQ(six.description(), "6/8");
    // The raw value is not the printed number: 4 means sixteenth, while 0 and 5 give no value.
    EXPECT_FALSE(timeSignatureBottomValue(0));
    EXPECT_FALSE(timeSignatureBottomValue(5));
    EXPECT_EQ(timeSignatureBottomValue(4), TimeSignatureBottomValue::sixteen);

    MIDINoteData n{60, 100, 1, Duration::fromSeconds(0.5, 44100, 120), Duration::fromSeconds(1, 44100, 120)};
    EXPECT_EQ(n.description(), "note: 60\nvelocity: 100\nchannel: 1\nduration: 1.0\nposition: 2.0");
    MIDINoteData m = n;
    // Notes compare their durations by beats, so another tempo leaves them equal.
    m.duration.tempo = 90;
    EXPECT_EQ(m, n);
}
