// MIDI over JACK. Each client is a JACK client; its input ports and virtual destinations are JACK
// MIDI input ports, its virtual sources JACK MIDI output ports, and an output port sends to each
// destination through a JACK output port of its own connected to that destination. Sources and
// destinations are the MIDI ports of every JACK client. The process callback moves bytes through
// lock-free rings; the blocks run on a receive thread of the client's.
#include "platform/midi/MIDIBackend.h"

#ifdef TESSALY_HAVE_JACK

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/audio/Time.h"
#include "platform/midi/CallbackGate.h"
#include "platform/midi/MIDIByteStream.h"
#include "platform/midi/MIDIRing.h"

namespace platform {

namespace {

// Metadata key under which a JACK port carries its unique ID as decimal text. setIntegerProperty
// writes it and idForName reads it back.
constexpr const char* kUniqueIDKey = "http://tessaly.io/ns/midi#uniqueID";
// Most JACK ports one client can hold at once. An output port uses up one slot for each
// destination it has sent to. The process callback walks the whole table every cycle, so raising
// this number costs time there.
constexpr size_t kSlots = 256;
// Size given to each of a client's two rings, 1,048,576 bytes. A push that fails means a counted
// drop on the way in and kMIDIMessageSendErr on the way out.
constexpr size_t kRingBytes = 1 << 20;

// Scales by 1000 to nanoseconds and then by denom/numer to host ticks. With a timebase of 125/3, 1
// microsecond becomes 1000 * 3 / 125 = 24 ticks; with 1/1 it becomes 1000. The 128-bit product
// keeps large times from overflowing before the division.
int64_t ticksForMicroseconds(int64_t usecs) {
    mach_timebase_info_data_t tb;
    mach_timebase_info(&tb);
    return int64_t((static_cast<__int128>(usecs) * 1000 * tb.denom) / tb.numer);
}

// Directions are as seen by other programs: a virtual source is a JACK output and a virtual
// destination a JACK input. An outputPort has no JACK port when created; send registers them as
// destinations turn up.
enum class Kind { client, inputPort, outputPort, source, destination, foreign };

// What the receive thread needs to hand on the bytes of one slot. An input port uses `receive` and
// the converter, a destination uses `read`. It is held by shared_ptr so that the thread can finish
// with it after releaseSlot has taken it out of the map.
struct Receiver {
    Kind kind = Kind::inputPort;
    MIDIProtocolID protocol = kMIDIProtocol_1_0;
    std::shared_ptr<MIDIReceiveBlock> receive;
    std::shared_ptr<MIDIReadBlock> read;
    std::shared_ptr<CallbackGate> gate;
    MIDIBytesToUMP converter;  // used on the receive thread only
};

struct Client;

// One JACK port as the process callback sees it. A null `port` means the slot is free. `input` is
// stored before `port` is published, so a callback that sees the port also sees its direction.
struct Slot {
    std::atomic<jack_port_t*> port{nullptr};
    std::atomic<bool> input{false};
};

// State of one JACK client, touched by four kinds of thread: callers of the backend, JACK's
// process thread, JACK's notification callbacks and the receive thread. The process thread takes
// no mutex; it shares data through the atomics and the two rings and wakes the receive thread with
// the semaphore.
struct Client {
    MIDIClientRef ref = 0;
    jack_client_t* jack = nullptr;
    std::string name;
    std::shared_ptr<MIDINotifyBlock> notify;
    // Entered around calls of the notify block and closed by clientDispose. Receivers have gates
    // of their own.
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();

    // Shared with the process callback.
    std::array<Slot, kSlots> slots;
    // Filled by the process callback and emptied by the receive thread, one writer and one reader.
    MIDIRecordRing incoming{kRingBytes};
    // Filled by send and received, emptied by the process callback. The ring has a single reader,
    // but callers may come from several threads.
    MIDIRecordRing outgoing{kRingBytes};
    std::mutex outgoingMutex;  // serialises the producers of `outgoing`
    std::atomic<bool> processing{false};
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> dropped{0};
    size_t outgoingOffset = 0;  // bytes of the front outgoing record already written (process thread)
    // Frame of the last event written to each output slot in the current cycle, set back to 0 when
    // the slot's buffer is cleared. Used on the process thread only.
    std::array<jack_nframes_t, kSlots> lastFrame{};

    // Receive thread.
    sem_t wake;
    std::thread thread;
    // Set before the last post of `wake`; the receive loop looks at it after each pass.
    std::atomic<bool> quit{false};
    std::mutex receiversMutex;
    std::map<uint16_t, std::shared_ptr<Receiver>> receivers;
    // A change noted by a JACK callback or by setIntegerProperty, waiting for the receive thread.
    // `port` is empty for a setup change and a full JACK port name when a port comes or goes. For
    // a property change it holds the port name, a newline and the property name, which
    // deliverChanges splits again.
    struct Change {
        MIDINotificationMessageID id;
        std::string port;
        bool output;
    };
    // Guards both `changes` and `knownPorts`. The JACK callbacks take this mutex and never the
    // backend's.
    std::mutex changesMutex;
    std::vector<Change> changes;
    std::map<jack_port_id_t, std::pair<std::string, bool>> knownPorts;  // for telling what went
    int64_t lastHostTime = 0;  // process thread: time stamps never go back
    std::array<std::string, kSlots> slotNames;  // guarded by the backend's mutex
};

}  // namespace

// mutex_ guards the maps and is held across JACK calls such as jack_port_register. The JACK
// callbacks must therefore not take it; they queue their news under changesMutex instead. Client
// blocks run on the receive thread with mutex_ released, so they can call the backend.
class JackMIDIBackend : public MIDIBackend, public std::enable_shared_from_this<JackMIDIBackend> {
public:
    std::string name() const override { return "jack"; }
    ~JackMIDIBackend() override {
        // The references are copied first because clientDispose takes mutex_ itself and erases
        // from clients_, which would deadlock or break the iteration if called inside the loop.
        std::vector<MIDIClientRef> clients;
        {
            std::lock_guard lock(mutex_);
            for (auto& [ref, c] : clients_) clients.push_back(ref);
        }
        for (auto c : clients) clientDispose(c);
    }

