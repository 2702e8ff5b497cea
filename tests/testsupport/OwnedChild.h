#pragma once
// A program a test started, stopped and reaped on every way out of the test. It is asked to quit
// with `quit` and given a long while: a JACK client killed in the middle of closing stays in the
// sync server's graph, which then waits a client time-out for it every cycle.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ChildProcess.h"

namespace testsupport {

class OwnedChild {
public:
    OwnedChild(const std::string& program, const std::vector<std::string>& args, int quit,
               const std::string& errorLog = {})
        : pid_(platform::spawnOwnedChild(program, args, errorLog)), quit_(quit) {}
    OwnedChild(const OwnedChild&) = delete;
    OwnedChild& operator=(const OwnedChild&) = delete;
    ~OwnedChild() {
        if (pid_ <= 0) return;
        ask();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!exited() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 || status_ != -1; }
    // Whether it has exited; then it is reaped and status() tells how.
    bool exited() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }
    int status() const { return status_; }
    pid_t pid() const { return pid_; }
    void ask() {
        if (pid_ > 0) kill(pid_, quit_);
    }

private:
    pid_t pid_;
    int quit_;
    int status_ = -1;
};

}  // namespace testsupport
