/*
 * Writes small audio files into a scratch folder, reopens them through the extended audio file
 * calls and checks what comes back. The helpers carry most of the work: one writes interleaved
 * floats through a float client format and closes the file, another reads a whole file in a chosen
 * client format, and two fetch the stored format and length. The tests then compare converted
 * samples with values computed here, or check that bad input is refused with an error. A file has
 * to be disposed before it is reopened, and a second full read on one handle needs a seek back to
 * frame 0.
 */
#include "platform/files/ExtAudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/files/AudioFile.h"
#include "platform/files/PCMCodec.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using ScratchDir = testsupport::AudioScratch;

namespace {

// The size goes in as the room available. A failed call is only recorded, so the caller then goes
// on with whatever the call left in the zeroed description.
AudioStreamBasicDescription fileFormatOf(ExtAudioFileRef f) {
    AudioStreamBasicDescription a{};
    uint32_t size = sizeof a;
    EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileDataFormat, &size, &a), noErr);
    return a;
}

int64_t lengthOf(ExtAudioFileRef f) {
    // Starts at -1 so that a call that fails without writing a length can't pass for an empty
    // file.
    int64_t frames = -1;
    uint32_t size = sizeof frames;
    EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileLengthFrames, &size, &frames), noErr);
    return frames;
}

// Reads everything in the client format, in passes of `chunk` frames.
std::vector<uint8_t> readAll(ExtAudioFileRef f, const AudioStreamBasicDescription& client, uint32_t chunk = 1000) {
    // Setting the client format on each call lets one open file be read again in a different
    // layout, as the bit depth test does.
    EXPECT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    std::vector<uint8_t> all, buffer(size_t(chunk) * client.mBytesPerFrame);
    // The bound stops a reader that never reports 0 frames from hanging the test run.
    for (int guard = 0; guard < 100000; ++guard) {
        // The list and the frame count are rebuilt on each pass, because the read changes the
        // count and a short read must not shrink the next request.
        auto list = pcm::singleBufferList(buffer.data(), uint32_t(buffer.size()), client.mChannelsPerFrame);
        uint32_t frames = chunk;
        EXPECT_EQ(ExtAudioFileRead(f, &frames, &list), noErr);
        if (frames == 0) break;
        // Only the frames delivered are kept. With 777-frame passes over 44100 frames, the 57th
        // pass brings just 588, and the rest of the buffer is stale.
        all.insert(all.end(), buffer.begin(), buffer.begin() + size_t(frames) * client.mBytesPerFrame);
    }
    return all;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, so the
// calling test carries on. A clientRate of 0 means the file's own rate.
void writeFile(const URL& url, AudioFileTypeID type, const AudioStreamBasicDescription& fileFormat,
               const std::vector<float>& interleaved, double clientRate = 0) {
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(url, type, &fileFormat, nullptr, kAudioFileFlags_EraseFile, &f), noErr);
    auto client = pcm::makeDescription(clientRate > 0 ? clientRate : fileFormat.mSampleRate,
                                       fileFormat.mChannelsPerFrame, 32, true);
    ASSERT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    // The buffer list takes a mutable pointer, hence the cast. Its size is in bytes, 4 per float,
    // while the write below counts frames: 96000 stereo floats are 384000 bytes but 48000 frames.
    auto list = pcm::singleBufferList(const_cast<float*>(interleaved.data()), uint32_t(interleaved.size() * 4),
                                      client.mChannelsPerFrame);
    ASSERT_EQ(ExtAudioFileWrite(f, uint32_t(interleaved.size() / client.mChannelsPerFrame), &list), noErr);
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);
}

// Every channel gets the same value, so averaging the channels down to mono leaves the amplitude
// unchanged.
std::vector<float> sine(double rate, uint32_t channels, size_t frames, double hz, double amp) {
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = float(amp * std::sin(2 * testsupport::kPi * hz * i / rate));
    return out;
}