    OSStatus clientCreate(const std::string& name, MIDINotifyBlock notify, MIDIClientRef* out) override {
        jack_status_t status;
        // JackNoStartServer makes this fail when no server is running instead of launching one.
        jack_client_t* jack = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!jack) return kMIDIServerStartErr;
        auto c = std::make_shared<Client>();
        c->jack = jack;
        // JACK may alter the requested name to keep it unique, and registerPort builds full port
        // names from this one, so the granted name is what counts.
        c->name = jack_get_client_name(jack);
        if (notify) c->notify = std::make_shared<MIDINotifyBlock>(std::move(notify));
        // The semaphore must exist before activation, because the callbacks post it as soon as
        // JACK starts calling them. JACK also wants the callbacks set before jack_activate.
        sem_init(&c->wake, 0, 0);
        // The callbacks get a raw pointer. The shared_ptr kept in clients_, and then the local one
        // in clientDispose, holds the client until JACK has been deactivated.
        jack_set_process_callback(jack, &JackMIDIBackend::process, c.get());
        jack_set_port_registration_callback(jack, &JackMIDIBackend::portRegistered, c.get());
        jack_set_port_connect_callback(jack, &JackMIDIBackend::portConnected, c.get());
        if (jack_activate(jack) != 0) {
            jack_client_close(jack);
            sem_destroy(&c->wake);
            return kMIDIServerStartErr;
        }
        c->thread = std::thread([this, raw = c.get()] { receiveLoop(*raw); });
        std::lock_guard lock(mutex_);
        c->ref = nextRef_++;
        Object o;
        o.kind = Kind::client;
        o.client = c->ref;
        o.name = c->name;
        objects_[c->ref] = o;
        clients_[c->ref] = c;
        if (out) *out = c->ref;
        return noErr;
    }

    // The client leaves the maps first, so new calls no longer find it. Then JACK stops calling,
    // the gates close, the receive thread ends, and only then are the JACK client and the
    // semaphore it used destroyed.
    OSStatus clientDispose(MIDIClientRef ref) override {
        std::shared_ptr<Client> c;
        std::vector<std::shared_ptr<CallbackGate>> gates;
        {
            std::lock_guard lock(mutex_);
            auto it = clients_.find(ref);
            if (it == clients_.end()) return kMIDIInvalidClient;
            c = it->second;
            clients_.erase(it);
            for (auto o = objects_.begin(); o != objects_.end();) {
                if (o->second.client == ref) {
                    internalPorts_.erase(o->second.portName);
                    o = objects_.erase(o);
                } else {
                    ++o;
                }
            }
        }
        // The gates are gathered under receiversMutex but closed after it is released, since the
        // receive thread needs that mutex to look up receivers.
        gates.push_back(c->gate);
        {
            std::lock_guard lock(c->receiversMutex);
            for (auto& [slot, r] : c->receivers) gates.push_back(r->gate);
        }
        // Stops the process callback, so nothing more enters the incoming ring while the receive
        // side shuts down.
        jack_deactivate(c->jack);
        for (auto& g : gates) g->close();
        // Set before the post, so the pass it wakes sees it and does not wait again.
        c->quit = true;
        sem_post(&c->wake);
        if (c->thread.get_id() == std::this_thread::get_id())
            c->thread.detach();
        else
            c->thread.join();
        jack_client_close(c->jack);
        sem_destroy(&c->wake);
        return noErr;
    }

    OSStatus inputPortCreate(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
                             MIDIReceiveBlock block, MIDIPortRef* out) override {
        auto r = std::make_shared<Receiver>();
        r->kind = Kind::inputPort;
        r->protocol = protocol;
        // Without a block `receive` stays null, and the receive loop converts and discards what
        // arrives at the port.
        if (block) r->receive = std::make_shared<MIDIReceiveBlock>(std::move(block));
        r->gate = std::make_shared<CallbackGate>();
        return makePort(client, name, Kind::inputPort, r, out);
    }

