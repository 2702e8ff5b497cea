/*
 * Writes audio files with AVAudioFile and reads them back, checking sample values, stored format,
 * length and frame position. A parameterized test runs one write-and-read cycle over many
 * container and encoding pairs, while the remaining tests cover rounding, seeking, interleaving,
 * growing files and errors. Files decoded by the sox command serve as an outside reference, so an
 * error shared by this reader and writer would still be noticed. Writers are normally released
 * before the file is reopened, except where reading during writing is the point.
 */
#include "platform/files/AudioFile.h"

#include <gtest/gtest.h>

#include "platform/files/AudioFileTypes.h"
#include "platform/foundation/Error.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using ScratchDir = testsupport::AudioScratch;
using testsupport::pcmSettings;

namespace {

// One encoding to try. The extension selects the container, and bigEndian is what the settings
// request, which for some containers is not a free choice.
struct RoundTrip {
    const char* ext;
    uint32_t bits;
    bool isFloat;
    bool bigEndian;
    uint32_t channels;
};

class AudioFileRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AudioFileRoundTrip, SamplesSurviveExactly) {
    auto p = GetParam();
    ScratchDir dir;
    auto url = dir.url(std::string("rt.") + p.ext);
    // A 32-bit float has a 24-bit significand, so float files get 24-bit steps. Integer files get
    // steps of their own depth, which lets the values be compared with ==.
    auto samples = testsupport::exactSamples(3000, p.isFloat ? 24 : p.bits);
    auto source = testsupport::samplesBuffer(44100, p.channels, samples);
    {
        // The enclosing block releases the writer before the same path is opened for reading.
        auto file = AVAudioFile::forWriting(url, pcmSettings(44100, p.channels, p.bits, p.isFloat, p.bigEndian));
        EXPECT_TRUE(file->processingFormat().isStandard());
        file->write(*source);
        EXPECT_EQ(file->length(), 3000);
    }
    auto file = AVAudioFile::forReading(url);
    EXPECT_EQ(file->length(), 3000);
    const auto& stored = file->fileFormat().streamDescription();
    EXPECT_EQ(stored.mBitsPerChannel, p.bits);
    EXPECT_EQ(stored.mChannelsPerFrame, p.channels);
    EXPECT_EQ(bool(stored.mFormatFlags & kAudioFormatFlagIsFloat), p.isFloat);
    // AIFF is expected big-endian and WAV little-endian, while CAF follows the request. So 16-bit
    // caf comes out either way, depending on bigEndian.
    bool expectBig = std::string(p.ext) == "aif" || (p.bigEndian && std::string(p.ext) == "caf");
    // Byte order means nothing for single-byte samples, so the flag is not checked for them.
    if (p.bits > 8) {
        EXPECT_EQ(bool(stored.mFormatFlags & kAudioFormatFlagIsBigEndian), expectBig);
    }
    // WAV stores 8-bit samples unsigned, whereas the AIFF and CAF files are expected to hold them
    // signed.
    if (p.bits == 8 && !p.isFloat) {
        EXPECT_EQ(bool(stored.mFormatFlags & kAudioFormatFlagIsSignedInteger), std::string(p.ext) != "wav");
    }
    EXPECT_TRUE(file->processingFormat().isStandard());
    EXPECT_EQ(file->processingFormat().channelCount(), p.channels);
    // The capacity exceeds the 3000 stored frames on purpose: the read has to stop at the end and
    // report the shorter length.
    auto back = AVAudioPCMBuffer::make(file->processingFormat(), 4000);
    file->read(*back);
    ASSERT_EQ(back->frameLength(), 3000u);
    for (uint32_t c = 0; c < p.channels; ++c)
        for (size_t i = 0; i < 3000; ++i)
            ASSERT_EQ(back->floatChannelData()[c][i], source->floatChannelData()[c][i]) << "ch " << c << " frame " << i;
    EXPECT_EQ(file->framePosition(), 3000);
    // Reading at the end is not an error. It returns normally and resets frameLength to 0, so old
    // data is not mistaken for new.
    file->read(*back);
    EXPECT_EQ(back->frameLength(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, AudioFileRoundTrip,
    ::testing::Values(RoundTrip{"wav", 8, false, false, 1}, RoundTrip{"wav", 16, false, false, 2},
                      RoundTrip{"wav", 24, false, false, 1}, RoundTrip{"wav", 32, false, false, 2},
                      RoundTrip{"wav", 32, true, false, 2}, RoundTrip{"aif", 8, false, true, 2},
                      RoundTrip{"aif", 16, false, true, 1}, RoundTrip{"aif", 24, false, true, 2},
                      RoundTrip{"aif", 32, false, true, 1}, RoundTrip{"caf", 8, false, false, 1},
                      RoundTrip{"caf", 16, false, false, 2}, RoundTrip{"caf", 16, false, true, 2},
                      RoundTrip{"caf", 24, false, true, 1}, RoundTrip{"caf", 32, true, false, 2},
                      RoundTrip{"wave", 16, false, false, 1}),
    [](const auto& info) {
        // Test names must be unique and free of punctuation. Type and byte order are included
        // because some cases differ only there, as in caf16ile2ch and caf16ibe2ch.
        const auto& p = info.param;
        return std::string(p.ext) + std::to_string(p.bits) + (p.isFloat ? "f" : "i") + (p.bigEndian ? "be" : "le") +
               std::to_string(p.channels) + "ch";
    });

// As an example, 0.1 * 32768 is 3276.8, which is stored as 3277 and reads back as about 0.100006.
// The value 1e-6 is far below half a step and becomes 0.
TEST(AudioFile, NonExactValuesRoundToNearestStep) {
    ScratchDir dir;
    auto url = dir.url("q.wav");
    std::vector<float> values = {0.1f, -0.1f, 0.99999f, -1.0f, 1.5f, -1.5f, 1e-6f};
    auto source = testsupport::samplesBuffer(8000, 1, values);
    AVAudioFile::forWriting(url, pcmSettings(8000, 1, 16, false))->write(*source);
    auto file = AVAudioFile::forReading(url);
    auto back = AVAudioPCMBuffer::make(file->processingFormat(), 16);
    file->read(*back);
    ASSERT_EQ(back->frameLength(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // The largest 16-bit value is 32767, so 1.5 and even 0.99999 (32767.67 steps) are held to
        // 32767 / 32768, while -1.0 is reachable exactly.
        float expected = std::clamp(values[i], -1.0f, 32767.0f / 32768.0f);
        // Rounding to nearest is off by at most half a step; the extra 1e-9 absorbs floating-point
        // error. Truncation would fail on 0.1, which would be 0.8 of a step away.
        EXPECT_NEAR(back->floatChannelData()[0][i], expected, 0.5 / 32768.0 + 1e-9) << i;
    }
}

TEST(AudioFile, FramePositionSeeksAndPartialReads) {
    ScratchDir dir;
    auto url = dir.url("seek.caf");
    auto samples = testsupport::exactSamples(1000, 16);
    AVAudioFile::forWriting(url, pcmSettings(48000, 1, 16, false))->write(*testsupport::samplesBuffer(48000, 1, samples));
    auto file = AVAudioFile::forReading(url);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 100);
    // Only 50 of the 1000 frames remain from here, so a buffer for 100 is filled halfway and the
    // position stops at 1000.
    file->setFramePosition(950);
    file->read(*buffer);
    ASSERT_EQ(buffer->frameLength(), 50u);
    EXPECT_EQ(buffer->floatChannelData()[0][0], samples[950]);
    EXPECT_EQ(file->framePosition(), 1000);
    file->setFramePosition(10);
    // The explicit count limits the read below the buffer's capacity. Frames 10 to 14 arrive, so
    // index 4 holds samples[14] and the position becomes 15.
    file->read(*buffer, 5);
    ASSERT_EQ(buffer->frameLength(), 5u);
    EXPECT_EQ(buffer->floatChannelData()[0][4], samples[14]);
    EXPECT_EQ(file->framePosition(), 15);
    // A position past the end is held to the file length instead of being rejected.
    file->setFramePosition(5000);
    EXPECT_EQ(file->framePosition(), 1000);
}

TEST(AudioFile, WritesDeinterleavedBuffersIntoAnInterleavedProcessingFormat) {
    ScratchDir dir;
    auto url = dir.url("inter.caf");
    auto samples = testsupport::exactSamples(500, 24);
    auto source = testsupport::samplesBuffer(44100, 2, samples);
    {
        auto file = AVAudioFile::forWriting(url, pcmSettings(44100, 2, 32, true), AVAudioCommonFormat::pcmFormatFloat32,
                                            true);
        EXPECT_TRUE(file->processingFormat().isInterleaved());
        // The source keeps its channels apart while the file's processing format is interleaved,
        // so write has to rearrange them. The second call must append, giving 1000 frames.
        file->write(*source);
        file->write(*source);
        EXPECT_EQ(file->length(), 1000);
    }
    auto file = AVAudioFile::forReading(url, AVAudioCommonFormat::pcmFormatInt32, true);
    auto back = AVAudioPCMBuffer::make(file->processingFormat(), 1000);
    file->read(*back);
    ASSERT_EQ(back->frameLength(), 1000u);
    // An interleaved buffer has both channels behind the first pointer, with frame f of channel c
    // at index 2 * f + c.
    const int32_t* data = back->int32ChannelData()[0];
    for (size_t i = 0; i < 500; ++i) {
        // The left channel is checked in the second copy and the right in the first, so both
        // writes are covered. Full scale is 2^31, so 0.5 becomes 1073741824, and 24-bit values
        // scale without rounding.
        ASSERT_EQ(double(data[2 * (i + 500)]), double(source->floatChannelData()[0][i]) * 2147483648.0) << i;
        ASSERT_EQ(double(data[2 * i + 1]), double(source->floatChannelData()[1][i]) * 2147483648.0) << i;
    }
}

TEST(AudioFile, LengthGrowsWithEachWriteAndReadersSeeIt) {
    ScratchDir dir;
    auto url = dir.url("grow.wav");
    auto file = AVAudioFile::forWriting(url, pcmSettings(44100, 1, 24, false));
    auto chunk = testsupport::sineBuffer(44100, 1, 256, 440, 0.5f);
    // The length must be current after each write, at 256, 512 and then 768 frames, without
    // closing the file.
    for (int i = 1; i <= 3; ++i) {
        file->write(*chunk);
        EXPECT_EQ(file->length(), 256 * i);
    }
    // Still open for writing: the header already counts the frames.
    EXPECT_EQ(AVAudioFile::forReading(url)->length(), 768);
}

TEST(AudioFile, ReadsFilesMadeBySox) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* soxArgs;
        uint32_t bits;
    } cases[] = {{"s16.wav", "-b 16 -e signed-integer", 16},
                 {"u8.wav", "-b 8 -e unsigned-integer", 8},
                 {"s24.aif", "-b 24 -e signed-integer", 24},
                 {"f32.wav", "-b 32 -e floating-point", 32}};
    for (const auto& c : cases) {
        std::string path = dir.path(c.name);
        // Each channel gets its own tone, so swapped channels would be caught. At 22050 Hz, 0.1
        // seconds is 2205 frames.
        ASSERT_EQ(testsupport::runQuiet(std::string("sox -n -r 22050 -c 2 ") + c.soxArgs + " " + path +
                                 " synth 0.1 sine 1000 sine 500 vol 0.5"),
                  0);
        std::string raw = dir.path(std::string(c.name) + ".raw");
        // Sox decodes its own file to headerless little-endian floats, which gives reference
        // samples that do not depend on the reader under test.
        ASSERT_EQ(testsupport::runQuiet("sox " + path + " -t raw -e floating-point -b 32 -L " + raw), 0);
        std::string bytes = testsupport::readBytes(raw);
        auto file = AVAudioFile::forReading(URL(path));
        EXPECT_EQ(file->fileFormat().streamDescription().mBitsPerChannel, c.bits) << c.name;
        ASSERT_EQ(file->length(), 2205) << c.name;
        auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 2205);
        file->read(*buffer);
        ASSERT_EQ(buffer->frameLength(), 2205u);
        // Two channels of four bytes give 17640 bytes. Checking this first keeps the indexing
        // below within the data.
        ASSERT_EQ(bytes.size(), 2205u * 2 * 4);
        const float* ref = reinterpret_cast<const float*>(bytes.data());
        for (size_t i = 0; i < 2205; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR(buffer->floatChannelData()[ch][i], ref[2 * i + ch], 1e-6) << c.name << " " << i;
    }
}

