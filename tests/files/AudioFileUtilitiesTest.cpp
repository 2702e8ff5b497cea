/*
 * Checks the helpers that read whole audio files into memory, write buffers out and cut a stretch
 * of a file into a new one, with or without conversion. Each test makes its own scratch directory,
 * writes or synthesises a source there, runs a helper and reads the result back from disk.
 * Failures are told apart by how they show: an empty result with a log entry, an exception, or a
 * message given to the completion handler. The memory bound for whole-file reads is shared by the
 * process, so the test that lowers it also puts it back.
 */
#include "files/AudioFileUtilities.h"

#include <gtest/gtest.h>

#include "files/BufferUtilities.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using testsupport::Completion;
using platform::URL;

namespace {

// 2 s of a 44.1 kHz stereo sine.
URL source(const testsupport::AudioScratch& dir, const std::string& name = "a.wav") {
    // 88200 frames at 44100 a second are the 2 seconds that the tests below count on.
    testsupport::writeAudioFile(dir.url(name), testsupport::pcmSettings(44100, 2, 16), *testsupport::toneBuffer(44100, 2, 88200));
    return dir.url(name);
}

TEST(AudioFileUtilities, ReadsTheWholeFile) {
    testsupport::AudioScratch dir;
    auto file = AVAudioFile::forReading(source(dir));
    EXPECT_DOUBLE_EQ(duration(*file), 2.0);
    platform::CapturingLogSink sink;
    // A whole-file read has to start at frame 0 wherever the file stands. Reading on from here
    // would give 87200 frames instead of 88200.
    file->setFramePosition(1000);
    auto buffer = toAVAudioPCMBuffer(*file);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 88200u);
    EXPECT_TRUE(buffer->format().isStandard());
    EXPECT_TRUE(sink.contains("Created buffer with format"));
    auto p = peak(*file);
    ASSERT_TRUE(p);
    // The tone's amplitude is 0.5, and the tolerance covers its rounding to 16 bits.
    EXPECT_NEAR(p->amplitude, 0.5, 0.001);
    auto lists = toFloatChannelData(*file);
    ASSERT_TRUE(lists);
    EXPECT_EQ((*lists)[1].size(), 88200u);
}

TEST(AudioFileUtilities, AFailedReadGivesNothing) {
    testsupport::AudioScratch dir;
    // A file open for writing cannot be read.
    auto file = AVAudioFile::forWriting(dir.url("w.wav"), testsupport::pcmSettings(44100, 1, 16));
    file->write(*testsupport::toneBuffer(44100, 1, 100));
    platform::CapturingLogSink sink;
    EXPECT_FALSE(toAVAudioPCMBuffer(*file));
    EXPECT_FALSE(peak(*file));
    EXPECT_FALSE(toFloatChannelData(*file));
    // Fatal, because the next lines index the first record.
    ASSERT_FALSE(sink.records().empty());
    EXPECT_EQ(sink.records()[0].category, "fileHandling");
    EXPECT_EQ(sink.records()[0].type, platform::OSLogType::error);
    EXPECT_TRUE(sink.contains("Cannot read into buffer "));
}

