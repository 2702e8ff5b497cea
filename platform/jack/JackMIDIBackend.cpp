// MIDI over JACK: clients, ports, endpoints and their properties, sending.
#include "platform/jack/JackMIDIBackendState.h"

namespace platform {

// Joins the audio device's JACK client when audioClient is given, otherwise opens one under
// `name`; then starts the receive thread and enters the client in the tables. The slow part,
// talking to the server, comes before mutex_ is taken, so other calls go on meanwhile.
OSStatus JackMIDIBackend::createClient(const std::string& name, const std::string* audioClient, MIDINotifyBlock notify,
                                       MIDIClientRef* out) {
    auto c = std::make_shared<Client>();
    if (notify) c->notify = std::make_shared<MIDINotifyBlock>(std::move(notify));
    // Comes before the join, because JACK's threads can call into this client while the join is
    // still under way.
    sem_init(&c->wake, 0, 0);
    // A server busy with other clients' comings and goings may refuse one open: try again.
    for (int attempt = 0; !c->shared && attempt < 3; ++attempt) {
        // Three refusals cost two pauses, 200 ms in all, before the call gives up.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c->shared = audioClient ? SharedJackClient::join(*audioClient, c.get(), SharedJackClient::Role::midi)
                                : SharedJackClient::open(name, c.get(), SharedJackClient::Role::midi, false);
    }
    if (!c->shared) {
        // Client has no destructor that would do this, and no thread waits on the semaphore yet.
        sem_destroy(&c->wake);
        return kMIDIServerStartErr;
    }
    c->jack = c->shared->jack();
    // registerPort builds full port names from this, so it has to be the name of the JACK client
    // and not the one asked for.
    c->name = c->shared->name();
    // The thread gets a bare pointer and does not keep the client alive; clientDispose ends it by
    // setting quit and posting wake.
    c->thread = std::thread([this, raw = c.get()] { receiveLoop(*raw); });
    std::lock_guard lock(mutex_);
    c->ref = nextRef_++;
    Object o;
    o.kind = Kind::client;
    o.client = c->ref;
    // A client that shares keeps the name it asked for, since the JACK client's name belongs to
    // the audio device.
    o.name = audioClient ? name : c->name;
    objects_[c->ref] = o;
    clients_[c->ref] = c;
    if (out) *out = c->ref;
    return noErr;
}

// Registers the JACK port first and creates the object only when that worked, so a failure leaves
// no object behind. mutex_ is held throughout; the request lock is taken inside it, and that order
// must stay the same everywhere.
OSStatus JackMIDIBackend::makePort(MIDIClientRef client, const std::string& name, Kind kind,
                               std::shared_ptr<Receiver> receiver, MIDIObjectRef* out) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return kMIDIInvalidClient;
    Client& c = *it->second;
    // Directions are seen from JACK: a virtual source writes into the graph, so it is an output
    // port, while a destination is read from and so is an input port.
    bool input = kind != Kind::source;
    int slot = registerPort(c, name, input, receiver);
    if (slot < 0) return kMIDIServerStartErr;
    // The name as JACK has it, which may carry a number that `name` lacks; the object keeps both.
    std::string full = c.slotNames[slot];
    MIDIObjectRef ref;
    if (kind == Kind::inputPort) {
        ref = nextRef_++;
        // Keeps refresh from listing the input port as a destination, which its JACK flags alone
        // would make it.
        internalPorts_.insert(full);
    } else {
        // Endpoints are referred to by their JACK name, so refresh finds this same reference when
        // it meets the port in the server's list. A name seen before gets its earlier reference
        // back.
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

// Takes the lowest free slot and returns its index, or -1 when all 256 are in use or no port could
// be registered. The caller holds mutex_, which guards slotNames and keeps two registrations from
// choosing one slot.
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
    for (int n = 1; n < 1000 && !port; ++n) {
        // With "Out" already taken the next tries are "Out 2", "Out 3" and so on up to "Out 999".
        std::string candidate = n == 1 ? name : name + " " + std::to_string(n);
        std::string full = c.name + ":" + candidate;
        if (jack_port_by_name(c.jack, full.c_str())) continue;
        c.request([&] {
            port = jack_port_register(c.jack, candidate.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                      input ? JackPortIsInput : JackPortIsOutput, 0);
        });
    }
    if (!port) return -1;
    // The receiver is in place before the port is published, so messages from the first cycle that
    // sees the port already have somewhere to go.
    if (receiver) {
        std::lock_guard lock(c.receiversMutex);
        c.receivers[uint16_t(slot)] = receiver;
    }
    c.slots[slot].input.store(input);
    // Published last: a thread that loads the port with acquire also sees the direction stored
    // above.
    c.slots[slot].port.store(port, std::memory_order_release);
    c.slotNames[slot] = jack_port_name(port);
    return slot;
}

// Undoes registerPort in a fixed order: hide the port from new cycles, wait out the running one,
// drop the hook and receiver, and only then unregister. Freeing the hook or the port sooner could
// pull it from under the process thread.
void JackMIDIBackend::releaseSlot(Client& c, uint16_t slot) {
    // The exchange lets one caller alone go on with the port; a second release of the slot gets
    // null and returns.
    jack_port_t* port = c.slots[slot].port.exchange(nullptr, std::memory_order_seq_cst);
    if (!port) return;
    // Wait until a process cycle that might still hold the port (or its render receiver) has finished.
    c.shared->awaitCycle();
    {
        std::lock_guard hooks(c.hooksMutex);
        c.slots[slot].hook.store(nullptr, std::memory_order_relaxed);
        c.hooks[slot].reset();
    }
    std::shared_ptr<Receiver> r;
    {
        std::lock_guard lock(c.receiversMutex);
        auto it = c.receivers.find(slot);
        if (it != c.receivers.end()) {
            // This share outlives the map entry, so the gate can be closed after receiversMutex is
            // let go.
            r = it->second;
            c.receivers.erase(it);
        }
    }
    if (r) r->gate->close();
    c.request([&] { jack_port_unregister(c.jack, port); });
}

// Swaps the hook that the process callback reads; a null receiver removes it. mutex_ covers just
// the lookup, so waiting for a cycle further down does not hold up the rest of the backend.
OSStatus JackMIDIBackend::portSetRenderReceiver(MIDIPortRef port, MIDIRenderReceiver receiver, void* context) {
    std::shared_ptr<Client> c;
    int slot;
    jack_port_t* jackPort = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto p = objects_.find(port);
        if (p == objects_.end() || p->second.kind != Kind::inputPort || p->second.slot < 0) return kMIDIInvalidPort;
        c = clients_[p->second.client];
        slot = p->second.slot;
        if (c) jackPort = c->slots[size_t(slot)].port.load();
    }
    if (!c || !jackPort) return kMIDIInvalidClient;
    std::unique_ptr<RenderHook> hook;
    if (receiver) hook.reset(new RenderHook{receiver, context});
    std::lock_guard hooks(c->hooksMutex);
    // A port disposed of meanwhile leaves its slot without a receiver (its release clears it after this).
    if (c->slots[size_t(slot)].port.load() != jackPort) return kMIDIInvalidPort;
    c->slots[size_t(slot)].hook.store(hook.get(), std::memory_order_seq_cst);
    // The old receiver is let go of once no cycle can be calling it.
    c->shared->awaitCycle();
    // This assignment frees the previous hook, so it must follow the wait. hooksMutex is held
    // across both, which keeps two callers from freeing hooks out of turn.
    c->hooks[size_t(slot)] = std::move(hook);
    return noErr;
}

