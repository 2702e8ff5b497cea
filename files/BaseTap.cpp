#include "files/BaseTap.h"

#include <algorithm>
#include <utility>

#include "engine/Log.h"
#include "platform/foundation/Dispatch.h"

namespace tessaly {

using platform::AVAudioPCMBuffer;
using platform::AVAudioTime;

BaseTap::BaseTap(std::shared_ptr<Node> input, uint32_t bufferSize)
    : bufferSize_(bufferSize), _input(std::move(input)) {}

std::shared_ptr<Node> BaseTap::input() const {
    std::lock_guard guard(inputMutex_);
    return _input;
}

void BaseTap::setBus(int64_t bus) {
    if (!isStarted()) {
        bus_.store(bus);
        return;
    }
    // The stop removes the tap on the bus it was installed on, before the bus changes.
    stop();
    bus_.store(bus);
    start();
}

void BaseTap::setInput(std::shared_ptr<Node> input) {
    if (input == this->input()) return;
    if (isStarted()) {
        stop();
        {
            std::lock_guard guard(inputMutex_);
            _input = std::move(input);
        }
        start();
    } else {
        std::lock_guard guard(inputMutex_);
        _input = std::move(input);
    }
}

void BaseTap::start() {
    lock();
    if (isStarted_.load()) {
        unlock();
        return;
    }
    isStarted_.store(true);
    uint64_t generation = generation_.fetch_add(1) + 1;
    removeTap();
    auto node = input();
    auto avNode = node ? node->avAudioNode() : nullptr;
    if (avNode && avNode->engine()) {
        {
            std::lock_guard guard(pendingMutex_);
            tapped_ = avNode;
            tappedBus_ = bus();
        }
        std::weak_ptr<BaseTap> weak = weak_from_this();
        try {
            avNode->installTap(platform::AVAudioNodeBus(bus()), bufferSize(), std::nullopt,
                               [weak, generation](std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioTime time) {
                                   auto self = weak.lock();
                                   if (!self || self->generation_.load() != generation) return;
                                   self->handleTapBlock(std::move(buffer), time);
                               });
        } catch (const platform::Error& error) {
            Log("🛑 Error:", error.localizedDescription());
        }
    } else {
        Log("The tapped node isn't attached to the engine");
    }
    unlock();
}

void BaseTap::removeTap() {
    auto node = input();
    auto avNode = node ? node->avAudioNode() : nullptr;
    if (avNode && avNode->engine())
        avNode->removeTap(platform::AVAudioNodeBus(bus()));
    else
        Log("The tapped node isn't attached to the engine");
}

void BaseTap::handleTapBlock(std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioTime time) {
    // Never analyse frames that were not delivered (the buffer clamps to its capacity).
    buffer->setFrameLength(std::min(bufferSize(), buffer->frameLength()));
    const uint64_t generation = generation_.load();
    bool queueDrain = false;
    {
        std::lock_guard guard(pendingMutex_);
        if (pendingCount_ == kPendingBuffers) {
            pending_[pendingFirst_] = {};
            pendingFirst_ = (pendingFirst_ + 1) % kPendingBuffers;
            --pendingCount_;
            droppedBuffers_.fetch_add(1);
        }
        pending_[(pendingFirst_ + pendingCount_) % kPendingBuffers] = {std::move(buffer), time, generation};
        ++pendingCount_;
        queueDrain = !std::exchange(drainQueued_, true);
        if (!queueDrain && ++unread_ >= kUnreadBuffers && !paused_.load()) pauseTap(true);
    }
    if (!queueDrain) return;
    // Weakly: a main queue nobody drains (offline work, a host without a run loop) must not keep
    // the tap, and through it the node and its tap thread, alive.
    platform::DispatchQueue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drainPending();
    });
}

void BaseTap::drainPending() {
    std::array<Pending, kPendingBuffers> taken;
    size_t count = 0;
    lock();
    {
        std::lock_guard guard(pendingMutex_);
        for (; count < pendingCount_; ++count)
            taken[count] = std::move(pending_[(pendingFirst_ + count) % kPendingBuffers]);
        pendingFirst_ = 0;
        pendingCount_ = 0;
        // Buffers from now on queue a drain of their own.
        drainQueued_ = false;
        unread_ = 0;
        if (paused_.load()) pauseTap(false);
    }
    for (size_t i = 0; i < count; ++i)
        if (isStarted_.load() && generation_.load() == taken[i].generation)
            doHandleTapBlock(*taken[i].buffer, taken[i].time);
    unlock();
}

void BaseTap::pauseTap(bool paused) {
    // The node first: once isPaused() reads true, no render that starts after it hands the tap a
    // buffer.
    if (auto node = tapped_.lock()) node->setTapPaused(platform::AVAudioNodeBus(tappedBus_), paused);
    paused_.store(paused);
}

void BaseTap::doHandleTapBlock(const AVAudioPCMBuffer&, const AVAudioTime&) {}

void BaseTap::stop() {
    lock();
    removeTap();
    isStarted_.store(false);
    {
        // What waits for the main queue would be dropped there: let it go now.
        std::lock_guard guard(pendingMutex_);
        for (auto& p : pending_) p = {};
        pendingCount_ = 0;
        // The tap that paused is gone.
        paused_.store(false);
        unread_ = 0;
        tapped_.reset();
    }
    unlock();
}

void BaseTap::dispose() {
    if (isStarted()) stop();
}

}  // namespace tessaly
