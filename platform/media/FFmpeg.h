#pragma once
// Compressed audio through FFmpeg for the programs that read or write it: the decoder behind
// platform::media::Decoder and the AAC sink of the asset writer, handed to platform_files as this
// library loads (MediaRegistration.cpp). The plug-in does not link it.
#include <memory>
#include <string>
#include <vector>

#include "platform/files/AssetSink.h"
#include "platform/files/MediaDecoder.h"

namespace platform {

namespace media {
// FFmpeg's text for one of its error codes.
std::string errorText(int code);

std::vector<AudioStreamInfo> probeFFmpegStreams(const std::string& path, std::string* error);
std::unique_ptr<Decoder> openFFmpegDecoder(const std::string& path, int streamIndex, std::string* error);
}  // namespace media

std::unique_ptr<AssetSink> openFFmpegAACSink(const std::string& path, const AudioSettings& settings, std::string& error);

}  // namespace platform
