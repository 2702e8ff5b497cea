// MIDI over JACK: the process callback, JACK's notifications and the receive thread.
#include "platform/jack/JackMIDIBackendState.h"

namespace platform {

void jackmidi::Client::process(jack_client_t* client, jack_nframes_t frames) {
    auto& c = *this;
    jack_nframes_t currentFrames;
    jack_time_t currentUsecs, nextUsecs;
    float periodUsecs;
    jack_time_t now = jack_get_time();
    if (jack_get_cycle_times(client, &currentFrames, &currentUsecs, &nextUsecs, &periodUsecs) != 0 ||
        nextUsecs <= currentUsecs) {
        currentUsecs = now;
        nextUsecs = now + 1;
    }
    int64_t hostNow = int64_t(mach_absolute_time());
    int64_t cycleStart = hostNow - ticksForMicroseconds(int64_t(now) - int64_t(currentUsecs));
    int64_t cycleLength = std::max<int64_t>(1, ticksForMicroseconds(int64_t(nextUsecs - currentUsecs)));
    {
        CycleRecord& record = c.cycleRecords[c.cycleRecordsWritten++ % kCycleRecords];
        // Odd while written: a reader that saw any of the new fields sees the odd count after.
        const uint64_t sequence = record.sequence.fetch_add(1, std::memory_order_acq_rel);
        record.start.store(cycleStart, std::memory_order_release);
        record.length.store(cycleLength, std::memory_order_release);
        record.frames.store(frames, std::memory_order_release);
        record.sequence.store(sequence + 2, std::memory_order_release);
    }
    bool received = false;
    for (size_t i = 0; i < kSlots; ++i) {
        jack_port_t* port = c.slots[i].port.load(std::memory_order_acquire);
        if (!port) continue;
        void* buffer = jack_port_get_buffer(port, frames);
        if (c.slots[i].input.load(std::memory_order_relaxed)) {
            const RenderHook* hook = c.slots[i].hook.load(std::memory_order_acquire);
            uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) != 0) continue;
                // At its own frame of this cycle, before the audio of the same JACK client renders it.
                if (hook && event.size > 0) hook->receive(hook->context, uint32_t(event.time), event.buffer, event.size);
                int64_t host = cycleStart + cycleLength * int64_t(event.time) / int64_t(std::max<jack_nframes_t>(frames, 1));
                // The cycle estimate can step back after a late cycle; the stamps stay in order.
                host = std::max(host, c.lastHostTime);
                c.lastHostTime = host;
                if (!c.incoming.push(uint16_t(i), uint64_t(host), event.buffer, event.size))
                    c.dropped.fetch_add(1, std::memory_order_relaxed);
                received = true;
            }
        } else {
            jack_midi_clear_buffer(buffer);
            c.lastFrame[i] = 0;
        }
    }
    while (const MIDIRecordRing::Header* h = c.outgoing.front()) {
        uint16_t slot = h->slot;
        jack_port_t* port = slot < kSlots ? c.slots[slot].port.load(std::memory_order_acquire) : nullptr;
        if (!port || c.slots[slot].input.load(std::memory_order_relaxed)) {
            c.outgoing.pop();
            c.outgoingOffset = 0;
            continue;
        }
        jack_nframes_t frame = 0;
        if (h->timeStamp != 0 && int64_t(h->timeStamp) > cycleStart) {
            int64_t offset = int64_t(h->timeStamp) - cycleStart;
            if (offset >= cycleLength) break;  // due in a later cycle
            frame = jack_nframes_t(offset * int64_t(frames) / cycleLength);
        }
        frame = std::min<jack_nframes_t>(std::max(frame, c.lastFrame[slot]), frames ? frames - 1 : 0);
        void* buffer = jack_port_get_buffer(port, frames);
        size_t remaining = h->size - c.outgoingOffset;
        size_t space = jack_midi_max_event_size(buffer);
        if (remaining <= space) {
            jack_midi_event_write(buffer, frame, h->data() + c.outgoingOffset, remaining);
            c.outgoing.pop();
            c.outgoingOffset = 0;
            c.lastFrame[slot] = frame;
        } else if (space > 0 && jack_midi_get_event_count(buffer) == 0) {
            // Longer than a whole cycle's buffer: send it in pieces, one per cycle.
            jack_midi_event_write(buffer, frame, h->data() + c.outgoingOffset, space);
            c.outgoingOffset += space;
            break;
        } else {
            break;
        }
    }
    if (received) sem_post(&c.wake);
}

