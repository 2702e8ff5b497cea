/*
 * Runs tones through the varispeed and time-pitch units offline and measures what comes out, and
 * checks how the wrapping nodes limit and remember their settings. The signal tests share one
 * path: throughEffect renders a 441 Hz sine through a unit, soundingLength counts the audible
 * frames, and middleFrequency uses that count to measure the tone away from its edges. The
 * settings tests need no engine and pass a null input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/PlayerNode.h"
#include "playback/TimePitch.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;

namespace {

// A 441 Hz tone of `frames` played through `effect` offline; returns the left channel of `total` frames.
std::vector<float> throughEffect(const std::shared_ptr<AVAudioNode>& effect, uint32_t frames, size_t total) {
    testsupport::OfflineEngine offline{512};
    auto player = std::make_shared<AVAudioPlayerNode>();
    offline.engine->attach(player);
    offline.engine->attach(effect);
    offline.engine->connect(player, effect, offline.format);
    offline.engine->connect(effect, offline.engine->outputNode(), offline.format);
    offline.begin();
    player->scheduleBuffer(testsupport::sineBuffer(44100, 2, frames, 441, 0.5f));
    player->play();
    std::vector<std::vector<float>> out;
    EXPECT_TRUE(offline.renderAppending(total, 512, out));
    return out[0];
}

// Frames between the first and the last sample above a tenth of the tone's level.
size_t soundingLength(const std::vector<float>& x) {
    // Starting first at x.size() marks silence, which returns 0. With the outermost loud samples
    // at 10 and 19 the result is 19 - 10 + 1 = 10; zero crossings between them do not matter.
    size_t first = x.size(), last = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    return first < x.size() ? last - first + 1 : 0;
}

// Measures only the middle half, so the onset and the tail cannot blur the result. A length of
// 22050 gives offsets 5512 to 16537, or 11025 frames. The length must come from soundingLength on
// the same signal, or the slice could run past its end.
double middleFrequency(const std::vector<float>& x, size_t length) {
    size_t first = 0;
    while (first < x.size() && std::fabs(x[first]) <= 0.05f) ++first;
    std::vector<float> mid(x.begin() + first + length / 4, x.begin() + first + 3 * length / 4);
    return testsupport::dominantFrequency(mid, 44100);
}

}  // namespace

TEST(TimePitchNodes, ValuesAreClampedStoredAndNaNRefused) {
    tessaly::TimePitch tp(nullptr, 2, 100, 8);
    // One input goes to all three setters, so 3000 is expected as rate 32, pitch 2400 and overlap
    // 32.
    struct Case {
        float in, rate, pitch, overlap;
    } cases[] = {{0, 1.0f / 32, 0, 3}, {100, 32, 100, 32}, {1.0f / 32, 1.0f / 32, 1.0f / 32, 3},
                 {3000, 32, 2400, 32},  {-2400, 1.0f / 32, -2400, 3}, {1, 1, 1, 3}, {64, 32, 64, 32}};
    for (auto c : cases) {
        tp.setRate(c.in);
        tp.setPitch(c.in);
        tp.setOverlap(c.in);
        EXPECT_FLOAT_EQ(tp.rate(), c.rate) << c.in;
        EXPECT_FLOAT_EQ(tp.pitch(), c.pitch) << c.in;
        EXPECT_FLOAT_EQ(tp.overlap(), c.overlap) << c.in;
    }
    // The last row left the rate at 32. NaN fails both comparisons of an ordinary clamp, so it
    // needs its own refusal.
    tp.setRate(NAN);
    EXPECT_FLOAT_EQ(tp.rate(), 32);

    tessaly::VariSpeed vs(nullptr, 0.1f);
    EXPECT_FLOAT_EQ(vs.rate(), 0.25f);
    vs.setRate(10);
    EXPECT_FLOAT_EQ(vs.rate(), 4);
    vs.setRate(NAN);
    EXPECT_FLOAT_EQ(vs.rate(), 4);
}

TEST(TimePitchNodes, StartAndStop) {
    tessaly::VariSpeed vs(nullptr, 2);
    EXPECT_TRUE(vs.isStarted());
    vs.stop();
    // Stopping a varispeed means rate 1, so one built with rate 1 counts as stopped too.
    EXPECT_FLOAT_EQ(vs.rate(), 1);
    EXPECT_FALSE(vs.isStarted());
    vs.stop();  // a second stop keeps the remembered rate
    vs.start();
    EXPECT_FLOAT_EQ(vs.rate(), 2);
    EXPECT_FALSE(tessaly::VariSpeed(nullptr, 1).isStarted());

    tessaly::TimePitch tp(nullptr, 2, 100, 8);
    EXPECT_TRUE(tp.isStarted());
    tp.stop();
    EXPECT_FALSE(tp.isStarted());
    EXPECT_TRUE(tp.timePitchAU->bypass());
    // Unlike the varispeed, a stopped time-pitch node keeps its rate and bypasses the unit
    // instead.
    EXPECT_FLOAT_EQ(tp.rate(), 2);
    tp.start();
    EXPECT_TRUE(tp.isStarted());
}

TEST(TimePitchNodes, VarispeedAtTwiceTheRateHalvesTheLengthAndDoublesTheFrequency) {
    auto vari = std::make_shared<tessaly::AVAudioUnitVarispeed>();
    vari->unit().setRate(2);
    auto out = throughEffect(vari, 44100, 44100);
    size_t length = soundingLength(out);
    EXPECT_NEAR(double(length), 22050, 100);
    EXPECT_NEAR(middleFrequency(out, length), 882, 882 * 0.003);
}

TEST(TimePitchNodes, TimePitchAtTwiceTheRateHalvesTheLengthAndKeepsThePitch) {
    auto tp = std::make_shared<tessaly::AVAudioUnitTimePitch>();
    tp->unit().setRate(2);
    // At rate 2 the 88200 frames shrink to about 44100; rendering 70000 leaves room for the whole
    // tail.
    auto out = throughEffect(tp, 88200, 70000);
    size_t length = soundingLength(out);
    EXPECT_NEAR(double(length), 44100, 44100 * 0.05);
    double hz = middleFrequency(out, length);
    EXPECT_LT(std::fabs(testsupport::cents(hz, 441)), 10) << hz;
}

TEST(TimePitchNodes, TimePitchShiftsThePitchAtRateOne) {
    auto tp = std::make_shared<tessaly::AVAudioUnitTimePitch>();
    // 1200 cents is one octave, so 441 Hz becomes 882 Hz.
    tp->unit().setPitch(1200);
    auto out = throughEffect(tp, 44100, 70000);
    size_t length = soundingLength(out);
    ASSERT_GT(length, 30000u);
    EXPECT_LT(std::fabs(testsupport::cents(middleFrequency(out, length), 882)), 10);
}