// Gives each JACK port name one lasting reference and records it in both directions. The numbers
// come from the counter that clients and ports also use, so a reference names one thing whatever
// its kind.
MIDIEndpointRef JackMIDIBackend::refForName(const std::string& fullName) {
    auto it = endpointNames_.find(fullName);
    if (it != endpointNames_.end()) return it->second;
    MIDIEndpointRef ref = nextRef_++;
    endpointNames_[fullName] = ref;
    endpointRefs_[ref] = fullName;
    return ref;
}

// Callers take the empty string to mean that the reference is not a known endpoint.
std::string JackMIDIBackend::nameForRef(MIDIEndpointRef ref) {
    auto it = endpointRefs_.find(ref);
    return it == endpointRefs_.end() ? std::string() : it->second;
}

// Any client will do for looking up ports, because JACK answers for the whole server and not just
// for the client that asks.
jack_client_t* JackMIDIBackend::anyJack() { return clients_.empty() ? nullptr : clients_.begin()->second->jack; }

// Settles a port's unique ID once: the remembered one, else the one stored in JACK's metadata,
// else one derived from the name. The result is only remembered here; setIntegerProperty is what
// writes an ID to the metadata.
int32_t JackMIDIBackend::idForName(const std::string& fullName) {
    auto it = assignedIDs_.find(fullName);
    if (it != assignedIDs_.end()) return it->second;
    std::optional<int32_t> id;
    if (jack_client_t* jack = anyJack()) {
        if (jack_port_t* port = jack_port_by_name(jack, fullName.c_str())) {
            char* value = nullptr;
            char* type = nullptr;
            if (jack_get_property(jack_port_uuid(port), kUniqueIDKey, &value, &type) == 0 && value)
                id = uniqueIDFromText(value);
            // JACK allocates both strings, and they must go back through jack_free.
            if (value) jack_free(value);
            if (type) jack_free(type);
        }
    }
    auto taken = [&](int32_t v) {
        for (auto& [n, x] : assignedIDs_)
            if (x == v && n != fullName) return true;
        return false;
    };
    // A stored ID that another name already holds is passed over in favour of a derived one, so no
    // two names share an ID.
    if (!id || taken(*id)) {
        // The search starts from the name and steps on while the value is 0 or taken.
        int32_t v = uniqueIDForName(fullName);
        while (v == 0 || taken(v)) v = nextUniqueID(v);
        id = v;
    }
    assignedIDs_[fullName] = *id;
    return *id;
}

