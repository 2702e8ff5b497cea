/*
 * Reads and writes sound files frame by frame, converting between the file's encoding and the
 * format of the caller's buffers. The factories open a handle and fix two formats: the one stored
 * in the file and the processing format that buffers must match in rate and channels. After that,
 * read and write carry the audio in chunks through a scratch array of interleaved doubles, which
 * stands between the handle and the buffer's own layout. Both move the same frame position, and
 * the handle's mode decides which of them is allowed.
 */
#include "platform/files/AudioFile.h"

#include <algorithm>
#include <vector>

#include "platform/files/AudioFileTypes.h"
#include "platform/files/PCMCodec.h"
#include "platform/files/SndFile.h"

namespace platform {

namespace {
// Caps the scratch memory however large the buffer is: 8192 stereo frames take 16384 doubles, or
// 128 KiB.
constexpr AVAudioFrameCount kCopyChunk = 8192;

// Turns an absent format into an exception, so the factories never store an empty one.
AVAudioFormat requireFormat(const std::optional<AVAudioFormat>& format, const std::string& what) {
    if (!format) throw Error::osStatus(kAudioFileUnsupportedDataFormatError, "Unsupported format for " + what);
    return *format;
}
}  // namespace

// Shared by the reading factories. A failure throws before a file object is returned.
std::shared_ptr<AVAudioFile> AVAudioFile::open(const URL& url, std::optional<AVAudioFormat> processing) {
    auto handle = snd::Handle::openForReading(url.path());
    std::shared_ptr<AVAudioFile> file(new AVAudioFile);
    file->url_ = url;
    file->fileFormat_ = requireFormat(AVAudioFormat::fromStreamDescription(handle->dataFormat()), url.path());
    double rate = handle->dataFormat().mSampleRate;
    uint32_t channels = handle->dataFormat().mChannelsPerFrame;
    // Without a given format, the standard one at the file's own rate and channel count is used.
    file->processingFormat_ = processing ? *processing : requireFormat(AVAudioFormat::standard(rate, channels), url.path());
    file->handle_ = std::move(handle);
    return file;
}

std::shared_ptr<AVAudioFile> AVAudioFile::forReading(const URL& url) { return open(url, std::nullopt); }

std::shared_ptr<AVAudioFile> AVAudioFile::forReading(const URL& url, AVAudioCommonFormat commonFormat,
                                                     bool interleaved) {
    // Opens with the default processing format and then replaces it, because the rate and channel
    // count are known only once the file is open.
    auto file = open(url, std::nullopt);
    file->processingFormat_ =
        requireFormat(AVAudioFormat::common(commonFormat, file->fileFormat_.sampleRate(),
                                            file->fileFormat_.channelCount(), interleaved),
                      url.path());
    return file;
}

std::shared_ptr<AVAudioFile> AVAudioFile::forWriting(const URL& url, const AudioSettings& settings) {
    return forWriting(url, settings, AVAudioCommonFormat::pcmFormatFloat32, false);
}

std::shared_ptr<AVAudioFile> AVAudioFile::forWriting(const URL& url, const AudioSettings& settings,
                                                     AVAudioCommonFormat commonFormat, bool interleaved) {
    // The container comes from the path's extension alone. This check and the one on the settings
    // run before the file is created, so a refusal by either leaves the disk untouched.
    AudioFileTypeID type = audioFileTypeForExtension(url.pathExtension());
    if (!type) throw Error::osStatus(kAudioFileUnsupportedFileTypeError, "Unsupported file type: " + url.path());
    auto requested = AVAudioFormat::fromSettings(settings);
    if (!requested || requested->streamDescription().mFormatID != kAudioFormatLinearPCM)
        throw Error::osStatus(kAudioFileUnsupportedDataFormatError, "Unsupported settings for " + url.path());
    // The file itself is always interleaved.
    AudioStreamBasicDescription stored = requested->streamDescription();
    // Rebuilding the description corrects the sizes along with the layout: 16-bit stereo kept in
    // separate channels has 2 bytes per frame, but 4 once interleaved. Rate, depth, float and byte
    // order are carried over.
    stored = pcm::makeDescription(stored.mSampleRate, stored.mChannelsPerFrame, stored.mBitsPerChannel,
                                  stored.mFormatFlags & kAudioFormatFlagIsFloat,
                                  stored.mFormatFlags & kAudioFormatFlagIsBigEndian);
    auto handle = snd::Handle::create(url.path(), type, stored);
    std::shared_ptr<AVAudioFile> file(new AVAudioFile);
    file->url_ = url;
    // Taken from the handle and not from the request, so it reports what the file really stores.
    file->fileFormat_ = requireFormat(AVAudioFormat::fromStreamDescription(handle->dataFormat()), url.path());
    file->processingFormat_ = requireFormat(
        AVAudioFormat::common(commonFormat, stored.mSampleRate, stored.mChannelsPerFrame, interleaved), url.path());
    file->handle_ = std::move(handle);
    return file;
}

AVAudioFile::~AVAudioFile() = default;

AVAudioFramePosition AVAudioFile::length() const { return handle_->frames(); }

void AVAudioFile::setFramePosition(AVAudioFramePosition position) {
    // Out-of-range positions are moved to the nearest end: -5 becomes 0, and anything past the
    // last frame becomes the length. The position kept is the one the seek returns.
    position_ = handle_->seek(std::clamp<AVAudioFramePosition>(position, 0, handle_->frames()));
}

void AVAudioFile::checkBuffer(const AVAudioPCMBuffer& buffer) const {
    const auto& f = buffer.format().streamDescription();
    // Rate and channels must match, as no resampling or mixing happens here. Sample type and
    // interleaving may differ from the processing format, because the codec works from the
    // buffer's own description.
    if (!pcm::isSupported(f) || f.mChannelsPerFrame != processingFormat_.channelCount() ||
        f.mSampleRate != processingFormat_.sampleRate())
        throw Error::osStatus(kAudio_ParamError, "Buffer format " + buffer.format().description() +
                                                     " does not match " + processingFormat_.description());
}

void AVAudioFile::read(AVAudioPCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

// Fills the buffer from its start, replacing what it held. Reaching the end of the file is no
// error: the frame length tells how much came, and is 0 when nothing was left.
void AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frameCount) {
    if (handle_->writable())
        throw Error::osStatus(kAudioFileOperationNotSupportedError, "File is open for writing: " + url_.path());
    checkBuffer(buffer);
    const auto& format = buffer.format().streamDescription();
    uint32_t channels = format.mChannelsPerFrame;
    // A request larger than the buffer is cut to its capacity.
    AVAudioFrameCount wanted = std::min(frameCount, buffer.frameCapacity());
    // The length is opened to full capacity while frames are encoded into the list, then cut to
    // the number really read.
    buffer.setFrameLength(buffer.frameCapacity());
    AudioBufferList* list = buffer.mutableAudioBufferList();
    std::vector<double> scratch(size_t(std::min(wanted, kCopyChunk)) * channels);
    AVAudioFrameCount done = 0;
    while (done < wanted) {
        AVAudioFrameCount chunk = std::min(wanted - done, kCopyChunk);
        int64_t got = handle_->read(scratch.data(), chunk);
        if (got < 0) {
            // Frames read before the failure are kept: position and length are updated first, so
            // the message names the frame where reading stopped.
            position_ += done;
            buffer.setFrameLength(done);
            throw Error::osStatus(kAudioFileInvalidFileError,
                                  "Cannot read " + url_.path() + " at frame " + std::to_string(position_) + ": " +
                                      handle_->lastError());
        }
        if (got == 0) break;
        // `done` is the frame offset in the buffer. A request for 20000 frames goes in at 0, 8192
        // and 16384, the last chunk being 3616 frames.
        pcm::encode(format, scratch.data(), uint32_t(got), *list, done);
        done += AVAudioFrameCount(got);
        // A short chunk means the file has run out, so another read is not tried.
        if (AVAudioFrameCount(got) < chunk) break;
    }
    position_ += done;
    buffer.setFrameLength(done);
}

// Stores the buffer's valid frames, its frame length and not its capacity, at the handle's current
// place.
void AVAudioFile::write(const AVAudioPCMBuffer& buffer) {
    if (!handle_->writable())
        throw Error::osStatus(kAudioFileOperationNotSupportedError, "File is open for reading: " + url_.path());
    checkBuffer(buffer);
    const auto& format = buffer.format().streamDescription();
    uint32_t channels = format.mChannelsPerFrame;
    AVAudioFrameCount total = buffer.frameLength();
    const AudioBufferList* list = buffer.audioBufferList();
    std::vector<double> scratch(size_t(std::min(total, kCopyChunk)) * channels);
    AVAudioFrameCount done = 0;
    while (done < total) {
        AVAudioFrameCount chunk = std::min(total - done, kCopyChunk);
        pcm::decode(format, *list, done, chunk, scratch.data());
        // Anything less than a full chunk is an error. Earlier chunks stay in the file and in
        // position_, while the failed one is not counted.
        if (handle_->write(scratch.data(), chunk) != int64_t(chunk))
            throw Error::osStatus(kAudioFileUnspecifiedError, "Write failed on " + url_.path() + ": " + handle_->lastError());
        done += chunk;
        position_ += chunk;
    }
    // Synced once after the last chunk, not for each one.
    handle_->sync();
}

}  // namespace platform
