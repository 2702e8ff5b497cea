/*
 * Runs audio files through FormatConverter and checks what reaches the disk: stored format,
 * samples, error text, log lines and directory contents. A test writes inputs into a scratch
 * directory, calls convert(), which returns an empty string on success and the error message
 * otherwise, then reopens the output. Listing the directory afterwards catches leftover
 * temporaries as well as outputs that should not exist. Tests that inspect the converter itself
 * receive it from convert() or build it with make() and start(). Three tests produce compressed
 * inputs with the ffmpeg command and stop at once if it fails.
 */
#include "files/FormatConverter.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/files/Asset.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/files/ConverterSupport.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using testsupport::Completion;
using platform::URL;

namespace {

using Options = FormatConverter::Options;

using testsupport::convert;

// Reports the format held in the file itself, which is where bit depth and byte order show up. A
// file that cannot be opened yields the zeroed struct, so a caller expecting 16 bits or flags of
// 12 sees 0 and its check fails instead of the test crashing.
platform::AudioStreamBasicDescription storedFormat(const URL& url) {
    platform::ExtAudioFileRef f = nullptr;
    platform::AudioStreamBasicDescription a{};
    if (platform::ExtAudioFileOpenURL(url, &f) != platform::noErr) return a;
    // The size is passed in as the room available in the struct and may be rewritten by the call,
    // so it has to be set first.
    uint32_t size = sizeof a;
    platform::ExtAudioFileGetProperty(f, platform::kExtAudioFileProperty_FileDataFormat, &size, &a);
    platform::ExtAudioFileDispose(f);
    return a;
}

// Pins the defaults first, because other tests pass a plain Options and rely on 128000 bits per
// second, the lessThanOrEqual rule and erasing an existing output.
TEST(FormatConverterOptions, BitRateIsClampedOnEveryWrite) {
    Options o;
    EXPECT_EQ(o.bitRate(), 128000u);
    EXPECT_EQ(o.bitDepthRule, FormatConverter::BitDepthRule::lessThanOrEqual);
    EXPECT_TRUE(o.eraseFile);
    // The pairs cover both sides of the range 64000 to 320000: 1000 is raised to 64000, 400000 is
    // lowered to 320000, and a value on the lower limit or inside the range passes through
    // unchanged.
    for (auto [in, out] : {std::pair{1000u, 64000u}, {64000u, 64000u}, {128000u, 128000u}, {400000u, 320000u}}) {
        o.setBitRate(in);
        EXPECT_EQ(o.bitRate(), out);
    }
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("Loop.WAV"), testsupport::pcmSettings(48000, 2, 24), *testsupport::toneBuffer(48000, 2, 10));
    auto fromFile = Options::fromURL(dir.url("Loop.WAV"));
    ASSERT_TRUE(fromFile);
    // The extension is kept as spelled in the file name, so lower-casing has to happen later, when
    // the conversion reads the format.
    EXPECT_EQ(fromFile->format, "WAV");
    EXPECT_EQ(fromFile->sampleRate, 48000);
    EXPECT_EQ(fromFile->bitDepth, 24u);
    EXPECT_EQ(fromFile->channels, 2u);
    // A file that cannot be read gives an empty optional rather than default options.
    EXPECT_FALSE(Options::fromURL(dir.url("missing.wav")));
    EXPECT_EQ(FormatConverter::inputFormats().size(), 17u);
    EXPECT_EQ(FormatConverter::outputFormats(), (std::vector<std::string>{"wav", "aif", "caf", "m4a"}));
}

