/*
 * Checks cutting, copying, appending, silence detection and hashing of audio buffers, using ramps
 * whose values tell where each sample came from. Two ways of treating bad requests are set side by
 * side: copy and extract log a message and return 0 or nothing, while append ends the process.
 * Copies and appends go in after the target's current length and move it on, so the order of calls
 * in a test decides the positions checked later.
 */
#include "files/BufferUtilities.h"

#include <gtest/gtest.h>

#include "platform/foundation/OSLog.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using platform::AVAudioFormat;

namespace {

AVAudioPCMBufferPtr ramp(double rate, uint32_t channels, uint32_t frames) {
    auto b = AVAudioPCMBuffer::make(*AVAudioFormat::standard(rate, channels), frames);
    // Each value names its frame and channel: 7.25 is frame 7 of channel 1. The quarters are exact
    // in a float at these lengths, so tests can compare with ==.
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i) b->floatChannelData()[c][i] = float(i) + 0.25f * float(c);
    b->setFrameLength(frames);
    return b;
}

TEST(BufferExtract, CutsTimeRanges) {
    auto b = ramp(44100, 2, 3 * 44100);
    // An end time of 0 means the end of the buffer, so 1 to 0 is frames 44100 to 132300. Start and
    // end are compared before the end is cut to the length: 5 to 6 passes that check and fails
    // later for want of frames, but 5 to 0 has its end at 132300, before its start at 220500.
    struct Case {
        double from, to;
        // A first frame of -1 marks a cut that must fail with the given message.
        int64_t first, length;
        const char* log;
    } cases[] = {{1, 0, 44100, 88200, nullptr},
                 {0.5, 1, 22050, 22050, nullptr},
                 {-1, 1, 0, 44100, nullptr},  // negative times count from 0
                 {2.5, 10, 110250, 22050, nullptr},
                 {2, 1, -1, 0, "startSample must be before endSample"},
                 {1, 1, -1, 0, "startSample must be before endSample"},
                 {5, 0, -1, 0, "startSample must be before endSample"},
                 {-5, -1, 0, 132300, nullptr},  // both clamp to 0: the whole buffer
                 {5, 6, -1, 0, "Failed to write to edited buffer"}};
    for (const auto& c : cases) {
        // A sink for each case, so that a message from an earlier one can't satisfy this one.
        platform::CapturingLogSink sink;
        auto cut = extract(*b, c.from, c.to);
        if (c.first < 0) {
            EXPECT_FALSE(cut) << c.from;
            EXPECT_TRUE(sink.contains(c.log)) << c.from;
            continue;
        }
        ASSERT_TRUE(cut) << c.from;
        EXPECT_EQ(cut->frameLength(), uint32_t(c.length)) << c.from;
        EXPECT_EQ(cut->floatChannelData()[0][0], float(c.first));
        EXPECT_EQ(cut->floatChannelData()[1][c.length - 1], float(c.first + c.length - 1) + 0.25f);
    }
    // The same failed cut also leaves the message of copy, which extract uses to fill its result.
    platform::CapturingLogSink sink;
    extract(*b, 5, 6);
    EXPECT_TRUE(sink.contains("AVAudioBuffer copy(from) - No frames to copy!"));
    // A cut far past the end makes a buffer of what there is, not of what was asked for.
    auto past = extract(*b, 2.5, 1000);
    ASSERT_TRUE(past);
    // Room for the 997.5 seconds asked for would be 43989750 frames.
    EXPECT_EQ(past->frameCapacity(), 22050u);
}

TEST(BufferCopy, FillsAfterTheLengthUntilFull) {
    auto source = ramp(44100, 2, 10);
    auto target = AVAudioPCMBuffer::make(source->format(), 16);
    // Five frames starting at source frame 2. Without these arguments the whole source is meant,
    // so the length goes 5, 15, then 16 with one frame of room left.
    EXPECT_EQ(copy(*target, *source, 2, 5), 5u);
    EXPECT_EQ(copy(*target, *source), 10u);
    EXPECT_EQ(copy(*target, *source), 1u);  // cut to the room left
    EXPECT_EQ(target->frameLength(), 16u);
    EXPECT_EQ(target->floatChannelData()[1][0], 2.25f);
    EXPECT_EQ(target->floatChannelData()[0][5], 0.0f);
    EXPECT_EQ(target->floatChannelData()[0][15], 0.0f);
    platform::CapturingLogSink sink;
    EXPECT_EQ(copy(*target, *source), 0u);
    EXPECT_TRUE(sink.contains("AVAudioBuffer copy(from) - no capacity!"));
    // This target is empty and has the same channel count; the sample rate alone makes the formats
    // differ.
    auto other = AVAudioPCMBuffer::make(*AVAudioFormat::standard(48000, 2), 16);
    EXPECT_EQ(copy(*other, *source), 0u);
    EXPECT_TRUE(sink.contains("AVAudioBuffer copy(from) - formats must match!"));
    // Integer buffers copy too.
    auto ifmt = *AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatInt16, 8000, 2, true);
    auto is = AVAudioPCMBuffer::make(ifmt, 4), it = AVAudioPCMBuffer::make(ifmt, 4);
    for (int i = 0; i < 8; ++i) is->int16ChannelData()[0][i] = int16_t(i + 1);
    is->setFrameLength(4);
    // A count of 0 means all frames after the offset, here 3 of 4. Index 5 of the target is then
    // frame 2, channel 1, which was index 7 of the source and holds 8.
    EXPECT_EQ(copy(*it, *is, 1, 0), 3u);
    EXPECT_EQ(it->int16ChannelData()[0][5], 8);
}

