#pragma once
// Hands objects built on a control thread (module records sized for a new impulse response, loop
// or maximum time) to the render thread, and frees them on the control thread once the render
// thread has let go of them.
//
// The control thread publishes; the render thread takes the newest published object at the start
// of each run. An object is freed only by a later publish or by clear(), and only when the render
// thread has retired it or a newer retired object proves it skipped it: the render thread adopts
// objects in publication order and holds only the one it adopted last.
#include <atomic>
#include <list>
#include <memory>

#include "kernels/modules/RetiredObjects.h"

namespace tessaly {

template <typename T>
class HandOver {
public:
    HandOver() = default;
    ~HandOver() { clear(); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Control thread: makes `next` the object the render thread takes at its next run, and frees
    // what the render thread no longer holds.
    void publish(std::unique_ptr<T> next) {
        owned_.push_back(std::make_unique<Entry>(std::move(next)));
        pending_.store(owned_.back().get(), std::memory_order_release);
        purge();
    }

    // Control thread, while the render thread does not run (render resources released, or the
    // owner being destroyed): frees everything.
    void clear() {
        pending_.store(nullptr, std::memory_order_relaxed);
        current_ = nullptr;
        owned_.clear();
    }

    // Render thread: the newest published object (nullptr before the first publish).
    T* acquire() noexcept {
        Entry* pending = pending_.load(std::memory_order_acquire);
        if (pending != current_) {
            if (current_) current_->retired.store(true, std::memory_order_release);
            current_ = pending;
        }
        return current_ ? current_->value.get() : nullptr;
    }

    // Control thread: how many objects are still held (for tests).
    size_t ownedCount() const { return owned_.size(); }

private:
    struct Entry {
        explicit Entry(std::unique_ptr<T> v) : value(std::move(v)) {}
        std::unique_ptr<T> value;
        std::atomic<bool> retired{false};
    };

    void purge() { freeThroughNewestRetired(owned_); }

    std::atomic<Entry*> pending_{nullptr};
    Entry* current_ = nullptr;                 // render thread
    std::list<std::unique_ptr<Entry>> owned_;  // control thread, oldest first
};

}  // namespace tessaly