// Each row is a request that must be refused before any file is created, replaced or removed. An
// empty expected message means that some error is required but its wording is not fixed; this is
// used for the row without options.
TEST(FormatConverterStart, RefusesBadRequestsWithoutTouchingFiles) {
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("a.wav"), testsupport::pcmSettings(44100, 2, 16), *testsupport::toneBuffer(44100, 2, 100));
    dir.write("taken.wav", "old output");
    std::string original = testsupport::readBytes(dir.path("a.wav"));
    Options keep;
    // With erasing turned off, an existing output becomes an error instead of being replaced,
    // which is what the first "taken.wav" row depends on.
    keep.eraseFile = false;
    struct Case {
        std::optional<URL> in, out;
        std::optional<Options> options;
        std::string message;
    } cases[] = {
        {std::nullopt, dir.url("b.wav"), Options(), "Input file can't be nil."},
        {dir.url("a.wav"), std::nullopt, Options(), "Output file can't be nil."},
        {dir.url("a.xyz"), dir.url("b.wav"), Options(), "The input file format is in an incompatible format: xyz"},
        {dir.url("a.wav"), dir.url("taken.wav"), keep,
         "The output file exists already. You need to choose a unique URL or delete the file."},
        {dir.url("a.wav"), dir.url("taken.wav"), std::nullopt, ""},
        {dir.url("a.wav"), dir.url("a.wav"), Options(), "The output file can't be the same as the input file."},
        {dir.url("a.wav"), dir.url("sub/../a.wav"), Options(), "The output file can't be the same as the input file."},
    };
    // The directory has to exist for "sub/../a.wav" to be a real path to a.wav. That row checks
    // that input and output are compared as files, not as differently spelled strings.
    std::filesystem::create_directory(dir.path("sub"));
    for (const auto& c : cases) {
        Completion done;
        auto converter = FormatConverter::make(c.in, c.out, c.options);
        // Passing no options to make() is not relied on to leave the field empty, so it is cleared
        // explicitly before start().
        if (!c.options) converter->options.reset();
        converter->start(done.handler());
        // There is no wait between start() and this check: a refusal has to be reported exactly
        // once before start() returns.
        ASSERT_EQ(done.calls(), 1);
        if (c.message.empty()) {
            EXPECT_FALSE(done.message().empty());
        } else {
            EXPECT_EQ(done.message(), c.message);
            EXPECT_EQ(done.error()->domain(), FormatConverter::errorDomain);
            EXPECT_EQ(done.error()->code(), 1);
        }
    }
    // Two rows name a.wav as its own output, so unchanged bytes show that the input was not erased
    // before the comparison was made. The listing below also shows that b.wav was never created.
    EXPECT_EQ(testsupport::readBytes(dir.path("a.wav")), original);
    EXPECT_EQ(testsupport::readBytes(dir.path("taken.wav")), "old output");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.wav", "sub", "taken.wav"}));
}

// When source and destination formats agree, the file is copied whole, so the comparison is of raw
// bytes, header included, and not just of samples. The upper-case name checks that "WAV" and "wav"
// count as the same format.
TEST(FormatConverterPCM, SameFormatIsCopiedByteForByte) {
    testsupport::AudioScratch dir;
    for (auto name : {"a.wav", "A.WAV"}) {
        testsupport::writeAudioFile(dir.url(name), testsupport::pcmSettings(44100, 2, 16), *testsupport::toneBuffer(44100, 2, 1000));
        // The sink is created before the conversion so that it is in place when the messages are
        // logged, and anew for each name so that one pass cannot satisfy the other's checks.
        platform::CapturingLogSink sink;
        std::string out = std::string("copy-") + name;
        EXPECT_EQ(convert(dir.url(name), dir.url(out)), "");
        EXPECT_EQ(testsupport::readBytes(dir.path(out)), testsupport::readBytes(dir.path(name)));
        EXPECT_TRUE(sink.contains("No conversion is needed, formats are the same. Copying to"));
        EXPECT_TRUE(sink.contains("convertToPCM(completionHandler:)"));
    }
    // A float file stays float when copied, and becomes 32-bit big-endian integers in AIFF.
    testsupport::writeAudioFile(dir.url("f.wav"), testsupport::pcmSettings(44100, 1, 32, true), *testsupport::toneBuffer(44100, 1, 1000));
    EXPECT_EQ(convert(dir.url("f.wav"), dir.url("f2.wav")), "");
    // The float flag is the lowest bit, so masking leaves 1 when it is set and 0 for integer
    // samples.
    EXPECT_EQ(storedFormat(dir.url("f2.wav")).mFormatFlags & platform::kAudioFormatFlagIsFloat, 1u);
    EXPECT_EQ(convert(dir.url("f.wav"), dir.url("f.aif"), Options::fromPCMFormat("aif", {}, {}, {})), "");
    auto aif = storedFormat(dir.url("f.aif"));
    // 14 is 2 + 4 + 8: big-endian, signed integer and packed. The float bit, 1, is absent, which
    // shows that the samples were converted on the way into AIFF.
    EXPECT_EQ(aif.mFormatFlags, 14u);
    EXPECT_EQ(aif.mBitsPerChannel, 32u);
}

