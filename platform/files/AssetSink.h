#pragma once
// Inner parts of the asset reader and writer: the sinks that store a writer's samples (linear PCM
// through libsndfile in AssetWriter.cpp, AAC through FFmpeg in platform/media, registered as that
// library loads) and the helpers the reader, the writer and the sinks share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/Asset.h"

namespace platform {

// Frames a reader delivers per sample buffer, and a sink converts per pass.
constexpr uint32_t kFramesPerSampleBuffer = 4096;

inline Error avfError(int64_t code, const std::string& text) { return Error(AVFoundationErrorDomain, code, text); }

// Linear PCM settings as a stream description (interleaved), or absent when they are not PCM.
std::optional<AudioStreamBasicDescription> pcmFromSettings(const AudioSettings& settings);

// Samples of a buffer as interleaved doubles in `channels` channels.
void decodeBuffer(const CMSampleBuffer& buffer, uint32_t channels, std::vector<double>& scratch,
                  std::vector<double>& out);

class AssetSink {
public:
    virtual ~AssetSink() = default;
    virtual bool write(const CMSampleBuffer& buffer, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

// AAC in an M4A file at `path`; null with `error` set when the settings or the file can't be used,
// or when the program has no AAC encoder (it does not link platform_media).
std::unique_ptr<AssetSink> openAACSink(const std::string& path, const AudioSettings& settings, std::string& error);

using AACSinkOpener = std::unique_ptr<AssetSink> (*)(const std::string& path, const AudioSettings& settings,
                                                     std::string& error);
// Returns what was registered before.
AACSinkOpener registerAACSinkOpener(AACSinkOpener opener);

}  // namespace platform