// Rebuilds the list behind source() or destination() and returns a copy. Indexes count into the
// list as it was at the last call of numberOfSources() or numberOfDestinations(); without a client
// or matching ports it is empty.
std::vector<MIDIEndpointRef> JackMIDIBackend::refresh(bool sources) {
    std::lock_guard lock(mutex_);
    auto& list = sources ? sources_ : destinations_;
    list.clear();
    jack_client_t* jack = anyJack();
    if (!jack) return list;
    // Another program's output is what we can receive from, hence output ports for sources.
    const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
    if (!ports) return list;
    for (size_t i = 0; ports[i]; ++i) {
        std::string full = ports[i];
        if (internalPorts_.count(full)) continue;
        MIDIEndpointRef ref = refForName(full);
        auto own = objects_.find(ref);
        if (own != objects_.end()) {
            // An endpoint of ours with a nonzero private property stays out of the list but keeps
            // its reference.
            auto p = own->second.integers.find(kMIDIPropertyPrivate);
            if (p != own->second.integers.end() && p->second != 0) continue;
        }
        idForName(full);
        list.push_back(ref);
    }
    jack_free(ports);
    return list;
}

// Values set on the object win; the unique ID is the one property worked out when nothing is
// stored. Endpoints of other programs have a name but no object, so both are looked up before the
// object counts as unknown.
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
        // Clients and ports are not endpoints and have no entry by reference, so theirs is derived
        // from name and reference: "Out" with reference 4098 uses "Out#4098".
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
        // Other programs' endpoints are known by name only and cannot be changed from here.
        if (own == objects_.end()) return nameForRef(object).empty() ? kMIDIObjectNotFound : kMIDINotPermitted;
        full = own->second.portName;
        c = clients_[own->second.client];
        if (property == kMIDIPropertyUniqueID && !full.empty()) {
            // Setting a port's own current ID again passes; the clash is with other names only.
            for (auto& [n, v] : assignedIDs_)
                if (v == value && n != full) return kMIDIIDNotUnique;
            assignedIDs_[full] = value;
            if (c)
                if (jack_port_t* port = jack_port_by_name(c->jack, full.c_str())) {
                    std::string text = std::to_string(value);
                    c->request([&] {
                        // Stored with the JACK port, where idForName looks for it.
                        jack_set_property(c->jack, jack_port_uuid(port), kUniqueIDKey, text.c_str(), "text/plain");
                    });
                }
        } else {
            // A unique ID for an object without a JACK port lands here too, and getIntegerProperty
            // finds it first.
            own->second.integers[property] = value;
        }
    }
    std::lock_guard lock(mutex_);
    for (auto& [ref, client] : clients_) {
        {
            std::lock_guard changes(client->changesMutex);
            // Port name and property travel in one string, split by a line break; the part before
            // it is empty for an object without a JACK port. The notification goes to each client
            // of this backend, and the post wakes its receive thread to deliver it.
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
        if (own != objects_.end()) {
            value = own->second.name;
        } else {
            auto colon = full.find(':');
            // "synth:midi in" gives "midi in"; just the first colon divides, so later ones stay in
            // the name.
            value = colon == std::string::npos ? full : full.substr(colon + 1);
        }
    } else if (property == kMIDIPropertyDisplayName && !full.empty()) {
        value = full;
    } else if (property == kMIDIPropertyDisplayName && own != objects_.end() && !own->second.portName.empty()) {
        value = own->second.portName;  // our own ports: their full JACK name
    } else {
        return kMIDIUnknownProperty;
    }
    if (out) *out = value;
    return noErr;
}

