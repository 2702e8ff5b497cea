/*
 * Checks asset reading and writing by making short audio files in a scratch directory, passing
 * them through the pipeline and reading the results back. The central path is copyAsset, where a
 * track feeds a reader output whose buffers are appended to a writer input on a serial queue while
 * the test thread waits on a semaphore. Tests then reopen the output and compare samples when the
 * stored format is exact, or the strongest frequency when it is AAC. Others cover foreign
 * containers, missing codecs, bad input and cancelled writing. Codec registration is shared state,
 * so the test that clears it also has to put it back.
 */
#include "platform/files/Asset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/files/AssetSink.h"
#include "platform/files/AudioFile.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/files/MediaDecoder.h"
#include "platform/files/PCMCodec.h"
#include "platform/foundation/Misc.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using ScratchDir = testsupport::AudioScratch;
using testsupport::pcmSettings;

namespace {

AudioSettings aacSettings(double rate, uint32_t channels, double bitRate) {
    return {{AVFormatIDKey, double(kAudioFormatMPEG4AAC)},
            {AVSampleRateKey, rate},
            {AVNumberOfChannelsKey, double(channels)},
            {AVEncoderBitRateKey, bitRate},
            {AVEncoderBitRateStrategyKey, std::string(AVAudioBitRateStrategy_Constant)}};
}

// The file object is a temporary that goes away at the end of the statement, so callers can reopen
// the path at once. The container is not fixed to WAV: one caller passes a .aif URL.
void writeWave(const URL& url, AudioSettings settings, const AVAudioPCMBuffer& buffer) {
    AVAudioFile::forWriting(url, settings)->write(buffer);
}

// The defaults describe a copy whose completion handler never ran, so a timed-out wait cannot look
// like a success.
struct CopyResult {
    bool finished = false;
    AVAssetWriterStatus status = AVAssetWriterStatus::unknown;
    std::thread::id completionThread;
};

// Streams the first audio track of `input` into a new file, the way a conversion does.
CopyResult copyAsset(const URL& input, const URL& output, const AVFileType& type, std::optional<AudioSettings> settings) {
    auto asset = std::make_shared<AVURLAsset>(input);
    auto reader = AVAssetReader::make(asset);
    auto writer = AVAssetWriter::make(output, type);
    auto tracks = asset->tracks(AVMediaTypeAudio);
    EXPECT_EQ(tracks.size(), 1u);
    // The source track's description goes in as the format hint. When settings is nullopt, it is
    // the only format information the input is given before buffers arrive.
    auto writerInput = std::make_shared<AVAssetWriterInput>(AVMediaTypeAudio, settings,
                                                            tracks[0]->formatDescriptions().front());
    EXPECT_TRUE(writer->canAdd(writerInput));
    writer->add(writerInput);
    auto output_ = std::make_shared<AVAssetReaderTrackOutput>(tracks[0], std::nullopt);
    EXPECT_TRUE(reader->canAdd(output_));
    reader->add(output_);
    EXPECT_TRUE(writer->startWriting());
    // The session can only start after startWriting, and starting it at zero lines it up with a
    // source read from its beginning.
    writer->startSession(kCMTimeZero);
    EXPECT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AVAssetReaderStatus::reading);
    // Captured by value in both callbacks, so they share ownership of the result with this
    // function.
    auto result = std::make_shared<CopyResult>();
    DispatchSemaphore done(0);
    auto queue = DispatchQueue::makeSerial("test.copy");
    writerInput->requestMediaDataWhenReady(queue, [&, result] {
        // The callback may run several times. Each run appends until the input stops being ready,
        // then returns and waits to be called again when there is room.
        while (writerInput->isReadyForMoreMediaData()) {
            CMSampleBufferRef buffer;
            // The status is tested first, so no buffer is requested once the reader has stopped. A
            // null buffer also falls through to the finishing steps, whether it means the end or a
            // failure; the status check below tells these apart.
            if (reader->status() == AVAssetReaderStatus::reading && (buffer = output_->copyNextSampleBuffer())) {
                EXPECT_TRUE(writerInput->append(buffer));
                continue;
            }
            // Marking the input finished ends the requests for data and has to come before
            // finishWriting. The break then leaves the loop without asking a finished input
            // whether it is ready.
            writerInput->markAsFinished();
            EXPECT_EQ(reader->status(), AVAssetReaderStatus::completed);
            writer->finishWriting([&, result] {
                result->finished = true;
                result->status = writer->status();
                result->completionThread = std::this_thread::get_id();
                // Signalled last, so that the fields above are set before the waiting thread
                // copies them out.
                done.signal();
            });
            break;
        }
    });
    EXPECT_TRUE(done.wait(10.0));
    return *result;
}

