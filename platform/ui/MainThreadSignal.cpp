#include "platform/ui/MainThreadSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

namespace platform {

MainThreadSignal::MainThreadSignal(std::function<void()> action) : action_(std::move(action)) {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { fire(); });
}

MainThreadSignal::~MainThreadSignal() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void MainThreadSignal::signal() noexcept {
    // Whatever the caller published before is seen by the action that this wakes, or by the one
    // already under way (it re-arms before it runs).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (fd_ < 0 || !armed_.exchange(false, std::memory_order_acq_rel)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void MainThreadSignal::cancel() {
    notifier_.reset();
    action_ = nullptr;
}

void MainThreadSignal::fire() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
    armed_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (action_) action_();
}

}  // namespace platform
