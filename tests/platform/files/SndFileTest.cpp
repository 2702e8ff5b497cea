// The libsndfile layer under the audio file and the extended audio file: headers that claim
// more than the file holds, decoders that fail midway, and odd-sized AIFF sound data.
#include "platform/files/SndFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/AudioFile.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/files/PCMCodec.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using ScratchDir = testsupport::AudioScratch;

namespace {

TEST(SndFile, AHeaderClaimingMoreFramesThanTheFileHoldsIsRefused) {
    ScratchDir dir;
    ASSERT_EQ(testsupport::runQuiet("sox -n -r 8000 -b 16 -c 1 " + dir.path("ok.flac") + " synth 0.2 sine 440"), 0);
    std::string bytes = testsupport::readBytes(dir.path("ok.flac"));
    // 0.2 s at 8000 Hz is 1600 frames, which shows that the source file is good before its header
    // is changed.
    EXPECT_EQ(AVAudioFile::forReading(dir.url("ok.flac"))->length(), 1600);
    // A few hundred bytes that say they hold 4,294,967,040 frames (16 GB as one float buffer).
    dir.write("lying.flac", testsupport::flacWithTotalFrames(bytes, 4294967040ull));
    // A try block instead of EXPECT_THROW, because the error code matters too: the file must be
    // called invalid, not fail for lack of memory.
    try {
        AVAudioFile::forReading(dir.url("lying.flac"));
        ADD_FAILURE() << "opened";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), kAudioFileInvalidFileError);
    }
    // The densest compressed data still opens: a claim the file can hold.
    dir.write("dense.flac", testsupport::flacWithTotalFrames(bytes, uint64_t(snd::plausibleFrames(int64_t(bytes.size()), 0))));
    // Only the open is checked. The stream still holds just 1600 frames, so reading up to the
    // claimed length couldn't succeed.
    EXPECT_NO_THROW(snd::Handle::openForReading(dir.path("dense.flac")));
    // With a known frame size the limit is a plain division, 4000 / 4 = 1000. The 0 passed above
    // stands for compressed data, which has no fixed frame size.
    EXPECT_EQ(snd::plausibleFrames(4000, 4), 1000);
    EXPECT_EQ(snd::plausibleFrames(0, 0), 0);
}

TEST(SndFile, DecoderErrorsAreErrorsNotTheEndOfTheFile) {
    ScratchDir dir;
    ASSERT_EQ(testsupport::runQuiet("sox -n -r 44100 -b 16 -c 1 " + dir.path("ok.flac") + " synth 1 sine 440"), 0);
    struct Case {
        const char* name;
        double damageFrom;  // the rest of the file is noise
    } cases[] = {{"early.flac", 0.05}, {"late.flac", 0.5}};
    for (const auto& c : cases) {
        std::filesystem::copy_file(dir.path("ok.flac"), dir.path(c.name));
        testsupport::damageFile(dir.path(c.name), c.damageFrom);
        // Opening must still work, since an exception here would fail the test. The damage may
        // only show once the samples are decoded.
        auto file = AVAudioFile::forReading(dir.url(c.name));
        // The buffer has room for the whole file, so a short result can't be blamed on its
        // capacity.
        auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(file->length()));
        EXPECT_THROW(file->read(*buffer), Error) << c.name;
        // The frame count must not claim the full length after a failed read.
        EXPECT_LT(buffer->frameLength(), file->length()) << c.name;
        // Starting over does not turn the failure into an empty read.
        file->setFramePosition(0);
        EXPECT_THROW(file->read(*buffer), Error) << c.name;
    }
    auto file = AVAudioFile::forReading(dir.url("ok.flac"));
    // The intact file is the control: one second at 44100 Hz has to arrive whole and without an
    // exception.
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(file->length()));
    file->read(*buffer);
    EXPECT_EQ(buffer->frameLength(), 44100u);
}

TEST(SndFile, OddSizedAIFFSoundDataKeepsItsFrameCount) {
    ScratchDir dir;
    struct Case {
        const char* name;
        // The data is frames * channels * bits / 8 bytes. 17 mono 8-bit frames make 17 bytes and
        // 1001 mono 24-bit frames make 3003, both odd; the stereo, two-frame and 16-bit cases are
        // even and need no padding.
        uint32_t bits, channels, frames;
        // Chooses the writer, so that both ways of creating a file are held to the same padding
        // rule.
        bool throughExtAudioFile;
    } cases[] = {{"m8.aif", 8, 1, 17, false},  {"m8x.aif", 8, 1, 17, true}, {"m24.aif", 24, 1, 1001, false},
                 {"s8.aif", 8, 2, 17, false},  {"m8e.aif", 8, 1, 2, true}, {"m16.aif", 16, 1, 17, false}};
    for (const auto& c : cases) {
        // Values that fit 8 bits survive every depth in the table, which is why the samples can be
        // compared for equality below.
        auto samples = testsupport::exactSamples(c.frames, 8);
        if (c.throughExtAudioFile) {
            auto format = pcm::makeDescription(8000, c.channels, c.bits, false, true);
            ExtAudioFileRef f = nullptr;
            ASSERT_EQ(ExtAudioFileCreateWithURL(dir.url(c.name), kAudioFileAIFFType, &format, nullptr,
                                                kAudioFileFlags_EraseFile, &f),
                      noErr);
            auto client = pcm::makeDescription(8000, c.channels, 32, true);
            ASSERT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
            std::vector<float> interleaved(size_t(c.frames) * c.channels);
            // Each sample is repeated for all channels of its frame: in stereo, i = 0 and 1 take
            // sample 0, and i = 2 and 3 take sample 1.
            for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = samples[i / c.channels];
            auto list = pcm::singleBufferList(interleaved.data(), uint32_t(interleaved.size() * 4), c.channels);
            ASSERT_EQ(ExtAudioFileWrite(f, c.frames, &list), noErr);
            // Has to come before the file is read back, as closing is what completes it.
            ASSERT_EQ(ExtAudioFileDispose(f), noErr);
        } else {
            testsupport::writeAudioFile(dir.url(c.name), testsupport::pcmSettings(8000, c.channels, c.bits, false, true),
                                        *testsupport::samplesBuffer(8000, c.channels, samples));
        }
        auto read = testsupport::readAudioFile(dir.url(c.name));
        EXPECT_EQ(read->frameLength(), c.frames) << c.name;
        // The smaller count is the limit, so a wrong frame count is reported above without reading
        // past either array.
        for (uint32_t i = 0; i < std::min(read->frameLength(), c.frames); ++i)
            ASSERT_EQ(read->floatChannelData()[0][i], samples[i]) << c.name << " frame " << i;
        // Other readers agree: FFmpeg counts the frames from the header.
        EXPECT_EQ(testsupport::commandOutput("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                             dir.path(c.name)),
                  std::to_string(c.frames) + "\n")
            << c.name;
        // The file is the header, the data and at most one pad byte.
        size_t data = size_t(c.frames) * c.channels * c.bits / 8;
        // AIFF chunks are padded to an even length, so 17 bytes of sound take up 18 in the file.
        EXPECT_EQ(std::filesystem::file_size(dir.path(c.name)) % 2, 0u) << c.name;
        EXPECT_GE(std::filesystem::file_size(dir.path(c.name)), data) << c.name;
    }
}

}  // namespace