TEST(Asset, TracksDescribeTheStoredFormat) {
    ScratchDir dir;
    auto url = dir.url("a.wav");
    writeWave(url, pcmSettings(48000, 2, 24, false, false), *testsupport::sineBuffer(48000, 2, 4800, 440, 0.5f));
    AVURLAsset asset(url);
    auto tracks = asset.tracks(AVMediaTypeAudio);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(asset.tracks(AVMediaTypeVideo).empty());
    ASSERT_EQ(tracks[0]->formatDescriptions().size(), 1u);
    auto* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(tracks[0]->formatDescriptions()[0]);
    ASSERT_NE(asbd, nullptr);
    // The whole stream description must match what AVAudioFile reports for the same file, so the
    // two ways of reading a format cannot drift apart.
    EXPECT_EQ(*asbd, AVAudioFile::forReading(url)->fileFormat().streamDescription());
    auto format = makeAudioFormat(tracks[0]->formatDescriptions()[0]);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate(), 48000);
    EXPECT_EQ(tracks[0]->estimatedFrames(), 4800);
}

// The source is little-endian and the target settings ask for big-endian, so the bytes must be
// swapped while the sample values stay the same. The samples are built for 16 bits, which is what
// makes exact comparison fair.
TEST(Asset, CopiesWaveToCafSampleExactly) {
    ScratchDir dir;
    auto in = dir.url("in.wav"), out = dir.url("out.caf");
    auto samples = testsupport::exactSamples(20000, 16);
    writeWave(in, pcmSettings(44100, 2, 16, false, false), *testsupport::samplesBuffer(44100, 2, samples));
    auto result = copyAsset(in, out, AVFileTypeCoreAudioFormat, pcmSettings(44100, 2, 16, false, true));
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.status, AVAssetWriterStatus::completed);
    // A default thread id also differs from the current one, so this check means something only
    // together with the finished check above.
    EXPECT_NE(result.completionThread, std::this_thread::get_id());
    auto a = AVAudioFile::forReading(in), b = AVAudioFile::forReading(out);
    ASSERT_EQ(b->length(), 20000);
    EXPECT_TRUE(b->fileFormat().streamDescription().mFormatFlags & kAudioFormatFlagIsBigEndian);
    auto ba = AVAudioPCMBuffer::make(a->processingFormat(), 20000), bb = AVAudioPCMBuffer::make(b->processingFormat(), 20000);
    a->read(*ba);
    b->read(*bb);
    for (uint32_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(ba->floatChannelData()[c][i], bb->floatChannelData()[c][i]) << i;
}

// Big-endian 24-bit AIFF goes into WAV with no settings. Only the length and the values are
// compared, against the generated samples rather than a second read of the input.
TEST(Asset, NilSettingsStoreSamplesAsTheyArrive) {
    ScratchDir dir;
    auto in = dir.url("in.aif"), out = dir.url("out.wav");
    auto samples = testsupport::exactSamples(5000, 24);
    writeWave(in, pcmSettings(22050, 1, 24, false, true), *testsupport::samplesBuffer(22050, 1, samples));
    auto result = copyAsset(in, out, AVFileTypeWAVE, std::nullopt);
    EXPECT_EQ(result.status, AVAssetWriterStatus::completed);
    auto b = AVAudioFile::forReading(out);
    ASSERT_EQ(b->length(), 5000);
    auto bb = AVAudioPCMBuffer::make(b->processingFormat(), 5000);
    b->read(*bb);
    for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(bb->floatChannelData()[0][i], samples[i]) << i;
}

// Power of one frequency (Goertzel).
double power(const float* s, size_t n, double hz, double rate) {
    // The filter keeps just its last two outputs, a being the newer. For 1000 Hz at 44100 the
    // factor k is 2 * cos(0.1425), about 1.9797.
    double k = 2 * std::cos(2 * testsupport::kPi * hz / rate), a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        double c = s[i] + k * a - b;
        b = a;
        a = c;
    }
    // This is a squared magnitude that is not divided by n, so results compare only between calls
    // over the same number of samples.
    return a * a + b * b - k * a * b;
}

