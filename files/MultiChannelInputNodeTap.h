#pragma once
// Records chosen channels of the device input into one mono file per channel, take by take.
// Sets a channel map on the input's unit, taps the input node and splits every buffer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ThreadLock.h"
#include "files/WriteableFile.h"
#include "platform/engine/AudioNode.h"

namespace tessaly {

class MultiChannelInputNodeTap;

class MultiChannelInputNodeTapDelegate {
public:
    virtual ~MultiChannelInputNodeTapDelegate() = default;
    virtual void didInstallTap(MultiChannelInputNodeTap& tap) = 0;
    virtual void didRemoveTap(MultiChannelInputNodeTap& tap) = 0;
    // On the tap thread, after a buffer was processed completely.
    virtual void didProcessBuffer(MultiChannelInputNodeTap& tap, uint32_t frameLength,
                                  const platform::AVAudioTime& time) = 0;
};

// Hold it through std::shared_ptr: an installed tap holds it strongly.
class MultiChannelInputNodeTap : public std::enable_shared_from_this<MultiChannelInputNodeTap> {
public:
    using WriteableFile = tessaly::WriteableFile;
    struct FileChannel {
        std::string name;
        int32_t channel = 0;
        bool operator==(const FileChannel&) const = default;
    };

    explicit MultiChannelInputNodeTap(std::shared_ptr<platform::AVAudioInputNode> inputNode);
    ~MultiChannelInputNodeTap();
    MultiChannelInputNodeTap(const MultiChannelInputNodeTap&) = delete;
    MultiChannelInputNodeTap& operator=(const MultiChannelInputNodeTap&) = delete;

    std::shared_ptr<MultiChannelInputNodeTapDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MultiChannelInputNodeTapDelegate> delegate);
    std::optional<std::vector<FileChannel>> fileChannels() const;
    // A present list also applies its channel map to the input unit.
    void setFileChannels(std::optional<std::vector<FileChannel>> channels);
    std::vector<std::shared_ptr<WriteableFile>> files() const;
    void setFiles(std::vector<std::shared_ptr<WriteableFile>> files);
    std::shared_ptr<platform::AVAudioInputNode> inputNode() const;
    bool isRecording() const { return isRecording_.load(); }
    std::string recordFileType() const;
    void setRecordFileType(std::string type);
    std::optional<platform::AVAudioFormat> recordFormat() const;
    std::optional<platform::AVAudioFormat> bufferFormat() const;
    std::optional<platform::AVAudioFormat> fileFormat() const;
    double sampleRate() const { return sampleRate_; }
    uint32_t channels() const { return channels_; }
    uint32_t bitsPerChannel() const { return bitsPerChannel_; }
    uint32_t bufferSize() const { return bufferSize_.load(); }
    // Takes effect at the next installation of the tap.
    void setBufferSize(uint32_t frames);
    bool recordEnabled() const { return recordEnabled_.load(); }
    void setRecordEnabled(bool enabled);
    std::optional<platform::URL> directory() const;
    void setDirectory(std::optional<platform::URL> directory);
    int64_t recordCounter() const { return recordCounter_.load(); }
    // Never below 1.
    void setRecordCounter(int64_t counter) { recordCounter_.store(counter < 1 ? 1 : counter); }
    std::optional<platform::AVAudioTime> startedAtTime() const;
    std::optional<platform::AVAudioTime> stoppedAtTime() const;
    std::optional<double> durationRecorded() const;
    uint32_t ioLatency() const { return ioLatency_.load(); }
    void setIoLatency(uint32_t frames) { ioLatency_.store(frames); }

    // Channel c is named "Audio c+1".
    void prepare(const std::vector<int32_t>& channelMap);
    void prepare(const std::vector<FileChannel>& fileChannels);
    void record();
    void stop();

    // The first "<name> #n.<type>" in the directory that does not exist, n from startIndex to 10,000.
    std::optional<platform::URL> nextFreeFileURL(const platform::URL& directory, const std::string& name,
                                                 int64_t startIndex) const;

private:
    // The writers and, for every mapped channel, the writer it goes to (-1: none).
    struct Writers {
        std::vector<std::shared_ptr<WriteableFile>> files;
        std::vector<int> route;
    };

    void updateChannelMap(const std::vector<FileChannel>& channels);
    std::optional<platform::AVAudioFormat> createRecordFormat(const std::vector<int32_t>& channelMap);
    void initFormats();
    // True when it made this take's writers.
    bool createFiles();
    void setIsRecording(bool recording);
    void process(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time);
    // False when the buffer could not be handed out whole (no delegate call then).
    bool processChannels(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioFormat& format,
                         const platform::AVAudioTime& time);

    // A take starts and ends between two buffers, never inside one: all its files hold the same frames.
    std::mutex takeMutex_;
    mutable std::mutex stateMutex_;  // everything below that is not atomic or in the accessor
    std::weak_ptr<MultiChannelInputNodeTapDelegate> delegate_;
    std::optional<std::vector<FileChannel>> fileChannels_;
    ThreadLockedAccessor<Writers> writers_{Writers{}};
    std::shared_ptr<platform::AVAudioInputNode> inputNode_;
    std::atomic<bool> isRecording_{false};
    std::string recordFileType_ = "wav";
    std::optional<platform::AVAudioFormat> recordFormat_;
    std::optional<platform::AVAudioFormat> bufferFormat_;
    std::optional<platform::AVAudioFormat> fileFormat_;
    double sampleRate_ = 48000.0;
    uint32_t channels_ = 1;
    uint32_t bitsPerChannel_ = 24;
    std::atomic<uint32_t> bufferSize_{2048};
    std::atomic<bool> recordEnabled_{false};
    std::optional<platform::URL> directory_;
    std::atomic<int64_t> recordCounter_{1};
    bool filesReady_ = false;
    std::optional<platform::AVAudioTime> startedAtTime_;
    std::optional<platform::AVAudioTime> stoppedAtTime_;
    std::vector<int32_t> channelMap_;
    std::atomic<uint32_t> ioLatency_{0};
};

}  // namespace tessaly