    // Only a record is made here, with slot -1. The JACK ports come in send, one for each
    // destination, at the first packet list sent there.
    OSStatus outputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* out) override {
        std::lock_guard lock(mutex_);
        if (!clients_.count(client)) return kMIDIInvalidClient;
        MIDIPortRef ref = nextRef_++;
        Object o;
        o.kind = Kind::outputPort;
        o.client = client;
        o.name = name;
        objects_[ref] = o;
        if (out) *out = ref;
        return noErr;
    }

    OSStatus portConnectSource(MIDIPortRef port, MIDIEndpointRef source) override { return connection(port, source, true); }
    OSStatus portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) override {
        return connection(port, source, false);
    }

    // The record is removed under mutex_, so later calls get kMIDIInvalidPort. The slots are
    // released after the lock is dropped, because releaseSlot may have to wait for the process
    // callback. An output port gives back one slot per destination it has sent to.
    OSStatus portDispose(MIDIPortRef port) override {
        Object o;
        std::shared_ptr<Client> c;
        {
            std::lock_guard lock(mutex_);
            auto p = objects_.find(port);
            if (p == objects_.end() || (p->second.kind != Kind::inputPort && p->second.kind != Kind::outputPort))
                return kMIDIInvalidPort;
            o = p->second;
            objects_.erase(p);
            c = clients_[o.client];
            internalPorts_.erase(o.portName);
            if (c)
                for (auto& [dest, slot] : o.sends) internalPorts_.erase(c->slotNames[slot]);
        }
        if (!c) return noErr;
        if (o.slot >= 0) releaseSlot(*c, uint16_t(o.slot));
        for (auto& [dest, slot] : o.sends) releaseSlot(*c, uint16_t(slot));
        return noErr;
    }

    OSStatus destinationCreate(MIDIClientRef client, const std::string& name, MIDIReadBlock block,
                               MIDIEndpointRef* out) override {
        auto r = std::make_shared<Receiver>();
        r->kind = Kind::destination;
        if (block) r->read = std::make_shared<MIDIReadBlock>(std::move(block));
        r->gate = std::make_shared<CallbackGate>();
        return makePort(client, name, Kind::destination, r, out);
    }

    OSStatus sourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* out) override {
        return makePort(client, name, Kind::source, nullptr, out);
    }

    // The pairing of port name and reference stays in the maps, so an endpoint made later under
    // the same full name gets the same reference and unique ID again.
    OSStatus endpointDispose(MIDIEndpointRef endpoint) override {
        Object o;
        std::shared_ptr<Client> c;
        {
            std::lock_guard lock(mutex_);
            auto p = objects_.find(endpoint);
            if (p == objects_.end()) return kMIDIObjectNotFound;
            if (p->second.kind != Kind::source && p->second.kind != Kind::destination) return kMIDIWrongEndpointType;
            o = p->second;
            objects_.erase(p);
            c = clients_[o.client];
        }
        if (c && o.slot >= 0) releaseSlot(*c, uint16_t(o.slot));
        return noErr;
    }

    // Asking for the count takes a new listing. source(index) reads the last listing, so indexes
    // stay stable until the next count, and it returns 0 before the first count or past the end.
    ItemCount numberOfSources() override { return refresh(true).size(); }
    MIDIEndpointRef source(ItemCount index) override {
        std::lock_guard lock(mutex_);
        return index < sources_.size() ? sources_[index] : 0;
    }
    ItemCount numberOfDestinations() override { return refresh(false).size(); }
    MIDIEndpointRef destination(ItemCount index) override {
        std::lock_guard lock(mutex_);
        return index < destinations_.size() ? destinations_[index] : 0;
    }

    OSStatus getIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* out) override;
    OSStatus setIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value) override;
    OSStatus getStringProperty(MIDIObjectRef object, const std::string& property, std::string* out) override;
    OSStatus send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list) override;
    OSStatus received(MIDIEndpointRef source, const MIDIPacketList& list) override;

private:
    // Record of something created through this backend. Endpoints of other programs have no
    // Object, only a name and reference pair, and lookups tell the two apart by that.
    struct Object {
        Kind kind = Kind::client;
        MIDIClientRef client = 0;
        std::string name;      // the name it was given
        int slot = -1;         // its JACK port's slot
        std::string portName;  // full JACK port name (ports and own endpoints)
        std::map<std::string, int> sends;  // output ports: destination port name → slot
        // Integer properties set by callers. refresh reads kMIDIPropertyPrivate here to leave an
        // endpoint out of the lists. The unique ID of an object with a JACK port is kept in
        // assignedIDs_ instead.
        std::map<std::string, int32_t> integers;
    };

    // Names are looked up under mutex_ and the JACK call is made after it is released. JACK takes
    // the sending port first, so the source's name comes before ours in both directions.
    OSStatus connection(MIDIPortRef port, MIDIEndpointRef source, bool connect) {
        std::string ours, theirs;
        std::shared_ptr<Client> c;
        {
            std::lock_guard lock(mutex_);
            auto p = objects_.find(port);
            if (p == objects_.end() || p->second.kind != Kind::inputPort) return kMIDIInvalidPort;
            ours = p->second.portName;
            theirs = nameForRef(source);
            c = clients_[p->second.client];
        }
        if (theirs.empty()) return kMIDIObjectNotFound;
        if (!connect) return jack_disconnect(c->jack, theirs.c_str(), ours.c_str()) == 0 ? noErr : kMIDINoConnection;
        int rc = jack_connect(c->jack, theirs.c_str(), ours.c_str());
        // EEXIST means the two ports are already connected, so connecting twice succeeds.
        // Disconnecting ports that are not connected gives kMIDINoConnection.
        return (rc == 0 || rc == EEXIST) ? noErr : kMIDINoConnection;
    }
    OSStatus makePort(MIDIClientRef client, const std::string& name, Kind kind, std::shared_ptr<Receiver> receiver,
                      MIDIObjectRef* out);
    int registerPort(Client& c, const std::string& shortName, bool input, std::shared_ptr<Receiver> receiver);
    void releaseSlot(Client& c, uint16_t slot);
    std::vector<MIDIEndpointRef> refresh(bool sources);
    MIDIEndpointRef refForName(const std::string& fullName);  // mutex_ held
    std::string nameForRef(MIDIEndpointRef ref);               // mutex_ held
    jack_client_t* anyJack();                                  // mutex_ held
    int32_t idForName(const std::string& fullName);            // mutex_ held
    void receiveLoop(Client& c);
    void deliverChanges(Client& c);

    static int process(jack_nframes_t frames, void* arg) noexcept;
    static void portRegistered(jack_port_id_t id, int registered, void* arg);
    static void portConnected(jack_port_id_t a, jack_port_id_t b, int connected, void* arg);

    // Guards the maps and lists below and the clients' slotNames. Where it is held together with
    // receiversMutex, changesMutex or outgoingMutex, it is taken first.
    std::mutex mutex_;
    // One counter serves clients, ports and endpoints, so a reference names one object across all
    // the maps. It starts above 0 because 0 is returned for no endpoint.
    MIDIObjectRef nextRef_ = 0x1000;
    std::map<MIDIObjectRef, Object> objects_;
    std::map<MIDIClientRef, std::shared_ptr<Client>> clients_;
    // Inverse of endpointRefs_; refForName fills both together. Entries are not removed when a
    // port goes away, so a port that comes back under its name keeps its reference.
    std::map<std::string, MIDIObjectRef> endpointNames_;  // JACK port name → endpoint reference
    std::map<MIDIObjectRef, std::string> endpointRefs_;
    std::set<std::string> internalPorts_;                  // our ports that are not endpoints
    std::map<std::string, int32_t> assignedIDs_;            // JACK port name → unique ID
    // Snapshots taken by refresh, read by index in source and destination.
    std::vector<MIDIEndpointRef> sources_, destinations_;
};

}  // namespace platform


