#pragma once
// Every open and close of a JACK client in the process goes through one lock: libjack does not
// take a client being opened on one thread while another is closed on another (both wait inside
// the library for good, as when a client of a dead server is closed while a new one opens).
// Header only, for the libraries and programs that link JACK.
#include <jack/jack.h>

#include <mutex>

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

}  // namespace platform
