// The compressed paths: PCM into AAC (or PCM) through the asset reader and writer, and compressed
// input through a temporary WAVE file.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "engine/Log.h"
#include "files/AudioFileUtilities.h"
#include "files/FileNames.h"
#include "files/FormatConverter.h"

namespace tessaly {

using namespace platform;

namespace {
// Passed to logAt by each log line of the PCM-to-compressed path, so messages from the queue block
// carry the same label as those from the setup code.
const char* const kPCMToCompressed = "convertPCMToCompressed(completionHandler:)";

// Gives the log lines something printable when the reader or writer has failed without an error
// object.
std::string errorText(const std::optional<Error>& error) { return error ? error->localizedDescription() : "nil"; }

// Takes the error_code form of remove, so a missing file or a refused removal is ignored and
// cannot throw out of a completion callback.
void removeTemporary(const URL& url) {
    std::error_code ec;
    std::filesystem::remove(url.path(), ec);
}
}  // namespace

// Setup runs on the caller's thread and then the method returns; a block on a serial queue moves
// the samples, and the result arrives through completionHandler. The writer is aimed at
// workingURL_, not outputURL, so workingURL_ must be set beforehand. Failures up to the creation
// of the writer go straight to the handler, later ones pass through completionProxy.
void FormatConverter::convertPCMToCompressed(CompletionHandler completionHandler) {
    auto fail = [&](const std::optional<Error>& error) {
        if (completionHandler) completionHandler(error);
    };
    if (!inputURL) return fail(makeError("Input file can't be nil."));
    if (!outputURL) return fail(makeError("Output file can't be nil."));
    if (!options || !options->format) return fail(makeError("Options can't be nil."));
    if (!workingURL_) return fail(makeError("Output file can't be nil."));
    const std::string format = *options->format;
    if (!std::count(outputFormats().begin(), outputFormats().end(), format))
        return fail(makeError("The output file format isn't able to be produced by this class."));

    auto asset = std::make_shared<AVURLAsset>(*inputURL);
    try {
        reader_ = AVAssetReader::make(asset);
    } catch (const Error& e) {
        return fail(e);
    }
    // Beyond checking that the input is readable, this format supplies the depth, rate, channel
    // count and interleaving wherever the options leave them open.
    auto inputFormat = audioFormat(*asset);
    if (!inputFormat) return fail(makeError("Unable to read the input file format."));

    AVFileType fileType;
    bool compressed = false;
    // Only m4a selects AAC. The last branch takes every other name that passed the outputFormats()
    // check, so a format added to that list is written as WAVE unless it gets a branch here.
    if (format == "m4a") fileType = AVFileTypeAppleM4A, compressed = true;
    else if (format == "aif") fileType = AVFileTypeAIFF;
    else if (format == "caf") fileType = AVFileTypeCoreAudioFormat;
    else fileType = AVFileTypeWAVE;

    // The working file was only reserved; the writer makes it anew.
    std::error_code ec;
    std::filesystem::remove(workingURL_->path(), ec);
    try {
        writer_ = AVAssetWriter::make(*workingURL_, fileType);
    } catch (const Error& e) {
        return fail(e);
    }

    const auto& input = inputFormat->streamDescription();
    uint32_t bitDepth;
    bool isFloat = false;
    // A depth given in the options is written as integer, because isFloat stays false on that
    // branch. An inherited depth can stay float: a 32-bit float input without the option remains
    // 32-bit float.
    if (options->bitDepth) {
        bitDepth = *options->bitDepth;
    } else {
        auto depth = settingNumber(inputFormat->settings(), AVLinearPCMBitDepthKey);
        // Without a depth in the input's settings the output gets 16 bits, and the test on depth
        // below keeps it integer.
        bitDepth = depth ? uint32_t(*depth) : 16;
        // Float only when the input really holds floats: 32-bit integers stay integers.
        isFloat = depth && (input.mFormatFlags & kAudioFormatFlagIsFloat);
    }
    double sampleRate = options->sampleRate.value_or(inputFormat->sampleRate());
    uint32_t channels = options->channels.value_or(inputFormat->channelCount());
    // Zero can come from the options or from the input format; neither encoder settings nor PCM
    // settings can use it, so it is replaced before both branches.
    if (sampleRate == 0) {
        Log("Sample rate can't be 0 - assigning to default format of 48k. inputFormat is", *inputFormat,
            logAt(kPCMToCompressed));
        sampleRate = 48000;
    }

    AudioSettings settings;
    if (compressed) {
        settings[AVFormatIDKey] = double(kAudioFormatMPEG4AAC);
        // The AAC rate is capped, not fixed: 96000 becomes 48000, while 44100 stays as it is.
        settings[AVSampleRateKey] = std::min(sampleRate, 48000.0);
        settings[AVNumberOfChannelsKey] = double(channels);
        // The option's bit rate is meant for more than one channel, so mono gets half: 256000
        // becomes 128000.
        settings[AVEncoderBitRateKey] = double(channels == 1 ? options->bitRate() / 2 : options->bitRate());
        settings[AVEncoderBitRateStrategyKey] = std::string(AVAudioBitRateStrategy_Constant);
    } else {
        settings[AVFormatIDKey] = double(kAudioFormatLinearPCM);
        settings[AVSampleRateKey] = sampleRate;
        settings[AVNumberOfChannelsKey] = double(channels);
        settings[AVLinearPCMBitDepthKey] = double(bitDepth);
        settings[AVLinearPCMIsFloatKey] = isFloat ? 1.0 : 0.0;
        // AIFF and CAF are written big-endian here, WAVE little-endian.
        settings[AVLinearPCMIsBigEndianKey] = fileType != AVFileTypeWAVE ? 1.0 : 0.0;
        // The key asks for the opposite of the option, hence the negation. With no option set, the
        // input's own layout is kept.
        settings[AVLinearPCMIsNonInterleaved] = !options->isInterleaved.value_or(inputFormat->isInterleaved()) ? 1.0 : 0.0;
    }

    // The settings describe what is written, the format description what will be appended. The
    // writer input does the conversion between the two.
    auto writerInput = std::make_shared<AVAssetWriterInput>(AVMediaTypeAudio, settings, formatDescription(*inputFormat));
    writer_->add(writerInput);

    // Used once a writer exists: it is cancelled before the error is passed on. The lambda
    // captures by reference, so it is valid only until this method returns; the queue block must
    // use report instead.
    auto failAndDelete = [&](const std::optional<Error>& error) {
        if (writer_) writer_->cancelWriting();
        completionProxy(error, true, completionHandler);
    };
    auto tracks = asset->tracks(AVMediaTypeAudio);
    // Must come before tracks.front(), which is undefined on an empty list.
    if (tracks.empty()) return failAndDelete(makeError("No audio was found in the input file."));
    // No output settings means the samples come out in their stored format, which is what the
    // writer input was told to expect.
    auto readerOutput = std::make_shared<AVAssetReaderTrackOutput>(tracks.front(), std::nullopt);
    if (!reader_->canAdd(readerOutput)) return failAndDelete(makeError("Unable to add reader output."));
    reader_->add(readerOutput);

    if (!writer_->startWriting()) {
        Log("Failed to start writing. Error:", errorText(writer_->error()), logAt(kPCMToCompressed));
        // A refusal without an error object is still a failure.
        return failAndDelete(writer_->error() ? writer_->error() : makeError("Failed to start writing."));
    }
    // A session can only be opened after startWriting has succeeded, and it must be open before
    // the first append.
    writer_->startSession(kCMTimeZero);
    if (!reader_->startReading()) {
        Log("Failed to start reading. Error:", errorText(reader_->error()), logAt(kPCMToCompressed));
        return failAndDelete(reader_->error() ? reader_->error() : makeError("Failed to start reading."));
    }

    // Being serial, the queue never runs two passes of the block at once, so the samples are
    // appended in order.
    auto queue = DispatchQueue::makeSerial("io.tessaly.FormatConverter.conversion");
    // Keeps the converter alive until the last callback has run. It requires the object to be
    // owned by a shared_ptr.
    auto self = shared_from_this();
    // The block works on these copies, so it stays with its own reader and writer even if the
    // members are assigned again.
    auto reader = reader_;
    auto writer = writer_;
    // The flag sits behind a shared_ptr because report is copied into several closures, and all
    // copies must see the same value.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    // Reports once; the block, the writer's completion and the converter all end here.
    auto report = [self, completionHandler, reported](const std::optional<Error>& error) {
        if (reported->exchange(true)) return;
        self->completionProxy(error, true, completionHandler);
    };
    // The block is called again whenever the input can take more data. Leaving the loop because
    // the input is not ready is a pause; the return statements inside it are the ends of the
    // conversion.
    writerInput->requestMediaDataWhenReady(queue, [self, reader, writer, writerInput, readerOutput, report] {
        while (writerInput->isReadyForMoreMediaData()) {
            if (reader->status() == AVAssetReaderStatus::reading) {
                // A null buffer is not yet a verdict: control drops to the switch below, which
                // reads the status afresh to tell the end of the file from a failure or a
                // cancellation.
                if (auto sampleBuffer = readerOutput->copyNextSampleBuffer()) {
                    if (writerInput->append(sampleBuffer)) continue;
                    // A lost append would leave a truncated file that looks complete.
                    writerInput->markAsFinished();
                    reader->cancelReading();
                    Log("Conversion failed with error", errorText(writer->error()), logAt(kPCMToCompressed));
                    writer->cancelWriting();
                    report(writer->error() ? writer->error() : makeError("Unable to write to the output file."));
                    return;
                }
            }
            // Needed before finishWriting, and it also stops further calls of this block.
            writerInput->markAsFinished();
            switch (reader->status()) {
                case AVAssetReaderStatus::completed:
                    // The reader being done is not yet success. The file is complete only when the
                    // writer's own callback finds the status completed, so nothing is reported
                    // before then.
                    writer->finishWriting([writer, report] {
                        if (writer->status() == AVAssetWriterStatus::failed) {
                            Log("Conversion failed at finishWriting", logAt(kPCMToCompressed));
                            report(writer->error() ? writer->error() : makeError("Unable to finish the output file."));
                        } else if (writer->status() != AVAssetWriterStatus::completed) {
                            report(makeError("Unable to finish the output file."));
                        } else {
                            report(std::nullopt);
                        }
                    });
                    break;
                // Cancellation is passed on as an error, so the caller's handler still runs.
                case AVAssetReaderStatus::cancelled:
                    Log("Conversion cancelled", logAt(kPCMToCompressed));
                    writer->cancelWriting();
                    report(makeError("Process canceled"));
                    break;
                case AVAssetReaderStatus::failed:
                    Log("Conversion failed with error", errorText(reader->error()), logAt(kPCMToCompressed));
                    writer->cancelWriting();
                    report(reader->error() ? reader->error() : makeError("Error reading from the input file."));
                    break;
                default:
                    // Reading stopped without ending: say so rather than wait for ever.
                    writer->cancelWriting();
                    report(makeError("The input file ended in an unexpected state."));
                    break;
            }
            return;
        }
    });
}

// Works in two stages: a nested converter decodes the input into a temporary WAVE file, then this
// converter reads that file through convertPCMToCompressed. The temporary is removed on failure of
// either stage and on success.
void FormatConverter::convertCompressedViaPCM(CompletionHandler completionHandler) {
    auto fail = [&](const std::string& message) {
        if (completionHandler) completionHandler(makeError(message));
    };
    if (!inputURL) return fail("Input file can't be nil.");
    if (!outputURL) return fail("Output file can't be nil.");
    if (!options) return fail("Options can't be nil.");

    std::string base = outputURL->deletingPathExtension().lastPathComponent();
    // The temporary lies beside the output and takes its name from it: for song.m4a the base is
    // song_TEMP.
    auto temporary = reserveUniqueFile(outputURL->deletingLastPathComponent(), base + "_TEMP", "wav");
    if (!temporary) return fail("Failed to convert input to PCM: Unable to create a temporary file.");
    Options pcmOptions;
    pcmOptions.format = "wav";
    pcmOptions.sampleRate = options->sampleRate;
    pcmOptions.bitDepth = 24;
    pcmOptions.setBitRate(128000);
    // Makes 24 a ceiling, not a target. In convertToPCM a 16-bit source stays at 16, and a source
    // reporting a depth of 0 ends up at 16 as well.
    pcmOptions.bitDepthRule = BitDepthRule::lessThanOrEqual;
    pcmOptions.channels = options->channels;
    pcmOptions.eraseFile = true;

    auto self = shared_from_this();
    auto nested = make(*inputURL, *temporary, pcmOptions);
    nested->start([self, temporary, completionHandler](const std::optional<Error>& error) {
        if (error) {
            removeTemporary(*temporary);
            if (completionHandler)
                completionHandler(makeError("Failed to convert input to PCM: " + error->localizedDescription()));
            return;
        }
        // Must be switched before the second stage, which takes its source from inputURL.
        self->inputURL = *temporary;
        // The caller's handler is wrapped so that the temporary is gone before the caller hears
        // the result.
        self->convertPCMToCompressed([temporary, completionHandler](const std::optional<Error>& error) {
            removeTemporary(*temporary);
            if (completionHandler) completionHandler(error);
        });
    });
}

}  // namespace tessaly