namespace platform {

// Shared by input ports, virtual sources and virtual destinations. mutex_ stays held from
// registering the JACK port to recording it, so the receive thread, which needs mutex_ in
// deliverChanges, cannot judge the new port before internalPorts_ is up to date.
OSStatus JackMIDIBackend::makePort(MIDIClientRef client, const std::string& name, Kind kind,
                               std::shared_ptr<Receiver> receiver, MIDIObjectRef* out) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return kMIDIInvalidClient;
    Client& c = *it->second;
    bool input = kind != Kind::source;
    int slot = registerPort(c, name, input, receiver);
    if (slot < 0) return kMIDIServerStartErr;
    // The name JACK gave the port, which may carry a number that `name` lacks.
    std::string full = c.slotNames[slot];
    MIDIObjectRef ref;
    // An input port is private to its client, so it gets a plain reference and is hidden from the
    // endpoint lists. Sources and destinations get the reference tied to their JACK name, the same
    // one refresh would hand out.
    if (kind == Kind::inputPort) {
        ref = nextRef_++;
        internalPorts_.insert(full);
    } else {
        ref = refForName(full);
        idForName(full);
    }
    Object o;
    o.kind = kind;
    o.client = client;
    o.name = name;
    o.slot = slot;
    o.portName = full;
    objects_[ref] = o;
    if (out) *out = ref;
    return noErr;
}

// Returns the slot, or -1 when the table is full or JACK gives no port. Both callers hold mutex_,
// which keeps two registrations from choosing the same free slot.
int JackMIDIBackend::registerPort(Client& c, const std::string& shortName, bool input, std::shared_ptr<Receiver> receiver) {
    int slot = -1;
    for (size_t i = 0; i < kSlots; ++i)
        if (!c.slots[i].port.load()) {
            slot = int(i);
            break;
        }
    if (slot < 0) return -1;
    // JACK wants port names unique within a client.
    std::string name = shortName.empty() ? "port" : shortName;
    jack_port_t* port = nullptr;
    // Tries the bare name, then numbered ones. If "Synth" is taken the next candidate is "Synth
    // 2", and so on up to "Synth 999".
    for (int n = 1; n < 1000 && !port; ++n) {
        std::string candidate = n == 1 ? name : name + " " + std::to_string(n);
        std::string full = c.name + ":" + candidate;
        if (jack_port_by_name(c.jack, full.c_str())) continue;
        port = jack_port_register(c.jack, candidate.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                  input ? JackPortIsInput : JackPortIsOutput, 0);
    }
    if (!port) return -1;
    // The receiver is entered before the port is published, so the first event to arrive already
    // finds it.
    if (receiver) {
        std::lock_guard lock(c.receiversMutex);
        c.receivers[uint16_t(slot)] = receiver;
    }
    c.slots[slot].input.store(input);
    // Publishing the port comes after `input` is stored. From here on the process callback uses
    // the slot, and would otherwise take it for the wrong direction.
    c.slots[slot].port.store(port, std::memory_order_release);
    c.slotNames[slot] = jack_port_name(port);
    return slot;
}

// Withdraws the port from the process callback, then detaches its receiver, and unregisters the
// JACK port last, when a cycle should no longer hold the pointer.
void JackMIDIBackend::releaseSlot(Client& c, uint16_t slot) {
    // The exchange makes releasing twice harmless: the second caller gets null and returns.
    jack_port_t* port = c.slots[slot].port.exchange(nullptr, std::memory_order_seq_cst);
    if (!port) return;
    // Wait until a process cycle that might still hold the port has finished.
    uint64_t start = c.cycles.load();
    // Two things end the wait early: no cycle is running, in which case the next one will read
    // null, or the count has moved, so the cycle seen at the start is over. The count is needed
    // because a new cycle may already have set `processing` again.
    for (int i = 0; i < 100000 && c.processing.load() && c.cycles.load() == start; ++i) std::this_thread::yield();
    std::shared_ptr<Receiver> r;
    {
        std::lock_guard lock(c.receiversMutex);
        auto it = c.receivers.find(slot);
        if (it != c.receivers.end()) {
            r = it->second;
            c.receivers.erase(it);
        }
    }
    if (r) r->gate->close();
    jack_port_unregister(c.jack, port);
}

// Finds or makes the reference of a JACK port name, whoever owns the port, so the same name always
// yields the same reference while this backend lives.
MIDIEndpointRef JackMIDIBackend::refForName(const std::string& fullName) {
    auto it = endpointNames_.find(fullName);
    if (it != endpointNames_.end()) return it->second;
    MIDIEndpointRef ref = nextRef_++;
    endpointNames_[fullName] = ref;
    endpointRefs_[ref] = fullName;
    return ref;
}