TEST(ExtAudioFile, ConvertsRateAndChannelsOnRead) {
    ScratchDir dir;
    auto url = dir.url("in.wav");
    writeFile(url, kAudioFileWAVEType, pcm::makeDescription(48000, 2, 16, false), sine(48000, 2, 48000, 1000, 0.5));
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(url, &f), noErr);
    auto stored = fileFormatOf(f);
    EXPECT_EQ(stored.mSampleRate, 48000);
    EXPECT_EQ(stored.mChannelsPerFrame, 2u);
    EXPECT_EQ(stored.mBitsPerChannel, 16u);
    EXPECT_EQ(stored.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    EXPECT_EQ(lengthOf(f), 48000);
    auto client = pcm::makeDescription(44100, 1, 32, true);
    // 777 doesn't divide 44100, so the passes end at uneven places in the rate conversion and a
    // slip between two reads would show up in the checks below.
    auto bytes = readAll(f, client, 777);
    ExtAudioFileDispose(f);
    size_t frames = bytes.size() / 4;
    // One second at 48000 Hz should become 44100 frames, with two frames of slack for the
    // converter's rounding at the ends.
    EXPECT_NEAR(double(frames), 44100.0, 2.0);
    const float* s = reinterpret_cast<const float*>(bytes.data());
    double sum = 0;
    // The first and last 1000 frames are left out, as a rate converter has no full signal around
    // it there. The expected level is 0.5 / 1.414 = 0.354; adding the channels instead of
    // averaging them would give 0.707.
    for (size_t i = 1000; i < frames - 1000; ++i) sum += double(s[i]) * s[i];
    EXPECT_NEAR(std::sqrt(sum / double(frames - 2000)), 0.5 / std::sqrt(2.0), 0.005);
    // Still a 1 kHz sine at the new rate: compare with the ideal one.
    double worst = 0;
    // The level alone can't reveal a delay. Being one frame late at 1 kHz shifts the phase by
    // 0.142 radians, an error of up to 0.07, well over the limit of 0.01.
    for (size_t i = 1000; i < 2000; ++i)
        worst = std::max(worst, std::fabs(s[i] - 0.5 * std::sin(2 * testsupport::kPi * 1000 * double(i) / 44100)));
    EXPECT_LT(worst, 0.01);
}

TEST(ExtAudioFile, ConvertsBitDepthExactly) {
    ScratchDir dir;
    auto url = dir.url("d24.caf");
    // The values fit 16 bits, so the 24-bit file and the clients of 16 bits or more must return
    // them without any loss.
    auto samples = testsupport::exactSamples(2000, 16);
    writeFile(url, kAudioFileCAFType, pcm::makeDescription(44100, 1, 24, false, true), samples);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(url, &f), noErr);
    EXPECT_TRUE(fileFormatOf(f).mFormatFlags & kAudioFormatFlagIsBigEndian);
    // The third client also asks for two channels from the mono file, and both must then carry the
    // same samples.
    struct Client {
        uint32_t bits;
        bool big;
        uint32_t channels;
    } clients[] = {{16, false, 1}, {32, false, 1}, {24, true, 2}, {8, false, 1}};
    for (const auto& c : clients) {
        // The previous client read to the end, so without this seek the next one would get no
        // frames.
        ASSERT_EQ(ExtAudioFileSeek(f, 0), noErr);
        auto client = pcm::makeDescription(44100, c.channels, c.bits, false, c.big);
        auto bytes = readAll(f, client, 300);
        ASSERT_EQ(bytes.size(), 2000u * client.mBytesPerFrame) << c.bits;
        std::vector<double> back(2000 * c.channels);
        auto list = pcm::singleBufferList(bytes.data(), uint32_t(bytes.size()), c.channels);
        pcm::decode(client, list, 0, 2000, back.data());
        // An 8-bit step is 1/128, so rounding is off by at most half of that, 1/256. The wider
        // clients must match exactly.
        double tolerance = c.bits == 8 ? 1.0 / 256 : 0;
        // The largest 8-bit value is 127/128. A sample such as 0.999 would round to 128/128, which
        // doesn't fit, so the expected value is capped.
        double top = c.bits == 8 ? 127.0 / 128 : 1;
        for (size_t i = 0; i < 2000; ++i)
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                ASSERT_NEAR(back[i * c.channels + ch], std::min<double>(samples[i], top), tolerance) << c.bits << " frame " << i;
    }
    ExtAudioFileDispose(f);
}

