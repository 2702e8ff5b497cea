#pragma once
// Media assets over FFmpeg: any file FFmpeg opens can be read as decoded PCM, and audio can be
// written as linear PCM in WAVE, AIFF or CAF (libsndfile) or as AAC in M4A (FFmpeg's AAC encoder).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Format.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

namespace platform {

namespace media {
class Decoder;
}

using AVMediaType = std::string;
inline const AVMediaType AVMediaTypeAudio = "soun";
inline const AVMediaType AVMediaTypeVideo = "vide";

using AVFileType = std::string;
inline const AVFileType AVFileTypeAppleM4A = "com.apple.m4a-audio";
inline const AVFileType AVFileTypeAIFF = "public.aiff-audio";
inline const AVFileType AVFileTypeCoreAudioFormat = "com.apple.coreaudio-format";
inline const AVFileType AVFileTypeWAVE = "com.microsoft.waveform-audio";

inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";
constexpr int64_t AVErrorUnknown = -11800;
constexpr int64_t AVErrorFileAlreadyExists = -11823;
constexpr int64_t AVErrorFileFormatNotRecognized = -11828;
constexpr int64_t AVErrorEncoderNotFound = -11834;
constexpr int64_t AVErrorDecodeFailed = -11821;

struct CMTime {
    int64_t value = 0;
    int32_t timescale = 1;
    double seconds() const { return timescale ? double(value) / timescale : 0; }
    bool operator==(const CMTime&) const = default;
};
inline constexpr CMTime kCMTimeZero{0, 1};

// An audio format description: the stream description of a track or of a sample buffer.
struct CMAudioFormatDescription {
    AudioStreamBasicDescription streamDescription{};
};
using CMFormatDescriptionRef = std::shared_ptr<const CMAudioFormatDescription>;
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(const CMFormatDescriptionRef& d);
// The format a description stands for (absent when it stands for none), and the reverse.
std::optional<AVAudioFormat> makeAudioFormat(const CMFormatDescriptionRef& description);
CMFormatDescriptionRef formatDescription(const AVAudioFormat& format);

// Interleaved linear PCM frames with their format and presentation time.
class CMSampleBuffer {
public:
    CMSampleBuffer(const AudioStreamBasicDescription& format, std::vector<uint8_t> data, CMTime presentationTime);
    const CMFormatDescriptionRef& formatDescription() const { return format_; }
    const AudioStreamBasicDescription& streamDescription() const { return format_->streamDescription; }
    uint32_t numSamples() const { return frames_; }
    const std::vector<uint8_t>& data() const { return data_; }
    CMTime presentationTimeStamp() const { return time_; }

private:
    CMFormatDescriptionRef format_;
    std::vector<uint8_t> data_;
    uint32_t frames_ = 0;
    CMTime time_;
};
using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;

class AVAssetTrack {
public:
    const URL& url() const { return url_; }
    const AVMediaType& mediaType() const { return mediaType_; }
    int32_t trackID() const { return streamIndex_ + 1; }
    const std::vector<CMFormatDescriptionRef>& formatDescriptions() const { return descriptions_; }
    int64_t estimatedFrames() const { return frames_; }
    int streamIndex() const { return streamIndex_; }

private:
    friend class AVURLAsset;
    URL url_;
    AVMediaType mediaType_;
    int streamIndex_ = -1;
    int64_t frames_ = 0;
    std::vector<CMFormatDescriptionRef> descriptions_;
};
using AVAssetTrackPtr = std::shared_ptr<AVAssetTrack>;

class AVURLAsset {
public:
    explicit AVURLAsset(URL url) : url_(std::move(url)) {}
    const URL& url() const { return url_; }
    // Empty when the file cannot be opened or holds no track of that type.
    std::vector<AVAssetTrackPtr> tracks(const AVMediaType& mediaType) const;
    // Why the file could not be opened (empty when it could).
    std::string openError() const;

private:
    void load() const;
    URL url_;
    mutable std::once_flag loaded_;
    mutable std::vector<AVAssetTrackPtr> tracks_;
    mutable std::string error_;
};
using AVURLAssetPtr = std::shared_ptr<AVURLAsset>;

enum class AVAssetReaderStatus { unknown, reading, completed, failed, cancelled };

class AVAssetReader;

// Settings absent: decoded PCM in the track's own rate, channels and natural sample type
// (16-bit or 32-bit integers, or floats). Settings present: linear PCM as the settings say
// (interleaved; 8/16-bit integers arrive as 16-bit, 24/32-bit as 32-bit).
class AVAssetReaderTrackOutput {
public:
    AVAssetReaderTrackOutput(AVAssetTrackPtr track, std::optional<AudioSettings> outputSettings);
    ~AVAssetReaderTrackOutput();
    const AVAssetTrackPtr& track() const { return track_; }
    const std::optional<AudioSettings>& outputSettings() const { return settings_; }
    const AVMediaType& mediaType() const { return track_->mediaType(); }
    // Null at the end of the track, on failure (the reader's status says which) or when not reading.
    CMSampleBufferRef copyNextSampleBuffer();

private:
    friend class AVAssetReader;
    bool start(std::string& error);
    AVAssetTrackPtr track_;
    std::optional<AudioSettings> settings_;
    std::weak_ptr<AVAssetReader> reader_;
    std::unique_ptr<media::Decoder> decoder_;
    AudioStreamBasicDescription delivered_{};
    int64_t framesDelivered_ = 0;
};
using AVAssetReaderTrackOutputPtr = std::shared_ptr<AVAssetReaderTrackOutput>;

class AVAssetReader : public std::enable_shared_from_this<AVAssetReader> {
public:
    // Throws platform::Error when the asset's file cannot be opened.
    static std::shared_ptr<AVAssetReader> make(AVURLAssetPtr asset);
    const AVURLAssetPtr& asset() const { return asset_; }
    bool canAdd(const AVAssetReaderTrackOutputPtr& output) const;
    void add(const AVAssetReaderTrackOutputPtr& output);
    const std::vector<AVAssetReaderTrackOutputPtr>& outputs() const { return outputs_; }
    bool startReading();
    void cancelReading();
    AVAssetReaderStatus status() const { return status_.load(); }
    std::optional<Error> error() const;

private:
    friend class AVAssetReaderTrackOutput;
    AVAssetReader() = default;
    void fail(Error error);
    void complete();
    AVURLAssetPtr asset_;
    std::vector<AVAssetReaderTrackOutputPtr> outputs_;
    std::atomic<AVAssetReaderStatus> status_{AVAssetReaderStatus::unknown};
    mutable std::mutex mutex_;
    std::optional<Error> error_;
};
using AVAssetReaderPtr = std::shared_ptr<AVAssetReader>;

enum class AVAssetWriterStatus { unknown, writing, completed, failed, cancelled };

class AVAssetWriter;
class AssetSink;

class AVAssetWriterInput : public std::enable_shared_from_this<AVAssetWriterInput> {
public:
    // Settings absent: the samples are stored as they arrive (linear PCM only).
    AVAssetWriterInput(AVMediaType mediaType, std::optional<AudioSettings> outputSettings,
                       CMFormatDescriptionRef sourceFormatHint = nullptr);
    const AVMediaType& mediaType() const { return mediaType_; }
    const std::optional<AudioSettings>& outputSettings() const { return settings_; }
    const CMFormatDescriptionRef& sourceFormatHint() const { return hint_; }
    bool isReadyForMoreMediaData() const;
    // Runs the block on the queue again and again while the input is not finished and the writer writes.
    void requestMediaDataWhenReady(std::shared_ptr<DispatchQueue> queue, std::function<void()> block);
    // False when the writer is not writing, the input is finished or the samples cannot be stored
    // (the writer then fails and says why in its error).
    bool append(const CMSampleBufferRef& sampleBuffer);
    void markAsFinished();

private:
    friend class AVAssetWriter;
    void schedule();
    AVMediaType mediaType_;
    std::optional<AudioSettings> settings_;
    CMFormatDescriptionRef hint_;
    std::weak_ptr<AVAssetWriter> writer_;
    std::shared_ptr<DispatchQueue> queue_;
    std::function<void()> block_;
    std::atomic<bool> finished_{false};
};
using AVAssetWriterInputPtr = std::shared_ptr<AVAssetWriterInput>;

class AVAssetWriter : public std::enable_shared_from_this<AVAssetWriter> {
public:
    // Throws platform::Error for an unknown file type or when a file exists at the URL already.
    static std::shared_ptr<AVAssetWriter> make(const URL& outputURL, const AVFileType& fileType);
    ~AVAssetWriter();
    const URL& outputURL() const { return url_; }
    const AVFileType& outputFileType() const { return fileType_; }
    bool canAdd(const AVAssetWriterInputPtr& input) const;
    void add(const AVAssetWriterInputPtr& input);
    const std::vector<AVAssetWriterInputPtr>& inputs() const { return inputs_; }
    // Creates the output file; false (with an error) when the settings cannot be written.
    bool startWriting();
    void startSession(CMTime sourceTime);
    void endSession(CMTime sourceTime);
    // Completes the file; the handler runs afterwards on another thread.
    void finishWriting(std::function<void()> completionHandler);
    // Stops and removes the partial output.
    void cancelWriting();
    AVAssetWriterStatus status() const { return status_.load(); }
    std::optional<Error> error() const;

private:
    friend class AVAssetWriterInput;
    AVAssetWriter() = default;
    bool append(const CMSampleBuffer& buffer);
    void fail(Error error);
    URL url_;
    AVFileType fileType_;
    std::vector<AVAssetWriterInputPtr> inputs_;
    std::unique_ptr<AssetSink> sink_;
    std::atomic<AVAssetWriterStatus> status_{AVAssetWriterStatus::unknown};
    mutable std::mutex mutex_;
    std::optional<Error> error_;
};
using AVAssetWriterPtr = std::shared_ptr<AVAssetWriter>;

}  // namespace platform
