#pragma once
// Reduces an audio file to a fixed number of RMS levels per channel, on the caller's thread or on
// a queue, and can be cancelled while it reads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/files/AudioFile.h"
#include "platform/foundation/Dispatch.h"

namespace tessaly {

class WaveformDataRequest : public std::enable_shared_from_this<WaveformDataRequest> {
public:
    using Levels = std::vector<std::vector<float>>;

    explicit WaveformDataRequest(platform::AVAudioFilePtr audioFile);
    // Throws platform::Error when the URL cannot be opened for reading.
    explicit WaveformDataRequest(const platform::URL& url);
    ~WaveformDataRequest();

    platform::AVAudioFilePtr audioFile;

    bool abortGetWaveformData() const { return abort_.load(); }
    void setAbortGetWaveformData(bool value);

    // `samplesPerChannel` values per channel (at least 64) over the whole file; `offset` is a start
    // index (negative: back from the current read position), `length` a number of values.
    // Absent without a file, for an empty file, for a start past the end, on a read failure and
    // when cancelled. The file's read position is restored.
    std::optional<Levels> getData(int64_t samplesPerChannel, std::optional<int64_t> offset = std::nullopt,
                                  std::optional<uint64_t> length = std::nullopt);
    // Runs getData on the queue and calls the handler there with the result.
    void getDataAsync(int64_t samplesPerChannel, std::optional<int64_t> offset, std::optional<uint64_t> length,
                      std::shared_ptr<platform::DispatchQueue> queue,
                      std::function<void(std::optional<Levels>)> completionHandler);
    // Aborts the read that is running; when none runs, nothing happens.
    void cancel();
    bool isRunning() const { return running_.load() > 0; }

private:
    std::shared_ptr<platform::DispatchQueue> abortWaveformDataQueue_;
    std::atomic<bool> abort_{false};
    std::atomic<int> running_{0};
};

}  // namespace tessaly