// Both containers hold 16-bit integers, so only the byte order should change and the samples must
// compare equal without a tolerance. Any dither, scaling or resampling on this path would fail the
// loop.
TEST(FormatConverterPCM, ConvertsSampleExactlyBetweenContainers) {
    testsupport::AudioScratch dir;
    auto source = testsupport::toneBuffer(44100, 2, 5000);
    testsupport::writeAudioFile(dir.url("a.aif"), testsupport::pcmSettings(44100, 2, 16, false, true), *source);
    EXPECT_EQ(convert(dir.url("a.aif"), dir.url("b.wav")), "");
    auto b = testsupport::readAudioFile(dir.url("b.wav"));
    ASSERT_EQ(b->frameLength(), 5000u);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(b->floatChannelData()[c][i], source->floatChannelData()[c][i]);
    // 12 is 4 + 8, signed integer and packed; the big-endian bit, 2, must be gone in a WAV file.
    EXPECT_EQ(storedFormat(dir.url("b.wav")).mFormatFlags, 12u);
}

// Converts one 48000 Hz, stereo, 24-bit source under different options. An unset option keeps the
// source's value. Asking for 32 bits under lessThanOrEqual still stores 24, since the depth may
// not rise above the source, while the rule "any" stores 32.
TEST(FormatConverterPCM, DestinationFollowsTheOptions) {
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("s24.wav"), testsupport::pcmSettings(48000, 2, 24), *testsupport::toneBuffer(48000, 2, 4800));
    struct Case {
        const char* out;
        std::optional<uint32_t> bits;
        FormatConverter::BitDepthRule rule;
        std::optional<uint32_t> channels;
        std::optional<double> rate;
        // Expected flags are sums of 2 for big-endian, 4 for signed and 8 for packed. Eight-bit
        // WAV is unsigned and gives 8, whereas eight-bit AIFF gives 14 and eight-bit CAF gives 12.
        uint32_t storedBits, storedChannels, flags;
        double storedRate;
    } cases[] = {
        {"r1.wav", 32, FormatConverter::BitDepthRule::lessThanOrEqual, {}, {}, 24, 2, 12, 48000},
        {"r2.wav", 32, FormatConverter::BitDepthRule::any, {}, {}, 32, 2, 12, 48000},
        {"r3.wav", 8, FormatConverter::BitDepthRule::any, 1, {}, 8, 1, 8, 48000},
        {"r4.aif", 8, FormatConverter::BitDepthRule::any, {}, {}, 8, 2, 14, 48000},
        {"r5.caf", 8, FormatConverter::BitDepthRule::any, {}, {}, 8, 2, 12, 48000},
        {"r6.caf", 16, FormatConverter::BitDepthRule::lessThanOrEqual, 1, 44100, 16, 1, 12, 44100},
    };
    for (const auto& c : cases) {
        Options o;
        o.bitDepth = c.bits;
        o.bitDepthRule = c.rule;
        o.channels = c.channels;
        o.sampleRate = c.rate;
        EXPECT_EQ(convert(dir.url("s24.wav"), dir.url(c.out), o), "") << c.out;
        auto stored = storedFormat(dir.url(c.out));
        EXPECT_EQ(stored.mBitsPerChannel, c.storedBits) << c.out;
        EXPECT_EQ(stored.mChannelsPerFrame, c.storedChannels) << c.out;
        EXPECT_EQ(stored.mFormatFlags, c.flags) << c.out;
        EXPECT_EQ(stored.mSampleRate, c.storedRate) << c.out;
        auto file = platform::AVAudioFile::forReading(dir.url(c.out));
        // The length scales with the rate: 4800 frames at 48000 Hz become 4800 * 44100 / 48000 =
        // 4410. The tolerance of two frames leaves room for rounding in the resampler.
        EXPECT_NEAR(double(file->length()), 4800 * c.storedRate / 48000, 2) << c.out;
    }
}

