#pragma once
// Hands every three-byte MIDI message that reaches its unit to a function, off the render
// thread ("clbk"). The render thread copies each message into a fixed ring of 1,024 slots; one
// timer thread shared by every such kernel of the process drains their rings every 10 ms and
// calls the functions there. A full ring drops new messages and counts them. The output is
// silence.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kernels/DSPBase.h"

namespace tessaly {

class CallbackInstrumentDSP : public DSPBase {
public:
    using Callback = std::function<void(uint8_t status, uint8_t data1, uint8_t data2)>;
    static constexpr uint64_t kCapacity = 1024;
    static constexpr std::chrono::milliseconds kInterval{10};

    CallbackInstrumentDSP();
    ~CallbackInstrumentDSP() override;

    // Writes silence.
    void process(FrameRange range) noexcept override;
    // Render thread: queues a message of exactly three bytes.
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override;

    // Any thread; replaces the function for the next delivery.
    void setCallback(Callback callback);
    // Messages that found the ring full.
    uint64_t droppedEvents() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // While held, the drain skips its runs and messages wait in the ring (for tests).
    void holdDelivery(bool held) noexcept { held_.store(held, std::memory_order_release); }
    // The thread the drains run on (for tests): the same for every kernel alive at once.
    std::thread::id drainThread() const;

    // The shared timer's call: delivers what waits in the ring.
    void drain();
    // What the shared timer holds of a kernel: cleared, under its lock, when the kernel goes.
    struct TimerEntry;

private:
    std::unique_ptr<std::array<AUMIDIEvent, kCapacity>> ring_;
    std::atomic<uint64_t> writeIndex_{0};
    std::atomic<uint64_t> readIndex_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> held_{false};
    // Off the render thread only: the drain copies the function out under the lock.
    std::mutex callbackMutex_;
    std::shared_ptr<const Callback> callback_;
    std::shared_ptr<TimerEntry> timerEntry_;
};

// The kernel's callback, installed through its handle.
void tyCallbackInstrumentSetCallback(DSPBase* handle, CallbackInstrumentDSP::Callback callback);

}  // namespace tessaly
