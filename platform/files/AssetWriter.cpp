// Writing: samples appended to a writer input are stored by a sink, linear PCM in WAVE, AIFF or
// CAF (below) or AAC in M4A (AACSink.cpp).
#include <unistd.h>

#include <algorithm>

#include "platform/files/Asset.h"
#include "platform/files/AssetSink.h"
#include "platform/files/AudioFileTypes.h"
#include "platform/files/PCMCodec.h"
#include "platform/files/RateConverter.h"
#include "platform/files/SndFile.h"

#include <utility>

namespace platform {

namespace {

// Stores appended sample buffers in a new audio file through a sink, which hides whether the data
// becomes linear PCM or AAC. A writer takes one input, startWriting creates the sink, appends pass
// from the input through the writer to the sink, and finishWriting closes the file. The writer's
// mutex covers the sink and the error, so appending, finishing and cancelling can't overlap. A
// sink still held when the writer is cancelled or destroyed marks unfinished output, and the file
// is then removed.
bool isAACSettings(const std::optional<AudioSettings>& s) {
    return s && uint32_t(settingNumber(*s, AVFormatIDKey).value_or(0)) == kAudioFormatMPEG4AAC;
}

// Zero means the type is not one of the PCM containers; make relies on that to refuse unknown
// types, with M4A tested separately.
AudioFileTypeID pcmFileType(const AVFileType& type) {
    if (type == AVFileTypeWAVE) return kAudioFileWAVEType;
    if (type == AVFileTypeAIFF) return kAudioFileAIFFType;
    if (type == AVFileTypeCoreAudioFormat) return kAudioFileCAFType;
    return 0;
}


// Linear PCM into WAVE, AIFF or CAF.
class PCMSink : public AssetSink {
public:
    PCMSink(std::string path, AudioFileTypeID type) : path_(std::move(path)), type_(type) {}
    // Lets the Error from creating the file pass to the caller. The format is read back from the
    // handle, so later conversions follow what the file really holds.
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
        // Without output settings no file exists until the first buffer arrives, because only then
        // is the format known.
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
        // Samples are mapped to the file's channel count, which can differ from the buffer's when
        // settings were given.
        uint32_t channels = format_.mChannelsPerFrame;
        decodeBuffer(buffer, channels, scratch_, frames_);
        int64_t count = buffer.numSamples();
        if (f.mSampleRate != format_.mSampleRate) {
            // The ratio is output rate over input rate: 44100 Hz samples for a 22050 Hz file give
            // 0.5. One converter is kept across buffers so that the signal runs on without a break
            // between them.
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
        // The converter may still hold input it was waiting to use, so it is flushed before the
        // file closes.
        if (converter_ && !drain(true, error)) return false;
        if (!handle_) {
            try {
                // Nothing was ever appended, so an empty mono 16-bit file is created and a
                // completed writer still leaves a file behind.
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
    // Moves converted frames to the file until the converter has no more to give. With `end`
    // false, input that needs later samples stays inside; with true, the rest comes out. A
    // negative count from the converter means failure.
    bool drain(bool end, std::string& error) {
        // The size is in doubles, not frames: 4096 stereo frames take 8192 entries.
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

AACSinkOpener& aacOpener() {
    // A static inside the function can be used even when another library registers its opener
    // during static initialization.
    static AACSinkOpener opener = nullptr;
    return opener;
}
}  // namespace

AACSinkOpener registerAACSinkOpener(AACSinkOpener opener) { return std::exchange(aacOpener(), opener); }

std::unique_ptr<AssetSink> openAACSink(const std::string& path, const AudioSettings& settings, std::string& error) {
    if (aacOpener()) return aacOpener()(path, settings, error);
    error = "No AAC encoder in this program";
    return nullptr;
}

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

// Each round is a separate task instead of a loop, so other work on the queue gets its turn
// between rounds. The captured `self` keeps the input alive until the last task has run.
void AVAssetWriterInput::schedule() {
    auto self = shared_from_this();
    queue_->async([self] {
        // The copy keeps the callable alive while it runs, even if block_ is replaced from inside
        // it.
        auto block = self->block_;
        if (block && self->isReadyForMoreMediaData()) block();
        // Checked again because the block itself may have finished the input or made the writer
        // fail.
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
    // finishWriting drops the sink, so one that is left here belongs to a file that was never
    // finished. It is destroyed before the unlink so that it can't write to the path afterwards.
    if (sink_) {
        sink_.reset();
        ::unlink(url_.path().c_str());
    }
}

bool AVAssetWriter::canAdd(const AVAssetWriterInputPtr& input) const {
    if (!input || status() != AVAssetWriterStatus::unknown || input->mediaType() != AVMediaTypeAudio) return false;
    // A writer holds a single input, and an input that belongs to another living writer is
    // refused.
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
    // Sets the error directly because the lock is already held; calling fail() would lock the same
    // mutex again and hang.
    auto failWith = [this](const std::string& text) {
        error_ = avfError(AVErrorUnknown, text);
        status_ = AVAssetWriterStatus::failed;
        return false;
    };
    if (inputs_.empty()) return failWith("The writer has no inputs");
    // make checked this too, but a file may have appeared since then.
    if (FileManager::defaultManager().fileExists(url_.path()))
        return failWith("Cannot Save: a file exists at " + url_.path());
    const auto& settings = inputs_[0]->outputSettings();
    if (fileType_ == AVFileTypeAppleM4A) {
        std::string why;
        // For M4A, canAdd accepts only inputs with AAC settings, so `settings` has a value here.
        auto sink = openAACSink(url_.path(), *settings, why);
        if (!sink) {
            ::unlink(url_.path().c_str());
            return failWith(why);
        }
        sink_ = std::move(sink);
    } else {
        auto sink = std::make_unique<PCMSink>(url_.path(), pcmFileType(fileType_));
        // With settings the file is created now, so a format that can't be stored fails at the
        // start and not at the first append.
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

// The first failed write ends the writing: the status turns to failed and later appends are
// refused. The sink stays, so the destructor removes the partial file.
bool AVAssetWriter::append(const CMSampleBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (status() != AVAssetWriterStatus::writing || !sink_) return false;
    std::string why;
    if (sink_->write(buffer, why)) return true;
    error_ = avfError(AVErrorUnknown, why);
    status_ = AVAssetWriterStatus::failed;
    return false;
}

// The handler is queued whatever the outcome, even when the writer was not writing, so it must
// look at the status to learn the result.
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
            // Dropping the sink also tells the destructor to leave the file in place.
            sink_.reset();
        }
    }
    if (completionHandler) DispatchQueue::global().async(std::move(completionHandler));
}

void AVAssetWriter::cancelWriting() {
    std::lock_guard lock(mutex_);
    // A writer that has already completed, failed or been cancelled keeps its status.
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
