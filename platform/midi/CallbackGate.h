#pragma once
// Lets a backend call a client's block outside its own locks and still promise that no call is
// running once the block's owner has been disposed of.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

class CallbackGate {
public:
    // While a pass is held the gate cannot finish closing (except from the same thread).
    class Pass {
    public:
        Pass() = default;
        explicit Pass(CallbackGate* gate) : gate_(gate) {}
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (gate_) gate_->leave();
        }
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        CallbackGate* gate_ = nullptr;
    };

    Pass enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return Pass();
        ++inFlight_;
        entered().push_back(this);
        return Pass(this);
    }

    // Refuses new passes and waits for the passes of other threads to end.
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        auto& mine = entered();
        int own = int(std::count(mine.begin(), mine.end(), this));
        cv_.wait(lock, [&] { return inFlight_ <= own; });
    }

private:
    void leave() {
        std::lock_guard lock(mutex_);
        --inFlight_;
        auto& mine = entered();
        auto it = std::find(mine.rbegin(), mine.rend(), this);
        if (it != mine.rend()) mine.erase(std::next(it).base());
        cv_.notify_all();
    }
    static std::vector<const CallbackGate*>& entered() {
        thread_local std::vector<const CallbackGate*> gates;
        return gates;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    int inFlight_ = 0;
    bool closed_ = false;
};

}  // namespace platform