TEST(AudioFile, OpeningBadFilesThrows) {
    ScratchDir dir;
    dir.write("empty.wav", "");
    // The length is passed explicitly because the literal contains zero bytes and would otherwise
    // be cut after the fifth character. The file ends right after the fmt chunk's name, before its
    // size.
    dir.write("short.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    dir.write("text.wav", "this is not audio at all, only words in a file");
    // Only the missing file expects the not-found code; content that cannot be parsed, and the
    // empty name, expect the invalid-file code.
    struct Case {
        std::string path;
        OSStatus status;
    } cases[] = {{dir.path("missing.wav"), kAudioFileFileNotFoundError},
                 {dir.path("empty.wav"), kAudioFileInvalidFileError},
                 {dir.path("short.wav"), kAudioFileInvalidFileError},
                 {dir.path("text.wav"), kAudioFileInvalidFileError},
                 {dir.path(""), kAudioFileInvalidFileError}};
    for (const auto& c : cases) {
        try {
            AVAudioFile::forReading(URL(c.path));
            // Reached only if opening did not throw. It records a failure without stopping, so the
            // remaining cases still run.
            ADD_FAILURE() << c.path << " opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), NSOSStatusErrorDomain);
            EXPECT_EQ(e.code(), c.status) << c.path;
        }
    }
}

TEST(AudioFile, WritingRejectsUnknownContainersAndMismatchedBuffers) {
    ScratchDir dir;
    EXPECT_THROW(AVAudioFile::forWriting(dir.url("x.mp3"), pcmSettings(44100, 1, 16, false)), Error);
    EXPECT_THROW(AVAudioFile::forWriting(dir.url("x.wav"), AudioSettings{}), Error);
    EXPECT_THROW(AVAudioFile::forWriting(dir.url("nodir/x.wav"), pcmSettings(44100, 1, 16, false)), Error);
    auto file = AVAudioFile::forWriting(dir.url("x.wav"), pcmSettings(44100, 1, 16, false));
    // The two buffers each differ from the file in one property, first the channel count and then
    // the sample rate, so both checks are exercised separately.
    EXPECT_THROW(file->write(*testsupport::sineBuffer(44100, 2, 10, 100, 0.1f)), Error);
    EXPECT_THROW(file->write(*testsupport::sineBuffer(48000, 1, 10, 100, 0.1f)), Error);
    // This buffer matches the processing format, so the refusal must come from reading a file
    // opened for writing.
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 10);
    EXPECT_THROW(file->read(*buffer), Error);
}

}  // namespace
