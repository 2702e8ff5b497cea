/*
 * Feeds buffers to a WriteableFile as a tap would and reads the resulting 24-bit file back.
 * process() measures the level of a buffer and, if asked to, passes it on to the file after the
 * input latency has been skipped. Nothing can be written before createFile() or after close(), and
 * the tests check both ends, the second with a thread that keeps calling process().
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/Settings.h"
#include "files/WriteableFile.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using namespace platform;

namespace {

AVAudioFormat mono24() {
    AudioStreamBasicDescription d;
    d.mSampleRate = 48000;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Packed 24-bit mono takes 24 / 8 = 3 bytes per frame, and with one frame per packet the
    // packet has the same size.
    d.mBytesPerPacket = d.mBytesPerFrame = 3;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = 1;
    d.mBitsPerChannel = 24;
    return *AVAudioFormat::fromStreamDescription(d);
}

// Frame i of the take holds i / 2^20 (exact in 24 bits); `dc` replaces it with a constant.
std::shared_ptr<AVAudioPCMBuffer> slice(uint32_t start, uint32_t frames, std::optional<float> dc = std::nullopt) {
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(48000, 1), frames);
    buffer->setFrameLength(frames);
    // One step of 2^-20 is eight steps of a signed 24-bit sample, so the ramp survives the file
    // without rounding and can be compared for equality.
    for (uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[0][i] = dc ? *dc : float(start + i) / 1048576.0f;
    return buffer;
}

std::vector<float> readAll(const URL& url) {
    auto file = AVAudioFile::forReading(url);
    // At least one frame of capacity even for an empty file. The result is cut to the frames
    // actually read, so an empty file still gives an empty vector.
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(std::max<int64_t>(file->length(), 1)));
    file->read(*buffer);
    return {buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength()};
}

}  // namespace

TEST(WriteableFile, DropsTheInputLatencyFrameExactly) {
    struct Case {
        uint32_t latency;
        uint32_t written;
        const char* message;  // nullptr: no latency message at all
        const char* absent;
    };
    // Four buffers of 512 frames make 2048. A latency of 1000 takes the whole first buffer and 488
    // frames of the second, so 24 of that one and the last two buffers are written: 24 + 1024 =
    // 1048. 1024 ends exactly on a buffer boundary, so no partial write occurs, and 5000 exceeds
    // the whole take.
    const std::vector<Case> cases = {
        {0, 2048, nullptr, "Attempting to skip"},
        {1000, 1048, "Writing partial buffer 24 frames, ioLatency is 1000 latencyOffset 24", "Unexpected buffer size of"},
        {1024, 1024, "Unexpected buffer size of 512", "Writing partial buffer"},
        {5000, 0, "Attempting to skip 5000 frames for latency compensation", "Writing partial buffer"},
    };
    Settings::enableLogging = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latency);
        testsupport::AudioScratch dir;
        platform::CapturingLogSink sink;
        WriteableFile writer(dir.url("take.wav"), mono24(), 3, c.latency);
        writer.createFile();
        AVAudioTime first(100, 0, 48000);
        // Only the first buffer has host time 100. The writer must keep that one as its timestamp,
        // even when the latency makes it skip the buffer's audio.
        for (uint32_t b = 0; b < 4; ++b) writer.process(*slice(b * 512, 512), b ? AVAudioTime(200, 0, 48000) : first, true);
        // Skipped frames count as read but not as written, and the duration follows the written
        // ones.
        EXPECT_EQ(writer.totalFramesRead(), 2048u);
        EXPECT_EQ(writer.totalFramesWritten(), int64_t(c.written));
        EXPECT_DOUBLE_EQ(writer.duration(), c.written / 48000.0);
        ASSERT_TRUE(writer.timestamp());
        EXPECT_EQ(writer.timestamp()->hostTime(), 100u);
        if (c.message) {
            EXPECT_TRUE(sink.contains(c.message));
        }
        EXPECT_FALSE(sink.contains(c.absent));
        // Closed before the file is opened for reading, so that what was written is complete on
        // disk.
        writer.close();
        auto samples = readAll(dir.url("take.wav"));
        ASSERT_EQ(samples.size(), size_t(c.written));
        // The file starts with the first frame after the latency.
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], float(2048 - c.written + i) / 1048576.0f) << i;
    }
}

TEST(WriteableFile, KeepsTheLevelOfEachWrittenBufferInItsHistory) {
    testsupport::AudioScratch dir;
    WriteableFile writer(dir.url("levels.wav"), mono24(), 0, 0);
    writer.process(*slice(0, 256, 0.5f), AVAudioTime(1), false);  // measured, not written
    EXPECT_FLOAT_EQ(writer.amplitude(), 0.5f);
    writer.createFile();
    // Only these three buffers enter the history. The earlier one set the current amplitude but
    // was not written.
    for (float level : {0.1f, 0.2f, 0.3f}) writer.process(*slice(0, 256, level), AVAudioTime(2), true);
    auto history = writer.amplitudeArray();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_FLOAT_EQ(history[0], 0.1f);
    EXPECT_FLOAT_EQ(history[1], 0.2f);
    EXPECT_FLOAT_EQ(history[2], 0.3f);
    EXPECT_FLOAT_EQ(writer.amplitude(), 0.3f);
    writer.close();
    EXPECT_TRUE(writer.amplitudeArray().empty());
    // Closing empties the history but keeps the frame total: 3 × 256 = 768, without the 256 frames
    // that were only measured.
    EXPECT_EQ(writer.totalFramesWritten(), 768);
}

TEST(WriteableFile, ANeverOpenedWriterChangesNothing) {
    Settings::enableLogging = true;
    platform::CapturingLogSink sink;
    testsupport::AudioScratch dir;
    WriteableFile writer(dir.url("never.wav"), mono24(), 7, 100);
    EXPECT_EQ(writer.description(), "url: " + dir.path("never.wav") + ", channel: 7, file is open: false");
    // Without createFile() the 512 frames are ignored entirely: they are not counted as read, and
    // their time does not become the timestamp.
    writer.writeFile(*slice(0, 512), AVAudioTime(5));
    EXPECT_EQ(writer.totalFramesRead(), 0u);
    EXPECT_FALSE(writer.timestamp());
    EXPECT_EQ(writer.totalFramesWritten(), 0);
    writer.close();
    EXPECT_TRUE(sink.contains("recorded duration is 0.0 initial timestamp is nil totalFramesRead 0 file.length nil"));
    EXPECT_FALSE(writer.file());
    // The constructor only notes the URL; the file itself appears with createFile().
    EXPECT_TRUE(dir.names().empty());
}

TEST(WriteableFile, CloseWhileTheTapThreadWritesIsSafe) {
    testsupport::AudioScratch dir;
    Settings::enableLogging = false;
    for (int round = 0; round < 5; ++round) {
        WriteableFile writer(dir.url("race.wav"), mono24(), 0, 0);
        writer.createFile();
        std::atomic<bool> go{true};
        // Calls process() without a pause until told to stop, so close() lands at a different
        // point of a write in each round.
        std::thread tap([&] {
            auto buffer = slice(0, 128);
            while (go) writer.process(*buffer, AVAudioTime(1), true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writer.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Read while the tap thread is still calling process() on the closed writer, and compared
        // again once that thread has ended.
        int64_t written = writer.totalFramesWritten();
        go = false;
        // Joined before the round ends, because the thread uses the writer and the flag by
        // reference.
        tap.join();
        EXPECT_EQ(writer.totalFramesWritten(), written);  // nothing written after close
    }
    Settings::enableLogging = true;
}
