#pragma once
// An X server of the test's own: Xvfb on a display it picks itself (it tells the number through a
// pipe), stopped when the object goes or the process ends. Waits generously: a loaded runner
// starts it slowly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/foundation/ChildProcess.h"

namespace testsupport::ui {

class XvfbServer {
public:
    // False when Xvfb is missing or never answered.
    bool start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                              "-noreset", nullptr};
        // Forked rather than spawned: the child asks for SIGTERM when the thread that started it
        // (the test's main thread) ends, so a shared server never outlives its test process.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            platform::resetSignalsForExec();
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execv("/usr/bin/Xvfb", const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            pid_ = 0;
            return false;
        }
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Display* d = XOpenDisplay(display_.c_str())) {
                XCloseDisplay(d);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    const std::string& display() const { return display_; }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// One X server for the process: the Qt application the UI binary makes stays connected to it
// until the process ends. Null when it could not start.
inline XvfbServer* sharedXvfb() {
    static XvfbServer* server = [] {
        auto* s = new XvfbServer;
        if (!s->start()) return static_cast<XvfbServer*>(nullptr);
        setenv("DISPLAY", s->display().c_str(), 1);
        // The UIs (and a host started from here) keep their shared folders in a scratch place,
        // never in the user's home.
        static struct ScratchData {
            std::string path;
            ScratchData() {
                char pattern[] = "/tmp/tessaly-uihost-XXXXXX";
                if (const char* made = mkdtemp(pattern)) path = made;
            }
            ~ScratchData() {
                std::error_code ignored;
                if (!path.empty()) std::filesystem::remove_all(path, ignored);
            }
        } data;
        if (!data.path.empty()) setenv("XDG_DATA_HOME", data.path.c_str(), 1);
        return s;
    }();
    return server;
}

}  // namespace testsupport::ui
