#pragma once
// Records one output bus of a node into an audio file, writing on the tap thread. New files are
// CAF files named after the local date and time; every file made that way is remembered
// process-wide so that one call removes them all.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/Node.h"
#include "platform/audio/Format.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

// Hold recorders through std::shared_ptr: a running recording's tap holds it.
class NodeRecorder : public std::enable_shared_from_this<NodeRecorder> {
public:
    // Without a file a new one is made in the directory (the temporary directory by default).
    NodeRecorder(std::shared_ptr<Node> node, std::shared_ptr<platform::AVAudioFile> file = nullptr,
                 std::optional<platform::URL> fileDirectoryURL = std::nullopt, int64_t bus = 0);
    ~NodeRecorder() = default;
    NodeRecorder(const NodeRecorder&) = delete;
    NodeRecorder& operator=(const NodeRecorder&) = delete;

    std::shared_ptr<Node> node() const;
    void setNode(std::shared_ptr<Node> node);
    bool isRecording() const { return isRecording_.load(); }
    // 0: no limit.
    double durationToRecord() const { return durationToRecord_.load(); }
    void setDurationToRecord(double seconds) { durationToRecord_.store(seconds); }
    std::optional<platform::AVAudioFormat> recordFormat() const;
    void setRecordFormat(std::optional<platform::AVAudioFormat> format);

    // Seconds in the file; 0 without a file.
    double recordedDuration() const;
    // Frames of the node's output the recording missed since the last record(): the tap fell
    // behind and dropped them (the file holds the audio before and after the gap).
    int64_t lostFrames() const { return lostFrames_.load(); }
    // The recording opened anew for reading; null without a file or when it can't be opened.
    std::shared_ptr<platform::AVAudioFile> audioFile() const;

    // A new file ready for writing, or null.
    static std::shared_ptr<platform::AVAudioFile> createAudioFile(const platform::URL& fileDirectoryURL);
    static void removeRecordedFiles();
    static std::vector<platform::URL> temporaryFileURLs();

    // Throws platform::Error when a replacement file can't be opened.
    void record();
    void stop();
    // Empties the file; throws platform::Error when it can't be reopened.
    void reset();
    void createNewFile();

private:
    void process(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time);
    void stopRecording(bool fromTap);
    std::shared_ptr<platform::AVAudioFile> file() const;
    void setFile(std::shared_ptr<platform::AVAudioFile> file);

    mutable std::mutex mutex_;  // node, format and the file object
    std::shared_ptr<Node> node_;
    std::atomic<bool> isRecording_{false};
    std::atomic<double> durationToRecord_{0};
    std::optional<platform::AVAudioFormat> recordFormat_;
    std::shared_ptr<platform::AVAudioFile> internalAudioFile_;
    // Serialises writes with replacing or emptying the file.
    mutable std::mutex writeMutex_;
    int64_t bus_ = 0;
    std::atomic<double> recordBufferDuration_;
    // Tap thread: where the next buffer should start; a later start is audio lost.
    int64_t expectedSampleTime_ = -1;
    std::atomic<int64_t> lostFrames_{0};
    platform::URL fileDirectoryURL_;
};

}  // namespace tessaly
