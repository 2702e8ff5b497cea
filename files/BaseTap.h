#pragma once
// The common base of the analysis taps: observes one output bus of a node and hands every
// buffer to a hook on the main queue, under the tap's own lock. Buffers wait for the main queue
// in a fixed ring with one drain task queued at a time, so a main queue that runs late, or never,
// holds a bounded number of them (the oldest give way). A main queue that has not run while
// kUnreadBuffers arrived has nobody reading it: the tap pauses (takes no frames, wakes nothing)
// until the queue runs the drain, which hands over what the ring holds and resumes it.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/Node.h"
#include "platform/audio/Buffer.h"
#include "platform/audio/Time.h"

namespace tessaly {

// Hold taps through std::shared_ptr: the platform's block refers to the tap weakly.
class BaseTap : public std::enable_shared_from_this<BaseTap> {
public:
    BaseTap(std::shared_ptr<Node> input, uint32_t bufferSize);
    virtual ~BaseTap() = default;
    BaseTap(const BaseTap&) = delete;
    BaseTap& operator=(const BaseTap&) = delete;

    // Buffers the ring holds for the main queue: an offline render's burst, or a main queue that
    // runs late by about a second of 1,024-frame buffers.
    static constexpr size_t kPendingBuffers = 32;
    // Buffers that may arrive while one drain waits before the tap pauses.
    static constexpr size_t kUnreadBuffers = 2 * kPendingBuffers;

    uint32_t bufferSize() const { return bufferSize_.load(); }
    // Takes effect at the next start; delivered buffers are clamped to it.
    void setBufferSize(uint32_t bufferSize) { bufferSize_.store(bufferSize); }
    bool isStarted() const { return isStarted_.load(); }
    int64_t bus() const { return bus_.load(); }
    // A started tap moves to the new bus (its tap on the old bus goes).
    void setBus(int64_t bus);
    std::shared_ptr<Node> input() const;
    // The same node object does nothing; a started tap moves to another node.
    void setInput(std::shared_ptr<Node> input);

    void start();
    // Derived taps stop through this first, then clear their results.
    virtual void stop();
    void dispose();
    // Buffers that gave way in the ring to newer ones before the main queue took them.
    uint64_t droppedBuffers() const { return droppedBuffers_.load(); }
    // Whether the tap waits, paused, for the main queue to run.
    bool isPaused() const { return paused_.load(); }

protected:
    // Main queue, tap lock held, once per delivered buffer while started. Must not start,
    // stop or dispose this tap (the lock is not re-entrant).
    virtual void doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time);

private:
    struct Pending {
        std::shared_ptr<platform::AVAudioPCMBuffer> buffer;
        platform::AVAudioTime time;
        uint64_t generation = 0;
    };

    void handleTapBlock(std::shared_ptr<platform::AVAudioPCMBuffer> buffer, platform::AVAudioTime time);
    // Main queue: hands the waiting buffers to the hook.
    void drainPending();
    void removeTap();
    // Pending lock held.
    void pauseTap(bool paused);
    void lock() { unfairLock_.lock(); }
    void unlock() { unfairLock_.unlock(); }

    std::atomic<uint32_t> bufferSize_;
    std::atomic<bool> isStarted_{false};
    std::atomic<int64_t> bus_{0};
    // Every start begins a new generation: buffers queued under an earlier one are dropped.
    std::atomic<uint64_t> generation_{0};
    mutable std::mutex inputMutex_;
    std::shared_ptr<Node> _input;
    std::mutex unfairLock_;
    // The tap thread and the main queue; never the render thread.
    std::mutex pendingMutex_;
    std::array<Pending, kPendingBuffers> pending_;
    size_t pendingFirst_ = 0;
    size_t pendingCount_ = 0;
    bool drainQueued_ = false;
    size_t unread_ = 0;  // buffers arrived while the queued drain waits
    std::weak_ptr<platform::AVAudioNode> tapped_;
    int64_t tappedBus_ = 0;
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> droppedBuffers_{0};
};

}  // namespace tessaly
