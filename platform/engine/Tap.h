#pragma once
// A tap on a node's output bus: the render thread copies frames into a lock-free ring, and a
// thread of the tap's own hands fixed-size buffers to the tap block.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/engine/AudioNode.h"

namespace platform {

class TapSlot : public std::enable_shared_from_this<TapSlot> {
public:
    TapSlot(AVAudioFrameCount bufferSize, const AVAudioFormat& format, AVAudioNodeTapBlock block);
    ~TapSlot();

    void start();
    // Stops the thread; from the tap's own thread (inside the block) it only asks it to end.
    void stop();

    // Render thread: appends `frames` frames of the node's output.
    void push(const AudioBufferList* list, uint32_t frames, int64_t sampleTime, double sampleRate);
    const AVAudioFormat& format() const { return format_; }
    size_t droppedFrames() const { return dropped_.load(); }

private:
    void run();

    AVAudioFrameCount bufferSize_;
    AVAudioFormat format_;
    AVAudioNodeTapBlock block_;
    uint32_t channels_;
    size_t capacity_;
    std::vector<std::vector<float>> ring_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<int64_t> baseSampleTime_{0};
    std::atomic<bool> based_{false};
    std::atomic<double> rate_{0};
    std::atomic<size_t> dropped_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace platform
