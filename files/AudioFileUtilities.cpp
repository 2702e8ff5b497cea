/*
 * Reads whole audio files into memory, cuts and fades them there, and writes the result to a new
 * file. Everything that needs samples goes through toAVAudioPCMBuffer, so the size limit on file
 * buffers covers it too. The converting extract builds on the plain one: it cuts into a temporary
 * CAF, hands that to the converter and deletes it once the converter reports. Failures come back
 * as null or empty values, as a thrown Error from makeAudioFile, or through the completion
 * handler.
 */
#include "files/AudioFileUtilities.h"

#include <filesystem>

#include <new>

#include "engine/Log.h"
#include "files/BufferUtilities.h"
#include "files/FileNames.h"

namespace tessaly {

using platform::Error;
using platform::URL;

namespace {
Error utilityError(const std::string& message) { return Error(kAudioFileUtilitiesErrorDomain, 1, message); }
}  // namespace

// For example, 88,200 frames at 44,100 Hz give 2.0 seconds.
double duration(const AVAudioFile& file) { return double(file.length()) / file.fileFormat().sampleRate(); }

std::optional<Peak> peak(AVAudioFile& file) {
    auto buffer = toAVAudioPCMBuffer(file);
    if (!buffer) return std::nullopt;
    return peak(*buffer);
}

AVAudioPCMBufferPtr toAVAudioPCMBuffer(AVAudioFile& file) {
    const auto& format = file.processingFormat();
    // The length comes from the file's header: the buffer is bounded, and a refusal returns nothing.
    auto buffer = makeFileBuffer(format, file.length());
    if (!buffer) return nullptr;
    try {
        // A read continues from the file's current position, so without the rewind a file the
        // caller had already read from would lose its beginning. The caller's position is not
        // restored.
        file.setFramePosition(0);
        file.read(*buffer);
    } catch (const Error& error) {
        Log("Cannot read into buffer " + error.localizedDescription(), LogCategory::fileHandling,
            platform::OSLogType::error);
        // Whatever a failed read left in the buffer is not the file's audio.
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Log("Created buffer with format", format);
    return buffer;
}

std::optional<std::vector<std::vector<float>>> toFloatChannelData(AVAudioFile& file) {
    auto buffer = toAVAudioPCMBuffer(file);
    if (!buffer) return std::nullopt;
    return toFloatChannelData(*buffer);
}

AVAudioFilePtr makeAudioFile(const URL& url, const AVAudioPCMBuffer& buffer) {
    // The settings, sample type and interleaving all come from the buffer, so the file takes the
    // samples in the layout they already have.
    auto file = AVAudioFile::forWriting(url, buffer.format().settings(), buffer.format().commonFormat(),
                                        buffer.format().isInterleaved());
    try {
        file->setFramePosition(0);
        file->write(buffer);
    } catch (const Error& error) {
        Log(error, platform::OSLogType::error);
        // Logged here but still passed on: the plain extract turns it into null, and direct
        // callers must catch it.
        throw;
    }
    return file;
}

AVAudioFilePtr extract(AVAudioFile& file, const URL& url, double from, double to, double fadeInTime,
                       double fadeOutTime) {
    // The whole file is loaded even for a short cut, so the buffer limit applies to the file's
    // length and not to the length of the range.
    auto input = toAVAudioPCMBuffer(file);
    if (!input) {
        Log("Error reading into input buffer", platform::OSLogType::error);
        return nullptr;
    }
    AVAudioPCMBufferPtr edited = tessaly::extract(*input, from, to);
    if (!edited) {
        Log("Failed to create edited buffer", platform::OSLogType::error);
        return nullptr;
    }
    // Fading is best effort: when the faded copy cannot be made, the cut is written without fades.
    if (fadeInTime != 0 || fadeOutTime != 0) {
        if (auto faded = fade(edited, fadeInTime, fadeOutTime, false)) edited = faded;
    }
    // A target of take.wav is written as take.caf, while TAKE.CAF stays as it is because the
    // comparison ignores case.
    URL output = lowercased(url.pathExtension()) == "caf" ? url : url.deletingPathExtension().appendingPathExtension("caf");
    try {
        return makeAudioFile(output, *edited);
    } catch (const Error&) {
        Log("Failed to write new file at", output.absoluteString(), platform::OSLogType::error);
        return nullptr;
    }
}

void extract(AVAudioFile& file, const URL& url, double from, double to, double fadeInTime, double fadeOutTime,
             std::optional<FormatConverter::Options> options,
             std::function<void(const std::optional<Error>&)> completionHandler) {
    // Captures by reference, so it may be used only until this function returns. The converter's
    // callback below holds copies instead.
    auto report = [&](const std::string& message) {
        if (completionHandler) completionHandler(utilityError(message));
    };
    if (!options) options = FormatConverter::Options::fromAudioFile(file);
    // The format text becomes an extension: it must be one of the known output formats.
    std::string format = lowercased(options->format.value_or(url.pathExtension()));
    // A format in the options wins over the url's extension: format "wav" with a target of
    // take.m4a produces take.wav.
    const auto& known = FormatConverter::outputFormats();
    if (std::find(known.begin(), known.end(), format) == known.end())
        return report("The output file format isn't able to be produced by this class.");
    // The lowercased text is stored back so that the converter and the output's extension agree.
    options->format = format;

    URL directory = url.deletingLastPathComponent();
    std::string base = url.deletingPathExtension().lastPathComponent();
    URL output = directory.appendingPathComponent(base).appendingPathExtension(format);
    // Checked before the temporary is reserved, so a refusal here leaves nothing behind on disk.
    if (sameFile(output, file.url())) return report("The output file can't be the same as the input file.");
    // A unique name: an existing file of the same name is never overwritten.
    auto temporary = reserveUniqueFile(directory, base + "_temp", "caf");
    if (!temporary) return report("Failed to create new file");
    // Reports success also when there is no file to remove, since std::filesystem::remove sets no
    // error for a missing path. That lets the failure paths below call it whether or not the cut
    // got as far as creating the file.
    auto removeTemporary = [temporary] {
        std::error_code ec;
        std::filesystem::remove(temporary->path(), ec);
        return !ec;
    };
    // The cut replaces the reserved placeholder.
    removeTemporary();
    // The reserved name already ends in caf, so the cut lands at exactly this path, which the
    // converter reads and the cleanup removes.
    if (!extract(file, *temporary, from, to, fadeInTime, fadeOutTime)) {
        removeTemporary();
        return report("Failed to create new file");
    }
    if (!platform::FileManager::defaultManager().isReadableFile(temporary->path())) {
        removeTemporary();
        return report("File wasn't created correctly");
    }
    auto converter = FormatConverter::make(*temporary, output, options);
    // Once the converter starts, the handler is called from this callback alone; each earlier
    // failure has reported and returned.
    converter->start([temporary, completionHandler, removeTemporary](const std::optional<Error>& error) {
        if (error) Log("Done, error", *error, platform::OSLogType::error);
        // The temporary is gone before the caller hears of the result.
        if (!removeTemporary()) Log("Unable to remove temp file at", temporary->absoluteString(), platform::OSLogType::error);
        if (completionHandler) completionHandler(error);
    });
}

// A file that does not open as audio falls through to the asset's tracks. Descriptions that yield
// no format are passed over, so the answer can come from a later description or track.
std::optional<platform::AVAudioFormat> audioFormat(const platform::AVURLAsset& asset) {
    try {
        return AVAudioFile::forReading(asset.url())->fileFormat();
    } catch (const Error&) {
    }
    for (const auto& track : asset.tracks(platform::AVMediaTypeAudio))
        for (const auto& description : track->formatDescriptions())
            if (auto format = platform::makeAudioFormat(description)) return format;
    return std::nullopt;
}

}  // namespace tessaly
