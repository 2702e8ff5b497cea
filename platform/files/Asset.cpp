#include "platform/files/Asset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/files/AudioFileTypes.h"
#include "platform/files/MediaDecoder.h"
#include "platform/files/PCMCodec.h"
#include "platform/files/RateConverter.h"
#include "platform/files/SndFile.h"

namespace platform {

namespace {
constexpr uint32_t kFramesPerSampleBuffer = 4096;

Error avfError(int64_t code, const std::string& text) { return Error(AVFoundationErrorDomain, code, text); }

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

AudioStreamBasicDescription describeKind(media::SampleKind kind, double rate, uint32_t channels) {
    switch (kind) {
        case media::SampleKind::int16: return pcm::makeDescription(rate, channels, 16, false);
        case media::SampleKind::int32: return pcm::makeDescription(rate, channels, 32, false);
        case media::SampleKind::float32: return pcm::makeDescription(rate, channels, 32, true);
        case media::SampleKind::float64: return pcm::makeDescription(rate, channels, 64, true);
    }
    return {};
}

// Linear PCM settings as a stream description (interleaved), or absent when they are not PCM.
std::optional<AudioStreamBasicDescription> pcmFromSettings(const AudioSettings& s) {
    auto id = settingNumber(s, AVFormatIDKey).value_or(kAudioFormatLinearPCM);
    if (uint32_t(id) != kAudioFormatLinearPCM) return std::nullopt;
    auto rate = settingNumber(s, AVSampleRateKey);
    auto channels = settingNumber(s, AVNumberOfChannelsKey);
    if (!rate || !channels || !(*rate > 0) || *channels < 1 || *channels > 1024) return std::nullopt;
    uint32_t bits = uint32_t(settingNumber(s, AVLinearPCMBitDepthKey).value_or(16));
    bool isFloat = settingNumber(s, AVLinearPCMIsFloatKey).value_or(0) != 0;
    bool big = settingNumber(s, AVLinearPCMIsBigEndianKey).value_or(0) != 0;
    auto a = pcm::makeDescription(*rate, uint32_t(*channels), bits, isFloat, big);
    if (!pcm::isSupported(a)) return std::nullopt;
    return a;
}

bool isAACSettings(const std::optional<AudioSettings>& s) {
    return s && uint32_t(settingNumber(*s, AVFormatIDKey).value_or(0)) == kAudioFormatMPEG4AAC;
}

AudioFileTypeID pcmFileType(const AVFileType& type) {
    if (type == AVFileTypeWAVE) return kAudioFileWAVEType;
    if (type == AVFileTypeAIFF) return kAudioFileAIFFType;
    if (type == AVFileTypeCoreAudioFormat) return kAudioFileCAFType;
    return 0;
}

// Samples of a buffer as interleaved doubles in `channels` channels.
void decodeBuffer(const CMSampleBuffer& buffer, uint32_t channels, std::vector<double>& scratch, std::vector<double>& out) {
    const auto& f = buffer.streamDescription();
    uint32_t frames = buffer.numSamples();
    auto list = pcm::singleBufferList(const_cast<uint8_t*>(buffer.data().data()), uint32_t(buffer.data().size()),
                                      f.mChannelsPerFrame);
    scratch.resize(size_t(frames) * f.mChannelsPerFrame);
    pcm::decode(f, list, 0, frames, scratch.data());
    out.resize(size_t(frames) * channels);
    pcm::mapChannels(scratch.data(), f.mChannelsPerFrame, out.data(), channels, frames);
}
}  // namespace

// ---- descriptions and sample buffers

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(const CMFormatDescriptionRef& d) {
    return d ? &d->streamDescription : nullptr;
}

std::optional<AVAudioFormat> makeAudioFormat(const CMFormatDescriptionRef& description) {
    if (!description) return std::nullopt;
    return AVAudioFormat::fromStreamDescription(description->streamDescription);
}

CMFormatDescriptionRef formatDescription(const AVAudioFormat& format) {
    if (!format.isValid()) return nullptr;
    return std::make_shared<CMAudioFormatDescription>(CMAudioFormatDescription{format.streamDescription()});
}

CMSampleBuffer::CMSampleBuffer(const AudioStreamBasicDescription& format, std::vector<uint8_t> data, CMTime time)
    : format_(std::make_shared<CMAudioFormatDescription>(CMAudioFormatDescription{format})),
      data_(std::move(data)),
      frames_(format.mBytesPerFrame ? uint32_t(data_.size() / format.mBytesPerFrame) : 0),
      time_(time) {}

// ---- assets

void AVURLAsset::load() const {
    std::call_once(loaded_, [this] {
        std::string error;
        auto streams = media::probeAudioStreams(url_.path(), &error);
        if (streams.empty() && error != "no audio stream") error_ = error.empty() ? "cannot open" : error;
        for (const auto& s : streams) {
            auto track = std::make_shared<AVAssetTrack>();
            track->url_ = url_;
            track->mediaType_ = AVMediaTypeAudio;
            track->streamIndex_ = s.index;
            track->frames_ = s.frames;
            track->descriptions_.push_back(std::make_shared<CMAudioFormatDescription>(CMAudioFormatDescription{s.format}));
            tracks_.push_back(track);
        }
    });
}

std::vector<AVAssetTrackPtr> AVURLAsset::tracks(const AVMediaType& mediaType) const {
    load();
    std::vector<AVAssetTrackPtr> out;
    for (const auto& t : tracks_)
        if (t->mediaType() == mediaType) out.push_back(t);
    return out;
}

std::string AVURLAsset::openError() const {
    load();
    return error_;
}

// ---- reading

AVAssetReaderTrackOutput::AVAssetReaderTrackOutput(AVAssetTrackPtr track, std::optional<AudioSettings> settings)
    : track_(std::move(track)), settings_(std::move(settings)) {}

AVAssetReaderTrackOutput::~AVAssetReaderTrackOutput() = default;

bool AVAssetReaderTrackOutput::start(std::string& error) {
    decoder_ = media::Decoder::open(track_->url().path(), track_->streamIndex(), &error);
    if (!decoder_) return false;
    media::SampleKind kind = decoder_->nativeKind();
    double rate = 0;
    uint32_t channels = 0;
    if (settings_) {
        auto wanted = pcmFromSettings(*settings_);
        if (!wanted) {
            error = "output settings are not linear PCM";
            return false;
        }
        rate = wanted->mSampleRate;
        channels = wanted->mChannelsPerFrame;
        bool isFloat = wanted->mFormatFlags & kAudioFormatFlagIsFloat;
        if (isFloat) kind = wanted->mBitsPerChannel == 64 ? media::SampleKind::float64 : media::SampleKind::float32;
        else kind = wanted->mBitsPerChannel <= 16 ? media::SampleKind::int16 : media::SampleKind::int32;
    }
    decoder_->setOutput(kind, rate, channels);
    delivered_ = describeKind(kind, decoder_->outputRate(), decoder_->outputChannels());
    return true;
}

CMSampleBufferRef AVAssetReaderTrackOutput::copyNextSampleBuffer() {
    auto reader = reader_.lock();
    if (!reader || reader->status() != AVAssetReaderStatus::reading || !decoder_) return nullptr;
    std::vector<uint8_t> data;
    uint32_t bpf = delivered_.mBytesPerFrame;
    bool ended = false;
    while (data.size() / bpf < kFramesPerSampleBuffer) {
        int64_t got = decoder_->decode(data);
        if (got < 0) {
            reader->fail(avfError(AVErrorDecodeFailed, "Cannot decode " + track_->url().path() + ": " + decoder_->error()));
            return nullptr;
        }
        if (got == 0) {
            ended = true;
            break;
        }
    }
    if (data.empty()) {
        if (ended) reader->complete();
        return nullptr;
    }
    auto buffer = std::make_shared<CMSampleBuffer>(delivered_, std::move(data),
                                                   CMTime{framesDelivered_, int32_t(std::lround(delivered_.mSampleRate))});
    framesDelivered_ += buffer->numSamples();
    return buffer;
}

std::shared_ptr<AVAssetReader> AVAssetReader::make(AVURLAssetPtr asset) {
    if (!asset) throw avfError(AVErrorUnknown, "No asset");
    std::string why = asset->openError();
    if (!why.empty())
        throw avfError(AVErrorFileFormatNotRecognized, "Cannot open " + asset->url().path() + ": " + why);
    std::shared_ptr<AVAssetReader> reader(new AVAssetReader);
    reader->asset_ = std::move(asset);
    return reader;
}

bool AVAssetReader::canAdd(const AVAssetReaderTrackOutputPtr& output) const {
    if (!output || status() != AVAssetReaderStatus::unknown || !output->track_) return false;
    if (output->track_->url() != asset_->url()) return false;
    if (output->settings_ && !pcmFromSettings(*output->settings_)) return false;
    return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void AVAssetReader::add(const AVAssetReaderTrackOutputPtr& output) {
    if (!canAdd(output)) return;
    output->reader_ = weak_from_this();
    outputs_.push_back(output);
}

bool AVAssetReader::startReading() {
    if (status() != AVAssetReaderStatus::unknown) return false;
    if (outputs_.empty()) {
        fail(avfError(AVErrorUnknown, "The reader has no outputs"));
        return false;
    }
    for (const auto& output : outputs_) {
        std::string why;
        if (!output->start(why)) {
            fail(avfError(AVErrorFileFormatNotRecognized, "Cannot read " + asset_->url().path() + ": " + why));
            return false;
        }
    }
    status_ = AVAssetReaderStatus::reading;
    return true;
}

void AVAssetReader::cancelReading() {
    auto expected = AVAssetReaderStatus::reading;
    if (!status_.compare_exchange_strong(expected, AVAssetReaderStatus::cancelled)) {
        expected = AVAssetReaderStatus::unknown;
        status_.compare_exchange_strong(expected, AVAssetReaderStatus::cancelled);
    }
}

std::optional<Error> AVAssetReader::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AVAssetReader::fail(Error error) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    status_ = AVAssetReaderStatus::failed;
}

void AVAssetReader::complete() {
    auto expected = AVAssetReaderStatus::reading;
    status_.compare_exchange_strong(expected, AVAssetReaderStatus::completed);
}

// ---- writing

class AssetSink {
public:
    virtual ~AssetSink() = default;
    virtual bool write(const CMSampleBuffer& buffer, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

namespace {

// Linear PCM into WAVE, AIFF or CAF.
class PCMSink : public AssetSink {
public:
    PCMSink(std::string path, AudioFileTypeID type) : path_(std::move(path)), type_(type) {}
    void open(const AudioStreamBasicDescription& format) {
        handle_ = snd::Handle::create(path_, type_, format);
        format_ = handle_->dataFormat();
    }
    bool write(const CMSampleBuffer& buffer, std::string& error) override {
        const auto& f = buffer.streamDescription();
        if (!pcm::isSupported(f)) {
            error = "The samples are not linear PCM";
            return false;
        }
        if (!handle_) {
            try {
                // Stored as they arrive: their own rate, channels and encoding.
                open(pcm::makeDescription(f.mSampleRate, f.mChannelsPerFrame, f.mBitsPerChannel,
                                          f.mFormatFlags & kAudioFormatFlagIsFloat, false));
            } catch (const Error& e) {
                error = e.localizedDescription();
                return false;
            }
        }
        uint32_t channels = format_.mChannelsPerFrame;
        decodeBuffer(buffer, channels, scratch_, frames_);
        int64_t count = buffer.numSamples();
        if (f.mSampleRate != format_.mSampleRate) {
            if (!converter_) converter_ = std::make_unique<RateConverter>(format_.mSampleRate / f.mSampleRate, channels);
            converter_->push(frames_.data(), count);
            return drain(false, error);
        }
        if (handle_->write(frames_.data(), count) != count) {
            error = "Cannot write to " + path_ + ": " + handle_->lastError();
            return false;
        }
        return true;
    }
    bool finish(std::string& error) override {
        if (converter_ && !drain(true, error)) return false;
        if (!handle_) {
            try {
                open(pcm::makeDescription(44100, 1, 16, false));
            } catch (const Error& e) {
                error = e.localizedDescription();
                return false;
            }
        }
        handle_.reset();
        return true;
    }

private:
    bool drain(bool end, std::string& error) {
        out_.resize(size_t(kFramesPerSampleBuffer) * format_.mChannelsPerFrame);
        int64_t made;
        while ((made = converter_->pull(out_.data(), kFramesPerSampleBuffer, end)) > 0) {
            if (handle_->write(out_.data(), made) != made) {
                error = "Cannot write to " + path_;
                return false;
            }
        }
        if (made < 0) error = "Sample rate conversion failed";
        return made >= 0;
    }
    std::string path_;
    AudioFileTypeID type_;
    std::unique_ptr<snd::Handle> handle_;
    AudioStreamBasicDescription format_{};
    std::unique_ptr<RateConverter> converter_;
    std::vector<double> scratch_, frames_, out_;
};

// AAC in an MPEG-4 audio file.
class AACSink : public AssetSink {
public:
    ~AACSink() override { close(); }

    bool open(const std::string& path, const AudioSettings& s, std::string& error) {
        rate_ = int(std::lround(settingNumber(s, AVSampleRateKey).value_or(44100)));
        channels_ = uint32_t(settingNumber(s, AVNumberOfChannelsKey).value_or(2));
        int64_t bitRate = int64_t(settingNumber(s, AVEncoderBitRateKey).value_or(128000));
        if (rate_ <= 0 || channels_ < 1 || channels_ > 8) {
            error = "Unsupported AAC settings";
            return false;
        }
        int ret = avformat_alloc_output_context2(&format_, nullptr, "ipod", path.c_str());
        if (ret < 0 || !format_) {
            error = "Cannot make an M4A file: " + avText(ret);
            return false;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) {
            error = "No AAC encoder";
            return false;
        }
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate_;
        av_channel_layout_default(&codec_->ch_layout, int(channels_));
        codec_->bit_rate = bitRate;
        codec_->time_base = AVRational{1, rate_};
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((ret = avcodec_open2(codec_, codec, nullptr)) < 0) {
            error = "Cannot open the AAC encoder at " + std::to_string(rate_) + " Hz: " + avText(ret);
            return false;
        }
        avcodec_parameters_from_context(stream_->codecpar, codec_);
        stream_->time_base = AVRational{1, rate_};
        if ((ret = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
            error = "Cannot create " + path + ": " + avText(ret);
            return false;
        }
        if ((ret = avformat_write_header(format_, nullptr)) < 0) {
            error = "Cannot write the M4A header: " + avText(ret);
            return false;
        }
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        pending_.assign(channels_, {});
        return true;
    }

    bool write(const CMSampleBuffer& buffer, std::string& error) override {
        const auto& f = buffer.streamDescription();
        if (!pcm::isSupported(f)) {
            error = "The samples are not linear PCM";
            return false;
        }
        decodeBuffer(buffer, channels_, scratch_, frames_);
        int64_t count = buffer.numSamples();
        if (f.mSampleRate != rate_) {
            if (!converter_) converter_ = std::make_unique<RateConverter>(rate_ / f.mSampleRate, channels_);
            converter_->push(frames_.data(), count);
            return drain(false, error);
        }
        queue(frames_.data(), count);
        return encodeFull(error);
    }

    bool finish(std::string& error) override {
        if (converter_ && !drain(true, error)) return false;
        if (!encodeFull(error)) return false;
        if (!pending_[0].empty()) {
            size_t n = pending_[0].size();
            bool small = codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
            if (!small)
                for (auto& p : pending_) p.resize(size_t(frameSize_), 0.0f);
            if (!encode(small ? int(n) : frameSize_, error)) return false;
        }
        if (!send(nullptr, error)) return false;
        int ret = av_write_trailer(format_);
        if (ret < 0) {
            error = "Cannot finish the M4A file: " + avText(ret);
            return false;
        }
        close();
        return true;
    }

private:
    void queue(const double* frames, int64_t count) {
        for (uint32_t c = 0; c < channels_; ++c)
            for (int64_t i = 0; i < count; ++i) pending_[c].push_back(float(frames[size_t(i) * channels_ + c]));
    }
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
        frame_->pts = samplesSent_;
        samplesSent_ += samples;
        return send(frame_, error);
    }
    bool send(AVFrame* frame, std::string& error) {
        int ret = avcodec_send_frame(codec_, frame);
        if (ret < 0) {
            error = "AAC encoding failed: " + avText(ret);
            return false;
        }
        while ((ret = avcodec_receive_packet(codec_, packet_)) == 0) {
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            ret = av_interleaved_write_frame(format_, packet_);
            if (ret < 0) {
                error = "Cannot write to the M4A file: " + avText(ret);
                return false;
            }
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            error = "AAC encoding failed: " + avText(ret);
            return false;
        }
        return true;
    }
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
    AVStream* stream_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int rate_ = 0;
    uint32_t channels_ = 0;
    int frameSize_ = 1024;
    int64_t samplesSent_ = 0;
    std::vector<std::vector<float>> pending_;
    std::unique_ptr<RateConverter> converter_;
    std::vector<double> scratch_, frames_, out_;
};
}  // namespace

AVAssetWriterInput::AVAssetWriterInput(AVMediaType mediaType, std::optional<AudioSettings> outputSettings,
                                       CMFormatDescriptionRef hint)
    : mediaType_(std::move(mediaType)), settings_(std::move(outputSettings)), hint_(std::move(hint)) {}

bool AVAssetWriterInput::isReadyForMoreMediaData() const {
    auto writer = writer_.lock();
    return writer && !finished_ && writer->status() == AVAssetWriterStatus::writing;
}

void AVAssetWriterInput::requestMediaDataWhenReady(std::shared_ptr<DispatchQueue> queue, std::function<void()> block) {
    queue_ = std::move(queue);
    block_ = std::move(block);
    schedule();
}

void AVAssetWriterInput::schedule() {
    auto self = shared_from_this();
    queue_->async([self] {
        auto block = self->block_;
        if (block && self->isReadyForMoreMediaData()) block();
        if (self->isReadyForMoreMediaData()) {
            self->schedule();
        } else {
            // Done with the block: let go of what it holds. The queue must not be released on its
            // own thread, so another thread lets go of it.
            self->block_ = nullptr;
            if (auto queue = std::move(self->queue_)) DispatchQueue::global().async([queue] {});
        }
    });
}

bool AVAssetWriterInput::append(const CMSampleBufferRef& sampleBuffer) {
    auto writer = writer_.lock();
    if (!writer || finished_ || !sampleBuffer) return false;
    return writer->append(*sampleBuffer);
}

void AVAssetWriterInput::markAsFinished() { finished_ = true; }

std::shared_ptr<AVAssetWriter> AVAssetWriter::make(const URL& outputURL, const AVFileType& fileType) {
    if (fileType != AVFileTypeAppleM4A && !pcmFileType(fileType))
        throw avfError(AVErrorFileFormatNotRecognized, "Unsupported file type " + fileType);
    if (FileManager::defaultManager().fileExists(outputURL.path()))
        throw avfError(AVErrorFileAlreadyExists, "Cannot Save: a file exists at " + outputURL.path());
    std::shared_ptr<AVAssetWriter> writer(new AVAssetWriter);
    writer->url_ = outputURL;
    writer->fileType_ = fileType;
    return writer;
}

AVAssetWriter::~AVAssetWriter() {
    if (sink_) {
        sink_.reset();
        ::unlink(url_.path().c_str());
    }
}

bool AVAssetWriter::canAdd(const AVAssetWriterInputPtr& input) const {
    if (!input || status() != AVAssetWriterStatus::unknown || input->mediaType() != AVMediaTypeAudio) return false;
    if (!inputs_.empty() || !input->writer_.expired()) return false;
    if (fileType_ == AVFileTypeAppleM4A) return isAACSettings(input->outputSettings());
    return !input->outputSettings() || pcmFromSettings(*input->outputSettings()).has_value();
}

void AVAssetWriter::add(const AVAssetWriterInputPtr& input) {
    if (!canAdd(input)) return;
    input->writer_ = weak_from_this();
    inputs_.push_back(input);
}

bool AVAssetWriter::startWriting() {
    std::lock_guard lock(mutex_);
    if (status() != AVAssetWriterStatus::unknown) return false;
    auto failWith = [this](const std::string& text) {
        error_ = avfError(AVErrorUnknown, text);
        status_ = AVAssetWriterStatus::failed;
        return false;
    };
    if (inputs_.empty()) return failWith("The writer has no inputs");
    if (FileManager::defaultManager().fileExists(url_.path()))
        return failWith("Cannot Save: a file exists at " + url_.path());
    const auto& settings = inputs_[0]->outputSettings();
    if (fileType_ == AVFileTypeAppleM4A) {
        auto sink = std::make_unique<AACSink>();
        std::string why;
        if (!sink->open(url_.path(), *settings, why)) {
            sink.reset();
            ::unlink(url_.path().c_str());
            return failWith(why);
        }
        sink_ = std::move(sink);
    } else {
        auto sink = std::make_unique<PCMSink>(url_.path(), pcmFileType(fileType_));
        if (settings) {
            try {
                sink->open(*pcmFromSettings(*settings));
            } catch (const Error& e) {
                return failWith(e.localizedDescription());
            }
        }
        sink_ = std::move(sink);
    }
    status_ = AVAssetWriterStatus::writing;
    return true;
}

void AVAssetWriter::startSession(CMTime) {}
void AVAssetWriter::endSession(CMTime) {}

bool AVAssetWriter::append(const CMSampleBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (status() != AVAssetWriterStatus::writing || !sink_) return false;
    std::string why;
    if (sink_->write(buffer, why)) return true;
    error_ = avfError(AVErrorUnknown, why);
    status_ = AVAssetWriterStatus::failed;
    return false;
}

void AVAssetWriter::finishWriting(std::function<void()> completionHandler) {
    {
        std::lock_guard lock(mutex_);
        if (status() == AVAssetWriterStatus::writing && sink_) {
            std::string why;
            if (sink_->finish(why)) {
                status_ = AVAssetWriterStatus::completed;
            } else {
                error_ = avfError(AVErrorUnknown, why);
                status_ = AVAssetWriterStatus::failed;
            }
            sink_.reset();
        }
    }
    if (completionHandler) DispatchQueue::global().async(std::move(completionHandler));
}

void AVAssetWriter::cancelWriting() {
    std::lock_guard lock(mutex_);
    if (status() != AVAssetWriterStatus::writing && status() != AVAssetWriterStatus::unknown) return;
    if (sink_) {
        sink_.reset();
        ::unlink(url_.path().c_str());
    }
    status_ = AVAssetWriterStatus::cancelled;
}

std::optional<Error> AVAssetWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AVAssetWriter::fail(Error error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    status_ = AVAssetWriterStatus::failed;
}

}  // namespace platform
