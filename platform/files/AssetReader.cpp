// Reading: decoded PCM from a track of an asset, one sample buffer at a time.
#include <algorithm>
#include <cmath>

#include "platform/files/Asset.h"
#include "platform/files/AssetSink.h"
#include "platform/files/MediaDecoder.h"
#include "platform/files/PCMCodec.h"

namespace platform {

namespace {
// Pulls decoded PCM out of a file through one decoder per track output. A reader is made from an
// asset that opened, outputs are added while its status is still unknown, and startReading opens a
// decoder for each output before the status turns to reading. From then on the caller drives the
// work: each copyNextSampleBuffer call gathers decoded bytes, stamps them with a time and reports
// the end or a failure back to the reader. The atomic status links the two classes, since an
// output hands out data only while it says reading.
AudioStreamBasicDescription describeKind(media::SampleKind kind, double rate, uint32_t channels) {
    switch (kind) {
        case media::SampleKind::int16: return pcm::makeDescription(rate, channels, 16, false);
        case media::SampleKind::int32: return pcm::makeDescription(rate, channels, 32, false);
        case media::SampleKind::float32: return pcm::makeDescription(rate, channels, 32, true);
        case media::SampleKind::float64: return pcm::makeDescription(rate, channels, 64, true);
    }
    return {};
}
}  // namespace

AVAssetReaderTrackOutput::AVAssetReaderTrackOutput(AVAssetTrackPtr track, std::optional<AudioSettings> settings)
    : track_(std::move(track)), settings_(std::move(settings)) {}

AVAssetReaderTrackOutput::~AVAssetReaderTrackOutput() = default;

// Opens the decoder and fixes the sample format that every later buffer carries. On failure it
// returns false with the reason in `error`, which startReading turns into the reader's error.
bool AVAssetReaderTrackOutput::start(std::string& error) {
    decoder_ = media::Decoder::open(track_->url().path(), track_->streamIndex(), &error);
    if (!decoder_) return false;
    media::SampleKind kind = decoder_->nativeKind();
    // Without settings the rate and channel count stay zero, which leaves the track's own values
    // in force.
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
        // The requested depth is widened to the nearest kind the decoder delivers: 8 or 16 bits
        // give int16, 24 or 32 bits give int32, and a float is 32-bit unless 64 is asked for.
        if (isFloat) kind = wanted->mBitsPerChannel == 64 ? media::SampleKind::float64 : media::SampleKind::float32;
        else kind = wanted->mBitsPerChannel <= 16 ? media::SampleKind::int16 : media::SampleKind::int32;
    }
    decoder_->setOutput(kind, rate, channels);
    // The rate and channels are read back from the decoder because the values passed in may have
    // been zero.
    delivered_ = describeKind(kind, decoder_->outputRate(), decoder_->outputChannels());
    return true;
}

// Gathers decoder output until a buffer is full or the track ends. The presentation time counts
// the frames handed out before this buffer.
CMSampleBufferRef AVAssetReaderTrackOutput::copyNextSampleBuffer() {
    auto reader = reader_.lock();
    if (!reader || reader->status() != AVAssetReaderStatus::reading || !decoder_) return nullptr;
    std::vector<uint8_t> data;
    uint32_t bpf = delivered_.mBytesPerFrame;
    bool ended = false;
    // The limit is a minimum, as the size is checked only between decode calls. Stereo int16 has 4
    // bytes per frame, so the loop goes on until 16384 bytes are there; if calls yield 1000 frames
    // each, five calls give a buffer of 5000.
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
    // A short tail is still delivered, and the reader stays in reading. It completes on a later
    // call that gets no data at all.
    if (data.empty()) {
        if (ended) reader->complete();
        return nullptr;
    }
    // With the rate as timescale the value is simply a frame count: 22050 frames into a 44100 Hz
    // track gives 22050/44100, or 0.5 seconds. Rounding is needed as the timescale is an integer.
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
    // The match is by URL, so a track taken from another asset object for the same file is
    // accepted.
    if (output->track_->url() != asset_->url()) return false;
    if (output->settings_ && !pcmFromSettings(*output->settings_)) return false;
    return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void AVAssetReader::add(const AVAssetReaderTrackOutputPtr& output) {
    if (!canAdd(output)) return;
    // The link back is weak because the reader already owns its outputs; a strong one would keep
    // both alive forever.
    output->reader_ = weak_from_this();
    outputs_.push_back(output);
}

// Works once per reader, as any outcome moves the status away from unknown. A single output that
// can't start fails the whole reader.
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
        // A failed exchange stores the actual status in `expected`, so it must be set again before
        // the second try. A reader that has completed or failed keeps that status.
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
        // The error is stored before the status changes, so a thread that sees failed also finds
        // the reason.
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    status_ = AVAssetReaderStatus::failed;
}

void AVAssetReader::complete() {
    // Only a reader still reading can complete; a cancel from another thread in the meantime is
    // kept.
    auto expected = AVAssetReaderStatus::reading;
    status_.compare_exchange_strong(expected, AVAssetReaderStatus::completed);
}

}  // namespace platform
