/*
 * Checks peak search, float extraction, fades, normalizing, reversing and file loading on short
 * buffers whose samples are known in advance. Typically a case fills a buffer with a constant,
 * changes a few samples by hand and compares chosen frames of the result. Pointers matter as well
 * as samples: a fade or normalize that can't do its work hands back the very buffer it was given,
 * so a different pointer shows that a new one was made. Where log text is checked, the sink has to
 * exist before the call that logs.
 */
#include "files/BufferProcessing.h"

#include <gtest/gtest.h>

#include "files/BufferUtilities.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using platform::AVAudioFormat;

namespace {

AVAudioPCMBufferPtr buffer(double rate, uint32_t channels, uint32_t frames, float value = 0) {
    auto b = AVAudioPCMBuffer::make(*AVAudioFormat::standard(rate, channels), frames);
    for (uint32_t c = 0; c < channels; ++c) std::fill_n(b->floatChannelData()[c], frames, value);
    // A new buffer has room for frames but a length of 0; without this call the functions under
    // test would see nothing in it.
    b->setFrameLength(frames);
    return b;
}

TEST(BufferPeak, FindsTheLargestMagnitudeAndItsBlock) {
    // The expected position is the start of the 512-frame block that holds the peak, not the
    // peak's own frame: 700 lies in 512 to 1023, so 512; 1600 lies in 1536 to 2047, so 1536.
    struct Case {
        uint32_t channels, frames, at, channel;
        float value;
        int64_t position;
    } cases[] = {{1, 100, 70, 0, -0.8f, 0}, {1, 1000, 700, 0, 0.9f, 512}, {2, 2000, 1600, 1, -0.7f, 1536},
                 {2, 600, 599, 0, 0.25f, 512}};
    for (const auto& c : cases) {
        // The 0.1 background is below every planted magnitude, so the planted sample is the single
        // peak.
        auto b = buffer(44100, c.channels, c.frames, 0.1f);
        b->floatChannelData()[c.channel][c.at] = c.value;
        auto p = peak(*b);
        ASSERT_TRUE(p);
        EXPECT_FLOAT_EQ(p->amplitude, std::fabs(c.value));
        EXPECT_EQ(p->framePosition, c.position);
        EXPECT_DOUBLE_EQ(p->time, double(c.position) / 44100);
    }
    // The length stays 0 here, and no frames means no peak at all; ten frames of silence do have
    // one, of amplitude 0.
    auto empty = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 1), 10);
    EXPECT_FALSE(peak(*empty));
    EXPECT_FLOAT_EQ(peak(*buffer(44100, 1, 10))->amplitude, 0.0f);
    // A tie keeps the earlier block.
    auto tie = buffer(44100, 2, 2000);
    // Frame 600 is in the block at 512 on channel 1, frame 1500 in the block at 1024 on channel 0.
    // Searching all of channel 0 first and keeping its result on a tie would give 1024.
    tie->floatChannelData()[1][600] = 0.5f;
    tie->floatChannelData()[0][1500] = -0.5f;
    EXPECT_EQ(peak(*tie)->framePosition, 512);
}

TEST(BufferFloatData, ListsEveryChannelInBothLayouts) {
    auto inter = AVAudioPCMBuffer::make(*AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatFloat32, 8000, 2, true), 3);
    // Interleaved data sits behind the first pointer alone: 3 frames of 2 channels are 6 floats,
    // left and right by turns.
    float* d = inter->floatChannelData()[0];
    for (int i = 0; i < 6; ++i) d[i] = float(i);
    inter->setFrameLength(3);
    auto lists = toFloatChannelData(*inter);
    ASSERT_TRUE(lists);
    EXPECT_EQ((*lists)[0], (std::vector<float>{0, 2, 4}));
    EXPECT_EQ((*lists)[1], (std::vector<float>{1, 3, 5}));
    auto ints = AVAudioPCMBuffer::make(*AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatInt16, 8000, 1, false), 3);
    EXPECT_FALSE(toFloatChannelData(*ints));
}

TEST(BufferFade, LinearFadeStepsOncePerFrameOnEveryChannel) {
    for (uint32_t channels : {1u, 2u, 3u}) {
        // 50000 frames outlast the one-second fade of 44100, which leaves a tail that must stay at
        // full gain.
        auto b = buffer(44100, channels, 50000, 1.0f);
        auto faded = fade(b, 1, 0, true);
        ASSERT_TRUE(faded);
        ASSERT_NE(faded, b);
        for (uint32_t c = 0; c < channels; ++c) {
            const float* s = faded->floatChannelData()[c];
            // The gain steps before it is applied, so frame i gets (i + 1) / 44100: half way at
            // frame 22049 and exactly 1 at 44099. Stepping once per sample instead of per frame
            // would end the ramp early with two or more channels.
            EXPECT_FLOAT_EQ(s[0], float(1.0 / 44100));
            EXPECT_FLOAT_EQ(s[22049], float(22050.0 / 44100));
            EXPECT_EQ(s[44099], 1.0f);
            EXPECT_EQ(s[44100], 1.0f);
            EXPECT_EQ(s[49999], 1.0f);
        }
        // The source is untouched.
        EXPECT_EQ(b->floatChannelData()[0][0], 1.0f);
    }
}

