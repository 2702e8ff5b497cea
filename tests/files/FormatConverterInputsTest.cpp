// The format converter with inputs from elsewhere: streams joined end to end, damaged files,
// samples far beyond full scale and a malformed container.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/FormatConverter.h"
#include "platform/files/Asset.h"
#include "platform/files/PCMCodec.h"
#include "tests/testsupport/files/ConverterSupport.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using platform::URL;

namespace {

using Options = FormatConverter::Options;

using testsupport::convert;

// Seconds of audio in a file, decoded by the asset reader.
double decodedSeconds(const URL& url) {
    auto asset = std::make_shared<platform::AVURLAsset>(url);
    auto reader = platform::AVAssetReader::make(asset);
    auto tracks = asset->tracks(platform::AVMediaTypeAudio);
    if (tracks.empty()) return -1;
    auto output = std::make_shared<platform::AVAssetReaderTrackOutput>(tracks[0], std::nullopt);
    reader->add(output);
    if (!reader->startReading()) return -1;
    double seconds = 0;
    while (auto buffer = output->copyNextSampleBuffer()) seconds += buffer->numSamples() / buffer->streamDescription().mSampleRate;
    return reader->status() == platform::AVAssetReaderStatus::completed ? seconds : -1;
}

// Scrambles the body of every MPEG audio frame after the first few, leaving the frame headers:
// the demuxer still finds every packet, the decoder can't make sense of them.
void scrambleFrameBodies(const std::string& path) {
    std::string bytes = testsupport::readBytes(path);
    uint32_t state = 12345;
    for (size_t i = 1000; i + 48 < bytes.size(); ++i) {
        if (uint8_t(bytes[i]) != 0xFF || (uint8_t(bytes[i + 1]) & 0xE0) != 0xE0) continue;
        for (size_t k = i + 4; k < i + 44; ++k) bytes[k] = char((state = state * 1664525u + 1013904223u) >> 24);
        i += 100;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FormatConverterInputs, StreamsThatChangeFormatMidwayConvertWhole) {
    testsupport::AudioScratch dir;
    // 0.5 s at 44.1 kHz stereo, then 0.5 s at 22.05 kHz mono, in one file.
    for (auto [name, args] : {std::pair{"joined.aac", "-c:a aac -f adts"}, {"joined.mp3", "-c:a libmp3lame -write_xing 0"}}) {
        std::string first = dir.path(std::string("1-") + name), second = dir.path(std::string("2-") + name);
        ASSERT_TRUE(testsupport::ffmpegSine(first, 440, 44100, 2, 0.5, args));
        ASSERT_TRUE(testsupport::ffmpegSine(second, 880, 22050, 1, 0.5, args));
        testsupport::joinFiles(dir.path(name), {first, second});
        std::string stem = std::string(name).substr(0, std::string(name).find('.')) + "-" + (name + 7);
        EXPECT_EQ(convert(dir.url(name), dir.url(stem + ".wav")), "") << name;
        auto wave = platform::AVAudioFile::forReading(dir.url(stem + ".wav"));
        double seconds = double(wave->length()) / wave->fileFormat().sampleRate();
        EXPECT_GT(seconds, 0.98) << name;  // both halves, with the encoders' delay and padding
        EXPECT_LT(seconds, 1.15) << name;
        EXPECT_EQ(convert(dir.url(name), dir.url(stem + ".m4a")), "") << name;
        EXPECT_GT(decodedSeconds(dir.url(stem + ".m4a")), 0.98) << name;
        EXPECT_LT(decodedSeconds(dir.url(stem + ".m4a")), 1.2) << name;
    }
}

TEST(FormatConverterInputs, DamagedInputsReportAReadErrorAndLeaveNoOutput) {
    testsupport::AudioScratch dir;
    ASSERT_TRUE(testsupport::ffmpegSine(dir.path("frames.mp3"), 440, 44100, 2, 1.0, "-b:a 128k"));
    scrambleFrameBodies(dir.path("frames.mp3"));
    // An AIFF whose header still states its frames while the sound data points past the file.
    testsupport::writeAudioFile(dir.url("lost.aif"), testsupport::pcmSettings(44100, 1, 16, false, true),
                                *testsupport::sineBuffer(44100, 1, 44100, 440, 0.5f));
    std::string aif = testsupport::readBytes(dir.path("lost.aif"));
    aif.replace(aif.find("SSND") + 8, 4, std::string("\x7f\xff\x00\x00", 4));
    dir.write("lost.aif", aif);
    struct Case {
        const char* in;
        const char* out;
        const char* message;  // empty: any error
    } cases[] = {
        {"frames.mp3", "a.wav", "Error reading from the input file."},
        {"frames.mp3", "b.m4a", "Failed to convert input to PCM: Error reading from the input file."},
        {"lost.aif", "c.wav", "Error reading from the input file."},
        {"lost.aif", "d.m4a", ""},
    };
    for (const auto& c : cases) {
        std::string message = convert(dir.url(c.in), dir.url(c.out));
        if (*c.message)
            EXPECT_EQ(message, c.message) << c.in << " to " << c.out;
        else
            EXPECT_NE(message, "") << c.in << " to " << c.out;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"frames.mp3", "lost.aif"}));
}

