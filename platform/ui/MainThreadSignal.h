#pragma once
// Wakes the GUI thread from any thread, the render thread included, instead of the GUI thread
// looking on a timer: signal() takes no lock and allocates nothing (one write to an event file
// descriptor, and only once until the GUI thread has taken it). The action then runs from the
// GUI thread's event loop, however many signals came meanwhile.
#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class MainThreadSignal {
public:
    // GUI thread.
    explicit MainThreadSignal(std::function<void()> action);
    ~MainThreadSignal();
    MainThreadSignal(const MainThreadSignal&) = delete;
    MainThreadSignal& operator=(const MainThreadSignal&) = delete;

    // Any thread, after publishing what the action is to take.
    void signal() noexcept;
    // GUI thread: the action runs no more (signals are still safe to send).
    void cancel();

private:
    void fire();

    std::function<void()> action_;
    int fd_ = -1;
    std::atomic<bool> armed_{true};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