// An empty string means the reference is not an endpoint's. Clients, input ports and output ports
// give that answer too.
std::string JackMIDIBackend::nameForRef(MIDIEndpointRef ref) {
    auto it = endpointRefs_.find(ref);
    return it == endpointRefs_.end() ? std::string() : it->second;
}

// Looking up ports and properties concerns the whole server, so the connection of whichever client
// comes first will do. Without a client there is none, and listings come out empty.
jack_client_t* JackMIDIBackend::anyJack() { return clients_.empty() ? nullptr : clients_.begin()->second->jack; }

// Settles the unique ID of a port name once and keeps it. An ID already assigned wins, then one
// stored in the port's JACK metadata, then one derived from the name.
int32_t JackMIDIBackend::idForName(const std::string& fullName) {
    auto it = assignedIDs_.find(fullName);
    if (it != assignedIDs_.end()) return it->second;
    std::optional<int32_t> id;
    if (jack_client_t* jack = anyJack()) {
        if (jack_port_t* port = jack_port_by_name(jack, fullName.c_str())) {
            char* value = nullptr;
            char* type = nullptr;
            if (jack_get_property(jack_port_uuid(port), kUniqueIDKey, &value, &type) == 0 && value) {
                char* end = nullptr;
                long v = std::strtol(value, &end, 10);
                // The text counts only if strtol read it to the end; "12x" is ignored and the ID
                // is derived from the name.
                if (end && *end == '\0') id = int32_t(v);
            }
            if (value) jack_free(value);
            if (type) jack_free(type);
        }
    }
    auto taken = [&](int32_t v) {
        for (auto& [n, x] : assignedIDs_)
            if (x == v && n != fullName) return true;
        return false;
    };
    // A stored ID that another known name already has is passed over. The derived one then moves
    // up past 0 and taken values: with 77 and 78 in use, a name that yields 77 gets 79.
    if (!id || taken(*id)) {
        int32_t v = uniqueIDForName(fullName);
        while (v == 0 || taken(v)) ++v;
        id = v;
    }
    assignedIDs_[fullName] = *id;
    return *id;
}

// Rebuilds one list from the ports JACK reports now. Sources are JACK outputs and destinations
// JACK inputs. The result is a copy, so the caller can use it after the lock is gone.
std::vector<MIDIEndpointRef> JackMIDIBackend::refresh(bool sources) {
    std::lock_guard lock(mutex_);
    auto& list = sources ? sources_ : destinations_;
    list.clear();
    jack_client_t* jack = anyJack();
    if (!jack) return list;
    const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
    if (!ports) return list;
    for (size_t i = 0; ports[i]; ++i) {
        std::string full = ports[i];
        // Skips input ports and the per-destination ports made by send, which are plumbing of our
        // own clients and not endpoints.
        if (internalPorts_.count(full)) continue;
        MIDIEndpointRef ref = refForName(full);
        auto own = objects_.find(ref);
        if (own != objects_.end()) {
            // Only endpoints made here can be marked private, since properties of other programs'
            // endpoints cannot be set.
            auto p = own->second.integers.find(kMIDIPropertyPrivate);
            if (p != own->second.integers.end() && p->second != 0) continue;
        }
        idForName(full);
        list.push_back(ref);
    }
    jack_free(ports);
    return list;
}

// A value set by a caller comes first. Otherwise only the unique ID can be answered, and other
// properties give kMIDIUnknownProperty.
OSStatus JackMIDIBackend::getIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* out) {
    std::lock_guard lock(mutex_);
    auto own = objects_.find(object);
    if (own != objects_.end()) {
        auto it = own->second.integers.find(property);
        if (it != own->second.integers.end()) {
            if (out) *out = it->second;
            return noErr;
        }
    }
    std::string full = nameForRef(object);
    if (full.empty() && own == objects_.end()) return kMIDIObjectNotFound;
    if (property == kMIDIPropertyUniqueID) {
        // An object that is not an endpoint has no JACK name to derive from, so its name and
        // reference are joined: "Out" with reference 4100 hashes "Out#4100".
        int32_t id = full.empty() ? uniqueIDForName(own->second.name + "#" + std::to_string(object)) : idForName(full);
        if (out) *out = id;
        return noErr;
    }
    return kMIDIUnknownProperty;
}

OSStatus JackMIDIBackend::setIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value) {
    std::shared_ptr<Client> c;
    std::string full;
    {
        std::lock_guard lock(mutex_);
        auto own = objects_.find(object);
        // Endpoints of other programs can be read but not changed; an unknown reference gives
        // kMIDIObjectNotFound.
        if (own == objects_.end()) return nameForRef(object).empty() ? kMIDIObjectNotFound : kMIDINotPermitted;
        full = own->second.portName;
        c = clients_[own->second.client];
        if (property == kMIDIPropertyUniqueID && !full.empty()) {
            // Refuses an ID that another known name holds. Setting the value a port already has
            // passes, because its own name is left out of the comparison.
            for (auto& [n, v] : assignedIDs_)
                if (v == value && n != full) return kMIDIIDNotUnique;
            assignedIDs_[full] = value;
            if (c)
                if (jack_port_t* port = jack_port_by_name(c->jack, full.c_str())) {
                    std::string text = std::to_string(value);
                    // Also stored on the JACK port itself, so other programs that read this key
                    // see the same ID.
                    jack_set_property(c->jack, jack_port_uuid(port), kUniqueIDKey, text.c_str(), "text/plain");
                }
        } else {
            own->second.integers[property] = value;
        }
    }
    std::lock_guard lock(mutex_);
    // Every client of this backend is told, including the one that owns the object. The post makes
    // its receive thread deliver the news without waiting for the timeout.
    for (auto& [ref, client] : clients_) {
        {
            std::lock_guard changes(client->changesMutex);
            client->changes.push_back({kMIDIMsgPropertyChanged, full + "\n" + property, false});
        }
        sem_post(&client->wake);
    }
    return noErr;
}

