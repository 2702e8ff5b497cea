/*
 * Runs a block against a deadline by means of a cancellation count in a state shared with the
 * queued blocks. A time-out remembers the count at the moment it is armed and acts only if that
 * count is unchanged when it falls due, while a success raises the count first.
 */
#include "midi/MIDITimeout.h"

#include <mutex>

#include "platform/foundation/Dispatch.h"

namespace tessaly {

// What queued blocks hold: the object while it lives, and the cancellation count they compare.
struct MIDITimeout::State {
    // Held while an action runs, so the object is not destroyed under it; recursive, so an
    // action may call its own object.
    std::recursive_mutex mutex;
    MIDITimeout* owner = nullptr;
    // One success invalidates all time-outs already armed: those armed at 0 no longer match once
    // it is 1.
    uint64_t generation = 0;
};

MIDITimeout::MIDITimeout(double timeoutInterval, bool onMainThread, Action success, Action timeout)
    : onSuccess(std::move(success)),
      onTimeout(std::move(timeout)),
      state_(std::make_shared<State>()),
      timeoutInterval_(timeoutInterval),
      mainThread_(onMainThread) {
    state_->owner = this;
}

MIDITimeout::~MIDITimeout() {
    // Waits for an action running on another thread; blocks still queued then find no owner and do
    // nothing.
    std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
}

void MIDITimeout::perform(const Action& block) {
    // The blocks copy the state and interval because they may outlive this object.
    auto state = state_;
    double interval = timeoutInterval_;
    platform::DispatchQueue::main().async([state, interval] {
        uint64_t armedAt;
        {
            std::lock_guard lock(state->mutex);
            if (!state->owner) return;
            armedAt = state->generation;
        }
        platform::DispatchQueue::main().asyncAfter(interval, [state, armedAt] {
            std::lock_guard lock(state->mutex);
            if (state->owner && state->generation == armedAt) state->owner->messageTimeout();
        });
    });
    // Runs on the calling thread. When that is the main thread, the block finishes before the wait
    // begins.
    if (block) block();
}

void MIDITimeout::succeed() { mainthreadSuccessCall(); }

void MIDITimeout::mainthreadSuccessCall() {
    auto run = [state = state_] {
        std::lock_guard lock(state->mutex);
        // Raised even when the success action is disabled or empty, so the armed time-outs are
        // cancelled regardless.
        ++state->generation;
        if (MIDITimeout* owner = state->owner; owner && !owner->disableSuccess && owner->onSuccess) owner->onSuccess();
    };
    if (mainThread_)
        platform::DispatchQueue::main().async(run);
    else
        run();
}

void MIDITimeout::messageTimeout() {
    auto run = [state = state_] {
        std::lock_guard lock(state->mutex);
        if (MIDITimeout* owner = state->owner; owner && !owner->disableFailure && owner->onTimeout) owner->onTimeout();
    };
    if (mainThread_)
        platform::DispatchQueue::main().async(run);
    else
        run();
}

}  // namespace tessaly