TEST(AudioFileUtilities, WholeFileReadsRefuseWhatTheFileCannotBack) {
    testsupport::AudioScratch dir;
    ASSERT_EQ(testsupport::runQuiet("sox -n -r 44100 -b 16 -c 1 " + dir.path("ok.flac") + " synth 1 sine 440"), 0);
    // A damaged stream: the decoder gives up after the first frames.
    std::filesystem::copy_file(dir.path("ok.flac"), dir.path("damaged.flac"));
    // The header still promises the full second, so the read comes up short part of the way in.
    // The helpers then give nothing rather than the frames that did decode.
    testsupport::damageFile(dir.path("damaged.flac"), 0.3);
    auto damaged = AVAudioFile::forReading(dir.url("damaged.flac"));
    platform::CapturingLogSink sink;
    EXPECT_FALSE(toAVAudioPCMBuffer(*damaged));
    EXPECT_TRUE(sink.contains("Cannot read into buffer "));
    EXPECT_FALSE(toFloatChannelData(*damaged));
    // The same damage throws here, while toAVAudioPCMBuffer logs it and returns null.
    EXPECT_THROW(makeBuffer(dir.url("damaged.flac")), platform::Error);
    // A header claiming 4,294,967,040 frames: nothing is returned and nothing is thrown.
    dir.write("lying.flac", testsupport::flacWithTotalFrames(testsupport::readBytes(dir.path("ok.flac")), 4294967040ull));
    // Declared outside the macro so that the result can be checked after the call.
    AVAudioPCMBufferPtr none;
    EXPECT_NO_THROW(none = makeBuffer(dir.url("lying.flac")));
    EXPECT_FALSE(none);
    // Files beyond the memory bound are refused before anything is allocated.
    setMaximumFileBufferBytes(100000);
    auto ok = AVAudioFile::forReading(dir.url("ok.flac"));
    // The file has 44100 mono frames, which at 4 bytes a float sample need 176400 bytes, more than
    // the 100000 allowed.
    EXPECT_FALSE(toAVAudioPCMBuffer(*ok));
    EXPECT_FALSE(makeBuffer(*ok));
    // Restored for the tests that follow. The same open file then reads in full, so the refusals
    // did no harm to it.
    setMaximumFileBufferBytes(kDefaultMaximumFileBufferBytes);
    auto whole = toAVAudioPCMBuffer(*ok);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frameLength(), 44100u);
}

TEST(AudioFileUtilities, WritesABufferInItsOwnFormat) {
    testsupport::AudioScratch dir;
    auto buffer = testsupport::toneBuffer(22050, 2, 1000);
    auto file = makeAudioFile(dir.url("copy.caf"), *buffer);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), 1000);
    // Closes the file, so that all of it is on disk before it is read back.
    file.reset();
    auto back = testsupport::readAudioFile(dir.url("copy.caf"));
    EXPECT_EQ(back->frameLength(), 1000u);
    EXPECT_EQ(md5(*copyTo(*back, 1000)), md5(*buffer));
    // The directory does not exist, and a file that cannot be made is an exception here, not a
    // null.
    EXPECT_THROW(makeAudioFile(dir.url("none/x.caf"), *buffer), platform::Error);
}

TEST(AudioFileUtilities, CutsIntoCafFiles) {
    testsupport::AudioScratch dir;
    auto file = AVAudioFile::forReading(source(dir));
    // From 0.5 s to 1.5 s is 44100 frames starting at frame 22050. The result is a CAF file, so
    // the .wav asked for becomes .caf.
    auto cut = extract(*file, dir.url("x.wav"), 0.5, 1.5, 0, 0);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->url().path(), dir.path("x.caf"));
    EXPECT_EQ(cut->length(), 44100);
    auto samples = testsupport::readAudioFile(dir.url("x.caf"));
    auto whole = testsupport::readAudioFile(dir.url("a.wav"));
    EXPECT_EQ(samples->floatChannelData()[0][0], whole->floatChannelData()[0][22050]);
    // An end of 0 stands for the end of the file, so all 88200 frames are kept. An extension that
    // already says CAF stays as it was typed.
    auto kept = extract(*file, dir.url("y.CAF"), 0, 0, 0.1, 0.1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->url().path(), dir.path("y.CAF"));
    auto faded = testsupport::readAudioFile(dir.url("y.CAF"));
    EXPECT_EQ(faded->frameLength(), 88200u);
    // A fade of 0.1 s lasts 4410 frames, so frame 10 is still close to silence and the last frame
    // is exactly zero.
    EXPECT_LT(std::fabs(faded->floatChannelData()[1][10]), 0.01f);
    EXPECT_EQ(faded->floatChannelData()[1][88199], 0.0f);
    platform::CapturingLogSink sink;
    // An end before the start leaves nothing to cut.
    EXPECT_FALSE(extract(*file, dir.url("z.wav"), 1.5, 1.0, 0, 0));
    EXPECT_TRUE(sink.contains("Failed to create edited buffer"));
    EXPECT_FALSE(extract(*file, dir.url("missing/z.wav"), 0, 1, 0, 0));
    EXPECT_TRUE(sink.contains("Failed to write new file at"));
}