OSStatus JackMIDIBackend::getStringProperty(MIDIObjectRef object, const std::string& property, std::string* out) {
    std::lock_guard lock(mutex_);
    auto own = objects_.find(object);
    std::string full = nameForRef(object);
    if (own == objects_.end() && full.empty()) return kMIDIObjectNotFound;
    std::string value;
    if (property == kMIDIPropertyName) {
        // An object of ours answers with the name it was created with. If JACK registered it as
        // "Synth 2", this still says "Synth", while the display name shows the full JACK name.
        if (own != objects_.end()) {
            value = own->second.name;
        } else {
            // Drops the JACK client name up to the first colon only: "synth:out:1" becomes
            // "out:1".
            auto colon = full.find(':');
            value = colon == std::string::npos ? full : full.substr(colon + 1);
        }
    } else if (property == kMIDIPropertyDisplayName && !full.empty()) {
        value = full;
    } else {
        return kMIDIUnknownProperty;
    }
    if (out) *out = value;
    return noErr;
}

// Queues the packets for the process callback to write out. The first send to a destination
// registers a JACK port of our own and connects it; later ones find its slot in `sends`.
OSStatus JackMIDIBackend::send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list) {
    std::lock_guard lock(mutex_);
    auto p = objects_.find(port);
    if (p == objects_.end() || p->second.kind != Kind::outputPort) return kMIDIInvalidPort;
    std::string dest = nameForRef(destination);
    if (dest.empty()) return kMIDIObjectNotFound;
    auto c = clients_[p->second.client];
    if (!c) return kMIDIInvalidClient;
    jack_port_t* target = jack_port_by_name(c->jack, dest.c_str());
    if (!target) return kMIDIObjectNotFound;
    if (!(jack_port_flags(target) & JackPortIsInput)) return kMIDIWrongEndpointType;
    auto s = p->second.sends.find(dest);
    int slot;
    if (s == p->second.sends.end()) {
        slot = registerPort(*c, p->second.name, false, nullptr);
        if (slot < 0) return kMIDIMessageSendErr;
        std::string ours = c->slotNames[slot];
        // Marked internal while mutex_ is still held, so that neither refresh nor deliverChanges
        // takes the new output for a source.
        internalPorts_.insert(ours);
        jack_connect(c->jack, ours.c_str(), dest.c_str());
        p->second.sends[dest] = slot;
    } else {
        slot = s->second;
    }
    std::lock_guard out(c->outgoingMutex);
    for (const MIDIPacket& packet : list) {
        if (packet.length == 0) continue;
        // When a push fails the packets before it stay queued, so an error does not mean that
        // nothing was sent.
        if (!c->outgoing.push(uint16_t(slot), packet.timeStamp, packet.data, packet.length)) return kMIDIMessageSendErr;
    }
    return noErr;
}

// Emits from a virtual source. It needs no destination, since JACK carries the output to whatever
// is connected to it. An endpoint of another program gives kMIDIWrongEndpointType.
OSStatus JackMIDIBackend::received(MIDIEndpointRef source, const MIDIPacketList& list) {
    std::lock_guard lock(mutex_);
    auto o = objects_.find(source);
    if (o == objects_.end()) return nameForRef(source).empty() ? kMIDIObjectNotFound : kMIDIWrongEndpointType;
    if (o->second.kind != Kind::source) return kMIDIWrongEndpointType;
    auto c = clients_[o->second.client];
    if (!c) return kMIDIInvalidClient;
    std::lock_guard out(c->outgoingMutex);
    for (const MIDIPacket& packet : list) {
        if (packet.length == 0) continue;
        if (!c->outgoing.push(uint16_t(o->second.slot), packet.timeStamp, packet.data, packet.length))
            return kMIDIMessageSendErr;
    }
    return noErr;
}

