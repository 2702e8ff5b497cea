#pragma once
// Whole-file operations on audio files: reading into one buffer, duration and peak, writing a
// buffer to a new file, and cutting a time range (with fades) into a new file, directly as CAF or
// through the format converter. Also the audio format of any media file.
#include <functional>
#include <optional>
#include <vector>

#include "files/BufferProcessing.h"
#include "files/FormatConverter.h"
#include "platform/files/Asset.h"
#include "platform/files/AudioFile.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

inline const std::string kAudioFileUtilitiesErrorDomain = "io.tessaly.AudioFileUtilities";

// Seconds: the length over the file format's rate.
double duration(const AVAudioFile& file);
std::optional<Peak> peak(AVAudioFile& file);
// The whole file in one buffer of the processing format; null when the buffer cannot be made or the read fails.
AVAudioPCMBufferPtr toAVAudioPCMBuffer(AVAudioFile& file);
std::optional<std::vector<std::vector<float>>> toFloatChannelData(AVAudioFile& file);
// Writes the buffer into a new file in the buffer's own format (the container follows the
// extension). Throws platform::Error when the file cannot be made or written.
AVAudioFilePtr makeAudioFile(const platform::URL& url, const AVAudioPCMBuffer& buffer);
// Cuts [from, to] seconds (to 0 = the end) with optional fades into a CAF file at `url`
// (its extension becomes "caf" unless it is one). Null on failure, with a log line.
AVAudioFilePtr extract(AVAudioFile& file, const platform::URL& url, double from, double to, double fadeInTime,
                       double fadeOutTime);
// The same cut converted to the options' format (or the target's extension) as url's base name
// with that extension. Reports once through the handler.
void extract(AVAudioFile& file, const platform::URL& url, double from, double to, double fadeInTime,
             double fadeOutTime, std::optional<FormatConverter::Options> options,
             std::function<void(const std::optional<platform::Error>&)> completionHandler);

// The format of a media file's audio: the audio file's own format when it opens as one, else
// that of the first audio track's first description.
std::optional<platform::AVAudioFormat> audioFormat(const platform::AVURLAsset& asset);

}  // namespace tessaly
