// The FFmpeg decoder behind platform/files/MediaDecoder.h: any audio stream FFmpeg can open,
// converted by swresample.
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>

#include "platform/files/PCMCodec.h"

namespace platform::media {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

// All four are packed formats, with channels interleaved, so convert() needs just one destination
// pointer.
AVSampleFormat avFormat(SampleKind kind) {
    switch (kind) {
        case SampleKind::int16: return AV_SAMPLE_FMT_S16;
        case SampleKind::int32: return AV_SAMPLE_FMT_S32;
        case SampleKind::float32: return AV_SAMPLE_FMT_FLT;
        case SampleKind::float64: return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_DBL;
}

// PCM codecs are matched by id to their exact sample layout. Others get a format id and a packet
// length, where zero frames per packet means that the length is unknown or varies.
AudioStreamBasicDescription describeStream(const AVCodecParameters* p) {
    double rate = p->sample_rate;
    uint32_t channels = uint32_t(p->ch_layout.nb_channels);
    struct Pcm {
        AVCodecID id;
        uint32_t bits;
        bool isFloat, big, isUnsigned;
    } static const pcms[] = {
        {AV_CODEC_ID_PCM_U8, 8, false, false, true},     {AV_CODEC_ID_PCM_S8, 8, false, false, false},
        {AV_CODEC_ID_PCM_S16LE, 16, false, false, false}, {AV_CODEC_ID_PCM_S16BE, 16, false, true, false},
        {AV_CODEC_ID_PCM_S24LE, 24, false, false, false}, {AV_CODEC_ID_PCM_S24BE, 24, false, true, false},
        {AV_CODEC_ID_PCM_S32LE, 32, false, false, false}, {AV_CODEC_ID_PCM_S32BE, 32, false, true, false},
        {AV_CODEC_ID_PCM_F32LE, 32, true, false, false},  {AV_CODEC_ID_PCM_F32BE, 32, true, true, false},
        {AV_CODEC_ID_PCM_F64LE, 64, true, false, false},  {AV_CODEC_ID_PCM_F64BE, 64, true, true, false},
    };
    for (const auto& pcm : pcms)
        if (pcm.id == p->codec_id) return pcm::makeDescription(rate, channels, pcm.bits, pcm.isFloat, pcm.big, false, pcm.isUnsigned);
    AudioStreamBasicDescription a;
    a.mSampleRate = rate;
    a.mChannelsPerFrame = channels;
    a.mFramesPerPacket = uint32_t(p->frame_size > 0 ? p->frame_size : 0);
    switch (p->codec_id) {
        // AAC and MP3 replace the frame size taken above with a constant; the remaining codecs
        // keep it.
        case AV_CODEC_ID_AAC: a.mFormatID = kAudioFormatMPEG4AAC; a.mFramesPerPacket = 1024; break;
        case AV_CODEC_ID_MP3: a.mFormatID = kAudioFormatMPEGLayer3; a.mFramesPerPacket = 1152; break;
        case AV_CODEC_ID_FLAC: a.mFormatID = kAudioFormatFLAC; break;
        case AV_CODEC_ID_ALAC: a.mFormatID = kAudioFormatAppleLossless; break;
        // An unlisted codec is identified by the container's own tag, or by 'ffmp' when that is
        // zero, so the id is not left empty.
        default: a.mFormatID = p->codec_tag ? uint32_t(p->codec_tag) : fourCharCode("ffmp"); break;
    }
    return a;
}

// The caller owns the returned context and must close it with avformat_close_input(). The log
// level set here, on the first call, applies to the whole process.
AVFormatContext* openInput(const std::string& path, std::string* error) {
    // The library's own console messages would only duplicate the errors reported here.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    AVFormatContext* ctx = nullptr;
    int ret = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
    // A failed avformat_open_input() frees the context itself, so only the failure further down
    // has to close it.
    if (ret < 0) {
        if (error) *error = errorText(ret);
        return nullptr;
    }
    // Reads some packets ahead, because in some formats the rate and channel count appear only in
    // the audio data.
    ret = avformat_find_stream_info(ctx, nullptr);
    if (ret < 0) {
        if (error) *error = errorText(ret);
        avformat_close_input(&ctx);
        return nullptr;
    }
    return ctx;
}

// The length comes from the stream's duration in its own time base, or else from the container's
// in microseconds: 10000000 at 48000 Hz gives 480000 frames. With neither, `frames` keeps its
// default. Headers can be inexact, so this is not a count of decodable frames.
AudioStreamInfo infoFor(AVFormatContext* ctx, unsigned index) {
    AVStream* s = ctx->streams[index];
    AudioStreamInfo info;
    info.index = int(index);
    info.format = describeStream(s->codecpar);
    if (s->duration > 0 && s->duration != AV_NOPTS_VALUE)
        info.frames = int64_t(std::llround(double(s->duration) * av_q2d(s->time_base) * s->codecpar->sample_rate));
    else if (ctx->duration > 0)
        info.frames = int64_t(std::llround(double(ctx->duration) / AV_TIME_BASE * s->codecpar->sample_rate));
    return info;
}

// Beyond this a header's rate is not audio, and resampling from it builds filters that take
// seconds to set up.
constexpr int kMaximumSampleRate = 768000;

// Probing and opening share this test, so a stream that probing lists also passes the check in
// open().
bool usable(const AVStream* s) {
    return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->sample_rate > 0 &&
           s->codecpar->sample_rate <= kMaximumSampleRate &&
           s->codecpar->ch_layout.nb_channels > 0 && avcodec_find_decoder(s->codecpar->codec_id);
}
// Packets of one stream go from the demuxer to the codec, and its frames through swresample into
// the caller's bytes. The end travels the same way: demuxDone_ when the input is used up,
// decodeDone_ when the codec is empty, flushed_ when the converter's tail is out. None of these is
// ever reset, so decoding only runs forwards.
class FFmpegDecoder final : public Decoder {
public:
    static std::unique_ptr<Decoder> open(const std::string& path, int streamIndex, std::string* error);
    ~FFmpegDecoder() override;
    SampleKind nativeKind() const override;
    int64_t decode(std::vector<uint8_t>& out) override;

private:
    // What the conversion was set up for.
    struct Input {
        // The format -1 is FFmpeg's "none".
        int rate = 0, format = -1, channels = 0;
        uint64_t mask = 0;
        bool operator==(const Input&) const = default;
    };
    // This is 268435456 bytes: for stereo float64, at 16 bytes a frame, 16777216 frames in one
    // conversion.
    static constexpr size_t kMaximumConversionBytes = size_t(256) << 20;

    FFmpegDecoder() = default;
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
    // Built from the first usable frame and not in open(), because only a frame shows what the
    // codec really delivers.
    SwrContext* swr_ = nullptr;
    Input input_;
    bool demuxDone_ = false;
    bool decodeDone_ = false;
    bool flushed_ = false;
    // Set at the first end of the stream, so that the verdict of streamFailed() is reached once.
    bool checked_ = false;
    int64_t packets_ = 0;
    // Also counts decoded frames whose rate or channel count is unusable.
    int64_t damagedPackets_ = 0;
    int64_t framesOut_ = 0;
};
}  // namespace

// Each entry carries FFmpeg's own stream number, so the numbers may have gaps: in a film whose
// stream 0 is video, the first audio entry may be 1. That number is what openFFmpegDecoder()
// takes.
std::vector<AudioStreamInfo> probeFFmpegStreams(const std::string& path, std::string* error) {
    std::vector<AudioStreamInfo> out;
    AVFormatContext* ctx = openInput(path, error);
    if (!ctx) return out;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (usable(ctx->streams[i])) out.push_back(infoFor(ctx, i));
    avformat_close_input(&ctx);
    // A file that opens but holds no usable stream is reported here; a failed open has already set
    // its own text.
    if (out.empty() && error) *error = "no audio stream";
    return out;
}

std::unique_ptr<Decoder> openFFmpegDecoder(const std::string& path, int streamIndex, std::string* error) {
    return FFmpegDecoder::open(path, streamIndex, error);
}

// A negative streamIndex selects the first usable stream; any other value must name a usable one
// exactly. On every early return the destructor of `d` frees what has been made so far.
std::unique_ptr<Decoder> FFmpegDecoder::open(const std::string& path, int streamIndex, std::string* error) {
    std::unique_ptr<FFmpegDecoder> d(new FFmpegDecoder);
    d->format_ = openInput(path, error);
    if (!d->format_) return nullptr;
    int index = -1;
    for (unsigned i = 0; i < d->format_->nb_streams; ++i) {
        if ((streamIndex < 0 || int(i) == streamIndex) && usable(d->format_->streams[i])) {
            index = int(i);
            break;
        }
    }
    if (index < 0) {
        if (error) *error = "no audio stream";
        return nullptr;
    }
    AVStream* stream = d->format_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    d->codec_ = avcodec_alloc_context3(codec);
    if (!d->codec_ || avcodec_parameters_to_context(d->codec_, stream->codecpar) < 0 ||
        avcodec_open2(d->codec_, codec, nullptr) < 0) {
        if (error) *error = "cannot open the decoder";
        return nullptr;
    }
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    d->info_ = infoFor(d->format_, unsigned(index));
    // The output starts as float64 at the stream's own rate and channel count. The converter reads
    // these values only when it is set up, on the first frame.
    d->kind_ = SampleKind::float64;
    d->outRate_ = d->info_.format.mSampleRate;
    d->outChannels_ = d->info_.format.mChannelsPerFrame;
    return d;
}

// The free calls accept null, so this also suits a decoder whose open() stopped halfway.
// avformat_close_input() closes the file as well.
FFmpegDecoder::~FFmpegDecoder() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (format_) avformat_close_input(&format_);
}