TEST(BufferFade, FadesEndExactlyOnTheirTargets) {
    for (bool linear : {true, false}) {
        // At 1000 Hz the fades cover frames 0 to 999 and 2000 to 2999, with 1000 untouched frames
        // between them.
        auto b = buffer(1000, 2, 3000, 0.5f);
        auto faded = fade(b, 1, 1, linear);
        ASSERT_TRUE(faded);
        for (uint32_t c = 0; c < 2; ++c) {
            const float* s = faded->floatChannelData()[c];
            EXPECT_LT(s[0], 0.01f) << linear;
            EXPECT_EQ(s[999], 0.5f) << linear;   // fade-in ends at full gain: no jump after it
            EXPECT_EQ(s[1500], 0.5f) << linear;
            EXPECT_EQ(s[2999], 0.0f) << linear;  // fade-out ends in silence
            for (int i = 1; i < 1000; ++i) ASSERT_GE(s[i], s[i - 1]) << linear << " " << i;
            for (int i = 2001; i < 3000; ++i) ASSERT_LE(s[i], s[i - 1]) << linear << " " << i;
            EXPECT_LT(s[2998], 0.01f);
        }
        // Exponential curves rise slowly first; linear ones reach half way at the middle.
        float mid = faded->floatChannelData()[0][499];
        // Frame 499 is step 500 of 1000, so the linear gain is 0.5 and the sample 0.5 * 0.5 =
        // 0.25.
        if (linear) EXPECT_NEAR(mid, 0.25f, 0.001f);
        else EXPECT_LT(mid, 0.15f);
    }
}

TEST(BufferFade, NothingToDoReturnsTheSameBuffer) {
    platform::CapturingLogSink sink;
    auto b = buffer(44100, 1, 100, 0.5f);
    EXPECT_EQ(fade(b, 0, 0, true), b);
    EXPECT_EQ(fade(b, -1, 0, false), b);
    // One message for each of the two calls; the Int16 case comes after this count and so can't
    // change it.
    EXPECT_EQ(sink.count("Error fading buffer, returning original..."), 2u);
    auto ints = AVAudioPCMBuffer::make(*AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatInt16, 8000, 1, false), 3);
    EXPECT_EQ(fade(ints, 1, 1, true), ints);
}

TEST(BufferNormalize, ScalesToFullAndLeavesSilenceAlone) {
    auto b = buffer(44100, 2, 100, 0.25f);
    // The peak of 0.5 is on channel 1 and gives a gain of 2 for both channels: 0.25 becomes 0.5 on
    // channel 0. A gain per channel would raise it to 1.
    b->floatChannelData()[1][3] = -0.5f;
    auto n = normalize(b);
    ASSERT_TRUE(n);
    EXPECT_FLOAT_EQ(n->floatChannelData()[0][0], 0.5f);
    EXPECT_FLOAT_EQ(n->floatChannelData()[1][3], -1.0f);
    EXPECT_EQ(n->frameLength(), 100u);

    // A gain of 1 / peak would be infinite here, and 0 times infinity is NaN, hence the check of
    // every sample.
    auto silent = buffer(44100, 1, 100, 0.0f);
    auto s = normalize(silent);
    ASSERT_TRUE(s);
    EXPECT_NE(s, silent);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s->floatChannelData()[0][i], 0.0f);

    platform::CapturingLogSink sink;
    auto empty = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 1), 10);
    EXPECT_EQ(normalize(empty), empty);
    EXPECT_TRUE(sink.contains("Failed getting peak amplitude, returning original buffer"));
}

TEST(BufferReverse, TwiceGivesTheSamples) {
    auto b = testsupport::toneBuffer(44100, 2, 1000);
    auto r = reverse(*b);
    EXPECT_EQ(r->floatChannelData()[1][0], b->floatChannelData()[1][999]);
    auto rr = reverse(*r);
    // The digest covers the whole capacity, so this also needs the reversed buffers to be no
    // larger than the source.
    EXPECT_EQ(md5(*rr), md5(*b));
}

TEST(BufferFromFile, ReadsTheWholeFileOrNothing) {
    testsupport::AudioScratch dir;
    auto url = dir.url("a.wav");
    testsupport::writeAudioFile(url, testsupport::pcmSettings(22050, 2, 16), *testsupport::toneBuffer(22050, 2, 2000));
    auto file = platform::AVAudioFile::forReading(url);
    // Only 500 frames remain after this position; getting 2000 shows that loading starts from the
    // beginning whatever was read before.
    file->setFramePosition(1500);
    auto b = makeBuffer(*file);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->frameLength(), 2000u);
    EXPECT_EQ(md5(*b), md5(*testsupport::toneBuffer(22050, 2, 2000)));
    EXPECT_TRUE(makeBuffer(url));
    EXPECT_FALSE(makeBuffer(dir.url("missing.wav")));
}

}  // namespace