// Options taken from "Loop.WAV" carry the format "WAV", so success here depends on the converter
// lower-casing it before comparing.
TEST(FormatConverterPCM, FormatTextIsLowerCasedAndChecked) {
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("Loop.WAV"), testsupport::pcmSettings(44100, 1, 16), *testsupport::toneBuffer(44100, 1, 100));
    auto derived = Options::fromURL(dir.url("Loop.WAV"));
    EXPECT_EQ(convert(dir.url("Loop.WAV"), dir.url("out.wav"), derived), "");
    EXPECT_EQ(testsupport::readBytes(dir.path("out.wav")), testsupport::readBytes(dir.path("Loop.WAV")));
    // The check after lower-casing is an exact match: even "aiff" is refused, because the accepted
    // spelling is "aif". "../x" shows that path-like text is turned down in the same way, and the
    // listing below confirms that nothing was written for it.
    for (auto format : {"aiff", "../x", "mp3"}) {
        Options o;
        o.format = format;
        EXPECT_EQ(convert(dir.url("Loop.WAV"), dir.url("bad.wav"), o), "Output file must be caf, wav or aif.");
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Loop.WAV", "out.wav"}));
}

// Covers a failure on each side, an input that cannot be opened and an output that cannot be
// created, and requires the earlier output to survive both.
TEST(FormatConverterPCM, FailedConversionKeepsAnExistingOutput) {
    testsupport::AudioScratch dir;
    dir.write("broken.wav", "RIFF but nothing more");
    dir.write("out.wav", "the previous output");
    platform::CapturingLogSink sink;
    EXPECT_EQ(convert(dir.url("broken.wav"), dir.url("out.wav")), "Unable to open the input file.");
    EXPECT_EQ(testsupport::readBytes(dir.path("out.wav")), "the previous output");
    testsupport::writeAudioFile(dir.url("good.wav"), testsupport::pcmSettings(44100, 1, 16), *testsupport::toneBuffer(44100, 1, 100));
    Options o;
    // The input is good here, so the conversion gets past opening it and fails when creating a
    // file with 100000 channels.
    o.channels = 100000;
    o.bitDepthRule = FormatConverter::BitDepthRule::any;
    // The message goes on with a path, so only its start is compared: rfind() with position 0
    // returns 0 when the text begins with the prefix.
    EXPECT_EQ(convert(dir.url("good.wav"), dir.url("out.wav"), o).rfind("Unable to create output file at ", 0), 0u);
    EXPECT_EQ(testsupport::readBytes(dir.path("out.wav")), "the previous output");
    // A partly written file under another name would appear in this listing.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"broken.wav", "good.wav", "out.wav"}));
    // A successful conversion replaces it.
    EXPECT_EQ(convert(dir.url("good.wav"), dir.url("out.wav")), "");
    EXPECT_TRUE(sink.contains("Warning: removing existing file at"));
    EXPECT_EQ(testsupport::readAudioFile(dir.url("out.wav"))->frameLength(), 100u);
}

// The second argument set to true ignores the extension and judges by content. With false, a known
// extension is enough: a.m4a and Take.MP3 are never created here and still get an answer.
TEST(FormatConverterProbe, CompressednessByExtensionAndContent) {
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("a.wav"), testsupport::pcmSettings(8000, 1, 16), *testsupport::toneBuffer(8000, 1, 100));
    // Without an extension, the file's content is the one thing left to judge by.
    std::filesystem::copy_file(dir.path("a.wav"), dir.path("noext"));
    // The container is named with -f because ffmpeg could not derive it from the .dat extension.
    ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=duration=0.2 -f ipod " + dir.path("aac.dat")), 0);
    dir.write("a.xyz", "unreadable");
    EXPECT_EQ(FormatConverter::isPCM(dir.url("a.wav"), false), true);
    EXPECT_EQ(FormatConverter::isPCM(dir.url("a.m4a"), false), false);
    EXPECT_EQ(FormatConverter::isCompressed(dir.url("Take.MP3"), false), true);
    // An unreadable file of unknown type counts as PCM in this mode but has no answer in the next
    // check, so a true result here does not prove that the file can be read.
    EXPECT_EQ(FormatConverter::isPCM(dir.url("a.xyz"), false), true);
    EXPECT_EQ(FormatConverter::isPCM(dir.url("a.xyz"), true), std::nullopt);
    EXPECT_EQ(FormatConverter::isCompressed(dir.url("noext"), true), false);
    // Although false is passed, the unfamiliar extension does not hide the AAC content.
    EXPECT_EQ(FormatConverter::isCompressed(dir.url("aac.dat"), false), true);
    EXPECT_EQ(FormatConverter::isCompressed(dir.url("aac.dat"), true), true);
}

