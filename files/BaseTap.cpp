#include "files/BaseTap.h"

#include <algorithm>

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
    bus_.store(bus);
    if (isStarted()) {
        stop();
        start();
    }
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
    uint64_t generation = generation_.load();
    // Weakly: a main queue nobody drains (offline work, a host without a run loop) must not keep
    // the tap, and through it the node and its tap thread, alive.
    platform::DispatchQueue::main().async([weak = weak_from_this(), buffer = std::move(buffer), time, generation] {
        auto self = weak.lock();
        if (!self) return;
        self->lock();
        if (self->isStarted_.load() && self->generation_.load() == generation) self->doHandleTapBlock(*buffer, time);
        self->unlock();
    });
}

void BaseTap::doHandleTapBlock(const AVAudioPCMBuffer&, const AVAudioTime&) {}

void BaseTap::stop() {
    lock();
    removeTap();
    isStarted_.store(false);
    unlock();
}

void BaseTap::dispose() {
    if (isStarted()) stop();
}

}  // namespace tessaly
