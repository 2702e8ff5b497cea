/*
 * Records one channel's buffers to an audio file, leaving out the first ioLatency_ frames, and
 * stores a level for each buffer written. createFile() opens the file; process() and writeFile()
 * then measure a buffer and hand it to writeLocked(), which does nothing while no file is open;
 * close() lets the file go. One non-recursive mutex covers the state, so the helpers ending in
 * Locked expect it held and must not call the public accessors.
 */
#include "files/WriteableFile.h"

#include "engine/Log.h"
#include "platform/foundation/Error.h"
#include "files/BufferUtilities.h"
#include "platform/dsp/VectorOps.h"

namespace tessaly {

using platform::AVAudioPCMBuffer;
using platform::AVAudioTime;

// An empty optional gives "nil". A part is printed just when its validity flag is set, so a time
// with neither prints "<AVAudioTime>".
std::string describeAudioTime(const std::optional<AVAudioTime>& time) {
    if (!time) return "nil";
    std::string text = "<AVAudioTime";
    if (time->isHostTimeValid()) text += " hostTime: " + std::to_string(time->hostTime());
    if (time->isSampleTimeValid())
        text += " sampleTime: " + std::to_string(time->sampleTime()) + " rate: " + describe(time->sampleRate());
    return text + ">";
}

WriteableFile::WriteableFile(platform::URL url, platform::AVAudioFormat fileFormat, int32_t channel, uint32_t ioLatency)
    : url_(std::move(url)), fileFormat_(std::move(fileFormat)), channel_(channel), ioLatency_(ioLatency) {}

std::string WriteableFile::description() const {
    std::lock_guard guard(mutex_);
    return "url: " + url_.path() + ", channel: " + std::to_string(channel_) +
           ", file is open: " + (file_ ? "true" : "false");
}

// Getters return copies, so no caller keeps a reference into the object once the lock is released.
// These setters change one member and nothing else: setFileFormat() leaves duration_ as it was
// until the next setWrittenLocked().
#define ACCESSORS(Type, getter, setter, member)          \
    Type WriteableFile::getter() const {                 \
        std::lock_guard guard(mutex_);                   \
        return member;                                   \
    }                                                    \
    void WriteableFile::setter(Type value) {             \
        std::lock_guard guard(mutex_);                   \
        member = std::move(value);                       \
    }
ACCESSORS(platform::URL, url, setUrl, url_)
ACCESSORS(platform::AVAudioFormat, fileFormat, setFileFormat, fileFormat_)
ACCESSORS(int32_t, channel, setChannel, channel_)
ACCESSORS(std::shared_ptr<platform::AVAudioFile>, file, setFile, file_)
ACCESSORS(float, amplitude, setAmplitude, amplitude_)
ACCESSORS(double, duration, setDuration, duration_)
ACCESSORS(std::vector<float>, amplitudeArray, setAmplitudeArray, amplitudeArray_)
ACCESSORS(std::optional<platform::AVAudioTime>, timestamp, setTimestamp, timestamp_)
ACCESSORS(uint32_t, ioLatency, setIoLatency, ioLatency_)
ACCESSORS(uint32_t, totalFramesRead, setTotalFramesRead, totalFramesRead_)
#undef ACCESSORS

int64_t WriteableFile::totalFramesWritten() const {
    std::lock_guard guard(mutex_);
    return totalFramesWritten_;
}

void WriteableFile::setTotalFramesWritten(int64_t frames) {
    std::lock_guard guard(mutex_);
    setWrittenLocked(frames);
}

void WriteableFile::setWrittenLocked(int64_t frames) {
    totalFramesWritten_ = frames;
    // 96000 frames at 48000 Hz give 2.0 seconds; a rate of 0 gives 0 instead of a division by
    // zero.
    duration_ = fileFormat_.sampleRate() > 0 ? double(frames) / fileFormat_.sampleRate() : 0;
}

void WriteableFile::createFile() {
    std::lock_guard guard(mutex_);
    if (file_) return;
    timestamp_.reset();
    try {
        // A failure is logged and goes no further: file_ stays null and later writes return
        // without effect, so a caller learns of it from file().
        file_ = platform::AVAudioFile::forWriting(url_, fileFormat_.settings());
    } catch (const platform::Error& error) {
        (void)Log(error);
    }
}

float WriteableFile::level(const AVAudioPCMBuffer& buffer) {
    float* const* data = buffer.floatChannelData();
    uint32_t channels = buffer.format().channelCount();
    if (!data || channels == 0) return 0;
    bool interleaved = buffer.format().isInterleaved();
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        float rms = 0;
        // Interleaved channels share data[0], so channel c starts c samples in and the stride
        // steps over the others: in stereo, channel 1 reads samples 1, 3, 5.
        platform::vDSP_rmsqv(interleaved ? data[0] + c : data[c], platform::vDSP_Stride(buffer.stride()), &rms,
                             buffer.frameLength());
        sum += std::abs(rms);
    }
    return sum / float(channels);
}