// Checks the encoder settings and then the finished file. Mono gets half the requested bit rate,
// so the default 128000 becomes 64000 and 320000 becomes 160000, while stereo keeps the full
// figure. A 96000 Hz input is brought down to 48000, and a requested rate of 0 also ends up as
// 48000.
TEST(FormatConverterCompressed, AACSettingsFollowTheInput) {
    testsupport::AudioScratch dir;
    testsupport::writeAudioFile(dir.url("m96.wav"), testsupport::pcmSettings(96000, 1, 16), *testsupport::toneBuffer(96000, 1, 9600));
    testsupport::writeAudioFile(dir.url("s44.wav"), testsupport::pcmSettings(44100, 2, 16), *testsupport::toneBuffer(44100, 2, 4410));
    struct Case {
        const char* in;
        std::optional<uint32_t> bitRate, channels;
        std::optional<double> rate;
        double outRate, outChannels, outBitRate;
    } cases[] = {{"m96.wav", {}, {}, {}, 48000, 1, 64000},
                 {"s44.wav", {}, {}, {}, 44100, 2, 128000},
                 {"s44.wav", 320000, 1, {}, 44100, 1, 160000},
                 {"s44.wav", {}, {}, 0, 48000, 2, 128000}};
    // Numbers the outputs out0.m4a to out3.m4a, the names expected in the final listing.
    int n = 0;
    for (const auto& c : cases) {
        Options o;
        if (c.bitRate) o.setBitRate(*c.bitRate);
        o.channels = c.channels;
        o.sampleRate = c.rate;
        platform::CapturingLogSink sink;
        std::shared_ptr<FormatConverter> converter;
        std::string out = "out" + std::to_string(n++) + ".m4a";
        EXPECT_EQ(convert(dir.url(c.in), dir.url(out), o, &converter), "") << out;
        // The writer is dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(converter->writer());
        const auto& settings = *converter->writer()->inputs().at(0)->outputSettings();
        // Five is the number of keys checked below, so an additional setting would be noticed too.
        EXPECT_EQ(settings.size(), 5u);
        using namespace platform;
        EXPECT_EQ(settingNumber(settings, AVFormatIDKey), double(kAudioFormatMPEG4AAC));
        EXPECT_EQ(settingNumber(settings, AVSampleRateKey), c.outRate) << out;
        EXPECT_EQ(settingNumber(settings, AVNumberOfChannelsKey), c.outChannels) << out;
        EXPECT_EQ(settingNumber(settings, AVEncoderBitRateKey), c.outBitRate) << out;
        EXPECT_EQ(std::get<std::string>(settings.at(AVEncoderBitRateStrategyKey)), AVAudioBitRateStrategy_Constant);
        // An unset optional never equals 0.0, so this applies to the last row alone and not to
        // rows that leave the rate open.
        if (c.rate == 0.0) {
            EXPECT_TRUE(sink.contains("Sample rate can't be 0 - assigning to default format of 48k. inputFormat is"));
        }
        // Reopening the output shows that the encoder followed the rate and channel count it was
        // given. The bit rate is checked in the settings only.
        AVURLAsset asset(dir.url(out));
        auto tracks = asset.tracks(AVMediaTypeAudio);
        ASSERT_EQ(tracks.size(), 1u) << out;
        auto* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(tracks[0]->formatDescriptions()[0]);
        EXPECT_EQ(asbd->mFormatID, kAudioFormatMPEG4AAC);
        EXPECT_EQ(asbd->mSampleRate, c.outRate);
        EXPECT_EQ(asbd->mChannelsPerFrame, uint32_t(c.outChannels));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m96.wav", "out0.m4a", "out1.m4a", "out2.m4a", "out3.m4a", "s44.wav"}));
}

// The output is named .m4a, yet the options ask for a PCM format, and the stored data must follow
// the options. CAF comes out big-endian on this route, with flags 14, unlike the CAF files in
// DestinationFollowsTheOptions, which have 12.
TEST(FormatConverterCompressed, PCMThroughTheWriterUnderACompressedName) {
    testsupport::AudioScratch dir;
    auto source = testsupport::toneBuffer(44100, 2, 3000);
    testsupport::writeAudioFile(dir.url("in.wav"), testsupport::pcmSettings(44100, 2, 16), *source);
    testsupport::writeAudioFile(dir.url("i32.wav"), testsupport::pcmSettings(44100, 1, 32), *testsupport::toneBuffer(44100, 1, 3000));
    struct Case {
        const char* in;
        const char* format;
        const char* out;
        uint32_t flags, bits;
    } cases[] = {{"in.wav", "wav", "w.m4a", 12, 16}, {"in.wav", "aif", "a.m4a", 14, 16}, {"in.wav", "caf", "c.m4a", 14, 16},
                 {"i32.wav", "caf", "i.m4a", 14, 32}};
    for (const auto& c : cases) {
        auto o = Options::fromPCMFormat(c.format, {}, {}, {});
        EXPECT_EQ(convert(dir.url(c.in), dir.url(c.out), o), "") << c.out;
        auto stored = storedFormat(dir.url(c.out));
        EXPECT_EQ(stored.mFormatFlags, c.flags) << c.out;  // 32-bit integers stay integers
        EXPECT_EQ(stored.mBitsPerChannel, c.bits) << c.out;
    }
    auto w = testsupport::readAudioFile(dir.url("w.m4a"));
    ASSERT_EQ(w->frameLength(), 3000u);
    // Compares the second channel, which would also expose swapped or dropped channels if the two
    // differ.
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(w->floatChannelData()[1][i], source->floatChannelData()[1][i]);
    Options flac;
    flac.format = "flac";
    EXPECT_EQ(convert(dir.url("in.wav"), dir.url("x.flac"), flac),
              "The output file format isn't able to be produced by this class.");
    // No format is set here, so the refusal follows from the .mp4 name alone.
    EXPECT_EQ(convert(dir.url("in.wav"), dir.url("x.mp4")),
              "The output file format isn't able to be produced by this class.");
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(dir.path("x.mp4")));
}