TEST(AudioFileUtilities, CutWithConversionNamesItsFiles) {
    testsupport::AudioScratch dir;
    auto file = AVAudioFile::forReading(source(dir));
    // The format in the options decides the extension. Without one the target's own is used in
    // lower case, as d.CAF shows, and without any options the result is a WAV file.
    struct Case {
        const char* target;
        std::optional<std::string> format;
        bool options;
        const char* output;
    } cases[] = {{"song.m4a", "wav", true, "song.wav"},
                 {"b.m4a", std::nullopt, false, "b.wav"},
                 {"c.aif", std::nullopt, true, "c.aif"},
                 {"d.CAF", std::nullopt, true, "d.caf"},
                 {"e.wav", "M4A", true, "e.m4a"}};
    std::vector<std::string> expected{"a.wav"};
    for (const auto& c : cases) {
        // Keeps apart two cases that look alike: no options at all, and options that name no
        // format.
        std::optional<FormatConverter::Options> options;
        if (c.options) {
            options = FormatConverter::Options();
            options->format = c.format;
        }
        Completion done;
        extract(*file, dir.url(c.target), 0.25, 0.75, 0, 0, options, done.handler());
        ASSERT_TRUE(done.wait()) << c.target;
        EXPECT_EQ(done.message(), "") << c.target;
        // The list grows with each case, so every check also shows that the earlier outputs are
        // still there.
        expected.push_back(c.output);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.names(), expected) << c.target;  // the temporary file is gone
        platform::AVURLAsset asset(dir.url(c.output));
        // Half a second is 22050 frames. The allowance of 2048 is two AAC packets, for the padding
        // an encoder adds.
        EXPECT_NEAR(double(asset.tracks(platform::AVMediaTypeAudio).at(0)->estimatedFrames()), 22050, 2048);
    }
}

TEST(AudioFileUtilities, CutWithConversionNeverHarmsOtherFiles) {
    testsupport::AudioScratch dir;
    auto file = AVAudioFile::forReading(source(dir));
    std::string original = testsupport::readBytes(dir.path("a.wav"));
    // Lies next to the target b.wav under a name a temporary file might take, and has to survive
    // the cut.
    dir.write("b_temp.caf", "someone's file");
    struct Case {
        const char* target;
        const char* format;
        std::string message;
    } cases[] = {{"b.wav", "wav", ""},
                 {"a.m4a", "wav", "The output file can't be the same as the input file."},
                 {"c.wav", "../evil", "The output file format isn't able to be produced by this class."},
                 {"c.wav", "mp3", "The output file format isn't able to be produced by this class."},
                 {"c.wav", "", "The output file format isn't able to be produced by this class."}};
    for (const auto& c : cases) {
        FormatConverter::Options options;
        options.format = c.format;
        Completion done;
        // For a.m4a with format wav the output would be a.wav, the very file being read, so it is
        // refused. The format ../evil would lead out of the directory if it were joined to a path
        // unchecked.
        extract(*file, dir.url(c.target), 0, 1, 0, 0, options, done.handler());
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(done.message(), c.message) << c.target << " " << c.format;
    }
    EXPECT_EQ(testsupport::readBytes(dir.path("a.wav")), original);
    EXPECT_EQ(testsupport::readBytes(dir.path("b_temp.caf")), "someone's file");
    // Of the five cases only the first adds a file. The refused ones leave nothing behind, not
    // even a temporary file.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.wav", "b.wav", "b_temp.caf"}));
}

TEST(AudioFileUtilities, AssetFormats) {
    testsupport::AudioScratch dir;
    auto url = source(dir);
    auto format = audioFormat(platform::AVURLAsset(url));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, AVAudioFile::forReading(url)->fileFormat());
    // Makes a short file with a picture track and an AAC track, to show that the format reported
    // is that of the sound.
    ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=duration=0.2 -f lavfi -i color=size=32x32:duration=0.2 "
                            "-c:v mpeg4 -c:a aac " + dir.path("v.mp4")),
              0);
    auto video = audioFormat(platform::AVURLAsset(dir.url("v.mp4")));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->streamDescription().mFormatID, platform::kAudioFormatMPEG4AAC);
    dir.write("t.txt", "text");
    EXPECT_FALSE(audioFormat(platform::AVURLAsset(dir.url("t.txt"))));
}

}  // namespace