TEST(ExtAudioFile, StoredFlagsFollowTheContainer) {
    ScratchDir dir;
    struct Case {
        const char* name;
        AudioFileTypeID type;
        AudioStreamBasicDescription asked;
        // A sum of format flag bits: float 1, big-endian 2, signed integer 4, packed 8. So 14 is
        // signed, big-endian and packed, 12 is the same in little-endian order, and 9 is packed
        // float.
        AudioFormatFlags stored;
    } cases[] = {
        {"u8.wav", kAudioFileWAVEType, pcm::makeDescription(8000, 1, 8, false, false, false, true), 8},
        {"s8.aif", kAudioFileAIFFType, pcm::makeDescription(8000, 1, 8, false, true), 14},
        {"s16.aif", kAudioFileAIFFType, pcm::makeDescription(8000, 2, 16, false, true), 14},
        {"s8.caf", kAudioFileCAFType, pcm::makeDescription(8000, 1, 8, false), 12},
        {"s32.caf", kAudioFileCAFType, pcm::makeDescription(8000, 1, 32, false), 12},
        {"f32.wav", kAudioFileWAVEType, pcm::makeDescription(8000, 1, 32, true), 9},
    };
    for (const auto& c : cases) {
        auto url = dir.url(c.name);
        // Samples are counted across channels, so the stereo case passes 200 and every file still
        // holds 100 frames.
        writeFile(url, c.type, c.asked, testsupport::exactSamples(100 * c.asked.mChannelsPerFrame, 8));
        ExtAudioFileRef f = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(url, &f), noErr) << c.name;
        auto stored = fileFormatOf(f);
        EXPECT_EQ(stored.mFormatFlags, c.stored) << c.name;
        EXPECT_EQ(stored.mBitsPerChannel, c.asked.mBitsPerChannel) << c.name;
        EXPECT_EQ(lengthOf(f), 100) << c.name;
        ExtAudioFileDispose(f);
    }
}

TEST(ExtAudioFile, WritesThroughARateConvertingClient) {
    ScratchDir dir;
    auto url = dir.url("up.wav");
    // The client runs at 24000 Hz and the file at 48000 Hz, so 24000 frames in must become about
    // 48000 frames on disk.
    writeFile(url, kAudioFileWAVEType, pcm::makeDescription(48000, 1, 16, false), sine(24000, 1, 24000, 500, 0.5),
              24000);
    // The length is read through the other file class, so it comes from the finished file and not
    // from the writer's own count.
    auto file = AVAudioFile::forReading(url);
    EXPECT_NEAR(double(file->length()), 48000.0, 2.0);
}

TEST(ExtAudioFile, CreationRefusesWhatItCannotWrite) {
    ScratchDir dir;
    auto pcm16 = pcm::makeDescription(44100, 2, 16, false);
    ExtAudioFileRef f = nullptr;
    dir.write("keep.wav", "precious");
    // With no erase flag an existing file must be refused, and the next check shows that its
    // contents were not truncated on the way.
    EXPECT_NE(ExtAudioFileCreateWithURL(dir.url("keep.wav"), kAudioFileWAVEType, &pcm16, nullptr, 0, &f), noErr);
    EXPECT_EQ(testsupport::readBytes(dir.path("keep.wav")), "precious");
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(ExtAudioFileCreateWithURL(dir.url("x.mp3"), fourCharCode("MPG3"), &pcm16, nullptr, 1, &f), noErr);
    AudioStreamBasicDescription aac{};
    aac.mSampleRate = 44100;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mChannelsPerFrame = 2;
    // Compressed data is refused even though the CAF container itself is accepted further down.
    EXPECT_NE(ExtAudioFileCreateWithURL(dir.url("x.caf"), kAudioFileCAFType, &aac, nullptr, 1, &f), noErr);
    EXPECT_NE(ExtAudioFileCreateWithURL(dir.url("no/such/x.caf"), kAudioFileCAFType, &pcm16, nullptr, 1, &f), noErr);
    // This creation has to succeed, so that the property errors below come from the arguments and
    // not from a null file.
    ASSERT_EQ(ExtAudioFileCreateWithURL(dir.url("ok.caf"), kAudioFileCAFType, &pcm16, nullptr, 1, &f), noErr);
    AudioStreamBasicDescription bad = pcm16;
    bad.mFormatID = kAudioFormatMPEG4AAC;
    EXPECT_NE(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof bad, &bad), noErr);
    EXPECT_NE(ExtAudioFileSetProperty(f, kExtAudioFileProperty_FileDataFormat, sizeof pcm16, &pcm16), noErr);
    // Four bytes can't hold a stream description, so the call must fail rather than write past the
    // stated size.
    uint32_t small = 4;
    EXPECT_NE(ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileDataFormat, &small, &bad), noErr);
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
}