// Picks the closest of the four kinds to what the codec produces: 8-bit samples widen to int16,
// 64-bit integers narrow to int32, and formats not listed, such as planar float, count as float32.
SampleKind FFmpegDecoder::nativeKind() const {
    switch (codec_->sample_fmt) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: return SampleKind::int16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P: return SampleKind::int32;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP: return SampleKind::float64;
        default: return SampleKind::float32;
    }
}

// Replaces the converter with one from this frame's format to the current output settings. On
// failure swr_ is null and error_ is set, which makes each later decode fail too.
bool FFmpegDecoder::setUpResampler(const AVFrame* frame) {
    swr_free(&swr_);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, int(outChannels_));
    AVChannelLayout inLayout{};
    if (frame->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&inLayout, &frame->ch_layout);
    else
        av_channel_layout_default(&inLayout, int(info_.format.mChannelsPerFrame));
    // Such a layout gives only a channel count, with no speaker positions to mix from. The usual
    // layout for that count is assumed, such as stereo for two. The count is saved first because
    // uninit clears it.
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
        int n = inLayout.nb_channels;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_default(&inLayout, n);
    }
    int ret = swr_alloc_set_opts2(&swr_, &outLayout, avFormat(kind_), int(std::lround(outRate_)), &inLayout,
                                  AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    // The converter has copied both layouts by now, so they can be released whether or not the
    // call succeeded.
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (ret < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        error_ = "cannot set up the sample conversion";
        return false;
    }
    // convertFrame() compares later frames with this to notice a change of format.
    input_ = inputOf(frame);
    return true;
}

