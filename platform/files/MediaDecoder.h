#pragma once
// Decoding of any audio stream FFmpeg can open, into packed PCM of a chosen sample format, rate and
// channel count (swresample does the conversion).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Format.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace platform::media {

struct AudioStreamInfo {
    int index = -1;
    AudioStreamBasicDescription format{};  // the stored format; compressed codecs carry 0 bits
    int64_t frames = 0;                     // estimated from the container's duration; 0 when unknown
};

// FFmpeg's text for one of its error codes.
std::string errorText(int code);

// The audio streams of a media file; empty when FFmpeg cannot open it. `error` tells why.
std::vector<AudioStreamInfo> probeAudioStreams(const std::string& path, std::string* error = nullptr);

// The sample layouts decoded audio can be delivered in (always packed/interleaved).
enum class SampleKind { int16, int32, float32, float64 };

class Decoder {
public:
    // Opens the stream (the first audio stream for -1). Null with `error` set when it cannot.
    static std::unique_ptr<Decoder> open(const std::string& path, int streamIndex, std::string* error);
    ~Decoder();

    const AudioStreamInfo& stream() const { return info_; }
    // The layout natural for the stream's decoded samples (int16 for 8/16-bit integers, int32 for
    // wider integers, float32/float64 for floats).
    SampleKind nativeKind() const;

    // Output conversion; rate and channels 0 keep the stream's own. Call before the first decode.
    void setOutput(SampleKind kind, double rate, uint32_t channels);
    SampleKind outputKind() const { return kind_; }
    double outputRate() const { return outRate_; }
    uint32_t outputChannels() const { return outChannels_; }
    uint32_t outputBytesPerFrame() const;

    // Appends the next decoded frames to `out`; returns the frames appended, 0 at the end, -1 on
    // error (also at the end of a stream that turned out to be damaged). Frames keep the output
    // format when the stream changes its own.
    int64_t decode(std::vector<uint8_t>& out);
    const std::string& error() const { return error_; }

private:
    // What the conversion was set up for.
    struct Input {
        int rate = 0, format = -1, channels = 0;
        uint64_t mask = 0;
        bool operator==(const Input&) const = default;
    };
    static constexpr size_t kMaximumConversionBytes = size_t(256) << 20;

    Decoder() = default;
    static Input inputOf(const AVFrame* frame);
    bool setUpResampler(const AVFrame* frame);
    int64_t convert(const AVFrame* frame, std::vector<uint8_t>& out);
    int64_t convertFrame(const AVFrame* frame, std::vector<uint8_t>& out);
    int64_t decodeNext(std::vector<uint8_t>& out);
    bool streamFailed();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    Input input_;
    AudioStreamInfo info_;
    SampleKind kind_ = SampleKind::float64;
    double outRate_ = 0;
    uint32_t outChannels_ = 0;
    bool demuxDone_ = false;
    bool decodeDone_ = false;
    bool flushed_ = false;
    bool checked_ = false;
    int64_t packets_ = 0;
    int64_t damagedPackets_ = 0;
    int64_t framesOut_ = 0;
    std::string error_;
};

}  // namespace platform::media
