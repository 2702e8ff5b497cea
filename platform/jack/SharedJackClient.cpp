/*
 * Lets several parts share one JACK client, so that their MIDI and audio run in the same process
 * cycle. Opening or joining a client puts the part in a slot. The process callback reads the slots
 * without a lock, while JACK's notifications walk them under partsMutex_. Detaching empties the
 * slot and then waits out a running cycle, after which the part is no longer called. The registry
 * holds weak references only, so a client closes when its last owner lets go.
 */
#include "platform/jack/SharedJackClient.h"

#include <chrono>
#include <map>
#include <thread>

#include "platform/foundation/JackCycle.h"

namespace platform {

namespace {

// The clients open for sharing, by the name they were asked for (under jackClientLock()).
std::map<std::string, std::weak_ptr<SharedJackClient>>& registry() {
    static std::map<std::string, std::weak_ptr<SharedJackClient>> clients;
    return clients;
}

}  // namespace

// join() calls this with jackClientLock() already held, so that lock must be one its holder can
// take again.
std::shared_ptr<SharedJackClient> SharedJackClient::open(const std::string& name, Part* part, Role role, bool shared,
                                                         jack_status_t* status) {
    const std::lock_guard hold(jackClientLock());
    jack_client_t* jack = openJackClient(name.c_str(), status);
    if (!jack) return nullptr;
    std::shared_ptr<SharedJackClient> client(new SharedJackClient());
    client->jack_ = jack;
    // JACK may assign a name other than the one asked for; the registry goes by the one asked for.
    client->name_ = jack_get_client_name(jack);
    jack_set_process_callback(jack, &SharedJackClient::process, client.get());
    jack_on_info_shutdown(jack, &SharedJackClient::shutdown, client.get());
    jack_set_buffer_size_callback(jack, &SharedJackClient::periodChanged, client.get());
    jack_set_sample_rate_callback(jack, &SharedJackClient::rateChanged, client.get());
    jack_set_port_registration_callback(jack, &SharedJackClient::portRegistered, client.get());
    jack_set_port_connect_callback(jack, &SharedJackClient::portConnected, client.get());
    // In place before activation, so the part is there from the first cycle.
    if (part) client->attach(part, role);
    if (jack_activate(jack) != 0) {
        if (part) client->detach(part);
        return nullptr;  // the destructor closes it
    }
    // Registered only once active: join() cannot find a client that failed to start.
    if (shared) {
        client->sharedName_ = name;
        registry()[name] = client;
    }
    return client;
}

std::shared_ptr<SharedJackClient> SharedJackClient::join(const std::string& name, Part* part, Role role,
                                                         jack_status_t* status) {
    const std::lock_guard hold(jackClientLock());
    // A client that has lost its server or has no free slot for the role is passed over. A second
    // audio part, for instance, gets a new client, which takes over the registry entry for that
    // name.
    auto found = registry().find(name);
    if (found != registry().end())
        if (auto client = found->second.lock())
            if (!client->loss_.noted() && client->attach(part, role)) return client;
    return open(name, part, role, true, status);
}

SharedJackClient::~SharedJackClient() {
    if (!sharedName_.empty()) {
        const std::lock_guard hold(jackClientLock());
        auto found = registry().find(sharedName_);
        // The entry may by now belong to a newer client of the same name; it has not expired then,
        // and stays.
        if (found != registry().end() && found->second.expired()) registry().erase(found);
    }
    closeJackClient(jack_, loss_);
}

// Audio has the last slot to itself and process() goes through the slots in order, so the other
// parts have handled the cycle's input before audio renders. If kParts were 4, audio would get
// slot 3 and the others 0 to 2. False means no slot was free.
bool SharedJackClient::attach(Part* part, Role role) {
    std::lock_guard lock(partsMutex_);
    const size_t first = role == Role::audio ? kParts - 1 : 0;
    const size_t end = role == Role::audio ? kParts : kParts - 1;
    for (size_t i = first; i < end; ++i)
        if (!parts_[i].load(std::memory_order_relaxed)) {
            parts_[i].store(part, std::memory_order_seq_cst);
            return true;
        }
    return false;
}

void SharedJackClient::detach(Part* part) {
    {
        // Notifications run under this lock: once it is ours, none is inside the part.
        std::lock_guard lock(partsMutex_);
        for (auto& slot : parts_)
            if (slot.load(std::memory_order_relaxed) == part) slot.store(nullptr, std::memory_order_seq_cst);
    }
    // Waits without partsMutex_, so notifications to other parts go on meanwhile.
    awaitCycle();
}

// Must not be called from the process callback, which would wait for its own end.
void SharedJackClient::awaitCycle() const {
    // A cycle that began before the caller's store may still see the old value; one that began
    // after the count moved on cannot.
    const uint64_t start = cycles_.load(std::memory_order_seq_cst);
    // If the count was 7 during a cycle, the wait ends at 8, even when the next cycle has already
    // raised processing_ again.
    for (int spins = 0; processing_.load(std::memory_order_seq_cst) && cycles_.load(std::memory_order_seq_cst) == start;
         ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

int SharedJackClient::process(jack_nframes_t frames, void* arg) {
    const JackCycleScope ordered;
    auto& self = *static_cast<SharedJackClient*>(arg);
    // Raised before any slot is read: a detach that sees it false knows that a later cycle will
    // find the slot empty.
    self.processing_.store(true, std::memory_order_seq_cst);
    for (auto& slot : self.parts_)
        if (Part* part = slot.load(std::memory_order_seq_cst)) part->process(self.jack_, frames);
    self.cycles_.fetch_add(1, std::memory_order_seq_cst);
    self.processing_.store(false, std::memory_order_seq_cst);
    return 0;
}

// The lock is held throughout the calls, which is what lets detach() rely on it.
template <typename Call>
void SharedJackClient::notifyParts(Call&& call) {
    std::lock_guard lock(partsMutex_);
    for (auto& slot : parts_)
        if (Part* part = slot.load(std::memory_order_relaxed)) call(*part);
}

void SharedJackClient::shutdown(jack_status_t, const char*, void* arg) {
    const JackCallbackScope uncancelled;
    auto& self = *static_cast<SharedJackClient*>(arg);
    // Noted before the parts hear of it, so join() already turns this client down while they
    // react.
    self.loss_.note();
    self.notifyParts([](Part& part) { part.serverLost(); });
}

int SharedJackClient::periodChanged(jack_nframes_t frames, void* arg) {
    const JackCallbackScope uncancelled;
    static_cast<SharedJackClient*>(arg)->notifyParts([frames](Part& part) { part.periodChanged(frames); });
    return 0;
}

int SharedJackClient::rateChanged(jack_nframes_t rate, void* arg) {
    const JackCallbackScope uncancelled;
    static_cast<SharedJackClient*>(arg)->notifyParts([rate](Part& part) { part.rateChanged(rate); });
    return 0;
}

void SharedJackClient::portRegistered(jack_port_id_t id, int registered, void* arg) {
    const JackCallbackScope uncancelled;
    auto& self = *static_cast<SharedJackClient*>(arg);
    self.notifyParts([&self, id, registered](Part& part) { part.portRegistered(self.jack_, id, registered != 0); });
}

void SharedJackClient::portConnected(jack_port_id_t, jack_port_id_t, int, void* arg) {
    const JackCallbackScope uncancelled;
    static_cast<SharedJackClient*>(arg)->notifyParts([](Part& part) { part.portConnected(); });
}

}  // namespace platform