// Runs on JACK's realtime thread, so it takes no lock. It first copies arriving events to the
// incoming ring and clears the output buffers, then writes what is due from the outgoing ring, and
// wakes the receive thread at the end.
int JackMIDIBackend::process(jack_nframes_t frames, void* arg) noexcept {
    auto& c = *static_cast<Client*>(arg);
    // Raised before any port is loaded. releaseSlot clears the port before it reads this flag, and
    // relies on that order to know whether a cycle may still hold the pointer.
    c.processing.store(true, std::memory_order_seq_cst);
    jack_nframes_t currentFrames;
    jack_time_t currentUsecs, nextUsecs;
    float periodUsecs;
    jack_time_t now = jack_get_time();
    // If JACK cannot give the cycle's times, or they do not advance, a cycle of one microsecond
    // starting now stands in, which keeps the length used as a divisor below from being zero.
    if (jack_get_cycle_times(c.jack, &currentFrames, &currentUsecs, &nextUsecs, &periodUsecs) != 0 ||
        nextUsecs <= currentUsecs) {
        currentUsecs = now;
        nextUsecs = now + 1;
    }
    int64_t hostNow = int64_t(mach_absolute_time());
    // Carries the start of the cycle from JACK's clock to host time by its distance from now: if
    // the cycle began 300 microseconds ago, its start is hostNow less the ticks of 300
    // microseconds.
    int64_t cycleStart = hostNow - ticksForMicroseconds(int64_t(now) - int64_t(currentUsecs));
    int64_t cycleLength = std::max<int64_t>(1, ticksForMicroseconds(int64_t(nextUsecs - currentUsecs)));
    bool received = false;
    for (size_t i = 0; i < kSlots; ++i) {
        jack_port_t* port = c.slots[i].port.load(std::memory_order_acquire);
        if (!port) continue;
        void* buffer = jack_port_get_buffer(port, frames);
        if (c.slots[i].input.load(std::memory_order_relaxed)) {
            uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) != 0) continue;
                // Places the event within the cycle by its frame: frame 64 of 256 lies a quarter
                // of cycleLength after cycleStart.
                int64_t host = cycleStart + cycleLength * int64_t(event.time) / int64_t(std::max<jack_nframes_t>(frames, 1));
                // The cycle estimate can step back after a late cycle; the stamps stay in order.
                host = std::max(host, c.lastHostTime);
                c.lastHostTime = host;
                if (!c.incoming.push(uint16_t(i), uint64_t(host), event.buffer, event.size))
                    c.dropped.fetch_add(1, std::memory_order_relaxed);
                received = true;
            }
        } else {
            // JACK needs an output's MIDI buffer cleared every cycle before it is written, even
            // when there is nothing to send.
            jack_midi_clear_buffer(buffer);
            c.lastFrame[i] = 0;
        }
    }
    // Records leave strictly in the order they were queued. One that is not due yet, or does not
    // fit, ends the loop and holds back those behind it, whichever port they are for.
    while (const MIDIRecordRing::Header* h = c.outgoing.front()) {
        uint16_t slot = h->slot;
        jack_port_t* port = slot < kSlots ? c.slots[slot].port.load(std::memory_order_acquire) : nullptr;
        // The port was released, or its slot reused as an input, after the record was queued. The
        // record is dropped, and the offset with it, since that counts only for the front record.
        if (!port || c.slots[slot].input.load(std::memory_order_relaxed)) {
            c.outgoing.pop();
            c.outgoingOffset = 0;
            continue;
        }
        jack_nframes_t frame = 0;
        // A stamp of 0 or one already past goes out at frame 0. Otherwise its distance from the
        // start is scaled to frames: 1,000,000 ticks into a cycle of 4,000,000 ticks and 256
        // frames gives frame 64.
        if (h->timeStamp != 0 && int64_t(h->timeStamp) > cycleStart) {
            int64_t offset = int64_t(h->timeStamp) - cycleStart;
            if (offset >= cycleLength) break;  // due in a later cycle
            frame = jack_nframes_t(offset * int64_t(frames) / cycleLength);
        }
        // JACK wants the events of a buffer in rising frame order and inside the cycle. After an
        // event at frame 100, one that works out at frame 0 is written at 100 as well.
        frame = std::min<jack_nframes_t>(std::max(frame, c.lastFrame[slot]), frames ? frames - 1 : 0);
        void* buffer = jack_port_get_buffer(port, frames);
        size_t remaining = h->size - c.outgoingOffset;
        size_t space = jack_midi_max_event_size(buffer);
        // Whatever is left of the record fits, be it a whole record or the last piece of a long
        // one.
        if (remaining <= space) {
            jack_midi_event_write(buffer, frame, h->data() + c.outgoingOffset, remaining);
            c.outgoing.pop();
            c.outgoingOffset = 0;
            c.lastFrame[slot] = frame;
        } else if (space > 0 && jack_midi_get_event_count(buffer) == 0) {
            // Longer than a whole cycle's buffer: send it in pieces, one per cycle.
            jack_midi_event_write(buffer, frame, h->data() + c.outgoingOffset, space);
            // The record stays at the front of the ring, and the next cycle goes on from here.
            c.outgoingOffset += space;
            break;
        } else {
            // The buffer already holds events, so the record waits for the next cycle, which
            // starts with an empty one.
            break;
        }
    }
    // Counted before `processing` falls, so a releaseSlot that is waiting sees the cycle end by
    // either sign.
    c.cycles.fetch_add(1, std::memory_order_seq_cst);
    c.processing.store(false, std::memory_order_seq_cst);
    // One post for the whole cycle is enough, because the receive loop empties the ring each time
    // it wakes. sem_post does not block, which this thread depends on.
    if (received) sem_post(&c.wake);
    return 0;
}

// Called by JACK when any program's port comes or goes. It only notes the change; the notify block
// runs later on the receive thread.
void JackMIDIBackend::portRegistered(jack_port_id_t id, int registered, void* arg) {
    auto& c = *static_cast<Client*>(arg);
    std::lock_guard lock(c.changesMutex);
    Client::Change change{kMIDIMsgSetupChanged, {}, false};
    if (registered) {
        jack_port_t* port = jack_port_by_id(c.jack, id);
        if (!port) return;
        const char* type = jack_port_type(port);
        // Ports of other types, such as audio, are left out when they appear, and so are not in
        // knownPorts either.
        if (!type || std::string(type) != JACK_DEFAULT_MIDI_TYPE) return;
        change = {kMIDIMsgObjectAdded, jack_port_name(port), (jack_port_flags(port) & JackPortIsOutput) != 0};
        // Name and direction are kept by id for the time the port goes.
        c.knownPorts[id] = {change.port, change.output};
    } else {
        // A port that is going away no longer tells its type: we know it from its coming.
        // (One that was there before this client began is reported as a setup change alone.)
        auto known = c.knownPorts.find(id);
        if (known != c.knownPorts.end()) {
            change = {kMIDIMsgObjectRemoved, known->second.first, known->second.second};
            c.knownPorts.erase(known);
        }
    }
    c.changes.push_back(change);
    sem_post(&c.wake);
}

void JackMIDIBackend::portConnected(jack_port_id_t, jack_port_id_t, int, void* arg) {
    auto& c = *static_cast<Client*>(arg);
    {
        std::lock_guard lock(c.changesMutex);
        c.changes.push_back({kMIDIMsgSetupChanged, {}, false});
    }
    sem_post(&c.wake);
}

