#pragma once
// A node that plays scheduled buffers and file segments. Material crosses to the render thread
// through a lock-free ring; finished items go back through another to a completion thread of the
// node's own, which runs their handlers and frees them. stop() flushes everything scheduled and
// returns once the handlers of the flushed items have run (except when called from a handler).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio/Buffer.h"
#include "platform/audio/Time.h"
#include "platform/engine/AudioNode.h"
#include "platform/files/AudioFile.h"

namespace platform {

using AVAudioPlayerNodeBufferOptions = uint32_t;
constexpr AVAudioPlayerNodeBufferOptions AVAudioPlayerNodeBufferLoops = 1;
constexpr AVAudioPlayerNodeBufferOptions AVAudioPlayerNodeBufferInterrupts = 2;
constexpr AVAudioPlayerNodeBufferOptions AVAudioPlayerNodeBufferInterruptsAtLoop = 4;

enum class AVAudioPlayerNodeCompletionCallbackType : int { dataConsumed = 0, dataRendered = 1, dataPlayedBack = 2 };
using AVAudioPlayerNodeCompletionHandler = std::function<void(AVAudioPlayerNodeCompletionCallbackType)>;
using AVAudioNodeCompletionHandler = std::function<void()>;

struct PlayerNodeState;

class AVAudioPlayerNode : public AVAudioNode {
public:
    AVAudioPlayerNode();
    ~AVAudioPlayerNode() override;
    std::string typeName() const override { return "AVAudioPlayerNode"; }

    // `when` absent: right after what is already scheduled (or at once with interrupts). A sample
    // time counts in player time; a host time is placed by the render cycle's host time. A
    // buffer with the loops option repeats until interrupted or stopped and never completes on
    // its own. Buffers of any channel count play, channels taken modulo the buffer's count.
    // Throws platform::Error when more than 1024 items wait.
    void scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer, std::optional<AVAudioTime> when,
                        AVAudioPlayerNodeBufferOptions options, AVAudioPlayerNodeCompletionCallbackType type,
                        AVAudioPlayerNodeCompletionHandler handler);
    void scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioNodeCompletionHandler handler = {});
    // The segment is read on the caller's thread (the file's position is kept). A count of 0 or a
    // start at or past the end schedules nothing and completes at once. Throws what the read throws.
    void scheduleSegment(const std::shared_ptr<AVAudioFile>& file, AVAudioFramePosition startingFrame,
                         AVAudioFrameCount frameCount, std::optional<AVAudioTime> when,
                         AVAudioPlayerNodeCompletionCallbackType type, AVAudioPlayerNodeCompletionHandler handler);
    void scheduleSegment(const std::shared_ptr<AVAudioFile>& file, AVAudioFramePosition startingFrame,
                         AVAudioFrameCount frameCount, std::optional<AVAudioTime> when,
                         AVAudioNodeCompletionHandler handler = {});
    void scheduleFile(const std::shared_ptr<AVAudioFile>& file, std::optional<AVAudioTime> when,
                      AVAudioPlayerNodeCompletionCallbackType type, AVAudioPlayerNodeCompletionHandler handler);
    // Segments are read when scheduled, so there is nothing left to prepare.
    void prepare(AVAudioFrameCount frameCount) { (void)frameCount; }

    void play();
    // Player time stops and resumes where it was.
    void pause();
    // Drops what is scheduled (its handlers run) and sets player time back to 0.
    void stop();
    bool isPlaying() const;

    float volume() const;
    // Non-finite values are ignored; negative ones become 0.
    void setVolume(float volume);

    // Player time (frames since play, pauses left out) of a node time with a valid sample time;
    // absent while the player is not playing or has not rendered since it started.
    std::optional<AVAudioTime> playerTime(const AVAudioTime& nodeTime) const;
    std::optional<AVAudioTime> nodeTime(const AVAudioTime& playerTime) const;

private:
    void enqueue(std::shared_ptr<AVAudioPCMBuffer> buffer, uint32_t start, uint32_t count,
                 std::optional<AVAudioTime> when, AVAudioPlayerNodeBufferOptions options,
                 AVAudioPlayerNodeCompletionCallbackType type, AVAudioPlayerNodeCompletionHandler handler);
    void waitForCompletions(uint64_t upTo);
    explicit AVAudioPlayerNode(std::shared_ptr<PlayerNodeState> state);

    std::shared_ptr<PlayerNodeState> state_;
    std::mutex controlMutex_;
    uint32_t nextSlot_ = 0;  // guarded by controlMutex_
    std::thread worker_;
};

}  // namespace platform