TEST(ExtAudioFile, OpeningBadFilesFails) {
    ScratchDir dir;
    dir.write("empty.wav", "");
    // The length is given because the text contains zero bytes. The RIFF size says 36 bytes
    // follow, but the file stops after the "fmt " tag.
    dir.write("short.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    dir.write("words.xyz", "nothing here but words, and not many of them");
    for (auto name : {"missing.wav", "empty.wav", "short.wav", "words.xyz"}) {
        // Starts as a non-null pointer, so the null check below proves that a failed open clears
        // it. It is never used as a file.
        ExtAudioFileRef f = reinterpret_cast<ExtAudioFileRef>(&dir);
        EXPECT_NE(ExtAudioFileOpenURL(dir.url(name), &f), noErr) << name;
        EXPECT_EQ(f, nullptr) << name;
    }
    ExtAudioFileRef f = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(dir.url("missing.wav"), &f), kAudioFileFileNotFoundError);
    EXPECT_EQ(ExtAudioFileDispose(nullptr), kAudio_ParamError);
}

TEST(ExtAudioFile, DecodesCompressedFilesMadeByFFmpeg) {
    ScratchDir dir;
    struct Case {
        const char* name;
        AudioFormatID id;
    } cases[] = {{"s.mp3", kAudioFormatMPEGLayer3}, {"s.m4a", kAudioFormatMPEG4AAC}, {"s.flac", kAudioFormatFLAC}};
    for (const auto& c : cases) {
        std::string path = dir.path(c.name);
        // The -nostdin option keeps ffmpeg from reading the test's own input. A missing ffmpeg
        // fails the test; it isn't skipped.
        ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -ac 2 " + path), 0);
        ExtAudioFileRef f = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(URL(path), &f), noErr) << c.name;
        auto stored = fileFormatOf(f);
        EXPECT_EQ(stored.mFormatID, c.id) << c.name;
        EXPECT_EQ(stored.mChannelsPerFrame, 2u);
        auto client = pcm::makeDescription(22050, 1, 16, false);
        auto bytes = readAll(f, client, 4096);
        ExtAudioFileDispose(f);
        // At 2 bytes per mono frame, one second is 22050 frames. The slack of 1200 frames, about
        // 54 ms, allows for the codecs' delay and padding.
        EXPECT_NEAR(double(bytes.size() / 2), 22050.0, 1200.0) << c.name;
        const int16_t* s = reinterpret_cast<const int16_t*>(bytes.data());
        double sum = 0;
        size_t n = bytes.size() / 2;
        // Only the middle half is measured, away from the padding at both ends. Each channel peaks
        // at 0.125 * 0.707 = 0.088, so the averaged level is 0.088 / 1.414 = 0.0625.
        for (size_t i = n / 4; i < n * 3 / 4; ++i) sum += double(s[i]) * s[i];
        // ffmpeg's sine source has amplitude 1/8, spread over two channels at -3 dB each.
        EXPECT_NEAR(std::sqrt(sum / double(n / 2)) / 32768.0, 0.125 / 2, 0.006) << c.name;
    }
}

}  // namespace
