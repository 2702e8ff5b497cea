#pragma once
// What a callback holds instead of an object it must not own, above all on the render thread: a
// weak_ptr::lock() there can take the last reference and then destroy the object (a unit, the
// conductor and its engine) on that thread. A visit finds the object, or none once it has gone,
// and keeps it from going until the visit ends; the object closes its gate first thing in its
// destructor, which waits for the visits inside. Visits nest and never allocate, lock or wait.
#include <atomic>
#include <memory>
#include <thread>

namespace platform {

template <typename T>
class LifetimeGate {
public:
    explicit LifetimeGate(T* object) noexcept : object_(object) {}
    LifetimeGate(const LifetimeGate&) = delete;
    LifetimeGate& operator=(const LifetimeGate&) = delete;

    // No visit finds the object from now on; returns once the visits inside have ended. A visit
    // on the calling thread must not be open (it would wait for itself).
    void close() noexcept {
        object_.store(nullptr, std::memory_order_seq_cst);
        while (inside_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

    class Visit {
    public:
        explicit Visit(LifetimeGate& gate) noexcept : gate_(gate) {
            // Counted before the object is read, so close() either hides it or waits for this visit.
            gate_.inside_.fetch_add(1, std::memory_order_seq_cst);
            object_ = gate_.object_.load(std::memory_order_seq_cst);
        }
        ~Visit() { gate_.inside_.fetch_sub(1, std::memory_order_release); }
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

        // The object, or null once its gate is closed.
        T* get() const noexcept { return object_; }

    private:
        LifetimeGate& gate_;
        T* object_ = nullptr;
    };

private:
    std::atomic<T*> object_;
    std::atomic<int> inside_{0};
};

template <typename T>
using LifetimeGatePtr = std::shared_ptr<LifetimeGate<T>>;

}  // namespace platform
