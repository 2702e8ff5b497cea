#pragma once
// A one-shot watchdog: perform() arms a time-out on the main queue and runs a block; succeed()
// cancels every pending time-out and runs the success action. Releasing the object cancels too.
#include <atomic>
#include <functional>
#include <memory>

namespace tessaly {

class MIDITimeout {
public:
    using Action = std::function<void()>;

    MIDITimeout(double timeoutInterval, bool onMainThread, Action success, Action timeout);
    ~MIDITimeout();
    MIDITimeout(const MIDITimeout&) = delete;
    MIDITimeout& operator=(const MIDITimeout&) = delete;

    // Queues on the main queue the arming of a time-out after timeoutInterval, then runs `block`.
    void perform(const Action& block);
    // Reports success: what mainthreadSuccessCall() does.
    void succeed();
    // Cancels the pending time-outs, then runs onSuccess unless disabled (on the main queue in
    // main-thread mode, else at once).
    void mainthreadSuccessCall();
    // Runs onTimeout unless disabled (on the main queue in main-thread mode, else at once).
    void messageTimeout();

    double timeoutInterval() const { return timeoutInterval_; }
    bool mainThread() const { return mainThread_; }
    std::atomic<bool> disableSuccess{false};
    std::atomic<bool> disableFailure{false};
    // Replace only while nothing is armed or running.
    Action onSuccess;
    Action onTimeout;

private:
    struct State;
    std::shared_ptr<State> state_;
    const double timeoutInterval_;
    const bool mainThread_;
};

}  // namespace tessaly