TEST(BufferCopy, CopyFromAndCopyTo) {
    auto b = ramp(8000, 1, 4);
    auto to = copyTo(*b, 10);
    ASSERT_TRUE(to);
    EXPECT_EQ(to->frameCapacity(), 10u);
    EXPECT_EQ(to->frameLength(), 4u);
    EXPECT_FALSE(copyTo(*b, 0));
    auto from = copyFrom(*b, 1);
    ASSERT_TRUE(from);
    EXPECT_EQ(from->frameLength(), 3u);
    EXPECT_EQ(from->floatChannelData()[0][0], 1.0f);
    // Offset 4 equals the length, so no frame is left to copy.
    EXPECT_FALSE(copyFrom(*b, 4));
}

TEST(BufferAppend, CopiesEveryChannel) {
    for (uint32_t channels : {1u, 2u, 4u}) {
        auto source = ramp(44100, channels, 100);
        auto target = AVAudioPCMBuffer::make(source->format(), 150);
        append(*target, *source);
        // Source frames 50 to 99 land at 100 to 149 and fill the target to its last frame.
        append(*target, *source, 50, 50);
        EXPECT_EQ(target->frameLength(), 150u);
        for (uint32_t c = 0; c < channels; ++c) {
            EXPECT_EQ(target->floatChannelData()[c][99], 99 + 0.25f * c);
            EXPECT_EQ(target->floatChannelData()[c][100], 50 + 0.25f * c);
            EXPECT_EQ(target->floatChannelData()[c][149], 99 + 0.25f * c);
        }
    }
}

TEST(BufferAppendDeathTest, CallerErrorsStopTheProgram) {
    // This style runs the test binary afresh for each death test instead of going on in a forked
    // copy, which is sounder when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto source = ramp(44100, 2, 100);
    // Each target breaks one rule only: this one has the right format but half the room, mono has
    // room, and big has both but is asked for frames 90 to 109 of 100.
    auto small = AVAudioPCMBuffer::make(source->format(), 50);
    EXPECT_DEATH(append(*small, *source), "not enough room");
    auto mono = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 1), 200);
    EXPECT_DEATH(append(*mono, *source), "formats must match");
    auto big = AVAudioPCMBuffer::make(source->format(), 500);
    EXPECT_DEATH(append(*big, *source, 90, 20), "beyond the source");
}

TEST(BufferSilence, ExactZeroTest) {
    auto b = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 2), 10);
    b->setFrameLength(10);
    EXPECT_TRUE(isSilent(*b));
    // Negative zero compares equal to zero, whereas NaN equals nothing and so counts as sound.
    b->floatChannelData()[1][4] = -0.0f;
    EXPECT_TRUE(isSilent(*b));
    b->floatChannelData()[1][4] = 1e-30f;
    EXPECT_FALSE(isSilent(*b));
    b->floatChannelData()[1][4] = NAN;
    EXPECT_FALSE(isSilent(*b));
    // Frame 4 still holds NaN but is now past the length, where silence detection doesn't look.
    b->setFrameLength(4);
    EXPECT_TRUE(isSilent(*b));
}

TEST(BufferMD5, HashesTheCapacityFrameByFrame) {
    auto ints = AVAudioPCMBuffer::make(*AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatInt16, 8000, 1, false), 8);
    EXPECT_EQ(md5(*ints), "d41d8cd98f00b204e9800998ecf8427e");
    // One frame of two zero floats: the digest of 8 zero bytes.
    auto one = AVAudioPCMBuffer::make(*AVAudioFormat::standard(8000, 2), 1);
    // The length is 0 here; the 8 bytes come from the capacity, 1 frame of 2 channels at 4 bytes.
    EXPECT_EQ(md5(*one), "7dea362b3fac8e00956a4952a3d4f474");
    auto a = ramp(8000, 2, 10), b = ramp(8000, 2, 10);
    EXPECT_EQ(md5(*a), md5(*b));
    b->setFrameLength(5);
    EXPECT_EQ(md5(*a), md5(*b));
    // Frame 7 is beyond the length of 5, yet changing it changes the digest.
    b->floatChannelData()[0][7] = 0;
    EXPECT_NE(md5(*a), md5(*b));
    // Frames never written are zeros, so the same samples in a larger buffer differ only by those zeros.
    auto c = AVAudioPCMBuffer::make(a->format(), 12);
    copy(*c, *a);
    EXPECT_NE(md5(*a), md5(*c));
    EXPECT_EQ(md5(*c), md5(*copyTo(*a, 12)));
}

}  // namespace
