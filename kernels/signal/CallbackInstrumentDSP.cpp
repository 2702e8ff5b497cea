/*
 * Carries MIDI messages from the render thread to a user function through a ring with one writer
 * and one reader. handleMIDIEvent moves writeIndex_ and drain moves readIndex_, so neither waits
 * for the other. The constructor registers the kernel with the shared timer, whose thread calls
 * drain; the destructor removes it before the members go.
 */
#include "kernels/signal/CallbackInstrumentDSP.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

namespace tessaly {

struct CallbackInstrumentDSP::TimerEntry {
    // Held while the kernel drains; recursive, so a callback may make or end another kernel.
    std::recursive_mutex mutex;
    CallbackInstrumentDSP* kernel = nullptr;
};

namespace {

// One timer thread for all callback kernels: it runs while any exists and drains each every
// 10 ms; it ends on its own once the last kernel has gone and starts again with the next one.
class CallbackTimer {
public:
    static CallbackTimer& shared() {
        static CallbackTimer* timer = new CallbackTimer;  // never destroyed: its thread may outlive main
        return *timer;
    }

    void add(std::shared_ptr<CallbackInstrumentDSP::TimerEntry> entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        if (running_) return;
        running_ = true;
        std::thread([this] { run(); }).detach();
    }

    // Taking the entry off the list stops later passes; clearing kernel under the entry's lock
    // stops a pass that has already copied the list.
    void remove(const std::shared_ptr<CallbackInstrumentDSP::TimerEntry>& entry) {
        {
            std::lock_guard lock(mutex_);
            std::erase(entries_, entry);
            if (entries_.empty()) wake_.notify_all();
        }
        // Waits for a drain of this kernel in progress.
        std::lock_guard lock(entry->mutex);
        entry->kernel = nullptr;
    }

    // An empty id until the thread has started, and again after it has ended.
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        thread_ = std::this_thread::get_id();
        auto next = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<CallbackInstrumentDSP::TimerEntry>> due;
        while (!entries_.empty()) {
            // The pass works on a copy with mutex_ released, so a callback can add or remove
            // kernels without a deadlock.
            due = entries_;
            lock.unlock();
            for (const auto& entry : due) {
                std::lock_guard entryLock(entry->mutex);
                if (entry->kernel) entry->kernel->drain();
            }
            due.clear();
            lock.lock();
            // The deadline moves by a fixed step, so a pass of 3 ms is followed by a wait of about
            // 7 ms.
            next += CallbackInstrumentDSP::kInterval;
            wake_.wait_until(lock, next, [this] { return entries_.empty(); });
        }
        // Cleared under the same lock that add takes, so an add either keeps this loop going or
        // starts a new thread.
        running_ = false;
        thread_ = {};
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<CallbackInstrumentDSP::TimerEntry>> entries_;
    bool running_ = false;
    std::thread::id thread_;
};

}  // namespace

CallbackInstrumentDSP::CallbackInstrumentDSP()
    : DSPBase(1, false),
      ring_(std::make_unique<std::array<AUMIDIEvent, kCapacity>>()),
      timerEntry_(std::make_shared<TimerEntry>()) {
    readsInput = false;
    timerEntry_->kernel = this;
    // The timer thread may call drain from here on, so kernel must already be set.
    CallbackTimer::shared().add(timerEntry_);
}

CallbackInstrumentDSP::~CallbackInstrumentDSP() { CallbackTimer::shared().remove(timerEntry_); }

std::thread::id CallbackInstrumentDSP::drainThread() const { return CallbackTimer::shared().thread(); }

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
    // One slot stays free, so that equal indexes mean an empty ring: with readIndex_ 0 and write
    // 1023, next is 0 and the message is dropped.
    if (next == readIndex_.load(std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    (*ring_)[write] = event;
    // Release order makes the copied message visible before the new index.
    writeIndex_.store(next, std::memory_order_release);
}

void CallbackInstrumentDSP::drain() {
    if (held_.load(std::memory_order_acquire)) return;
    uint64_t end = writeIndex_.load(std::memory_order_acquire);
    const uint64_t start = readIndex_.load(std::memory_order_relaxed);
    // Unwraps the range: start 1020 and end 3 give 1027, and the modulo below visits slots 1020 to
    // 1023, then 0 to 2.
    if (end < start) end += kCapacity;
    std::shared_ptr<const Callback> callback;
    {
        // The lock covers only the pointer copy, so the function itself may call setCallback.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = callback_;
    }
    for (uint64_t i = start; i < end; ++i) {
        const AUMIDIEvent& e = (*ring_)[i % kCapacity];
        if (e.length == 3 && callback && *callback) (*callback)(e.data[0], e.data[1], e.data[2]);
    }
    // The slots are given back only after the loop, so the writer cannot overwrite a message being
    // delivered. Without a callback the messages are discarded here too.
    readIndex_.store(end % kCapacity, std::memory_order_release);
}

void CallbackInstrumentDSP::setCallback(Callback callback) {
    auto next = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = std::move(next);
}

// A null handle or another kind of kernel is ignored.
void tyCallbackInstrumentSetCallback(DSPBase* handle, CallbackInstrumentDSP::Callback callback) {
    if (auto* kernel = dynamic_cast<CallbackInstrumentDSP*>(handle)) kernel->setCallback(std::move(callback));
}

}  // namespace tessaly