TEST(FormatConverterInputs, SamplesBeyondFullScaleEncodeClippedAndReportOnce) {
    testsupport::AudioScratch dir;
    constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> samples;  // frame, value
        bool loudStretch;                            // frames 10000...11999 a million times too loud
    } cases[] = {{"huge", {}, false},
                 {"nonfinite", {{1000, kInf}, {2000, -kInf}, {3000, kNaN}}, false},
                 {"loud", {}, true}};
    // Every 100th of the first 10000 frames at -4.45e7: the encoder's search never ended on these.
    for (int i = 0; i < 10000; i += 100) cases[0].samples.emplace_back(i, -4.45e7f);
    for (const auto& c : cases) {
        auto buffer = testsupport::sineBuffer(44100, 1, 44100, 440, 0.5f);
        float* s = buffer->floatChannelData()[0];
        for (auto [frame, value] : c.samples) s[frame] = value;
        if (c.loudStretch)
            for (int i = 10000; i < 12000; ++i) s[i] *= 1e6f;
        std::string in = std::string(c.name) + ".wav", out = std::string(c.name) + ".m4a";
        testsupport::writeAudioFile(dir.url(in), testsupport::pcmSettings(44100, 1, 32, true), *buffer);
        EXPECT_EQ(convert(dir.url(in), dir.url(out)), "") << c.name;
        // Decoded: finite, within the codec's reach of full scale, and the tone still there.
        auto asset = std::make_shared<platform::AVURLAsset>(dir.url(out));
        auto tracks = asset->tracks(platform::AVMediaTypeAudio);
        ASSERT_EQ(tracks.size(), 1u) << c.name;
        auto reader = platform::AVAssetReader::make(asset);
        auto output = std::make_shared<platform::AVAssetReaderTrackOutput>(tracks[0],
                                                                           testsupport::pcmSettings(44100, 1, 32, true));
        reader->add(output);
        ASSERT_TRUE(reader->startReading());
        std::vector<float> decoded;
        while (auto b = output->copyNextSampleBuffer()) {
            const float* f = reinterpret_cast<const float*>(b->data().data());
            decoded.insert(decoded.end(), f, f + b->numSamples());
        }
        ASSERT_GT(decoded.size(), 40000u) << c.name;
        EXPECT_TRUE(testsupport::allFinite(decoded)) << c.name;
        EXPECT_LT(testsupport::peak(decoded), 2.0) << c.name;  // a clipped square overshoots a little in AAC
        std::vector<float> quiet(decoded.begin() + 20000, decoded.begin() + 40000);
        EXPECT_NEAR(testsupport::dominantFrequency(quiet, 44100), 440, 2) << c.name;
    }
}

TEST(FormatConverterInputs, AMalformedFileIsConvertedRatherThanCopied) {
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("ok.caf"), testsupport::pcmSettings(8000, 1, 32, true),
                                *testsupport::sineBuffer(8000, 1, 400, 440, 0.5f));
    // The data chunk says it holds far more than the file: the file reader refuses it.
    std::string caf = testsupport::readBytes(dir.path("ok.caf"));
    size_t data = caf.find("data");
    ASSERT_NE(data, std::string::npos);
    caf.replace(data + 4, 8, std::string("\x00\x00\x00\x7f\xff\xff\xff\xf0", 8));
    dir.write("bad.caf", caf);
    ASSERT_THROW(platform::AVAudioFile::forReading(dir.url("bad.caf")), platform::Error);
    // Same extension, rate, channels and depth, yet no copy: the output is a file that reads
    // (the PCM path writes 32-bit integers).
    EXPECT_EQ(convert(dir.url("bad.caf"), dir.url("out.caf")), "");
    EXPECT_NE(testsupport::readBytes(dir.path("out.caf")), caf);
    auto out = testsupport::readAudioFile(dir.url("out.caf"));
    ASSERT_EQ(out->frameLength(), 400u);
    auto in = testsupport::sineBuffer(8000, 1, 400, 440, 0.5f);
    for (uint32_t i = 0; i < 400; ++i) ASSERT_NEAR(out->floatChannelData()[0][i], in->floatChannelData()[0][i], 1e-9) << i;
    // A sound file that nothing can read is an error, not a copy.
    dir.write("words.caf", "caff, then nothing that decodes");
    EXPECT_NE(convert(dir.url("words.caf"), dir.url("never.caf")), "");
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(dir.path("never.caf")));
}

TEST(FormatConverterInputs, EightBitMonoAIFFKeepsItsFrameCount) {
    testsupport::AudioScratch dir;
    for (uint32_t frames : {17u, 1u, 4411u}) {
        std::string in = "in" + std::to_string(frames) + ".wav", out = "out" + std::to_string(frames) + ".aif";
        testsupport::writeAudioFile(dir.url(in), testsupport::pcmSettings(44100, 1, 16),
                                    *testsupport::toneBuffer(44100, 1, frames));
        Options o;
        o.format = "aif";
        o.bitDepth = 8;
        o.bitDepthRule = FormatConverter::BitDepthRule::any;
        EXPECT_EQ(convert(dir.url(in), dir.url(out), o), "");
        EXPECT_EQ(platform::AVAudioFile::forReading(dir.url(out))->length(), frames);
        EXPECT_EQ(testsupport::commandOutput("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                             dir.path(out)),
                  std::to_string(frames) + "\n");
    }
}

}  // namespace