// A compressed input is first decoded to a temporary wave file, which then feeds the encoder. The
// test checks that this file is removed afterwards and that its name avoids files already present.
TEST(FormatConverterCompressed, CompressedInputGoesThroughATemporaryWave) {
    testsupport::AudioScratch dir;
    ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 " +
                            dir.path("in.mp3")),
              0);
    // Occupies a name that a temporary file for song.m4a might take; its content must be untouched
    // at the end.
    dir.write("song_TEMP.wav", "someone else's file");
    std::shared_ptr<FormatConverter> converter;
    EXPECT_EQ(convert(dir.url("in.mp3"), dir.url("song.m4a"), Options(), &converter), "");
    EXPECT_EQ(testsupport::readBytes(dir.path("song_TEMP.wav")), "someone else's file");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.mp3", "song.m4a", "song_TEMP.wav"}));
    // After the run, inputURL still names the temporary wave rather than the MP3, which lets the
    // next check confirm that the wave was deleted.
    EXPECT_NE(converter->inputURL->path(), dir.path("in.mp3"));
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(converter->inputURL->path()));
    platform::AVURLAsset asset(dir.url("song.m4a"));
    // One second at 44100 Hz should give about 44100 frames. AAC works in packets of 1024 frames,
    // so the tolerance amounts to two packets of padding.
    EXPECT_NEAR(double(asset.tracks(platform::AVMediaTypeAudio).at(0)->estimatedFrames()), 44100, 2048);

    // M4A in, M4A out.
    EXPECT_EQ(convert(dir.url("song.m4a"), dir.url("again.m4a")), "");
    dir.write("bad.m4a", "not audio");
    // The error from the decoding stage is passed on behind a prefix, so the original cause stays
    // visible.
    EXPECT_EQ(convert(dir.url("bad.m4a"), dir.url("never.m4a")),
              "Failed to convert input to PCM: Unable to open the input file.");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"again.m4a", "bad.m4a", "in.mp3", "song.m4a", "song_TEMP.wav"}));
}

