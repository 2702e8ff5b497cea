/*
 * Forwards probing and opening to whichever decoder functions were registered, and reports a plain
 * error when there are none. It also holds the output settings and frame size that concrete
 * decoders share.
 */
#include "platform/files/MediaDecoder.h"

#include <utility>

namespace platform::media {

namespace {

// The function-local static is built on first use, so registration works even from another file's
// static initialiser.
DecoderSupport& support() {
    static DecoderSupport registered;
    return registered;
}

constexpr const char* kNoDecoder = "no media decoder in this program";

}  // namespace

// Handing back the previous pair lets a caller restore it later.
DecoderSupport registerDecoderSupport(DecoderSupport decoders) { return std::exchange(support(), decoders); }

std::vector<AudioStreamInfo> probeAudioStreams(const std::string& path, std::string* error) {
    if (support().probe) return support().probe(path, error);
    if (error) *error = kNoDecoder;
    return {};
}

std::unique_ptr<Decoder> Decoder::open(const std::string& path, int streamIndex, std::string* error) {
    if (support().open) return support().open(path, streamIndex, error);
    if (error) *error = kNoDecoder;
    return nullptr;
}

void Decoder::setOutput(SampleKind kind, double rate, uint32_t channels) {
    kind_ = kind;
    // Zero falls back to the stream's own value, so info_ must be filled in before this call.
    outRate_ = rate > 0 ? rate : info_.format.mSampleRate;
    outChannels_ = channels > 0 ? channels : info_.format.mChannelsPerFrame;
}

// Frames are packed: float32 stereo gives 4 * 2 = 8 bytes.
uint32_t Decoder::outputBytesPerFrame() const {
    uint32_t bytes = 8;
    switch (kind_) {
        case SampleKind::int16: bytes = 2; break;
        case SampleKind::int32:
        case SampleKind::float32: bytes = 4; break;
        case SampleKind::float64: bytes = 8; break;
    }
    return bytes * outChannels_;
}

}  // namespace platform::media
