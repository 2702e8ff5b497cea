#include "platform/foundation/Console.h"

#include <cstdio>

namespace platform {

namespace {
std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}
CapturingConsole* activeCapture = nullptr;
}  // namespace

void print(const std::string& line) {
    std::lock_guard lock(consoleMutex());
    if (activeCapture) {
        std::lock_guard inner(activeCapture->mutex_);
        activeCapture->lines_.push_back(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

CapturingConsole::CapturingConsole() {
    std::lock_guard lock(consoleMutex());
    previous_ = activeCapture;
    activeCapture = this;
}

CapturingConsole::~CapturingConsole() {
    std::lock_guard lock(consoleMutex());
    if (activeCapture == this) activeCapture = previous_;
}

std::vector<std::string> CapturingConsole::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t CapturingConsole::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

void CapturingConsole::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace platform