bool JackMIDIBackend::frameInCycle(MIDITimeStamp timeStamp, uint32_t* frame) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        for (auto& [ref, c] : clients_) clients.push_back(c);
    }
    const int64_t t = int64_t(timeStamp);
    // Consecutive cycles' estimated spans may overlap by a little (the clocks are read apart), so
    // the first frame of a cycle can lie inside the previous one's span too: the latest cycle
    // that began at or before the stamp is the one it arrived in.
    bool found = false;
    int64_t latest = 0;
    for (const auto& c : clients)
        for (const CycleRecord& record : c->cycleRecords) {
            int64_t start, length;
            uint32_t frames;
            uint64_t before;
            do {
                before = record.sequence.load(std::memory_order_acquire);
                start = record.start.load(std::memory_order_acquire);
                length = record.length.load(std::memory_order_acquire);
                frames = record.frames.load(std::memory_order_acquire);
            } while ((before & 1) || record.sequence.load(std::memory_order_acquire) != before);
            if (before == 0 || length <= 0 || frames == 0 || t < start || t >= start + length) continue;
            if (found && start <= latest) continue;
            // The inverse of the process callback's start + length * frame / frames (rounded down).
            const __int128 scaled = static_cast<__int128>(t - start) * frames + (length - 1);
            *frame = std::min<uint32_t>(uint32_t(scaled / length), frames - 1);
            latest = start;
            found = true;
        }
    return found;
}

void jackmidi::Client::portRegistered(jack_client_t* client, jack_port_id_t id, bool registered) {
    auto& c = *this;
    std::lock_guard lock(c.changesMutex);
    Client::Change change{kMIDIMsgSetupChanged, {}, false};
    if (registered) {
        jack_port_t* port = jack_port_by_id(client, id);
        if (!port) return;
        const char* type = jack_port_type(port);
        if (!type || std::string(type) != JACK_DEFAULT_MIDI_TYPE) return;
        change = {kMIDIMsgObjectAdded, jack_port_name(port), (jack_port_flags(port) & JackPortIsOutput) != 0};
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

void jackmidi::Client::portConnected() {
    auto& c = *this;
    {
        std::lock_guard lock(c.changesMutex);
        c.changes.push_back({kMIDIMsgSetupChanged, {}, false});
    }
    sem_post(&c.wake);
}

void JackMIDIBackend::deliverChanges(Client& c) {
    std::vector<Client::Change> changes;
    {
        std::lock_guard lock(c.changesMutex);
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
                n->object = full.empty() ? 0 : refForName(full);
                notes.push_back(n);
            } else {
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
    if (setup) {
        auto n = std::make_shared<MIDINotification>();
        n->messageID = kMIDIMsgSetupChanged;
        n->messageSize = sizeof(MIDINotification);
        notes.push_back(n);
    }
    for (auto& n : notes)
        if (auto pass = c.gate->enter()) (*c.notify)(*n);
}

void JackMIDIBackend::receiveLoop(Client& c) {
    // A message plays at its own frame of the period after the one it came in, so it must reach
    // its receiver within that period: on a real-time server this thread runs just below the
    // process threads, and a busy machine does not hold it up.
    if (jack_is_realtime(c.jack)) {
        const int priority = jack_client_real_time_priority(c.jack);
        if (priority > 1) jack_acquire_real_time_scheduling(pthread_self(), priority - 1);
    }
    std::vector<uint32_t> words;
    MIDIEventList events;
    MIDIPacketListBuilder packets;
    words.reserve(1024);
    packets.reserve(4096);
    while (true) {
        // Asleep until the process callback has bytes, a port or connection changes, or the client goes.
        while (sem_wait(&c.wake) != 0 && errno == EINTR) {
        }
        deliverChanges(c);
        while (const MIDIRecordRing::Header* h = c.incoming.front()) {
            uint16_t slot = h->slot;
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
            if (auto pass = r->gate->enter()) {
                if (r->kind == Kind::inputPort && r->receive && !events.packets.empty()) {
                    events.protocol = r->protocol;
                    (*r->receive)(events);
                } else if (r->kind == Kind::destination && r->read && packets.numPackets()) {
                    (*r->read)(packets.list());
                }
            }
        }
        if (c.quit.load()) break;
    }
}

}  // namespace platform

