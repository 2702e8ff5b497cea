#pragma once
// A value guarded by a read-write lock: many readers at once, writers alone.
#include <pthread.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace tessaly {

class ThreadLock {
public:
    virtual ~ThreadLock() = default;
    virtual void lockForReading() = 0;
    virtual void lockForWriting() = 0;
    virtual void unlock() = 0;
};

// A POSIX read-write lock with default attributes. A lock that cannot be initialised is never
// used: construction logs "Unable to initialize the lock" and throws a platform::Error.
// Taking the lock throws when the system refuses (for instance a read on a thread that
// already holds it for writing).
class RWThreadLock final : public ThreadLock {
public:
    using InitFunction = int (*)(pthread_rwlock_t*, const pthread_rwlockattr_t*);
    explicit RWThreadLock(InitFunction init = pthread_rwlock_init);
    ~RWThreadLock() override;
    RWThreadLock(const RWThreadLock&) = delete;
    RWThreadLock& operator=(const RWThreadLock&) = delete;

    void lockForReading() override;
    void lockForWriting() override;
    void unlock() override;

private:
    pthread_rwlock_t lock_;
};

// Hold an accessor through std::shared_ptr; it is one shared object, not a value.
template <typename Value>
class ThreadLockedAccessor {
public:
    explicit ThreadLockedAccessor(Value wrappedValue)
        : lock_(std::make_shared<RWThreadLock>()), value_(std::move(wrappedValue)) {}
    ThreadLockedAccessor(const ThreadLockedAccessor&) = delete;
    ThreadLockedAccessor& operator=(const ThreadLockedAccessor&) = delete;

    // A copy taken under the read lock.
    Value wrappedValue() const {
        Guard guard(*lock_, false);
        Value copy = value_;
        return copy;
    }

    // Replaces the value under the write lock; the previous value is destroyed before the lock is released.
    void setWrappedValue(Value newValue) {
        Guard guard(*lock_, true);
        Value old = std::exchange(value_, std::move(newValue));
    }

    // Lets `change` modify the stored value in place under the write lock; the lock is released
    // however `change` ends. Reading or writing this accessor from inside `change` is not allowed.
    template <typename Change>
    decltype(auto) modify(Change&& change) {
        Guard guard(*lock_, true);
        return std::forward<Change>(change)(value_);
    }

private:
    struct Guard {
        ThreadLock& lock;
        Guard(ThreadLock& l, bool write) : lock(l) {
            if (write)
                lock.lockForWriting();
            else
                lock.lockForReading();
        }
        ~Guard() { lock.unlock(); }
    };

    const std::shared_ptr<ThreadLock> lock_;
    Value value_;
};

}  // namespace tessaly