// Turns the queued changes into notifications. It runs on the receive thread only, so notify
// blocks do not overlap the same client's receive blocks.
void JackMIDIBackend::deliverChanges(Client& c) {
    std::vector<Client::Change> changes;
    {
        std::lock_guard lock(c.changesMutex);
        // Swapping empties the queue under a short lock, so the JACK callbacks are not held up
        // while notifications are built and delivered. Without a notify block the changes are
        // simply discarded.
        changes.swap(c.changes);
    }
    if (changes.empty() || !c.notify) return;
    std::vector<std::shared_ptr<MIDINotification>> notes;
    bool setup = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& ch : changes) {
            if (ch.id == kMIDIMsgSetupChanged) {
                setup = true;
            } else if (ch.id == kMIDIMsgPropertyChanged) {
                auto n = std::make_shared<MIDIObjectPropertyChangeNotification>();
                n->messageID = kMIDIMsgPropertyChanged;
                n->messageSize = sizeof(MIDIObjectPropertyChangeNotification);
                auto cut = ch.port.find('\n');
                std::string full = ch.port.substr(0, cut);
                n->propertyName = cut == std::string::npos ? std::string() : ch.port.substr(cut + 1);
                // An object without a JACK port leaves the name empty, and the notification then
                // carries object 0.
                n->object = full.empty() ? 0 : refForName(full);
                notes.push_back(n);
            } else {
                // Ports that serve our own input and output ports are not endpoints, so clients
                // are not told when one appears.
                if (internalPorts_.count(ch.port)) continue;
                auto n = std::make_shared<MIDIObjectAddRemoveNotification>();
                n->messageID = ch.id;
                n->messageSize = sizeof(MIDIObjectAddRemoveNotification);
                n->child = refForName(ch.port);
                n->childType = ch.output ? MIDIObjectType::source : MIDIObjectType::destination;
                notes.push_back(n);
                setup = true;
            }
        }
    }
    // However many changes were waiting, a single setup change follows the detailed messages.
    // Property changes alone do not cause one.
    if (setup) {
        auto n = std::make_shared<MIDINotification>();
        n->messageID = kMIDIMsgSetupChanged;
        n->messageSize = sizeof(MIDINotification);
        notes.push_back(n);
    }
    // mutex_ has been released here, so the block can call the backend. The gate is entered anew
    // for each message, so closing it stops the rest of the batch.
    for (auto& n : notes)
        if (auto pass = c.gate->enter()) (*c.notify)(*n);
}

// Body of a client's receive thread. Each pass waits, delivers the notifications and then empties
// the incoming ring, so news of a port goes out before the MIDI handled in the same pass.
void JackMIDIBackend::receiveLoop(Client& c) {
    std::vector<uint32_t> words;
    MIDIEventList events;
    MIDIPacketListBuilder packets;
    words.reserve(1024);
    packets.reserve(4096);
    while (true) {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        // sem_timedwait takes an absolute time and refuses nanoseconds of a second or more. From
        // .95 s, adding 100 ms gives 1,050,000,000, which carries to one more second and
        // 50,000,000.
        until.tv_nsec += 100'000'000;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        // The result is not looked at: after a post, a timeout or a signal the pass does the same
        // work, and finding nothing costs little.
        sem_timedwait(&c.wake, &until);
        deliverChanges(c);
        while (const MIDIRecordRing::Header* h = c.incoming.front()) {
            uint16_t slot = h->slot;
            // Looked up once per run of records and copied, so the lock is not held while the
            // block runs. Records whose receiver is gone are still popped below, only not
            // delivered.
            std::shared_ptr<Receiver> r;
            {
                std::lock_guard lock(c.receiversMutex);
                auto it = c.receivers.find(slot);
                if (it != c.receivers.end()) r = it->second;
            }
            events.packets.clear();
            packets.init();
            // Every record of the same port that is waiting goes into one list.
            while (h && h->slot == slot) {
                if (r && r->kind == Kind::inputPort) {
                    words.clear();
                    // The words are built from bytes that still lie in the ring, so the record
                    // must not be popped before it has been converted or copied into the packet
                    // list.
                    r->converter.convert(h->data(), h->size, words);
                    r->converter.endPacket();
                    appendEventPackets(events, h->timeStamp, words.data(), words.size());
                } else if (r) {
                    packets.add(h->timeStamp, h->data(), h->size);
                }
                c.incoming.pop();
                h = c.incoming.front();
            }
            if (!r) continue;
            // Entered just before the call, so a port disposed of while its records were being
            // gathered is not called any more.
            if (auto pass = r->gate->enter()) {
                if (r->kind == Kind::inputPort && r->receive && !events.packets.empty()) {
                    events.protocol = r->protocol;
                    (*r->receive)(events);
                } else if (r->kind == Kind::destination && r->read && packets.numPackets()) {
                    (*r->read)(packets.list());
                }
            }
        }
        // Checked after the ring has been emptied, so the records waiting when `quit` was set are
        // still taken out before the thread ends.
        if (c.quit.load()) break;
    }
}

std::shared_ptr<MIDIBackend> makeJackMIDIBackend() { return std::make_shared<JackMIDIBackend>(); }

// Finds out by opening a short-lived client and closing it again. JackNoStartServer keeps the
// question from starting a server itself.
bool jackMIDIServerRunning() {
    jack_status_t status;
    jack_client_t* probe = jack_client_open("tessaly-midi-probe", JackNoStartServer, &status);
    if (!probe) return false;
    jack_client_close(probe);
    return true;
}

}  // namespace platform


#else

namespace platform {
// Without JACK support in the build there is no backend: callers get a null pointer and must check
// for it.
std::shared_ptr<MIDIBackend> makeJackMIDIBackend() { return nullptr; }
bool jackMIDIServerRunning() { return false; }
}  // namespace platform

#endif
