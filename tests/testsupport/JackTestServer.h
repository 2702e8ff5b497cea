#pragma once
// A JACK server of a test's own (dummy driver) under a unique name that every client of the
// process connects to; stopped when the object goes. Tests run it without real-time scheduling
// (a loaded runner stays responsive); a benchmark of xruns asks for real-time scheduling, which
// is what a musician's server runs with, and gets it where the system permits it.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "platform/foundation/ChildProcess.h"

namespace testsupport {

class JackTestServer {
public:
    enum class Start { answering, exited, silent, missing };

    enum class Scheduling { normal, realtime };

    Start start(const std::string& tag, unsigned period = 256, Scheduling scheduling = Scheduling::normal) {
        std::string jackd = "/usr/bin/jackd";
        if (access(jackd.c_str(), X_OK) != 0) return Start::missing;
        static int serial = 0;
        name_ = "tessaly-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        realtime_ = scheduling == Scheduling::realtime && realtimePermitted();
        return spawn(period);
    }

    // Kills the server and starts it again under the same name (clients see it go and return).
    Start restart(unsigned period = 256) {
        stop();
        return spawn(period);
    }

    // Whether the running server was started with real-time scheduling.
    bool realtime() const { return realtime_; }

    ~JackTestServer() {
        stop();
        unsetenv("JACK_DEFAULT_SERVER");
    }

private:
    Start spawn(unsigned period) {
        const std::string jackd = "/usr/bin/jackd";
        std::vector<std::string> args = {jackd, "-n", name_, realtime_ ? "--realtime" : "--no-realtime",
                                         "-d", "dummy", "-r", "48000", "-p", std::to_string(period)};
        // TESSALY_JACKD_LOG names a file for the server's messages (xruns, late clients). The server
        // goes with this process even when it aborts: an orphan would hold one of JACK's few server
        // slots for good.
        const char* log = getenv("TESSALY_JACKD_LOG");
        pid_ = platform::spawnOwnedChild(jackd, args, log ? log : "");
        if (pid_ < 0) return Start::exited;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            jack_status_t status;
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return Start::answering;
            }
            if (platform::childExited(pid_)) {
                pid_ = -1;
                return Start::exited;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Start::silent;
    }

    // A FIFO thread of our own tells whether the server (a child of ours) may have one.
    static bool realtimePermitted() {
        bool permitted = false;
        std::thread probe([&] {
            sched_param p{};
            p.sched_priority = sched_get_priority_min(SCHED_FIFO);
            permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
        });
        probe.join();
        return permitted;
    }

    void stop() {
        if (pid_ > 0) {
            platform::stopChild(pid_);
            pid_ = -1;
        }
    }

    std::string name_;
    pid_t pid_ = -1;
    bool realtime_ = false;
};

}  // namespace testsupport
