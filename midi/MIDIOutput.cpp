// Sending: the destinations, the output port and the send family.
#include <algorithm>

#include "engine/Log.h"
#include "midi/MIDI.h"
#include "platform/audio/Time.h"

namespace tessaly {

using platform::OSLogType;

// The lookups by UID and name search the list returned here and take the first match.
std::vector<MIDI::Endpoint> MIDI::destinations() const { return listEndpoints(false); }

std::vector<MIDIUniqueID> MIDI::destinationUIDs() const {
    std::vector<MIDIUniqueID> out;
    for (auto& e : destinations()) out.push_back(e.uid);
    return out;
}
// Names may repeat, so a lookup by name reaches only the first destination that carries it.
std::vector<std::string> MIDI::destinationNames() const {
    std::vector<std::string> out;
    for (auto& e : destinations()) out.push_back(e.name);
    return out;
}
std::vector<MIDIEndpointRef> MIDI::destinationRefs() const {
    std::vector<MIDIEndpointRef> out;
    for (auto& e : destinations()) out.push_back(e.ref);
    return out;
}
// The fallback is an ordinary string, so a caller cannot tell a missing UID from a destination
// that is really called "Unknown".
std::string MIDI::destinationName(MIDIUniqueID uid) const {
    for (auto& e : destinations())
        if (e.uid == uid) return e.name;
    return "Unknown";
}
// Returns 0 for a negative index, for one without a destination and when the property cannot be
// read. Since openOutput takes 0 to mean every destination, callers check the index first.
MIDIUniqueID MIDI::uidForDestinationAtIndex(long index) const {
    if (index < 0) return 0;
    MIDIEndpointRef ref = backend_->destination(platform::ItemCount(index));
    int32_t id = 0;
    if (!ref || backend_->getIntegerProperty(ref, platform::kMIDIPropertyUniqueID, &id) != platform::noErr) return 0;
    return id;
}
std::vector<EndpointInfo> MIDI::destinationInfos() const {
    std::vector<EndpointInfo> out;
    auto count = backend_->numberOfDestinations();
    for (platform::ItemCount i = 0; i < count; ++i) out.push_back(makeEndpointInfo(backend_->destination(i)));
    return out;
}

// Makes the output port if there is none, then records the chosen destinations in endpoints_,
// where sendMessage looks them up. UID 0 opens all; an unknown UID adds nothing but still leaves
// the port in place. If the port cannot be made, endpoints_ stays unchanged.
void MIDI::openOutput(MIDIUniqueID uid) {
    auto list = destinations();
    bool hasPort;
    {
        std::lock_guard lock(mutex_);
        hasPort = outputPort_ != 0;
    }
    // The port is made without the lock (the backend may call our listeners on this thread).
    if (!hasPort) {
        MIDIPortRef port = 0;
        if (backend_->outputPortCreate(client_, outputPortName, &port) != platform::noErr) {
            Log("Unable to create MIDIOutputPort", LogCategory::midi, OSLogType::error);
            return;
        }
        bool spare;
        {
            // The lock was released while the port was created, so outputPort_ has to be tested
            // again before it is set; overwriting it would leak the other caller's port.
            std::lock_guard lock(mutex_);
            spare = outputPort_ != 0;  // another caller made one meanwhile
            if (!spare) outputPort_ = port;
        }
        // The surplus port is disposed of after the lock is released, as with its creation.
        if (spare) backend_->portDispose(port);
    }
    std::lock_guard lock(mutex_);
    for (auto& e : list)
        if (uid == 0 || e.uid == uid) {
            // Keyed by UID, so opening a destination again just refreshes its ref and does not
            // send twice.
            endpoints_[e.uid] = e.ref;
            if (uid != 0) break;
        }
}

void MIDI::openOutput(const std::string& name) {
    auto list = destinations();
    auto it = std::find_if(list.begin(), list.end(), [&](const Endpoint& e) { return e.name == name; });
    // A name that is not found becomes UID 0, which opens every destination.
    openOutput(it == list.end() ? MIDIUniqueID(0) : it->uid);
}

void MIDI::openOutput(long index) {
    // The bounds check keeps an index past the end from turning into UID 0 and so opening
    // everything.
    if (index < 0 || size_t(index) >= destinationNames().size()) return;
    openOutput(uidForDestinationAtIndex(index));
}

// Removes one destination and, when it was the last, the port as well; a later openOutput then
// makes a new one. The name is looked up first because both log lines use it.
void MIDI::closeOutput(MIDIUniqueID uid) {
    std::string name = destinationName(uid);
    Log("Closing MIDI Output '" + name + "'", LogCategory::midi, OSLogType::info);
    MIDIPortRef port = 0;
    {
        std::lock_guard lock(mutex_);
        // A UID that was not open ends the call here, with the port untouched.
        if (endpoints_.erase(uid) == 0) return;
        // Swapping with 0 clears outputPort_ under the lock, so of several concurrent callers only
        // one gets the port to dispose of.
        if (endpoints_.empty()) std::swap(port, outputPort_);
    }
    Log("Disconnected " + name + " and removed it from endpoints", LogCategory::midi, OSLogType::info);
    if (port == 0) return;
    auto status = backend_->portDispose(port);
    if (status == platform::noErr)
        Log("Disposed MIDI Output port", LogCategory::midi, OSLogType::info);
    else
        Log("Error disposing  MIDI Output port: " + std::to_string(status), LogCategory::midi, OSLogType::error);
}

void MIDI::closeOutput(const std::string& name) {
    auto list = destinations();
    auto it = std::find_if(list.begin(), list.end(), [&](const Endpoint& e) { return e.name == name; });
    // Unlike openOutput, an unknown name does nothing here.
    if (it != list.end()) closeOutput(it->uid);
}

void MIDI::closeOutput(long index) {
    if (index < 0 || size_t(index) >= destinationNames().size()) return;
    closeOutput(uidForDestinationAtIndex(index));
}

// Forgets the destinations but keeps the port, which the next openOutput reuses.
void MIDI::clearEndpoints() {
    std::lock_guard lock(mutex_);
    endpoints_.clear();
}

// Packs the bytes once, copies the targets under the lock, then sends to each.
void MIDI::sendMessage(const std::vector<uint8_t>& data, MIDITimeStamp time, const UIDs& endpointsUIDs,
                       const Refs& virtualOutputPorts) {
    // A packet holds at most 65,535 bytes: a longer message goes in consecutive packets.
    platform::MIDIPacketListBuilder builder;
    builder.reserve(data.size() + 16 + 16 * (data.size() / 0xFFFF));
    // For 70,000 bytes the passes start at 0 and 65,535 and add packets of 65,535 and 4,465 bytes,
    // all with the same time stamp. The test for start == 0 lets an empty message through once, as
    // a packet without bytes.
    for (size_t start = 0; start < data.size() || start == 0; start += 0xFFFF) {
        builder.add(time, data.data() + start, std::min<size_t>(0xFFFF, data.size() - start));
        if (data.empty()) break;
    }
    auto list = builder.list();
    std::vector<MIDIEndpointRef> targets;
    MIDIPortRef port;
    std::vector<MIDIEndpointRef> own;
    {
        // Only the copying is locked; the sends run on the copies, so the lock is not held during
        // backend calls.
        std::lock_guard lock(mutex_);
        port = outputPort_;
        own = virtualOutputs_;
        // No UID list means every open destination, while an empty list means none.
        if (!endpointsUIDs) {
            for (auto& [uid, ref] : endpoints_) targets.push_back(ref);
        } else {
            for (auto uid : *endpointsUIDs) {
                // UIDs that are not open are skipped silently; one listed twice is sent to twice.
                auto it = endpoints_.find(uid);
                if (it != endpoints_.end()) targets.push_back(it->second);
            }
        }
    }
    for (auto endpoint : targets) {
        // A failure is logged and the remaining destinations still get the message.
        auto status = backend_->send(port, endpoint, list);
        if (status != platform::noErr)
            Log("error sending midi: " + std::to_string(status), LogCategory::midi, OSLogType::error);
    }
    // Virtual ports are reached only through the refs the caller passes.
    if (own != std::vector<MIDIEndpointRef>{0} && virtualOutputPorts)
        for (auto ref : *virtualOutputPorts) backend_->received(ref, list);
}

void MIDI::sendEvent(const MIDIEvent& event, const UIDs& endpointsUIDs, const Refs& virtualOutputPorts) {
    // Stamped with the current host time, as are the controller and pitch bend messages below.
    sendMessage(event.data, platform::mach_absolute_time(), endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendNoteOnMessage(uint8_t noteNumber, uint8_t velocity, uint8_t channel, MIDITimeStamp time,
                             const UIDs& endpointsUIDs, const Refs& virtualOutputPorts) {
    // Channels count from 0. A 16 would carry into the upper nibble and turn 0x90 into 0xA0, a
    // different message, so it is dropped without a log entry. Note and velocity pass unmasked, so
    // callers keep them within 0 to 127.
    if (channel > 15) return;
    sendMessage({uint8_t(0x90 + channel), noteNumber, velocity}, time, endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendNoteOffMessage(uint8_t noteNumber, uint8_t channel, MIDITimeStamp time, const UIDs& endpointsUIDs,
                              const Refs& virtualOutputPorts) {
    if (channel > 15) return;
    // The release velocity is fixed at 0.
    sendMessage({uint8_t(0x80 + channel), noteNumber, 0}, time, endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendControllerMessage(uint8_t controller, uint8_t value, uint8_t channel, const UIDs& endpointsUIDs,
                                 const Refs& virtualOutputPorts) {
    // Here channel 16 would give 0xC0, a program change.
    if (channel > 15) return;
    sendMessage({uint8_t(0xB0 + channel), controller, value}, platform::mach_absolute_time(), endpointsUIDs,
                virtualOutputPorts);
}

void MIDI::sendPitchBendMessage(uint16_t value, uint8_t channel, const UIDs& endpointsUIDs,
                                const Refs& virtualOutputPorts) {
    if (channel > 15) return;
    // The 14-bit value goes out low seven bits first: 8192 becomes 0x00, 0x40. Higher bits are cut
    // off, so 16384 would be sent as 0.
    sendMessage({uint8_t(0xE0 + channel), uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F)},
                platform::mach_absolute_time(), endpointsUIDs, virtualOutputPorts);
}

}  // namespace tessaly
