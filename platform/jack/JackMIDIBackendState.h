// MIDI over JACK. Each client is a JACK client of its own, or shares the JACK client of an audio
// device (a host's audio and MIDI in one client); its input ports and virtual destinations are
// JACK MIDI input ports, its virtual sources JACK MIDI output ports, and an output port sends to
// each destination through a JACK output port of its own connected to that destination. Sources
// and destinations are the MIDI ports of every JACK client. The process callback moves bytes
// through lock-free rings (and hands an input port's messages to its render receiver there); the
// blocks run on a receive thread of the client's.
#pragma once
#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/thread.h>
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
#include <chrono>
#include <thread>

#include "platform/audio/Time.h"
#include "platform/foundation/JackClients.h"
#include "platform/foundation/JackCycle.h"
#include "platform/jack/JackSupport.h"
#include "platform/jack/SharedJackClient.h"
#include "platform/midi/CallbackGate.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/midi/MIDIByteStream.h"
#include "platform/midi/MIDIRing.h"

namespace platform {

namespace jackmidi {

constexpr const char* kUniqueIDKey = "http://tessaly.io/ns/midi#uniqueID";
constexpr size_t kSlots = 256;
constexpr size_t kRingBytes = 1 << 20;

inline int64_t ticksForMicroseconds(int64_t usecs) {
    mach_timebase_info_data_t tb;
    mach_timebase_info(&tb);
    return int64_t((static_cast<__int128>(usecs) * 1000 * tb.denom) / tb.numer);
}

enum class Kind { client, inputPort, outputPort, source, destination, foreign };

struct Receiver {
    Kind kind = Kind::inputPort;
    MIDIProtocolID protocol = kMIDIProtocol_1_0;
    std::shared_ptr<MIDIReceiveBlock> receive;
    std::shared_ptr<MIDIReadBlock> read;
    std::shared_ptr<CallbackGate> gate;
    MIDIBytesToUMP converter;  // used on the receive thread only
};

struct Client;

// The last cycles a client's process callback ran, for telling the frame of a time stamp. One
// writer (the process thread); readers retry while an entry is being written.
struct CycleRecord {
    std::atomic<uint64_t> sequence{0};  // odd while being written
    std::atomic<int64_t> start{0};      // host time of the cycle's first frame
    std::atomic<int64_t> length{0};     // host ticks of the whole cycle
    std::atomic<uint32_t> frames{0};
};
constexpr size_t kCycleRecords = 64;

// An input port's render receiver, as the process callback reads it.
struct RenderHook {
    MIDIRenderReceiver receive = nullptr;
    void* context = nullptr;
};

struct Slot {
    std::atomic<jack_port_t*> port{nullptr};
    std::atomic<bool> input{false};
    std::atomic<const RenderHook*> hook{nullptr};
};

struct Client : SharedJackClient::Part {
    MIDIClientRef ref = 0;
    std::shared_ptr<SharedJackClient> shared;  // the JACK client, ours alone or an audio device's too
    jack_client_t* jack = nullptr;

    // Runs `ask`, a libjack call that goes to the server, as the JACK client's only request in
    // flight; false without running it once this client is closed. libjack puts a client's
    // requests on one channel that takes one at a time: two threads asking at once read each
    // other's answers (most requests then fail, or one waits for good).
    template <typename Ask>
    bool request(Ask&& ask) {
        std::lock_guard lock(shared->requests());
        if (closed) return false;
        ask();
        return true;
    }
    void markClosed() {
        std::lock_guard lock(shared->requests());
        closed = true;
    }
    // The server shut down: the client may only be closed.
    bool lost() const { return shared && shared->serverLoss().noted(); }

    // SharedJackClient::Part, on JACK's threads.
    void process(jack_client_t* client, jack_nframes_t frames) override;
    void portRegistered(jack_client_t* client, jack_port_id_t id, bool registered) override;
    void portConnected() override;

    std::string name;
    std::shared_ptr<MIDINotifyBlock> notify;
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();

    // Shared with the process callback.
    std::array<Slot, kSlots> slots;
    MIDIRecordRing incoming{kRingBytes};
    MIDIRecordRing outgoing{kRingBytes};
    std::mutex outgoingMutex;  // serialises the producers of `outgoing`
    std::atomic<uint64_t> dropped{0};
    std::mutex hooksMutex;
    std::array<std::unique_ptr<RenderHook>, kSlots> hooks;  // what the slots' hooks point at (hooksMutex)
    size_t outgoingOffset = 0;  // bytes of the front outgoing record already written (process thread)
    std::array<jack_nframes_t, kSlots> lastFrame{};
    std::array<CycleRecord, kCycleRecords> cycleRecords;
    uint64_t cycleRecordsWritten = 0;  // process thread

    // Receive thread.
    sem_t wake;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::mutex receiversMutex;
    std::map<uint16_t, std::shared_ptr<Receiver>> receivers;
    struct Change {
        MIDINotificationMessageID id;
        std::string port;
        bool output;
    };
    std::mutex changesMutex;
    std::vector<Change> changes;
    std::map<jack_port_id_t, std::pair<std::string, bool>> knownPorts;  // for telling what went
    int64_t lastHostTime = 0;  // process thread: time stamps never go back
    std::array<std::string, kSlots> slotNames;  // guarded by the backend's mutex

private:
    bool closed = false;  // under the JACK client's request lock, after the backend's mutex
};

}  // namespace jackmidi

using namespace jackmidi;

class JackMIDIBackend : public MIDIBackend, public std::enable_shared_from_this<JackMIDIBackend> {
public:
    std::string name() const override { return "jack"; }
    ~JackMIDIBackend() override {
        std::vector<MIDIClientRef> clients;
        {
            std::lock_guard lock(mutex_);
            for (auto& [ref, c] : clients_) clients.push_back(ref);
        }
        for (auto c : clients) clientDispose(c);
    }

