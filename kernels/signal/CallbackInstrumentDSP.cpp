#include "kernels/signal/CallbackInstrumentDSP.h"

#include <algorithm>

namespace tessaly {

CallbackInstrumentDSP::CallbackInstrumentDSP()
    : DSPBase(1, false), ring_(std::make_unique<std::array<AUMIDIEvent, kCapacity>>()) {
    readsInput = false;
    drainer_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(stopMutex_);
        auto next = std::chrono::steady_clock::now();
        while (!stopping_) {
            lock.unlock();
            drain();
            lock.lock();
            next += kInterval;
            stopSignal_.wait_until(lock, next, [this] { return stopping_; });
        }
    });
}

CallbackInstrumentDSP::~CallbackInstrumentDSP() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    drainer_.join();
}

void CallbackInstrumentDSP::process(FrameRange range) noexcept {
    for (int c = 0; c < channelCount; ++c) {
        float* out = channel(outputBufferList, c);
        if (out) std::fill_n(out + range.start, range.count, 0.0f);
    }
}

void CallbackInstrumentDSP::handleMIDIEvent(const AUMIDIEvent& event) noexcept {
    if (event.length != 3) return;
    const uint64_t write = writeIndex_.load(std::memory_order_relaxed);
    const uint64_t next = (write + 1) % kCapacity;
    if (next == readIndex_.load(std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    (*ring_)[write] = event;
    writeIndex_.store(next, std::memory_order_release);
}

void CallbackInstrumentDSP::drain() {
    if (held_.load(std::memory_order_acquire)) return;
    uint64_t end = writeIndex_.load(std::memory_order_acquire);
    const uint64_t start = readIndex_.load(std::memory_order_relaxed);
    if (end < start) end += kCapacity;
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = callback_;
    }
    for (uint64_t i = start; i < end; ++i) {
        const AUMIDIEvent& e = (*ring_)[i % kCapacity];
        if (e.length == 3 && callback && *callback) (*callback)(e.data[0], e.data[1], e.data[2]);
    }
    readIndex_.store(end % kCapacity, std::memory_order_release);
}

void CallbackInstrumentDSP::setCallback(Callback callback) {
    auto next = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = std::move(next);
}

void tyCallbackInstrumentSetCallback(DSPBase* handle, CallbackInstrumentDSP::Callback callback) {
    if (auto* kernel = dynamic_cast<CallbackInstrumentDSP*>(handle)) kernel->setCallback(std::move(callback));
}

}  // namespace tessaly