// With no depth given, the result is 16 bits. A request for 24 does not raise it, in keeping with
// the default lessThanOrEqual rule.
TEST(FormatConverterCompressed, MP3ToWaveGetsSixteenBits) {
    testsupport::AudioScratch dir;
    ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=duration=0.5 " + dir.path("in.mp3")), 0);
    // Both passes write out.wav, so the second relies on the default of replacing an existing
    // output.
    for (auto bits : {std::optional<uint32_t>{}, std::optional<uint32_t>{24}}) {
        Options o;
        o.bitDepth = bits;
        EXPECT_EQ(convert(dir.url("in.mp3"), dir.url("out.wav"), o), "");
        EXPECT_EQ(storedFormat(dir.url("out.wav")).mBitsPerChannel, 16u);
    }
}

}  // namespace

namespace {

// Feeds unusable inputs to both the WAV and the M4A route, with earlier outputs in place that must
// keep their contents.
TEST(FormatConverterStart, MalformedInputsFailCleanly) {
    testsupport::AudioScratch dir;
    dir.write("empty.wav", "");
    // The length 16 is needed because the literal contains zero bytes; without it the string would
    // end after "RIFF" and one more character. The result stops right after the "fmt " tag, before
    // the chunk's size.
    dir.write("short.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    dir.write("text.aif", "words, not audio");
    dir.write("clip.xyz", "whatever");
    std::filesystem::create_directory(dir.path("folder.wav"));
    dir.write("out.wav", "previous wav");
    dir.write("out.m4a", "previous m4a");
    auto before = dir.names();
    for (auto input : {"empty.wav", "short.wav", "text.aif", "folder.wav", "missing.caf", "clip.xyz"}) {
        std::string pcm = convert(dir.url(input), dir.url("out.wav"));
        std::string aac = convert(dir.url(input), dir.url("out.m4a"));
        // An unsupported extension is rejected with its own message, ahead of the attempt to open
        // the file that gives the other inputs theirs.
        if (std::string(input) == "clip.xyz") {
            EXPECT_EQ(pcm, "The input file format is in an incompatible format: xyz");
        } else {
            EXPECT_EQ(pcm, "Unable to open the input file.") << input;
        }
        // For M4A an error is required but its wording is left open, since the text differs
        // between the routes.
        EXPECT_FALSE(aac.empty()) << input;
    }
    EXPECT_EQ(testsupport::readBytes(dir.path("out.wav")), "previous wav");
    EXPECT_EQ(testsupport::readBytes(dir.path("out.m4a")), "previous m4a");
    EXPECT_EQ(dir.names(), before);
}

}  // namespace

namespace {

// Cancels the reader from outside while the conversion is running and expects a single report,
// with the old output intact and no partial file left.
TEST(FormatConverterCompressed, CancelledReadingReportsOnceAndKeepsTheOldOutput) {
    testsupport::AudioScratch dir;
    // Thirty seconds, 1323000 frames, gives the conversion enough work that the cancellation
    // should arrive before reading ends.
    testsupport::writeAudioFile(dir.url("long.wav"), testsupport::pcmSettings(44100, 1, 16), *testsupport::toneBuffer(44100, 1, 44100 * 30));
    dir.write("out.m4a", "previous");
    platform::CapturingLogSink sink;
    Completion done;
    auto converter = FormatConverter::make(dir.url("long.wav"), dir.url("out.m4a"));
    converter->start(done.handler());
    // start() has to return with the reader already in place, because the next line uses it.
    ASSERT_TRUE(converter->reader());
    converter->reader()->cancelReading();
    // Completion comes asynchronously here, so the checks below must wait for it.
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.message(), "Process canceled");
    EXPECT_TRUE(sink.contains("Conversion cancelled"));
    // Give a second report, if there were one, time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.calls(), 1);
    EXPECT_EQ(testsupport::readBytes(dir.path("out.m4a")), "previous");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"long.wav", "out.m4a"}));
}

}  // namespace
