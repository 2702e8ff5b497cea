/*
 * Sends printed lines to standard output or, while a capture exists, into the innermost capture's
 * list. One mutex covers both the choice and the write, so lines printed here by several threads
 * don't mix. Captures form a stack through their previous pointers, so they must end in reverse
 * order of creation.
 */
#include "platform/foundation/Console.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}
CapturingConsole* activeCapture = nullptr;
// TESSALY_VERBOSE turns the detail on where no command line reaches (a plug-in inside its host).
std::atomic<bool> detailOn{[] {
    const char* v = std::getenv("TESSALY_VERBOSE");
    // Unset, empty and "0" leave the detail off. Other text turns it on, even "false".
    return v && *v && std::string(v) != "0";
}()};
}  // namespace

void writeConsoleLine(const std::string& line, bool detail) {
    std::lock_guard lock(consoleMutex());
    if (activeCapture) {
        // The lock order is the console's mutex, then the capture's. The readers take only the
        // second, so they can't deadlock with a printing thread.
        std::lock_guard inner(activeCapture->mutex_);
        activeCapture->lines_.push_back(line);
        return;
    }
    if (detail && !detailOn.load(std::memory_order_relaxed)) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, since output to a pipe or file would otherwise sit in the buffer.
    std::fflush(stdout);
}

void print(const std::string& line) { writeConsoleLine(line, false); }
void printDetail(const std::string& line) { writeConsoleLine(line, true); }
void setDetailPrinting(bool on) { detailOn.store(on, std::memory_order_relaxed); }
bool detailPrinting() { return detailOn.load(std::memory_order_relaxed); }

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
