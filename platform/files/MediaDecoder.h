#pragma once
// Decoding of compressed audio streams, into packed PCM of a chosen sample format, rate and channel
// count. The decoder itself (FFmpeg) lives in platform/media, which registers it here as it loads;
// a program that does not link it (the plug-in) reads what libsndfile reads and no more.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Format.h"

namespace platform::media {

struct AudioStreamInfo {
    int index = -1;
    AudioStreamBasicDescription format{};  // the stored format; compressed codecs carry 0 bits
    int64_t frames = 0;                     // estimated from the container's duration; 0 when unknown
};

// The audio streams of a media file; empty when it cannot be opened. `error` tells why.
std::vector<AudioStreamInfo> probeAudioStreams(const std::string& path, std::string* error = nullptr);

// The sample layouts decoded audio can be delivered in (always packed/interleaved).
enum class SampleKind { int16, int32, float32, float64 };

class Decoder {
public:
    // Opens the stream (the first audio stream for -1). Null with `error` set when it cannot.
    static std::unique_ptr<Decoder> open(const std::string& path, int streamIndex, std::string* error);
    virtual ~Decoder() = default;

    const AudioStreamInfo& stream() const { return info_; }
    // The layout natural for the stream's decoded samples (int16 for 8/16-bit integers, int32 for
    // wider integers, float32/float64 for floats).
    virtual SampleKind nativeKind() const = 0;

    // Output conversion; rate and channels 0 keep the stream's own. Call before the first decode.
    void setOutput(SampleKind kind, double rate, uint32_t channels);
    SampleKind outputKind() const { return kind_; }
    double outputRate() const { return outRate_; }
    uint32_t outputChannels() const { return outChannels_; }
    uint32_t outputBytesPerFrame() const;

    // Appends the next decoded frames to `out`; returns the frames appended, 0 at the end, -1 on
    // error (also at the end of a stream that turned out to be damaged). Frames keep the output
    // format when the stream changes its own.
    virtual int64_t decode(std::vector<uint8_t>& out) = 0;
    const std::string& error() const { return error_; }

protected:
    Decoder() = default;

    AudioStreamInfo info_;
    SampleKind kind_ = SampleKind::float64;
    double outRate_ = 0;
    uint32_t outChannels_ = 0;
    std::string error_;
};

// What platform/media registers as it loads.
struct DecoderSupport {
    std::vector<AudioStreamInfo> (*probe)(const std::string& path, std::string* error) = nullptr;
    std::unique_ptr<Decoder> (*open)(const std::string& path, int streamIndex, std::string* error) = nullptr;
};
// Returns what was registered before.
DecoderSupport registerDecoderSupport(DecoderSupport support);

}  // namespace platform::media
