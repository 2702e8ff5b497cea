// AAC in an MPEG-4 audio file, through FFmpeg's encoder and muxer.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/files/PCMCodec.h"
#include "platform/files/RateConverter.h"
#include "platform/media/FFmpeg.h"

namespace platform {

namespace {

// AAC in an MPEG-4 audio file.
class AACSink : public AssetSink {
public:
    // A sink destroyed without a successful finish() still releases its memory and file handle,
    // but the file gets no trailer.
    ~AACSink() override { close(); }

    // The steps depend on each other: the container's flags shape the encoder's setup, the opened
    // encoder describes the stream, and the header is written from that description. A failure
    // returns at once and leaves what was made so far to close(), which the destructor runs.
    bool open(const std::string& path, const AudioSettings& s, std::string& error) {
        // Absent settings fall back to 44100 Hz, two channels and 128000 bits per second. A
        // fractional rate is rounded, so 44099.6 becomes 44100.
        rate_ = int(std::lround(settingNumber(s, AVSampleRateKey).value_or(44100)));
        channels_ = uint32_t(settingNumber(s, AVNumberOfChannelsKey).value_or(2));
        int64_t bitRate = int64_t(settingNumber(s, AVEncoderBitRateKey).value_or(128000));
        if (rate_ <= 0 || channels_ < 1 || channels_ > 8) {
            error = "Unsupported AAC settings";
            return false;
        }
        // The muxer is named outright, so the extension of the path does not choose the container.
        int ret = avformat_alloc_output_context2(&format_, nullptr, "ipod", path.c_str());
        if (ret < 0 || !format_) {
            error = "Cannot make an M4A file: " + media::errorText(ret);
            return false;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) {
            error = "No AAC encoder";
            return false;
        }
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        // This encoder takes planar floats, one plane per channel, which is why pending_ keeps a
        // separate vector for each channel.
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate_;
        av_channel_layout_default(&codec_->ch_layout, int(channels_));
        codec_->bit_rate = bitRate;
        // One tick is one sample, so a frame's timestamp is simply the number of samples before
        // it.
        codec_->time_base = AVRational{1, rate_};
        // MPEG-4 keeps the codec configuration in the file header, not in the packets. The flag
        // has an effect only if it is set before the encoder is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((ret = avcodec_open2(codec_, codec, nullptr)) < 0) {
            error = "Cannot open the AAC encoder at " + std::to_string(rate_) + " Hz: " + media::errorText(ret);
            return false;
        }
        // Must follow avcodec_open2(), which produces the configuration data copied here, and come
        // before the header that stores it.
        avcodec_parameters_from_context(stream_->codecpar, codec_);
        // This is a request only: writing the header may replace it, so send() rescales each
        // packet's times.
        stream_->time_base = AVRational{1, rate_};
        if ((ret = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
            error = "Cannot create " + path + ": " + media::errorText(ret);
            return false;
        }
        if ((ret = avformat_write_header(format_, nullptr)) < 0) {
            error = "Cannot write the M4A header: " + media::errorText(ret);
            return false;
        }
        // A frame size of zero means the encoder accepts any length; 1024 then serves as the block
        // size.
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        pending_.assign(channels_, {});
        return true;
    }

    // Decodes the buffer to interleaved doubles, resamples them if needed, and encodes as many
    // full frames as are ready. A remainder shorter than a frame waits in pending_ for the next
    // call or for finish().
    bool write(const CMSampleBuffer& buffer, std::string& error) override {
        const auto& f = buffer.streamDescription();
        if (!pcm::isSupported(f)) {
            error = "The samples are not linear PCM";
            return false;
        }
        decodeBuffer(buffer, channels_, scratch_, frames_);
        int64_t count = buffer.numSamples();
        if (f.mSampleRate != rate_) {
            // The ratio is output over input: 48000 Hz samples for a 44100 Hz file give 0.91875.
            if (!converter_) converter_ = std::make_unique<RateConverter>(rate_ / f.mSampleRate, channels_);
            converter_->push(frames_.data(), count);
            return drain(false, error);
        }
        queue(frames_.data(), count);
        return encodeFull(error);
    }

