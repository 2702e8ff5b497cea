#pragma once
// One recorded input channel of the multi-channel input tap: its file, the input latency to drop
// at the start of a take, the level of every buffer and the duration written.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/audio/Format.h"
#include "platform/audio/Time.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

// Every member takes the writer's lock: close() on one thread never meets a write in progress.
class WriteableFile {
public:
    WriteableFile(platform::URL url, platform::AVAudioFormat fileFormat, int32_t channel, uint32_t ioLatency);
    WriteableFile(const WriteableFile&) = delete;
    WriteableFile& operator=(const WriteableFile&) = delete;

    std::string description() const;

    platform::URL url() const;
    void setUrl(platform::URL url);
    platform::AVAudioFormat fileFormat() const;
    void setFileFormat(platform::AVAudioFormat format);
    int32_t channel() const;
    void setChannel(int32_t channel);
    std::shared_ptr<platform::AVAudioFile> file() const;
    void setFile(std::shared_ptr<platform::AVAudioFile> file);
    float amplitude() const;
    void setAmplitude(float amplitude);
    double duration() const;
    void setDuration(double duration);
    // One level per successful write: the level of the buffer written.
    std::vector<float> amplitudeArray() const;
    void setAmplitudeArray(std::vector<float> levels);
    std::optional<platform::AVAudioTime> timestamp() const;
    void setTimestamp(std::optional<platform::AVAudioTime> time);
    uint32_t ioLatency() const;
    void setIoLatency(uint32_t frames);
    uint32_t totalFramesRead() const;
    void setTotalFramesRead(uint32_t frames);
    int64_t totalFramesWritten() const;
    // Also sets the duration.
    void setTotalFramesWritten(int64_t frames);

    void createFile();
    // Writes when `write` is true (throws platform::Error on a failed write), then keeps the level.
    void process(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time, bool write);
    // Throws platform::Error on a failed write.
    void writeFile(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time);
    void close();

    // Mean over the channels of each channel's RMS; 0 without float data.
    static float level(const platform::AVAudioPCMBuffer& buffer);

private:
    void writeLocked(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time, float level);
    void setWrittenLocked(int64_t frames);

    mutable std::mutex mutex_;
    platform::URL url_;
    platform::AVAudioFormat fileFormat_;
    int32_t channel_;
    std::shared_ptr<platform::AVAudioFile> file_;
    float amplitude_ = 0;
    double duration_ = 0;
    std::vector<float> amplitudeArray_;
    std::optional<platform::AVAudioTime> timestamp_;
    uint32_t ioLatency_;
    uint32_t totalFramesRead_ = 0;
    int64_t totalFramesWritten_ = 0;
    bool ioLatencyHandled_ = false;
};

// "hostTime h sampleTime s": an audio time in log lines.
std::string describeAudioTime(const std::optional<platform::AVAudioTime>& time);

}  // namespace tessaly