void WriteableFile::process(const AVAudioPCMBuffer& buffer, const AVAudioTime& time, bool write) {
    // Measured before the lock is taken, so the pass over the samples holds up no other thread.
    float measured = level(buffer);
    std::lock_guard guard(mutex_);
    if (write) writeLocked(buffer, time, measured);
    amplitude_ = measured;
}

void WriteableFile::writeFile(const AVAudioPCMBuffer& buffer, const AVAudioTime& time) {
    float measured = level(buffer);
    std::lock_guard guard(mutex_);
    writeLocked(buffer, time, measured);
}

void WriteableFile::writeLocked(const AVAudioPCMBuffer& buffer, const AVAudioTime& time, float measured) {
    if (!file_) return;
    uint32_t frameLength = buffer.frameLength();
    totalFramesRead_ += frameLength;
    if (!timestamp_) timestamp_ = time;
    const AVAudioPCMBuffer* toWrite = &buffer;
    AVAudioPCMBufferPtr partial;
    if (!ioLatencyHandled_ && ioLatency_ != 0) {
        Log("Actual buffer size is", frameLength, "totalFramesRead", totalFramesRead_, "Attempting to skip", ioLatency_,
            "frames for latency compensation");
        // With ioLatency_ 1000 and buffers of 512, the first call stops here at 512. The second
        // reaches 1024, so latencyOffset is 24 and the buffer's first 488 frames are still
        // latency. Returning on equality drops a buffer that ends exactly on the limit, and the
        // subtraction below cannot wrap.
        if (totalFramesRead_ <= ioLatency_) return;
        uint32_t latencyOffset = totalFramesRead_ - ioLatency_;
        // When the latency ended exactly with the previous buffer, latencyOffset equals
        // frameLength and the whole buffer is written through the else branch, as it is when
        // copyFrom() gives null.
        if (latencyOffset < frameLength && (partial = copyFrom(buffer, frameLength - latencyOffset))) {
            toWrite = partial.get();
            Log("Writing partial buffer", partial->frameLength(), "frames, ioLatency is", ioLatency_, "latencyOffset",
                latencyOffset);
        } else {
            Log("Unexpected buffer size of", frameLength);
        }
        ioLatencyHandled_ = true;
    }
    file_->write(*toWrite);
    amplitudeArray_.push_back(measured);
    setWrittenLocked(file_->length());
}

void WriteableFile::close() {
    std::lock_guard guard(mutex_);
    std::optional<int64_t> length;
    if (file_) length = file_->length();
    Log("recorded duration is", duration_, "initial timestamp is", describeAudioTime(timestamp_), "totalFramesRead",
        totalFramesRead_, "file.length", length);
    file_.reset();
    // The levels go with the file, so they must be read before close(); the duration, timestamp
    // and frame counts stay readable.
    amplitudeArray_.clear();
}

}  // namespace tessaly