    // Empties the stages in the order the samples pass through them: converter, pending_, encoder,
    // muxer. Success ends in close(), which frees the encoder, so write() must not be called
    // afterwards.
    bool finish(std::string& error) override {
        if (converter_ && !drain(true, error)) return false;
        if (!encodeFull(error)) return false;
        // Channels are filled and emptied together, so the length of the first stands for all.
        // With 2500 samples and frames of 1024, two full frames have gone and 452 samples remain:
        // they go as they are if the encoder takes a short last frame, else silence pads them to
        // 1024.
        if (!pending_[0].empty()) {
            size_t n = pending_[0].size();
            bool small = codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
            if (!small)
                for (auto& p : pending_) p.resize(size_t(frameSize_), 0.0f);
            if (!encode(small ? int(n) : frameSize_, error)) return false;
        }
        // A null frame tells the encoder that no more input comes, so it releases the packets it
        // still holds.
        if (!send(nullptr, error)) return false;
        // The trailer carries the index of the samples, without which players cannot read the
        // file.
        int ret = av_write_trailer(format_);
        if (ret < 0) {
            error = "Cannot finish the M4A file: " + media::errorText(ret);
            return false;
        }
        close();
        return true;
    }

private:
    // Splits interleaved frames into channels: in stereo, frame 3 of channel 1 is read from index
    // 7.
    void queue(const double* frames, int64_t count) {
        for (uint32_t c = 0; c < channels_; ++c)
            for (int64_t i = 0; i < count; ++i) pending_[c].push_back(encodable(frames[size_t(i) * channels_ + c]));
    }
    // The encoder's quantiser searches without end on samples far beyond full scale (and on
    // non-finite ones): AAC holds full scale, so louder samples clip there and NaN is silence.
    static float encodable(double x) {
        // Only NaN differs from itself. It has to be caught first because clamp would pass it
        // through, while infinities clamp to full scale.
        if (!(x == x)) return 0.0f;
        return float(std::clamp(x, -1.0, 1.0));
    }
    // Moves everything the converter can give now into pending_, a block at a time. `end` is true
    // only from finish(), when no more input will follow.
    bool drain(bool end, std::string& error) {
        out_.resize(size_t(kFramesPerSampleBuffer) * channels_);
        int64_t made;
        while ((made = converter_->pull(out_.data(), kFramesPerSampleBuffer, end)) > 0) queue(out_.data(), made);
        if (made < 0) {
            error = "Sample rate conversion failed";
            return false;
        }
        return encodeFull(error);
    }
    bool encodeFull(std::string& error) {
        while (pending_[0].size() >= size_t(frameSize_))
            if (!encode(frameSize_, error)) return false;
        return true;
    }
    // Takes `samples` from the front of every channel, so each must hold at least that many; both
    // callers see to it. The frame gets a new buffer each time because the encoder may still hold
    // a reference to the previous one.
    bool encode(int samples, std::string& error) {
        av_frame_unref(frame_);
        frame_->nb_samples = samples;
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = rate_;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        if (av_frame_get_buffer(frame_, 0) < 0) {
            error = "Out of memory";
            return false;
        }
        for (uint32_t c = 0; c < channels_; ++c) {
            std::memcpy(frame_->extended_data[c], pending_[c].data(), size_t(samples) * sizeof(float));
            pending_[c].erase(pending_[c].begin(), pending_[c].begin() + std::min<size_t>(size_t(samples), pending_[c].size()));
        }
        // Frames of 1024 are stamped 0, 1024, 2048 and so on.
        frame_->pts = samplesSent_;
        samplesSent_ += samples;
        return send(frame_, error);
    }
    // One frame may yield no packet or several, so packets are read until the encoder asks for
    // more input (EAGAIN) or, after the null frame, reports its end (EOF). Both are normal.
    bool send(AVFrame* frame, std::string& error) {
        int ret = avcodec_send_frame(codec_, frame);
        if (ret < 0) {
            error = "AAC encoding failed: " + media::errorText(ret);
            return false;
        }
        while ((ret = avcodec_receive_packet(codec_, packet_)) == 0) {
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // The muxer takes over the packet's reference and leaves the packet blank, so it can
            // be reused without an unref.
            ret = av_interleaved_write_frame(format_, packet_);
            if (ret < 0) {
                error = "Cannot write to the M4A file: " + media::errorText(ret);
                return false;
            }
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            error = "AAC encoding failed: " + media::errorText(ret);
            return false;
        }
        return true;
    }
    // Harmless to run twice, as happens when the destructor follows finish(): each pointer is null
    // after its release. The file is closed separately because freeing an output context does not
    // close it.
    void close() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        if (format_) {
            if (format_->pb) avio_closep(&format_->pb);
            avformat_free_context(format_);
            format_ = nullptr;
        }
    }

    AVFormatContext* format_ = nullptr;
    // Owned by format_ and freed with it.
    AVStream* stream_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int rate_ = 0;
    uint32_t channels_ = 0;
    int frameSize_ = 1024;
    int64_t samplesSent_ = 0;
    // Samples not yet encoded, one vector per channel, all of equal length.
    std::vector<std::vector<float>> pending_;
    // Stays null until a buffer arrives at a rate other than the file's.
    std::unique_ptr<RateConverter> converter_;
    std::vector<double> scratch_, frames_, out_;
};
}  // namespace

std::unique_ptr<AssetSink> openFFmpegAACSink(const std::string& path, const AudioSettings& settings, std::string& error) {
    auto sink = std::make_unique<AACSink>();
    if (!sink->open(path, settings, error)) return nullptr;
    return sink;
}

}  // namespace platform
