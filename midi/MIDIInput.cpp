// Receiving: the sources, one input port per source, universal-packet parsing and dispatch.
#include <algorithm>

#include "engine/CheckError.h"
#include "engine/Log.h"
#include "midi/MIDI.h"
#include "midi/MIDIMessage.h"
#include "midi/MIDIShared.h"

namespace tessaly {

using platform::OSLogType;

namespace {
// The statuses that reach dispatch from an input port.
bool dispatchable(const MIDIEvent& e) {
    // A SysEx piece that does not finish its message arrives here as an event without bytes, so
    // this test has to come before the first byte is read.
    if (e.data.empty()) return false;
    uint8_t b = e.data[0];
    if (b >= 0x80 && b <= 0xEF) return true;
    switch (b) {
        // System statuses outside this list, such as 0xF4 or 0xFF, are refused, and so is an event
        // that begins with a data byte below 0x80.
        case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF6: case 0xF7:
        case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: return true;
        default: return false;
    }
}
}  // namespace

// ---- Dispatch ------------------------------------------------------------------------------------

void MIDI::handleMIDIMessage(const MIDIEvent& event, MIDIUniqueID fromInput) { shared_->handle(event, fromInput); }

void MIDI::Shared::handle(const MIDIEvent& event, MIDIUniqueID fromInput) const {
    auto list = listenerSnapshot();
    const auto& d = event.data;
    size_t n = d.size();
    // Missing bytes read as 0, so the decoding below never indexes past the end of a short
    // message. The length tests in each case keep such a filler 0 from reaching a listener as real
    // data.
    uint8_t d0 = n > 0 ? d[0] : 0, d1 = n > 1 ? d[1] : 0, d2 = n > 2 ? d[2] : 0;
    uint8_t ch = d0 & 0x0F;
    std::optional<MIDIUniqueID> port = fromInput;
    auto time = event.timeStamp;
    for (const auto& l : *list) {
        if (n == 0) {
            Log("No usable status detected in handleMIDIMessage", LogCategory::midi, OSLogType::info);
            continue;
        }
        // The high four bits choose the channel message and the low four are the channel: 0x93 is
        // a note on for channel 3. Each case ends in continue, so a short channel message is
        // dropped without a log line and never reaches the system branch. A note on with velocity
        // 0 is passed on as it is; telling it from a real note on is left to the listener.
        switch (d0 >> 4) {
            case 0x8: if (n >= 3) l->receivedMIDINoteOff(d1, d2, ch, port, time); continue;
            case 0x9: if (n >= 3) l->receivedMIDINoteOn(d1, d2, ch, port, time); continue;
            case 0xA: if (n >= 3) l->receivedMIDIAftertouch(d1, d2, ch, port, time); continue;
            case 0xB: if (n >= 3) l->receivedMIDIController(d1, d2, ch, port, time); continue;
            case 0xC: if (n >= 2) l->receivedMIDIProgramChange(d1, ch, port, time); continue;
            case 0xD: if (n >= 2) l->receivedMIDIAftertouch(d1, ch, port, time); continue;
            // A pitch wheel without both data bytes is dropped like other short messages.
            case 0xE: if (n >= 3) l->receivedMIDIPitchWheel(uint16_t(d1 + d2 * 128), ch, port, time); continue;
            default: break;
        }
        // Only first bytes outside 0x80 to 0xEF get this far. System messages vary in length, so
        // the listener receives all the bytes rather than decoded values. The check is repeated
        // here because the public handleMIDIMessage can be called with events that receive has not
        // filtered.
        if (dispatchable(event))
            l->receivedMIDISystemCommand(d, port, time);
        else
            Log("No usable status detected in handleMIDIMessage", LogCategory::midi, OSLogType::info);
    }
}

// ---- Universal packets ---------------------------------------------------------------------------

namespace {
void logSysExPiece(uint8_t status) {
    static const char* texts[4] = {"UMP SYSEX - Got complete SysEx message in one UMP packet",
                                   "UMP SYSEX - Start receiving UMP SysEx messages",
                                   "UMP SYSEX - Continue receiving UMP SysEx messages",
                                   "UMP SYSEX - End of UMP SysEx messages"};
    // The four texts are indexed by status, so the range test must come before the lookup; a
    // status of 4 or more gets the last text.
    Log(status < 4 ? texts[status] : "UMP SYSEX - Got unsupported UMPSysEx7bitStatus", LogCategory::midi,
        OSLogType::info);
}
}  // namespace

// Adds one piece to the assembly and returns the whole message once a piece completes it. Until
// then the result is empty, which is also the answer for no input. The caller must keep other
// threads away from the assembly during the call.
std::vector<uint8_t> MIDI::Shared::processUMPSysEx(const uint8_t* b, size_t count, UMPSysExAssembly& a) {
    if (count == 0) return {};
    // The upper half of the first byte is the piece's status: 0x16 gives 1, the start of a
    // message.
    logSysExPiece(b[0] >> 4);
    if (!platform::addUMPSysEx7Piece(b, count, a, MIDI::sysExLimit)) return {};
    // This returns a copy, so the finished message also stays in the assembly, where
    // incomingUMPSysExMessage can read it.
    return a.message;
}

// Walks the packet's words and appends one event for each message or SysEx piece the walker
// reports, all stamped with the packet's time. The assembly carries a SysEx message from one
// packet to the next, so one stream must keep using the same one, and calls that share it must not
// overlap.
void MIDI::Shared::processUMP(const platform::MIDIEventPacket& packet, UMPSysExAssembly& assembly,
                              std::vector<MIDIEvent>& out) const {
    struct Sink {
        const platform::MIDIEventPacket& packet;
        UMPSysExAssembly& assembly;
        std::vector<MIDIEvent>& out;
        void message(uint32_t, const uint8_t (&bytes)[3]) {
            // The walker hands over three bytes whatever the message, so they are cut to the
            // length its status calls for. The lower limit of 1 keeps at least the status byte,
            // because an empty event would look like an unfinished SysEx piece.
            size_t length = std::max<size_t>(1, platform::midiMessageLength(bytes[0]));
            out.push_back(midiEvent(std::span<const uint8_t>(bytes, length), packet.timeStamp));
        }
        // Every piece gives an event, empty until a message is finished.
        void sysExPiece(uint8_t status, bool finished) {
            logSysExPiece(status);
            out.push_back(midiEvent(finished ? assembly.message : std::vector<uint8_t>{}, packet.timeStamp));
        }
        void unsupported(uint32_t raw) {
            const auto type = umpMessageTypeFromRawValue(raw & 0x0F);
            const uint32_t words = wordCount(*type);
            const char* kind = words == 1 ? "32 bit UMP message of type: "
                               : words == 2 ? "64 bit UMP message of type: "
                               : words == 3 ? "96 bit UMP message of type: "
                                            : "128 bit UMP message of type ";
            // An unsupported message is only logged and adds no event, so the output can hold
            // fewer events than the packet has messages.
            Log(std::string("Got unsupported ") + kind + name(*type), LogCategory::midi, OSLogType::info);
        }
    } sink{packet, assembly, out};
    platform::walkUMPPacket(packet.words.data(), packet.usableWordCount(), assembly, MIDI::sysExLimit, sink);
}

// Runs for each list that reaches an opened port: parse a packet, pass its events through the
// transformers, then dispatch what is left to the listeners. A list in another protocol is skipped
// whole, before the assembly is touched.
void MIDI::Shared::receive(const platform::MIDIEventList& list, MIDIUniqueID fromInput, UMPSysExAssembly& assembly) const {
    if (list.protocol != platform::kMIDIProtocol_1_0) {
        Log("Got unsupported MIDI 2.0 MIDIEventList, skipping", LogCategory::midi, OSLogType::info);
        return;
    }
    std::vector<MIDIEvent> events;
    for (const auto& packet : list.packets) {
        events.clear();
        processUMP(packet, assembly, events);
        auto transformers = transformerSnapshot();
        // Each transformer gets the previous one's result, so their order matters. They see a
        // packet's events together, including the empty ones from unfinished SysEx pieces. The
        // dispatch filter runs after them, so it also covers events they add or change.
        for (const auto& t : *transformers) events = t->transform(std::move(events));
        for (const auto& e : events)
            if (dispatchable(e)) handle(e, fromInput);
    }
}

// Parses a packet without transforming or dispatching it; the result may contain empty events. It
// shares one assembly, guarded by sysExMutex, with the two methods below. Opened ports have
// assemblies of their own, so calls made here cannot mix with a message they are receiving.
std::vector<MIDIEvent> MIDI::processUMPMessages(const platform::MIDIEventPacket& packet) {
    std::vector<MIDIEvent> out;
    std::lock_guard lock(shared_->sysExMutex);
    shared_->processUMP(packet, shared_->ump, out);
    return out;
}

std::vector<uint8_t> MIDI::processUMPSysExMessage(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(shared_->sysExMutex);
    return Shared::processUMPSysEx(bytes.data(), bytes.size(), shared_->ump);
}

// Returns whatever the shared assembly holds at that moment, whether or not the message is
// finished.
std::vector<uint8_t> MIDI::incomingUMPSysExMessage() const {
    std::lock_guard lock(shared_->sysExMutex);
    return shared_->ump.message;
}

// ---- Sources -------------------------------------------------------------------------------------

std::vector<MIDI::Endpoint> MIDI::sources() const { return listEndpoints(true); }

// Serves both directions. The owned endpoints to leave out are the virtual outputs when listing
// sources and the virtual inputs when listing destinations, since an output of this object shows
// up as a source to others.
std::vector<MIDI::Endpoint> MIDI::listEndpoints(bool sources) const {
    auto own = sources ? virtualOutputs() : virtualInputs();
    std::vector<Endpoint> out;
    auto count = sources ? backend_->numberOfSources() : backend_->numberOfDestinations();
    for (platform::ItemCount i = 0; i < count; ++i) {
        MIDIEndpointRef ref = sources ? backend_->source(i) : backend_->destination(i);
        // Our own virtual endpoints are left out by identity, never by name or ID.
        if (ref == 0 || std::find(own.begin(), own.end(), ref) != own.end()) continue;
        Endpoint e{ref, 0, {}};
        // An endpoint whose properties cannot be read is still listed, with 0 as its ID or an
        // empty name.
        if (backend_->getIntegerProperty(ref, platform::kMIDIPropertyUniqueID, &e.uid) != platform::noErr) e.uid = 0;
        if (backend_->getStringProperty(ref, platform::kMIDIPropertyName, &e.name) != platform::noErr) e.name.clear();
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MIDIUniqueID> MIDI::inputUIDs() const {
    std::vector<MIDIUniqueID> out;
    for (auto& e : sources()) out.push_back(e.uid);
    return out;
}
std::vector<std::string> MIDI::inputNames() const {
    std::vector<std::string> out;
    for (auto& e : sources()) out.push_back(e.name);
    return out;
}
std::vector<MIDIEndpointRef> MIDI::inputRefs() const {
    std::vector<MIDIEndpointRef> out;
    for (auto& e : sources()) out.push_back(e.ref);
    return out;
}
std::optional<std::string> MIDI::inputName(MIDIUniqueID uid) const {
    for (auto& e : sources())
        if (e.uid == uid) return e.name;
    return std::nullopt;
}
MIDIUniqueID MIDI::uidForInputAtIndex(long index) const {
    // A negative index must be refused before the cast, which would turn it into a huge unsigned
    // one. The result 0 stands for every failure: bad index, absent source or unreadable ID.
    if (index < 0) return 0;
    MIDIEndpointRef ref = backend_->source(platform::ItemCount(index));
    int32_t id = 0;
    if (!ref || backend_->getIntegerProperty(ref, platform::kMIDIPropertyUniqueID, &id) != platform::noErr) return 0;
    return id;
}
std::vector<EndpointInfo> MIDI::inputInfos() const {
    std::vector<EndpointInfo> out;
    auto count = backend_->numberOfSources();
    // This list comes straight from the backend, so it also includes the virtual outputs that
    // sources() leaves out.
    for (platform::ItemCount i = 0; i < count; ++i) out.push_back(makeEndpointInfo(backend_->source(i)));
    return out;
}

// ---- Opening and closing -------------------------------------------------------------------------

void MIDI::openInput(MIDIUniqueID uid) {
    // An ID of 0 opens every source. One that fails is logged and passed over, and the loop goes
    // on with the rest.
    for (const auto& source : sources()) {
        if (uid != 0 && source.uid != uid) continue;
        // One port per source: an input opened before is closed first.
        closeInputPort(source.uid, source.name);
        // The receive callback owns this context, so the listeners' shared state and the assembly
        // live as long as the callback does, even if the MIDI object goes first. Each opening
        // starts with a fresh assembly, so half a message from an earlier port is never continued.
        struct Context {
            std::shared_ptr<Shared> shared;
            MIDIUniqueID uid;
            UMPSysExAssembly assembly;  // touched on the receive thread only
        };
        auto context = std::make_shared<Context>(Context{shared_, source.uid, {}});
        MIDIPortRef port = 0;
        auto status = backend_->inputPortCreate(
            client_, inputPortName, platform::kMIDIProtocol_1_0,
            [context](const platform::MIDIEventList& list) { context->shared->receive(list, context->uid, context->assembly); },
            &port);
        if (status != platform::noErr) {
            Log("Error creating MIDI Input Port: " + std::to_string(status), LogCategory::general, OSLogType::info);
            continue;
        }
        status = backend_->portConnectSource(port, source.ref);
        if (status != platform::noErr) {
            CheckError(status);
            // The port exists but has no source and is not yet in the tables, so nothing else
            // could dispose of it later.
            backend_->portDispose(port);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Another caller may have opened this source meanwhile: the port made here wins.
            std::swap(inputPorts_[source.uid], port);
            inputEndpoints_[source.uid] = source.ref;
        }
        // After the swap, port holds what the table had before. A new entry starts at 0, so
        // normally there is nothing to dispose of; if the table held 7 and the new port is 9, the
        // table keeps 9 and 7 is disposed of here, outside the lock.
        if (port != 0) backend_->portDispose(port);
    }
}

void MIDI::openInput(const std::string& name) {
    auto list = sources();
    auto it = std::find_if(list.begin(), list.end(), [&](const Endpoint& e) { return e.name == name; });
    if (it == list.end()) {
        // An empty name opens every source, but only when no source has an empty name itself. An
        // unknown name that is not empty opens nothing.
        if (name.empty())
            for (auto& e : list) openInput(e.uid);
        return;
    }
    openInput(it->uid);
}

void MIDI::openInput(long index) {
    if (index < 0 || size_t(index) >= inputNames().size()) return;
    openInput(uidForInputAtIndex(index));
}

// Takes the port out of the tables, then disconnects and disposes of it without the lock: the
// backend may tell listeners about the change on this thread, and they may read the tables.
void MIDI::closeInputPort(MIDIUniqueID uid, const std::string& name) {
    MIDIPortRef port = 0;
    std::optional<MIDIEndpointRef> endpoint;
    {
        std::lock_guard lock(mutex_);
        auto p = inputPorts_.find(uid);
        // Closing a source that is not open does nothing, which is why openInput can call this
        // before every opening.
        if (p == inputPorts_.end()) return;
        port = p->second;
        inputPorts_.erase(p);
        if (auto e = inputEndpoints_.find(uid); e != inputEndpoints_.end()) {
            endpoint = e->second;
            inputEndpoints_.erase(e);
        }
    }
    if (endpoint) {
        // A failed disconnection is only logged, and the port is disposed of all the same.
        auto status = backend_->portDisconnectSource(port, *endpoint);
        if (status == platform::noErr)
            Log("Disconnected " + name + " and removed it from endpoints and input ports", LogCategory::midi,
                OSLogType::info);
        else
            Log("Error disconnecting MIDI port: " + std::to_string(status), LogCategory::midi, OSLogType::error);
    }
    auto status = backend_->portDispose(port);
    if (status != platform::noErr) {
        // The port still exists: keep it where a later close can find it (unless the source was opened again).
        Log("Error disposing MIDI port: " + std::to_string(status), LogCategory::midi, OSLogType::error);
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so a port opened meanwhile keeps its place. The
        // endpoint goes back only together with its port, so the two tables go on describing the
        // same connection.
        if (inputPorts_.emplace(uid, port).second && endpoint) inputEndpoints_.emplace(uid, *endpoint);
        return;
    }
    Log("Disposed " + name, LogCategory::midi, OSLogType::info);
}

void MIDI::closeInput(MIDIUniqueID uid) {
    // The IDs are collected first and closed after the lock is released, because closeInputPort
    // takes the same mutex and erases from the map being walked here.
    std::vector<MIDIUniqueID> keys;
    {
        std::lock_guard lock(mutex_);
        for (auto& [k, p] : inputPorts_)
            if (uid == 0 || k == uid) keys.push_back(k);
    }
    if (keys.empty()) {
        if (!inputName(uid))
            Log("Trying to close midi input " + std::to_string(uid) + ", but no name was found", LogCategory::midi,
                OSLogType::info);
        return;
    }
    for (auto key : keys) {
        // A source that has gone away since it was opened is closed under the name "Unknown".
        std::string name = inputName(key).value_or("Unknown");
        Log("Closing MIDI Input '" + name + "'", LogCategory::midi, OSLogType::info);
        closeInputPort(key, name);
    }
}

// The name is looked up among the sources present now, so a source that has gone away can be
// closed only by its ID or by closing everything.
void MIDI::closeInput(const std::string& name) {
    auto list = sources();
    auto it = std::find_if(list.begin(), list.end(), [&](const Endpoint& e) { return e.name == name; });
    if (it != list.end()) closeInput(it->uid);
}

void MIDI::closeInput(long index) {
    MIDIUniqueID uid = uidForInputAtIndex(index);
    // A failed lookup gives 0, which closeInput would take as an order to close every input.
    if (uid != 0) closeInput(uid);
}

void MIDI::closeAllInputs() {
    Log("Closing All Inputs", LogCategory::midi, OSLogType::info);
    closeInput(MIDIUniqueID(0));
}

}  // namespace tessaly
