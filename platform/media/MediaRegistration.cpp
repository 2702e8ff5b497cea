// Hands FFmpeg's decoder and AAC sink to platform_files as this library loads.
#include "platform/media/FFmpeg.h"

namespace platform {
namespace {

const bool registered = [] {
    media::registerDecoderSupport({media::probeFFmpegStreams, media::openFFmpegDecoder});
    registerAACSinkOpener(openFFmpegAACSink);
    return true;
}();

}  // namespace
}  // namespace platform