FFmpegDecoder::Input FFmpegDecoder::inputOf(const AVFrame* frame) {
    Input in;
    in.rate = frame->sample_rate;
    in.format = frame->format;
    in.channels = frame->ch_layout.nb_channels;
    // The mask shares its storage with a pointer in layouts of custom order, so it is read only
    // where it is valid and is zero otherwise.
    in.mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    return in;
}

// Appends the converted samples to `out` and returns their frame count, or -1 with `out` at its
// old length. A null frame drains what the converter still holds.
int64_t FFmpegDecoder::convert(const AVFrame* frame, std::vector<uint8_t>& out) {
    int inCount = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples held from earlier calls: 1024 frames going from 48000
    // to 96000 Hz need room for 2048 and whatever was waiting.
    int room = swr_get_out_samples(swr_, inCount);
    if (room <= 0) return 0;
    uint32_t bpf = outputBytesPerFrame();
    // A frame whose rate is far from the output's would ask for a huge conversion at once.
    if (size_t(room) * bpf > kMaximumConversionBytes) {
        error_ = "a decoded frame needs more conversion than any audio stream does";
        return -1;
    }
    size_t old = out.size();
    out.resize(old + size_t(room) * bpf);
    // Taken after the resize, which may move the vector's storage.
    uint8_t* dst = out.data() + old;
    int got = swr_convert(swr_, &dst, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                          inCount);
    if (got < 0) {
        out.resize(old);
        error_ = errorText(got);
        return -1;
    }
    // Cuts the unused room off again: with space for 2080 stereo float64 frames and 2048
    // delivered, 512 bytes go.
    out.resize(old + size_t(got) * bpf);
    return got;
}

