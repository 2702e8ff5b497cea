#pragma once
// A JACK server of a test's own (dummy driver) under a unique name that every client of the
// process connects to; stopped when the object goes. Tests run it without real-time scheduling
// (a loaded runner stays responsive), in synchronous mode with a long client time-out, so that a
// client starved by a loaded machine is waited for rather than dropped or skipped: what a test
// checks then depends on the project alone. A benchmark of xruns asks for real-time scheduling,
// which is what a musician's server runs with, and gets it where the system permits it.
//
// Waiting for the server opens no client: libjack does not take a client opened on one thread
// while the code under test closes one on another. The server's request socket tells instead.
//
// JACK keeps eight server slots in its shared registry, and a server killed outright keeps its
// slot for good: servers get a long grace to stop.
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/JackClients.h"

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
        const Start started = spawn(period);
        // Before the test's own code runs, a first client of the process (under the JACK lock)
        // opens libjack's process-wide state the way every later client finds it.
        if (started == Start::answering)
            if (jack_client_t* probe = platform::openJackClient("probe")) platform::closeJackClient(probe);
        return started;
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
        std::vector<std::string> args = {jackd, "-n", name_, realtime_ ? "--realtime" : "--no-realtime"};
        if (!realtime_) args.insert(args.end(), {"--sync", "-t", "20000"});
        args.insert(args.end(), {"-d", "dummy", "-r", "48000", "-p", std::to_string(period)});
        // The server's messages (xruns, late clients) go to TESSALY_JACKD_LOG when it names a file,
        // else to a file of this server's own. The server goes with this process even when it
        // aborts: an orphan would hold one of JACK's few server slots for good.
        const char* log = getenv("TESSALY_JACKD_LOG");
        ownLog_ = !log || !*log;
        log_ = ownLog_ ? "/tmp/" + name_ + "-jackd.log" : std::string(log);
        if (ownLog_) std::remove(log_.c_str());
        struct stat before {};
        logStart_ = stat(log_.c_str(), &before) == 0 ? before.st_size : 0;
        pid_ = platform::spawnOwnedChild(jackd, args, log_);
        if (pid_ < 0) return Start::exited;
        const auto start = std::chrono::steady_clock::now();
        // A loaded runner may take its time to start a server.
        const auto deadline = start + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (socketAnswers()) return Start::answering;
            // No socket where JACK puts it here: ask the server itself, under the process's JACK lock.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5) && !socketKnown()) {
                if (jack_client_t* probe = platform::openJackClient("probe")) {
                    platform::closeJackClient(probe);
                    return Start::answering;
                }
            }
            if (platform::childExited(pid_)) {
                pid_ = -1;
                return Start::exited;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Start::silent;
    }

    // The server's request socket (where the server JACK 2 on Linux puts it).
    std::vector<std::string> socketPaths() const {
        const std::string uid = std::to_string(getuid());
        const char* dir = getenv("JACK_SOCKET_DIR");
        return {std::string(dir ? dir : "/dev/shm") + "/jack_" + name_ + "_" + uid + "_0",
                "/tmp/jack-" + uid + "/" + name_ + "/jack_0"};
    }
    bool socketKnown() const {
        for (const auto& path : socketPaths())
            if (access(path.c_str(), F_OK) == 0) return true;
        return false;
    }
    // Whether the server listens on its socket (a file left by a killed server does not).
    bool socketAnswers() const {
        for (const auto& path : socketPaths()) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) continue;
            std::copy(path.begin(), path.end(), address.sun_path);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) continue;
            const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (answered) return true;
        }
        return false;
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
            // A server killed outright keeps its slot; it may wait out a stuck client's time-out.
            platform::stopChild(pid_, std::chrono::seconds(30));
            pid_ = -1;
            reportStall();
            if (ownLog_) std::remove(log_.c_str());
        }
    }

    // jackd 1.9.21 now and then triggers a client whose process thread never wakes (seen with
    // several clients in one process on a loaded machine): the server logs it as not finished in
    // the "Triggered" state, and that client, or in a synchronous server the whole graph, stands
    // still from then on. A failed test whose server did that says so, with the marker the test
    // runner looks for to run the program once more (cmake/rerun-after-jack-stall).
    // A program without GoogleTest (a benchmark) reports every such stall.
    void reportStall() const {
#if defined(GOOGLETEST_INCLUDE_GTEST_GTEST_H_)
        if (!::testing::Test::HasFailure()) return;
#endif
        std::ifstream in(log_);
        in.seekg(logStart_);
        std::string line, stuck;
        size_t count = 0;
        while (std::getline(in, line))
            if (line.find("was not finished, state = Triggered") != std::string::npos && ++count == 1) stuck = line;
        if (count > 0)
            std::fprintf(stderr, "[jack-server-stall] the JACK server %s left a client it had triggered unrun %zu times (first: %s)\n",
                         name_.c_str(), count, stuck.c_str());
    }

    std::string name_;
    pid_t pid_ = -1;
    bool realtime_ = false;
    std::string log_;
    bool ownLog_ = true;
    std::streamoff logStart_ = 0;
};

}  // namespace testsupport
