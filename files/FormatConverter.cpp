/*
 * Checks a conversion request, chooses the conversion path and puts the finished file in place.
 * start reserves a working file and wraps the caller's handler in one that commits or removes that
 * file before reporting. The path it picks depends on whether output and input count as
 * compressed, judged by extension first and by opening the file only when the extension is
 * unknown. workingURL_ links these steps and is set only while a conversion runs.
 */
#include "files/FormatConverter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "engine/Log.h"
#include "files/FileNames.h"
#include "platform/files/ExtAudioFile.h"

namespace tessaly {

using platform::Error;
using platform::URL;

namespace {
const char* const kStart = "start(completionHandler:)";
const char* const kCompletionProxy = "completionProxy(error:deleteOutputOnError:completionHandler:)";

// The error_code form does not throw on a file system error, and a file that is already gone is no
// problem, which matters after completionProxy has deleted it.
void removeQuietly(const URL& url) {
    std::error_code ec;
    std::filesystem::remove(url.path(), ec);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

// ---- options

void FormatConverter::Options::setBitRate(uint32_t value) { bitRate_ = std::clamp<uint32_t>(value, 64000, 320000); }

std::optional<FormatConverter::Options> FormatConverter::Options::fromAudioFile(const platform::AVAudioFile& audioFile) {
    Options o;
    o.format = audioFile.url().pathExtension();
    const auto& f = audioFile.fileFormat().streamDescription();
    o.sampleRate = f.mSampleRate;
    o.bitDepth = f.mBitsPerChannel;
    o.channels = f.mChannelsPerFrame;
    return o;
}

// A file that cannot be opened gives no options instead of an exception.
std::optional<FormatConverter::Options> FormatConverter::Options::fromURL(const URL& url) {
    try {
        auto file = platform::AVAudioFile::forReading(url);
        return fromAudioFile(*file);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Values are stored as given; start later lower-cases the format.
std::optional<FormatConverter::Options> FormatConverter::Options::fromPCMFormat(std::string pcmFormat,
                                                                                std::optional<double> sampleRate,
                                                                                std::optional<uint32_t> bitDepth,
                                                                                std::optional<uint32_t> channels) {
    Options o;
    o.format = std::move(pcmFormat);
    o.sampleRate = sampleRate;
    o.bitDepth = bitDepth;
    o.channels = channels;
    return o;
}

// ---- tables and class operations

const std::vector<std::string>& FormatConverter::outputFormats() {
    static const std::vector<std::string> formats{"wav", "aif", "caf", "m4a"};
    return formats;
}

const std::vector<std::string>& FormatConverter::inputFormats() {
    static const std::vector<std::string> formats{"wav", "aif", "caf", "m4a", "mp3", "snd", "au", "sd2", "aif",
                                                  "aiff", "aifc", "aac", "mp4", "m4v", "mov", "ts", ""};
    return formats;
}

Error FormatConverter::makeError(const std::string& message, int64_t code) { return Error(errorDomain, code, message); }

// Shared ownership is required, because start calls shared_from_this.
std::shared_ptr<FormatConverter> FormatConverter::make(std::optional<URL> inputURL, std::optional<URL> outputURL,
                                                       std::optional<Options> options) {
    return std::make_shared<FormatConverter>(Key{}, std::move(inputURL), std::move(outputURL), std::move(options));
}

// Missing options become defaults, whose eraseFile is true, so an existing output is replaced
// unless the caller turns that off.
FormatConverter::FormatConverter(Key, std::optional<URL> in, std::optional<URL> out, std::optional<Options> opts)
    : inputURL(std::move(in)), outputURL(std::move(out)), options(opts ? std::move(opts) : Options()) {}

// The two modes differ for unreadable files: with the extension ignored the answer is absent,
// otherwise an unknown extension on such a file counts as not compressed. A known extension
// decides without opening the file, so a caf counts as plain whatever it holds.
std::optional<bool> FormatConverter::isCompressed(const URL& url, bool ignorePathExtension) {
    if (ignorePathExtension) return isCompressedExt(url);
    std::string ext = lowercased(url.pathExtension());
    static const std::vector<std::string> plain{"wav", "bwf", "aif", "aiff", "caf"};
    static const std::vector<std::string> compressed{"m4a", "mp3", "mp4", "m4v", "mpg", "flac", "ogg"};
    if (contains(plain, ext)) return false;
    if (contains(compressed, ext)) return true;
    return isCompressedExt(url).value_or(false);
}

// The opposite of isCompressed, with an absent answer passed through. Apple Lossless therefore
// counts as PCM when the file's format is read, but an m4a extension alone gives false.
std::optional<bool> FormatConverter::isPCM(const URL& url, bool ignorePathExtension) {
    auto compressed = isCompressed(url, ignorePathExtension);
    if (!compressed) return std::nullopt;
    return !*compressed;
}

std::optional<bool> FormatConverter::isCompressedExt(const URL& url) {
    platform::ExtAudioFileRef file = nullptr;
    // Clears the reference after disposal, so a second call would do nothing.
    auto closeFiles = [&file] {
        if (file && platform::ExtAudioFileDispose(file) != platform::noErr)
            Log("Error disposing input file, could have a memory leak", logAt("closeFiles()"));
        file = nullptr;
    };
    if (platform::ExtAudioFileOpenURL(url, &file) != platform::noErr) {
        Log("Unable to open", url.lastPathComponent(), logAt("isCompressedExt(url:)"));
        return std::nullopt;
    }
    if (!file) return std::nullopt;
    platform::AudioStreamBasicDescription format{};
    uint32_t size = sizeof format;
    platform::ExtAudioFileGetProperty(file, platform::kExtAudioFileProperty_FileDataFormat, &size, &format);
    closeFiles();
    return !(format.mFormatID == platform::kAudioFormatLinearPCM ||
             format.mFormatID == platform::kAudioFormatAppleLossless);
}

// ---- start

void FormatConverter::start(CompletionHandler completionHandler) {
    auto fail = [&](const std::string& message) {
        if (completionHandler) completionHandler(makeError(message));
    };
    if (!inputURL) return fail("Input file can't be nil.");
    if (!outputURL) return fail("Output file can't be nil.");
    std::string inputExt = lowercased(inputURL->pathExtension());
    if (!contains(inputFormats(), inputExt)) return fail("The input file format is in an incompatible format: " + inputExt);
    // Converting a file onto itself would destroy the source before it is read.
    if (sameFile(*inputURL, *outputURL)) return fail("The output file can't be the same as the input file.");
    bool exists = platform::FileManager::defaultManager().fileExists(outputURL->path());
    // Refuses to replace the output when eraseFile is off, and also when the public options member
    // has been emptied.
    if (exists && !(options && options->eraseFile))
        return fail("The output file exists already. You need to choose a unique URL or delete the file.");
    if (options) {
        // The format names the output type and may become an extension: only known lower-case texts pass.
        options->format = lowercased(options->format.value_or(outputURL->pathExtension()));
    }

    // The conversion writes a private file beside the output; an existing output stays untouched
    // until the new one is complete.
    URL directory = outputURL->deletingLastPathComponent();
    // For song.m4a the working file is "song_converting.m4a", or "song_converting 2.m4a" if that
    // is taken. Keeping it in the output's directory lets commitOutput finish with a plain rename.
    std::string stem = outputURL->deletingPathExtension().lastPathComponent() + "_converting";
    auto working = reserveUniqueFile(directory, stem, lowercased(outputURL->pathExtension()));
    if (!working) return fail("Unable to create output file at " + outputURL->path() + ".");
    workingURL_ = working;

    auto self = shared_from_this();
    // Holds self so the converter outlives a path that reports later, and its own copy of the
    // working URL for the cleanup. The order matters: the commit comes first because its failure
    // becomes the result and also triggers removal, and workingURL_ is cleared before the handler
    // runs, so a new start made from the handler keeps the value it sets.
    CompletionHandler finish = [self, completionHandler, working = *working](const std::optional<Error>& error) {
        std::optional<Error> result = error;
        if (!result) result = self->commitOutput();
        if (result) removeQuietly(working);
        self->workingURL_.reset();
        if (completionHandler) completionHandler(result);
    };

    // The output decides first: any input to wav takes the PCM path. For m4a, a wav input goes
    // directly and an mp3 input goes through PCM. The test looks at outputURL, so an unknown
    // extension with no readable file there also takes the PCM path.
    bool outputCompressed = isCompressed(*outputURL, false).value_or(false);
    if (!outputCompressed) return convertToPCM(finish);
    bool inputCompressed = isCompressed(*inputURL, false).value_or(false);
    if (!inputCompressed) return convertPCMToCompressed(finish);
    convertCompressedViaPCM(finish);
}

// On POSIX systems rename replaces an existing target in one step, so the old output is not
// deleted beforehand and survives a failed move. An error returned here makes the finish handler
// in start remove the working file.
std::optional<Error> FormatConverter::commitOutput() {
    if (!workingURL_ || !outputURL) return makeError("Output file can't be nil.");
    if (platform::FileManager::defaultManager().fileExists(outputURL->path()))
        Log("Warning: removing existing file at", outputURL->path(), logAt(kStart));
    std::error_code ec;
    std::filesystem::rename(workingURL_->path(), outputURL->path(), ec);
    if (ec) return makeError("Unable to create output file at " + outputURL->path() + ". " + ec.message());
    return std::nullopt;
}

// Passes the conversion's error on unchanged after the cleanup. A failed removal is only logged,
// so it cannot hide the original cause.
void FormatConverter::completionProxy(const std::optional<Error>& error, bool deleteOutputOnError,
                                      const CompletionHandler& completionHandler) {
    // Only the conversion's own working file is ever deleted: the output itself is not replaced yet.
    if (error && deleteOutputOnError && workingURL_ &&
        platform::FileManager::defaultManager().fileExists(workingURL_->path())) {
        Log("Deleting on error", workingURL_->path(), logAt(kCompletionProxy));
        try {
            platform::FileManager::defaultManager().removeItem(*workingURL_);
        } catch (const Error& removal) {
            Log("Failed to remove file", workingURL_->absoluteString(), removal, logAt(kCompletionProxy));
        }
    }
    if (completionHandler) completionHandler(error);
}

}  // namespace tessaly