// Returns zero for an empty or unusable frame, which decodeNext() takes as a reason to read on,
// not as the end.
int64_t FFmpegDecoder::convertFrame(const AVFrame* frame, std::vector<uint8_t>& out) {
    if (frame->nb_samples <= 0) return 0;
    // These values come from the coded data and can differ from the header that usable() checked.
    if (frame->sample_rate <= 0 || frame->sample_rate > kMaximumSampleRate || frame->ch_layout.nb_channels <= 0) {
        ++damagedPackets_;
        return 0;
    }
    int64_t flushed = 0;
    if (swr_ && !(inputOf(frame) == input_)) {
        // The stream changed its rate, layout or sample format (joined files): what the old
        // conversion holds comes out first, then a new one takes over at the same output format.
        flushed = convert(nullptr, out);
        if (flushed < 0) return -1;
        swr_free(&swr_);
    }
    if (!swr_ && !setUpResampler(frame)) return -1;
    int64_t got = convert(frame, out);
    if (got < 0) return -1;
    // The old converter's tail is already in `out`, so it has to be part of the count.
    return flushed + got;
}

// Damage in exactly half of the packets still passes: 5 of 10 gives 10 <= 10, while 6 of 10 gives
// 12 and fails. An empty stream with no packets and no announced length is not a failure.
bool FFmpegDecoder::streamFailed() {
    // Isolated damaged packets are skipped, as players do; a stream that gave nothing, or whose
    // packets were mostly damaged, was not audio.
    bool nothing = framesOut_ == 0 && (damagedPackets_ > 0 || info_.frames > 0);
    if (!nothing && damagedPackets_ * 2 <= packets_) return false;
    error_ = std::to_string(damagedPackets_) + " of " + std::to_string(packets_) + " packets could not be decoded";
    // Without damaged packets the count would read "0 of", so the message is replaced.
    if (nothing && damagedPackets_ == 0) error_ = "no audio could be decoded";
    return true;
}

// Returns the frames appended, 0 at the end, or -1. The share of damaged packets is known only at
// the end, so a mostly damaged stream can deliver audio first and fail afterwards. The text in
// error_ then makes further calls return -1.
int64_t FFmpegDecoder::decode(std::vector<uint8_t>& out) {
    int64_t got = decodeNext(out);
    if (got > 0) framesOut_ += got;
    if (got == 0 && !checked_) {
        checked_ = true;
        if (streamFailed()) return -1;
    }
    return got;
}

int64_t FFmpegDecoder::decodeNext(std::vector<uint8_t>& out) {
    // An error is final: no later call tries to continue past it.
    if (!error_.empty()) return -1;
    for (;;) {
        // The resampler keeps a few samples back while it waits for more input. They are drained
        // once, and the call after that returns 0. Without a converter no frame was ever
        // converted, so nothing is held.
        if (decodeDone_) {
            if (flushed_ || !swr_) return 0;
            flushed_ = true;
            return convert(nullptr, out);
        }
        // Frames are taken out before another packet goes in, because one packet can give several
        // and a full codec refuses input.
        int ret = avcodec_receive_frame(codec_, frame_);
        if (ret == 0) {
            int64_t got = convertFrame(frame_, out);
            av_frame_unref(frame_);
            // A positive count or an error goes to the caller; zero would look like the end of the
            // stream, so the loop continues.
            if (got != 0) return got;
            continue;
        }
        if (ret == AVERROR_EOF) {
            decodeDone_ = true;
            continue;
        }
        if (ret == AVERROR_INVALIDDATA) {
            // The packet just sent was damaged; go on with the next one.
            ++damagedPackets_;
        } else if (ret != AVERROR(EAGAIN)) {
            error_ = errorText(ret);
            return -1;
        }
        // The input has ended and the codec gave no frame, so there is nothing left to send it.
        // Stopping here keeps the loop from running forever.
        if (demuxDone_) {
            decodeDone_ = true;
            continue;
        }
        ret = av_read_frame(format_, packet_);
        if (ret < 0) {
            // Only the end of the input ends the stream; a failing read is an error, not the end.
            if (ret != AVERROR_EOF) {
                error_ = errorText(ret);
                return -1;
            }
            demuxDone_ = true;
            // The null packet starts draining: the codec hands out the frames it has delayed and
            // then reports EOF.
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        // The demuxer delivers the packets of all streams; those of other streams are dropped and
        // not counted.
        if (packet_->stream_index == info_.index) {
            ++packets_;
            ret = avcodec_send_packet(codec_, packet_);
            // A codec may report damage here or only when a frame is received, so both places
            // count it and go on.
            if (ret == AVERROR_INVALIDDATA) {
                ++damagedPackets_;
            } else if (ret < 0 && ret != AVERROR(EAGAIN)) {
                av_packet_unref(packet_);
                error_ = errorText(ret);
                return -1;
            }
        }
        // Each read gives the packet a new reference, and the codec keeps its own if it needs the
        // data, so this one is released for every packet, used or not.
        av_packet_unref(packet_);
    }
}

}  // namespace platform::media
