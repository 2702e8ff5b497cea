/*
 * Runs a private jackd with the dummy driver as a child process, polls until it answers, and stops
 * it on destruction. The server name joins the tag and the process id, so two running processes do
 * not share one.
 */
#include "host/TryOutJackServer.h"

#include <unistd.h>
#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
#define TESSALY_TRYOUT_JACK 1
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/foundation/ChildProcess.h"
#include "platform/engine/AudioDevice.h"

namespace vantor {

bool jackServerAnswers() {
#ifdef TESSALY_TRYOUT_JACK
    // JACK's message handlers apply to the whole process, so they are muted just for the probe and
    // then pointed at stderr.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
#endif
    const bool running = platform::jackServerRunning();
#ifdef TESSALY_TRYOUT_JACK
    jack_set_error_function([](const char* m) { std::fprintf(stderr, "%s\n", m); });
    jack_set_info_function([](const char* m) { std::fprintf(stderr, "%s\n", m); });
#endif
    return running;
}

bool TryOutJackServer::start(const std::string& tag, uint32_t period, uint32_t rate) {
    name_ = tag + "-" + std::to_string(getpid());
    // Must precede the first probe: JACK clients that name no server take it from this variable.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "-d", "dummy",
                                           "-r", std::to_string(rate), "-p", std::to_string(period)};
    pid_ = platform::spawnOwnedChild("jackd", args);
    if (pid_ < 0) return false;
    for (int i = 0; i < 500; ++i) {
        if (jackServerAnswers()) return true;
        if (platform::childExited(pid_)) {
            // Forgetting the id keeps the destructor from stopping a process that has already
            // ended.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After 500 waits of 20 ms the child may still be running, so pid_ is kept for the destructor
    // to stop it.
    return false;
}

TryOutJackServer::~TryOutJackServer() {
    if (pid_ >= 0) platform::stopChild(pid_);
}

}  // namespace vantor