// AAC is lossy, so samples cannot be compared one by one. The test checks the length and that the
// strongest tone is still the one written.
TEST(Asset, EncodesAACThatDecodesToTheSameSine) {
    ScratchDir dir;
    auto in = dir.url("sine.wav"), out = dir.url("sine.m4a");
    writeWave(in, pcmSettings(44100, 1, 16, false, false), *testsupport::sineBuffer(44100, 1, 44100, 1000, 0.5f));
    auto result = copyAsset(in, out, AVFileTypeAppleM4A, aacSettings(44100, 1, 64000));
    ASSERT_EQ(result.status, AVAssetWriterStatus::completed);

    AVURLAsset asset(out);
    auto tracks = asset.tracks(AVMediaTypeAudio);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(CMAudioFormatDescriptionGetStreamBasicDescription(tracks[0]->formatDescriptions()[0])->mFormatID,
              kAudioFormatMPEG4AAC);
    auto reader = AVAssetReader::make(std::make_shared<AVURLAsset>(out));
    // Asking for 32-bit little-endian float lets the loop below read the buffer's bytes directly
    // as floats.
    auto output = std::make_shared<AVAssetReaderTrackOutput>(tracks[0], pcmSettings(44100, 1, 32, true, false));
    reader->add(output);
    ASSERT_TRUE(reader->startReading());
    std::vector<float> decoded;
    while (auto buffer = output->copyNextSampleBuffer()) {
        EXPECT_EQ(buffer->streamDescription().mFormatFlags & kAudioFormatFlagIsFloat, kAudioFormatFlagIsFloat);
        const float* s = reinterpret_cast<const float*>(buffer->data().data());
        // With one channel a frame is one float, so numSamples is also the float count. More
        // channels would need a multiplication here.
        decoded.insert(decoded.end(), s, s + buffer->numSamples());
    }
    EXPECT_EQ(reader->status(), AVAssetReaderStatus::completed);
    // Encoding works in packets of 1024 samples, so the decoded length may differ from the second
    // of input by up to one packet.
    EXPECT_NEAR(double(decoded.size()), 44100.0, 1024.0);
    size_t n = 8192;
    // The window sits in the middle, away from the encoder's start and end effects. With 44100
    // samples it starts at 22050 - 4096 = 17954.
    const float* mid = decoded.data() + decoded.size() / 2 - n / 2;
    double best = 0, bestHz = 0;
    // The steps are whole numbers, which a double holds exactly, so the equality test on bestHz is
    // sound. The written 1000 Hz lies on this grid. Silence would leave bestHz at 0 and fail.
    for (double hz = 100; hz <= 10000; hz += 100) {
        double p = power(mid, n, hz, 44100);
        if (p > best) best = p, bestHz = hz;
    }
    EXPECT_EQ(bestHz, 1000);
}

TEST(Asset, ReadsAnyContainerFFmpegOpens) {
    ScratchDir dir;
    for (auto name : {"t.mp3", "t.flac", "t.m4a", "t.ogg"}) {
        std::string path = dir.path(name);
        // Needs the ffmpeg command, which picks the codec from the file extension. Half a second
        // at 48000 Hz gives the 24000 frames expected below, with 5 percent allowed for codec
        // padding.
        ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 " + path), 0) << name;
        auto asset = std::make_shared<AVURLAsset>(URL(path));
        auto tracks = asset->tracks(AVMediaTypeAudio);
        ASSERT_EQ(tracks.size(), 1u) << name;
        auto reader = AVAssetReader::make(asset);
        auto output = std::make_shared<AVAssetReaderTrackOutput>(tracks[0], std::nullopt);
        reader->add(output);
        ASSERT_TRUE(reader->startReading()) << name;
        size_t frames = 0;
        while (auto buffer = output->copyNextSampleBuffer()) {
            EXPECT_EQ(buffer->streamDescription().mSampleRate, 48000) << name;
            frames += buffer->numSamples();
        }
        // A null buffer ends the loop on failure as well as at the end, so the status has to be
        // checked.
        EXPECT_EQ(reader->status(), AVAssetReaderStatus::completed) << name;
        EXPECT_NEAR(double(frames), 24000.0, 1200.0) << name;
    }
}

