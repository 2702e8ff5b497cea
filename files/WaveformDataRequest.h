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

    // True from a cancel() until every request it aborts has ended.
    bool abortGetWaveformData() const { return abort_.load(); }
    // true cancels (as cancel() does); false only clears the flag.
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
    // Aborts every request made before it that is running or still queued; with none, nothing
    // happens (a later request is not affected).
    void cancel();
    bool isRunning() const { return running_.load() > 0; }

private:
    std::optional<Levels> read(int64_t samplesPerChannel, std::optional<int64_t> offset,
                               std::optional<uint64_t> length, uint64_t epoch);
    void finished();

    std::shared_ptr<platform::DispatchQueue> abortWaveformDataQueue_;
    std::atomic<bool> abort_{false};
    // A request belongs to the epoch in which it was made; cancel() starts a new one.
    std::atomic<uint64_t> epoch_{0};
    std::atomic<int> running_{0};
    std::atomic<int> queued_{0};
};

}  // namespace tessaly
