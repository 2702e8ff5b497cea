#pragma once
// A JACK client that several parts of the process can use at once: the audio device and the MIDI
// clients that ask for it by name share its ports and its process callback. A host whose audio
// and MIDI share one client wakes once a cycle instead of twice, and reads each message in the
// callback that renders the period it arrived in. Each cycle runs the MIDI parts first, then the
// audio part.
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/JackClients.h"

namespace platform {

class SharedJackClient {
public:
    // What uses the client. The process call runs on JACK's process thread inside a cycle (no
    // locks, no allocation); the others on JACK's notification threads, which must not wait long.
    class Part {
    public:
        virtual ~Part() = default;
        virtual void process(jack_client_t* jack, jack_nframes_t frames) = 0;
        virtual void serverLost() {}
        virtual void periodChanged(jack_nframes_t) {}
        virtual void rateChanged(jack_nframes_t) {}
        virtual void portRegistered(jack_client_t*, jack_port_id_t, bool) {}
        virtual void portConnected() {}
    };
    enum class Role { midi, audio };

    // A new active client under `name` (JACK may add a suffix) for this part alone; null when no
    // server answers. With `shared`, a later join() under the same name finds it.
    static std::shared_ptr<SharedJackClient> open(const std::string& name, Part* part, Role role, bool shared,
                                                  jack_status_t* status = nullptr);
    // The shared client opened under `name` while it has room for a part of this role (one audio
    // part, a few MIDI parts) and its server is there; else a new shared one. The part is attached.
    static std::shared_ptr<SharedJackClient> join(const std::string& name, Part* part, Role role,
                                                  jack_status_t* status = nullptr);
    // Closes the client (after a lost server's notifier has ended).
    ~SharedJackClient();
    SharedJackClient(const SharedJackClient&) = delete;
    SharedJackClient& operator=(const SharedJackClient&) = delete;

    jack_client_t* jack() const { return jack_; }
    // The name JACK gave the client.
    const std::string& name() const { return name_; }
    const JackServerLoss& serverLoss() const { return loss_; }
    // Held around every libjack call that goes to the server: libjack answers one request of a
    // client at a time, and two threads asking at once read each other's answers.
    std::mutex& requests() { return requests_; }

    // Returns once no process cycle and no notification is inside the part any more.
    void detach(Part* part);
    // Returns once a process cycle that may have begun before the call has ended: after a
    // sequentially consistent store that a part's process() reads, nothing runs with the old value.
    void awaitCycle() const;

private:
    SharedJackClient() = default;
    static constexpr size_t kParts = 8;  // the last one is the audio part's
    bool attach(Part* part, Role role);  // registry lock held
    static int process(jack_nframes_t frames, void* arg);  // not noexcept: see JackCallbackScope
    static void shutdown(jack_status_t, const char*, void* arg);
    static int periodChanged(jack_nframes_t frames, void* arg);
    static int rateChanged(jack_nframes_t rate, void* arg);
    static void portRegistered(jack_port_id_t id, int registered, void* arg);
    static void portConnected(jack_port_id_t, jack_port_id_t, int, void* arg);
    template <typename Call>
    void notifyParts(Call&& call);

    jack_client_t* jack_ = nullptr;
    std::string name_;
    std::string sharedName_;  // the registry's key, empty when not shared
    JackServerLoss loss_;
    std::mutex requests_;
    std::array<std::atomic<Part*>, kParts> parts_{};
    std::mutex partsMutex_;  // held by attach, detach and every notification
    std::atomic<bool> processing_{false};
    std::atomic<uint64_t> cycles_{0};
};

}  // namespace platform