// A program that does not link the codec library (the plug-in) refuses what only FFmpeg reads or
// writes, saying why, and still reads what libsndfile reads.
TEST(Asset, WithoutTheCodecLibraryMediaIsRefusedWithAReason) {
    ScratchDir dir;
    const auto wav = dir.url("sine.wav"), m4a = dir.url("sine.m4a");
    writeWave(wav, pcmSettings(44100, 1, 16, false, false), *testsupport::sineBuffer(44100, 1, 4410, 440, 0.5f));
    ASSERT_EQ(testsupport::runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.2 -c:a aac " + m4a.path()), 0);
    // Registering returns the previous entry, so the members both clear the support and remember
    // it. The destructor restores it even when a failed ASSERT returns early, which keeps later
    // tests working.
    struct WithoutCodecs {
        media::DecoderSupport decoders = media::registerDecoderSupport({});
        AACSinkOpener aac = registerAACSinkOpener(nullptr);
        ~WithoutCodecs() {
            media::registerDecoderSupport(decoders);
            registerAACSinkOpener(aac);
        }
    } without;
    // Without this check the refusals below would also pass in a build that never had the codecs.
    ASSERT_TRUE(without.decoders.open && without.aac) << "the test links the codec library";

    // The WAV is refused here too, because the asset goes through the media decoder. The same file
    // still opens through ExtAudioFile and AVAudioFile below.
    for (const auto& url : {wav, m4a}) {
        AVURLAsset asset(url);
        EXPECT_TRUE(asset.tracks(AVMediaTypeAudio).empty()) << url.path();
        EXPECT_EQ(asset.openError(), "no media decoder in this program") << url.path();
    }
    ExtAudioFileRef file = nullptr;
    EXPECT_NE(ExtAudioFileOpenURL(m4a, &file), noErr);
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(ExtAudioFileOpenURL(wav, &file), noErr);
    ExtAudioFileDispose(file);
    EXPECT_EQ(AVAudioFile::forReading(wav)->length(), 4410);

    auto writer = AVAssetWriter::make(dir.url("out.m4a"), AVFileTypeAppleM4A);
    writer->add(std::make_shared<AVAssetWriterInput>(AVMediaTypeAudio, aacSettings(44100, 1, 64000), nullptr));
    // The missing encoder shows up only when writing starts; making the writer and adding the
    // input both go through.
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), AVAssetWriterStatus::failed);
    ASSERT_TRUE(writer->error());
    EXPECT_EQ(writer->error()->localizedDescription(), "No AAC encoder in this program");
}

TEST(Asset, BadInputsAndStatesAreReported) {
    ScratchDir dir;
    dir.write("empty.wav", "");
    dir.write("words.m4a", "not an mpeg-4 file, just a sentence");
    for (auto name : {"missing.wav", "empty.wav", "words.m4a"}) {
        auto asset = std::make_shared<AVURLAsset>(dir.url(name));
        EXPECT_TRUE(asset->tracks(AVMediaTypeAudio).empty()) << name;
        EXPECT_THROW(AVAssetReader::make(asset), Error) << name;
    }
    EXPECT_THROW(AVAssetWriter::make(dir.url("x.mp3"), "public.mp3"), Error);
    dir.write("taken.wav", "keep me");
    EXPECT_THROW(AVAssetWriter::make(dir.url("taken.wav"), AVFileTypeWAVE), Error);
    // A refused writer must leave the existing file's content untouched.
    EXPECT_EQ(testsupport::readBytes(dir.path("taken.wav")), "keep me");

    auto writer = AVAssetWriter::make(dir.url("o.m4a"), AVFileTypeAppleM4A);
    EXPECT_FALSE(writer->canAdd(std::make_shared<AVAssetWriterInput>(AVMediaTypeAudio, pcmSettings(44100, 1, 16, false, false))));
    // 12345 Hz is not a standard AAC rate. canAdd still accepts it, so the error appears at
    // startWriting, which must leave no file behind.
    auto odd = std::make_shared<AVAssetWriterInput>(AVMediaTypeAudio, aacSettings(12345, 1, 64000));
    ASSERT_TRUE(writer->canAdd(odd));
    writer->add(odd);
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), AVAssetWriterStatus::failed);
    ASSERT_TRUE(writer->error());
    EXPECT_FALSE(FileManager::defaultManager().fileExists(dir.path("o.m4a")));

    // Cancelling removes the partial output.
    auto pcmWriter = AVAssetWriter::make(dir.url("c.wav"), AVFileTypeWAVE);
    auto input = std::make_shared<AVAssetWriterInput>(AVMediaTypeAudio, pcmSettings(8000, 1, 16, false, false));
    pcmWriter->add(input);
    ASSERT_TRUE(pcmWriter->startWriting());
    // Seeing the file here proves that its absence after cancelling is a real removal.
    EXPECT_TRUE(FileManager::defaultManager().fileExists(dir.path("c.wav")));
    pcmWriter->cancelWriting();
    EXPECT_EQ(pcmWriter->status(), AVAssetWriterStatus::cancelled);
    EXPECT_FALSE(FileManager::defaultManager().fileExists(dir.path("c.wav")));
    // Four bytes are two whole 16-bit mono frames in the input's own format, so the refusal comes
    // from the cancelled state and not from malformed data.
    EXPECT_FALSE(input->append(std::make_shared<CMSampleBuffer>(pcm::makeDescription(8000, 1, 16, false),
                                                                std::vector<uint8_t>(4), kCMTimeZero)));
}

}  // namespace
