// Compressed streams decoded through FFmpeg, as the extended audio file and the asset reader see
// them: streams that change their format midway, and damaged streams.
#include "platform/files/MediaDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/Asset.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/files/PCMCodec.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using ScratchDir = testsupport::AudioScratch;

namespace {

// A common result for both decoding paths, so a test can run the same checks on either. The two
// channels are filled in pairs and stay equally long, which is why the duration can be taken from
// the left one.
struct Decoded {
    bool failed = false;            // an open, a read or the reader reported an error
    double rate = 44100;
    std::vector<float> left, right;  // what came before any failure
    double seconds() const { return double(left.size()) / rate; }
    std::vector<float> window(const std::vector<float>& x, double fromSeconds, double toSeconds) const {
        // Both ends are clamped to the data, so a stream that stopped early gives a short or empty
        // window instead of a read past the end. At 44100 Hz, 0.1 to 0.4 s is samples 4410 to
        // 17640. The start must not lie after the end.
        size_t from = std::min(x.size(), size_t(fromSeconds * rate)), to = std::min(x.size(), size_t(toSeconds * rate));
        return std::vector<float>(x.begin() + long(from), x.begin() + long(to));
    }
};

// Everything the extended audio file reads, as 44.1 kHz stereo floats.
Decoded throughExtAudioFile(const URL& url) {
    Decoded out;
    ExtAudioFileRef f = nullptr;
    if (ExtAudioFileOpenURL(url, &f) != noErr) {
        out.failed = true;
        return out;
    }
    // A fixed client format hides changes in the stream: a 22.05 kHz mono part still has to arrive
    // as 44.1 kHz stereo.
    auto client = pcm::makeDescription(44100, 2, 32, true);
    EXPECT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    std::vector<float> chunk(2 * 1000);
    // The bound allows 10 million frames, about 227 s, far more than the roughly one-second files
    // used here.
    for (int guard = 0; guard < 10000; ++guard) {
        auto list = pcm::singleBufferList(chunk.data(), uint32_t(chunk.size() * 4), 2);
        uint32_t frames = 1000;
        if (ExtAudioFileRead(f, &frames, &list) != noErr) {
            // Leaves the loop without returning, so the samples read so far are kept and the file
            // is still disposed.
            out.failed = true;
            break;
        }
        if (frames == 0) break;
        for (uint32_t i = 0; i < frames; ++i) out.left.push_back(chunk[2 * i]), out.right.push_back(chunk[2 * i + 1]);
    }
    ExtAudioFileDispose(f);
    return out;
}

// Everything the asset reader delivers in the track's own format, as floats per channel.
Decoded throughAssetReader(const URL& url) {
    Decoded out;
    auto asset = std::make_shared<AVURLAsset>(url);
    AVAssetReaderPtr reader;
    // An asset that can't be read is reported here by an exception, which is turned into the same
    // flag as the other failures.
    try {
        reader = AVAssetReader::make(asset);
    } catch (const Error&) {
        out.failed = true;
        return out;
    }
    auto tracks = asset->tracks(AVMediaTypeAudio);
    if (tracks.empty()) {
        out.failed = true;
        return out;
    }
    auto output = std::make_shared<AVAssetReaderTrackOutput>(tracks[0], std::nullopt);
    reader->add(output);
    if (!reader->startReading()) {
        out.failed = true;
        return out;
    }
    // A null buffer ends the loop both at the end of the track and after an error. Only the
    // reader's status, checked below, tells them apart.
    while (auto buffer = output->copyNextSampleBuffer()) {
        const auto& f = buffer->streamDescription();
        // The last buffer's rate is used for the whole result, so the durations and frequencies
        // only come out right if the reader keeps one rate throughout.
        out.rate = f.mSampleRate;
        std::vector<double> frames(size_t(buffer->numSamples()) * f.mChannelsPerFrame);
        auto list = pcm::singleBufferList(const_cast<uint8_t*>(buffer->data().data()),
                                          uint32_t(buffer->data().size()), f.mChannelsPerFrame);
        pcm::decode(f, list, 0, buffer->numSamples(), frames.data());
        for (uint32_t i = 0; i < buffer->numSamples(); ++i) {
            out.left.push_back(float(frames[size_t(i) * f.mChannelsPerFrame]));
            // A mono track is copied to the right as well, so the tests can check two channels in
            // every case.
            out.right.push_back(float(frames[size_t(i) * f.mChannelsPerFrame + (f.mChannelsPerFrame > 1 ? 1 : 0)]));
        }
    }
    EXPECT_NE(reader->status(), AVAssetReaderStatus::reading);
    // Any end other than completed counts as a failure, and it must come with an error to show.
    out.failed = reader->status() != AVAssetReaderStatus::completed;
    if (out.failed) {
        EXPECT_TRUE(reader->error());
    }
    return out;
}

TEST(MediaDecoder, StreamsThatChangeFormatMidwayAreDecodedToTheEnd) {
    ScratchDir dir;
    // Each: 0.5 s of 440 Hz at 44.1 kHz stereo, then 0.5 s of 880 Hz at 22.05 kHz mono.
    struct Case {
        const char* name;
        // ADTS frames each carry their own header, and leaving out the Xing header avoids a frame
        // count that covers the first part only. That way the two files can be joined byte by
        // byte.
        const char* args;
    } cases[] = {{"joined.aac", "-c:a aac -f adts"}, {"joined.mp3", "-c:a libmp3lame -write_xing 0"}};
    for (const auto& c : cases) {
        std::string first = dir.path(std::string("first-") + c.name), second = dir.path(std::string("second-") + c.name);
        ASSERT_TRUE(testsupport::ffmpegSine(first, 440, 44100, 2, 0.5, c.args)) << c.name;
        ASSERT_TRUE(testsupport::ffmpegSine(second, 880, 22050, 1, 0.5, c.args)) << c.name;
        testsupport::joinFiles(dir.path(c.name), {first, second});
        for (auto decode : {throughExtAudioFile, throughAssetReader}) {
            Decoded d = decode(dir.url(c.name));
            EXPECT_FALSE(d.failed) << c.name;
            // Both halves in one rate and channel count (encoder delay and padding aside).
            EXPECT_GT(d.seconds(), 0.98) << c.name;
            // Stopping at the change would give about 0.5 s. Playing the second part's 11025
            // frames without converting their rate would give about 0.75 s.
            EXPECT_LT(d.seconds(), 1.15) << c.name;
            for (const auto* channel : {&d.left, &d.right}) {
                // Both windows keep clear of the join at 0.5 s, where codec delay mixes the two
                // tones.
                EXPECT_NEAR(testsupport::dominantFrequency(d.window(*channel, 0.1, 0.4), d.rate), 440, 2) << c.name;
                // This also checks the rate conversion: 22.05 kHz samples played as 44.1 kHz would
                // sound at 1760 Hz.
                EXPECT_NEAR(testsupport::dominantFrequency(d.window(*channel, 0.7, 0.95), d.rate), 880, 2) << c.name;
                // Guards against a second part that has the right length but is nearly silent.
                EXPECT_GT(testsupport::rms(d.window(*channel, 0.7, 0.95)), 0.05) << c.name;
            }
        }
    }
}

TEST(MediaDecoder, DamagedStreamsFailInsteadOfEndingEarly) {
    ScratchDir dir;
    ASSERT_TRUE(testsupport::ffmpegSine(dir.path("ok.flac"), 440, 44100, 1, 1.0));
    ASSERT_TRUE(testsupport::ffmpegSine(dir.path("ok.m4a"), 440, 44100, 1, 1.0, "-c:a aac"));
    struct Case {
        const char* name;
        const char* from;
        double damageFrom;
    } cases[] = {{"frames.flac", "ok.flac", 0.05}, {"frames.m4a", "ok.m4a", 0.1}};
    for (const auto& c : cases) {
        // Works on a copy, because the intact file is decoded at the end of the test.
        std::filesystem::copy_file(dir.path(c.from), dir.path(c.name));
        testsupport::damageFile(dir.path(c.name), c.damageFrom);
        // The error may come from the open or from a later read; the flag covers both, so the test
        // doesn't depend on where the damage is noticed.
        EXPECT_TRUE(throughExtAudioFile(dir.url(c.name)).failed) << c.name;
        EXPECT_TRUE(throughAssetReader(dir.url(c.name)).failed) << c.name;
    }
    // The undamaged files decode whole.
    for (const char* name : {"ok.flac", "ok.m4a"}) {
        // Without this check, a decoder that refused every FLAC or AAC file would pass the test.
        Decoded d = throughAssetReader(dir.url(name));
        EXPECT_FALSE(d.failed) << name;
        EXPECT_NEAR(d.seconds(), 1.0, 0.05) << name;
    }
}

TEST(MediaDecoder, AnAIFFWhoseSoundDataIsMissingIsAnError) {
    ScratchDir dir;
    testsupport::writeAudioFile(dir.url("full.aif"), testsupport::pcmSettings(44100, 1, 16, false, true),
                                *testsupport::sineBuffer(44100, 1, 4410, 440, 0.5f));
    // The header still states 4410 frames; the sound chunk's data points past the end of the file.
    std::string bytes = testsupport::readBytes(dir.path("full.aif"));
    size_t ssnd = bytes.find("SSND");
    // If the tag were not found, adding 8 to npos would wrap round to 7 and the patch would land
    // in the file's header.
    ASSERT_NE(ssnd, std::string::npos);
    // The chunk's tag and size take 8 bytes, and the data offset follows as a big-endian 32-bit
    // number. 0x7FFF0000 is over 2 billion, while the sound itself is 4410 * 2 = 8820 bytes. The
    // length of 4 is needed because of the zero bytes.
    bytes.replace(ssnd + 8, 4, std::string("\x7f\xff\x00\x00", 4));
    dir.write("lost.aif", bytes);
    EXPECT_THROW(AVAudioFile::forReading(dir.url("lost.aif")), Error);
    EXPECT_TRUE(throughExtAudioFile(dir.url("lost.aif")).failed);
    EXPECT_TRUE(throughAssetReader(dir.url("lost.aif")).failed);
    // The unpatched file opens with its full length, so the failures above come from the offset
    // alone.
    EXPECT_EQ(AVAudioFile::forReading(dir.url("full.aif"))->length(), 4410);
}

}  // namespace
