#pragma once
// A JACK server of a test's own (dummy driver) under a unique name that every client of the
// process connects to; stopped when the object goes. Tests run it without real-time scheduling
// (a loaded runner stays responsive); a benchmark of xruns asks for real-time scheduling, which
// is what a musician's server runs with, and gets it where the system permits it.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

extern char** environ;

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
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // TESSALY_JACKD_LOG names a file for the server's messages (xruns, late clients).
        const char* log = getenv("TESSALY_JACKD_LOG");
        posix_spawn_file_actions_addopen(&actions, 2, log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        int rc = posix_spawn(&pid_, jackd.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return Start::exited;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            jack_status_t status;
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return Start::answering;
            }
            int s;
            if (waitpid(pid_, &s, WNOHANG) == pid_) {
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
            kill(pid_, SIGTERM);
            int s;
            for (int i = 0; i < 300 && waitpid(pid_, &s, WNOHANG) != pid_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &s, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &s, 0);
            }
            pid_ = -1;
        }
    }

    std::string name_;
    pid_t pid_ = -1;
    bool realtime_ = false;
};

}  // namespace testsupport