    OSStatus clientCreate(const std::string& name, MIDINotifyBlock notify, MIDIClientRef* out) override {
        return createClient(name, nullptr, std::move(notify), out);
    }
    OSStatus clientCreateSharingAudioClient(const std::string& name, const std::string& audioClient,
                                            MIDINotifyBlock notify, MIDIClientRef* out) override {
        return createClient(name, &audioClient, std::move(notify), out);
    }

    OSStatus clientDispose(MIDIClientRef ref) override {
        std::shared_ptr<Client> c;
        std::vector<std::shared_ptr<CallbackGate>> gates;
        std::vector<uint16_t> slots;
        {
            std::lock_guard lock(mutex_);
            auto it = clients_.find(ref);
            if (it == clients_.end()) return kMIDIInvalidClient;
            c = it->second;
            clients_.erase(it);
            for (auto o = objects_.begin(); o != objects_.end();) {
                if (o->second.client == ref) {
                    internalPorts_.erase(o->second.portName);
                    for (auto& [dest, slot] : o->second.sends) internalPorts_.erase(c->slotNames[size_t(slot)]);
                    o = objects_.erase(o);
                } else {
                    ++o;
                }
            }
        }
        gates.push_back(c->gate);
        {
            std::lock_guard lock(c->receiversMutex);
            for (auto& [slot, r] : c->receivers) gates.push_back(r->gate);
        }
        // No cycle or notification of the JACK client runs in this client after this.
        c->shared->detach(c.get());
        for (auto& g : gates) g->close();
        c->quit = true;
        sem_post(&c->wake);
        if (c->thread.get_id() == std::this_thread::get_id())
            c->thread.detach();
        else
            c->thread.join();
        // A JACK client that an audio device goes on using keeps none of this client's ports (one
        // of our own goes with them). Asking anything of a client whose server has gone crashes
        // inside the JACK library.
        {
            const std::lock_guard noJoin(jackClientLock());  // nobody joins while this looks
            if (!c->lost() && c->shared.use_count() > 1)
                for (size_t i = 0; i < kSlots; ++i)
                    if (jack_port_t* port = c->slots[i].port.exchange(nullptr))
                        c->request([&] { jack_port_unregister(c->jack, port); });
        }
        c->markClosed();  // a caller that still holds the client asks nothing more of it
        c->shared.reset();  // the last user closes the JACK client
        sem_destroy(&c->wake);
        return noErr;
    }

    OSStatus inputPortCreate(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
                             MIDIReceiveBlock block, MIDIPortRef* out) override {
        auto r = std::make_shared<Receiver>();
        r->kind = Kind::inputPort;
        r->protocol = protocol;
        if (block) r->receive = std::make_shared<MIDIReceiveBlock>(std::move(block));
        r->gate = std::make_shared<CallbackGate>();
        return makePort(client, name, Kind::inputPort, r, out);
    }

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
    bool frameInCycle(MIDITimeStamp timeStamp, uint32_t* frame) override;
    OSStatus portSetRenderReceiver(MIDIPortRef port, MIDIRenderReceiver receiver, void* context) override;

private:
    struct Object {
        Kind kind = Kind::client;
        MIDIClientRef client = 0;
        std::string name;      // the name it was given
        int slot = -1;         // its JACK port's slot
        std::string portName;  // full JACK port name (ports and own endpoints)
        std::map<std::string, int> sends;  // output ports: destination port name → slot
        std::map<std::string, int32_t> integers;
    };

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
        if (!c) return kMIDIInvalidClient;
        int rc = -1;
        if (!c->request([&] {
                rc = connect ? jack_connect(c->jack, theirs.c_str(), ours.c_str())
                             : jack_disconnect(c->jack, theirs.c_str(), ours.c_str());
                // In the request: the client cannot close meanwhile.
                if (connect && (rc == 0 || rc == EEXIST))
                    if (jack_port_t* port = jack_port_by_name(c->jack, ours.c_str())) awaitConnection(*c, port, theirs);
            }))
            return kMIDIInvalidClient;
        if (!connect) return rc == 0 ? noErr : kMIDINoConnection;
        return (rc == 0 || rc == EEXIST) ? noErr : kMIDINoConnection;
    }
    // The server may answer a connection before its graph carries it (the graph takes it at the
    // start of a cycle): an event written in the cycle before reaches no one. So a connection
    // returns once it counts (or after 2 s, or when the server has gone).
    static void awaitConnection(const Client& c, jack_port_t* port, const std::string& other) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!jack_port_connected_to(port, other.c_str()) && !c.lost() &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A client in a JACK client of its own, or in the one shared under `audioClient`'s name.
    OSStatus createClient(const std::string& name, const std::string* audioClient, MIDINotifyBlock notify,
                          MIDIClientRef* out);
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


    std::mutex mutex_;
    MIDIObjectRef nextRef_ = 0x1000;
    std::map<MIDIObjectRef, Object> objects_;
    std::map<MIDIClientRef, std::shared_ptr<Client>> clients_;
    std::map<std::string, MIDIObjectRef> endpointNames_;  // JACK port name → endpoint reference
    std::map<MIDIObjectRef, std::string> endpointRefs_;
    std::set<std::string> internalPorts_;                  // our ports that are not endpoints
    std::map<std::string, int32_t> assignedIDs_;            // JACK port name → unique ID
    std::vector<MIDIEndpointRef> sources_, destinations_;
};

}  // namespace platform
