#pragma once
// Every open and close of a JACK client in the process goes through one lock: libjack does not
// take a client being opened on one thread while another is closed on another (both wait inside
// the library for good, as when a client of a dead server is closed while a new one opens).
// Header only, for the libraries and programs that link JACK.
#include <jack/jack.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

inline std::recursive_mutex& jackClientLock() {
    static std::recursive_mutex lock;
    return lock;
}

// jack_client_open without starting a server.
inline jack_client_t* openJackClient(const char* name, jack_status_t* status = nullptr) {
    const std::lock_guard hold(jackClientLock());
    jack_status_t ignored;
    return jack_client_open(name, JackNoStartServer, status ? status : &ignored);
}

inline void closeJackClient(jack_client_t* client) {
    if (!client) return;
    const std::lock_guard hold(jackClientLock());
    jack_client_close(client);
}

// A client's lost server, as its shutdown callback tells it. After the notice, the libjack thread
// that gave it goes on handling the server's last notifications (other clients leaving, each under
// a lock libjack keeps for the whole process) and then ends, within milliseconds. Closing the
// client cancels that thread wherever it is; cancelled under that lock, it leaves every later open
// and close of the process waiting for good. So such a client is closed once that thread ended.
class JackServerLoss {
public:
    // In the shutdown callback, on the thread that delivers it.
    void note() noexcept { notifier_.store(pid_t(syscall(SYS_gettid)), std::memory_order_release); }
    bool noted() const noexcept { return notifier_.load(std::memory_order_acquire) != 0; }
    void clear() noexcept { notifier_.store(0, std::memory_order_relaxed); }

    // Waits until the thread that gave the notice has ended, or `limit` passed.
    void awaitNotifier(std::chrono::milliseconds limit = std::chrono::seconds(2)) const {
        const pid_t thread = notifier_.load(std::memory_order_acquire);
        if (thread == 0 || thread == pid_t(syscall(SYS_gettid))) return;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Signal 0 only asks whether the thread is still there.
        while (syscall(SYS_tgkill, getpid(), thread, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    std::atomic<pid_t> notifier_{0};
};

// Closes a client, after its lost server's notifier has ended (see JackServerLoss).
inline void closeJackClient(jack_client_t* client, const JackServerLoss& loss) {
    if (!client) return;
    loss.awaitNotifier();
    closeJackClient(client);
}

}  // namespace platform
