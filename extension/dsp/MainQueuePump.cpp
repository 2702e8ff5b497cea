/*
 * Drains the main dispatch queue from a background thread, pausing 10 ms between rounds, for as
 * long as anyone holds the shared handle.
 */
#include "extension/dsp/MainQueuePump.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/foundation/Dispatch.h"

namespace oxal::lv2 {

namespace {

class Pump {
public:
    Pump()
        : thread_([this] {
              while (!stop_.load(std::memory_order_acquire)) {
                  platform::DispatchQueue::main().drain();
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              // Runs what was queued during the last sleep before the destructor's join returns.
              platform::DispatchQueue::main().drain();
          }) {}
    ~Pump() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    // Declared after the stop flag because the thread starts during construction and reads that
    // flag at once.
    std::thread thread_;
};

std::mutex pumpMutex;
std::weak_ptr<Pump> runningPump;

}  // namespace

std::shared_ptr<void> acquireMainQueuePump() {
    std::lock_guard lock(pumpMutex);
    if (auto pump = runningPump.lock()) return pump;
    auto pump = std::make_shared<Pump>();
    runningPump = pump;
    return pump;
}

}  // namespace oxal::lv2
