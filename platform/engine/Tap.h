#pragma once
// A tap on a node's output bus: the render thread copies frames into a lock-free ring, and a
// thread of the tap's own hands buffers to the tap block. The thread sleeps until the render
// thread has a whole buffer (or the end of a segment) for it: an idle tap costs nothing.
//
// Every buffer carries the true sample time of its first frame. When the ring is full the render
// thread drops what it cannot store (real time never waits) and counts it; the next buffers then
// start after the gap with their own times, and a buffer never spans a gap (it ends short
// before one). In offline manual rendering, which is not real time, the render thread waits for
// room instead, so nothing is lost.
//
// Rendering far ahead of real time (offline) would wake the thread for every buffer: once a
// sleep ends sooner than a quarter of a buffer's duration, the thread naps instead, unwakeable,
// for at most half a buffer's duration and 2 ms (about a thirty-second of the ring arriving
// meanwhile; a sixteenth of the ring waiting hurries it) and takes what came; in real time it
// sleeps until each buffer as before.
//
// The buffers handed to the block come from a pool the slot keeps, and go back to it when the
// last holder lets go: delivering allocates nothing once the pool holds as many buffers as the
// consumer keeps at once. The pool never grows past kMaxBuffers; a consumer that holds all of
// them is one that falls behind, and loses frames as a slow tap thread does (offline rendering
// waits for one to come back instead).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/engine/AudioNode.h"
#include "platform/foundation/Wakeup.h"

namespace platform {

class TapBufferPool : public std::enable_shared_from_this<TapBufferPool> {
public:
    // More than the analysis taps keep while the main queue runs late (a ring of 32 waiting, and
    // as many again being handed over).
    static constexpr size_t kMaxBuffers = 80;

    TapBufferPool(const AVAudioFormat& format, AVAudioFrameCount capacity);
    // Tap thread only: a buffer nobody holds, or null when every buffer the pool may have is held.
    std::shared_ptr<AVAudioPCMBuffer> take();
    // Buffers made so far (any thread).
    size_t size() const { return made_.load(std::memory_order_relaxed); }

private:
    struct Entry;
    template <typename T>
    struct Returning;

    AVAudioFormat format_;
    AVAudioFrameCount capacity_;
    std::vector<std::unique_ptr<Entry>> entries_;
    size_t next_ = 0;
    std::atomic<size_t> made_{0};
};

class TapSlot : public std::enable_shared_from_this<TapSlot> {
public:
    TapSlot(AVAudioFrameCount bufferSize, const AVAudioFormat& format, AVAudioNodeTapBlock block);
    ~TapSlot();

    void start();
    // Takes no more frames from the render thread (and stops any wait for room there). Called
    // before the tap leaves the render plan.
    void close() noexcept;
    // Ends the thread. From another thread it first delivers every frame already taken (the
    // last buffer may be short); from the tap's own thread (inside the block) it only asks the
    // thread to end after the block returns.
    void stop();

    // Set from the control side: whether push() may wait for room (offline rendering).
    void setWaitsForRoom(bool waits) noexcept { waitsForRoom_.store(waits, std::memory_order_relaxed); }

    // Render thread: appends `frames` frames of the node's output, whose first frame is at `sampleTime`.
    void push(const AudioBufferList* list, uint32_t frames, int64_t sampleTime, double sampleRate) noexcept;
    const AVAudioFormat& format() const { return format_; }
    // Frames the render thread could not store.
    uint64_t droppedFrames() const { return dropped_.load(); }
    // Any thread: a paused tap takes no frames (not counted as dropped) and its thread sleeps;
    // the frames after it resumes start with their own time. For a consumer nobody reads.
    void setPaused(bool paused) noexcept { paused_.store(paused, std::memory_order_relaxed); }
    bool isPaused() const noexcept { return paused_.load(std::memory_order_relaxed); }
    // Buffers the pool has made.
    size_t pooledBuffers() const { return pool_->size(); }

private:
    // Where the ring's frames stop following on from the ones before: from `position` (a count
    // of frames written) on, frame times start again at `sampleTime`.
    struct Marker {
        uint64_t position = 0;
        int64_t sampleTime = 0;
        double sampleRate = 0;
    };
    static constexpr size_t kMarkers = 256;

    void run();
    std::chrono::nanoseconds bufferDuration() const noexcept;
    // Sleeps a nap the render thread does not end; whether a buffer or more came meanwhile.
    bool napped() noexcept;
    bool waitForRoom(uint64_t needed, size_t markers) const noexcept;
    void drop(uint32_t frames) noexcept;
    // Delivers up to one buffer; false when there was nothing to deliver.
    bool deliver(bool partialAllowed);
    void reportDrops();
    // Render thread: wakes the tap thread when it sleeps and has something to deliver.
    void wakeIfReady(uint64_t written, bool marker) noexcept;

    AVAudioFrameCount bufferSize_;
    AVAudioFormat format_;
    AVAudioNodeTapBlock block_;
    uint32_t channels_;
    size_t capacity_;
    std::vector<std::vector<float>> ring_;
    std::shared_ptr<TapBufferPool> pool_;
    std::vector<Marker> markers_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> markersWritten_{0};
    std::atomic<uint64_t> markersRead_{0};
    // Render thread only: where the next frame is expected to lie.
    int64_t expectedTime_ = 0;
    double expectedRate_ = 0;
    bool continuous_ = false;
    // Tap thread only: the segment the next frame to deliver belongs to.
    Marker segment_;
    // Tap thread only: how long a nap lasts while rendering runs ahead of real time.
    std::chrono::nanoseconds nap_{0};
    uint64_t dropsReported_ = 0;

    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> waitsForRoom_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> drain_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> urged_{false};  // the render thread hurried a napping thread
    Wakeup wakeup_;
    std::thread thread_;
};

}  // namespace platform