// Queues the packets for the process callback, after making sure that this output port has a JACK
// port of its own connected to the destination. Port and connection are kept in `sends` under the
// destination's name, so later sends normally go straight to the queue.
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
        // Hidden from refresh, which would otherwise list this helper port as a source.
        internalPorts_.insert(c->slotNames[slot]);
        p->second.sends[dest] = slot;
    } else {
        slot = s->second;
    }
    // The send port's connection: made on the first send, and again if someone took it away.
    jack_port_t* ours = c->slots[slot].port.load(std::memory_order_acquire);
    if (!ours) return kMIDIMessageSendErr;
    if (!jack_port_connected_to(ours, dest.c_str())) {
        int connected = -1;
        c->request([&] { connected = jack_connect(c->jack, c->slotNames[slot].c_str(), dest.c_str()); });
        // EEXIST means the two are connected already, which is as good as success.
        if (connected != 0 && connected != EEXIST) return kMIDIMessageSendErr;
        awaitConnection(*c, ours, dest);
    }
    // The ring takes one producer at a time, and received() pushes into it as well.
    std::lock_guard out(c->outgoingMutex);
    for (const MIDIPacket& packet : list) {
        if (packet.length == 0) continue;
        // A refused packet ends the call, but the packets before it are already queued and still
        // go out.
        if (!c->outgoing.push(uint16_t(slot), packet.timeStamp, packet.data, packet.length)) return kMIDIMessageSendErr;
    }
    return noErr;
}

// Sends from a virtual source: the packets go to the source's own JACK port, and JACK passes them
// to whoever is connected, so no connection is made here. A destination, or another program's
// endpoint, is the wrong type.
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

// The class derives from enable_shared_from_this, so it has to live in a shared_ptr.
std::shared_ptr<MIDIBackend> makeJackClientMIDIBackend() { return std::make_shared<JackMIDIBackend>(); }

// Opens a short-lived client and closes it at once; being able to open one is the whole test.
bool jackMIDIServerProbe() {
    jack_client_t* probe = openJackClient("tessaly-midi-probe");
    if (!probe) return false;
    closeJackClient(probe);
    return true;
}

}  // namespace platform

