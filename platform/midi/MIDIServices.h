#pragma once
// The platform's MIDI model: clients, ports, endpoints with unique IDs and properties, packet
// lists of MIDI 1.0 byte streams, event lists of universal MIDI packets, host time stamps and
// notifications. The calls forward to the current backend (JACK MIDI or the in-process loopback).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

using MIDIObjectRef = uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;
using MIDIUniqueID = int32_t;
using MIDITimeStamp = uint64_t;  // host time (mach_absolute_time ticks); 0 means "now"
using ItemCount = unsigned long;

// Status codes of the MIDI calls.
constexpr OSStatus kMIDIInvalidClient = -10830;
constexpr OSStatus kMIDIInvalidPort = -10831;
constexpr OSStatus kMIDIWrongEndpointType = -10832;
constexpr OSStatus kMIDINoConnection = -10833;
constexpr OSStatus kMIDIUnknownEndpoint = -10834;
constexpr OSStatus kMIDIUnknownProperty = -10835;
constexpr OSStatus kMIDIWrongPropertyType = -10836;
constexpr OSStatus kMIDINoCurrentSetup = -10837;
constexpr OSStatus kMIDIMessageSendErr = -10838;
constexpr OSStatus kMIDIServerStartErr = -10839;
constexpr OSStatus kMIDIObjectNotFound = -10842;
constexpr OSStatus kMIDIIDNotUnique = -10843;
constexpr OSStatus kMIDINotPermitted = -10844;

// Property names.
inline constexpr const char* kMIDIPropertyName = "name";
inline constexpr const char* kMIDIPropertyDisplayName = "displayName";
inline constexpr const char* kMIDIPropertyModel = "model";
inline constexpr const char* kMIDIPropertyManufacturer = "manufacturer";
inline constexpr const char* kMIDIPropertyImage = "image";
inline constexpr const char* kMIDIPropertyDriverOwner = "driverOwner";
inline constexpr const char* kMIDIPropertyUniqueID = "uniqueID";
inline constexpr const char* kMIDIPropertyPrivate = "private";

enum class MIDIObjectType : int32_t { other = -1, device = 0, entity = 1, source = 2, destination = 3 };

using MIDIProtocolID = int32_t;
constexpr MIDIProtocolID kMIDIProtocol_1_0 = 1;
constexpr MIDIProtocolID kMIDIProtocol_2_0 = 2;

// ---- Notifications ----------------------------------------------------------------------------

using MIDINotificationMessageID = int32_t;
constexpr MIDINotificationMessageID kMIDIMsgSetupChanged = 1;
constexpr MIDINotificationMessageID kMIDIMsgObjectAdded = 2;
constexpr MIDINotificationMessageID kMIDIMsgObjectRemoved = 3;
constexpr MIDINotificationMessageID kMIDIMsgPropertyChanged = 4;
constexpr MIDINotificationMessageID kMIDIMsgIOError = 7;

struct MIDINotification {
    MIDINotificationMessageID messageID = 0;
    uint32_t messageSize = 0;
};

// messageID kMIDIMsgObjectAdded or kMIDIMsgObjectRemoved.
struct MIDIObjectAddRemoveNotification : MIDINotification {
    MIDIObjectRef parent = 0;
    MIDIObjectType parentType = MIDIObjectType::other;
    MIDIObjectRef child = 0;
    MIDIObjectType childType = MIDIObjectType::other;
};

// messageID kMIDIMsgPropertyChanged.
struct MIDIObjectPropertyChangeNotification : MIDINotification {
    MIDIObjectRef object = 0;
    MIDIObjectType objectType = MIDIObjectType::other;
    std::string propertyName;
};

// ---- Packet lists (MIDI 1.0 byte streams) -----------------------------------------------------

// One packet as read from a list: its time stamp and its data bytes. `length` is the real
// length; a packet is not limited to 256 bytes.
struct MIDIPacket {
    MIDITimeStamp timeStamp = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;

    // The byte at `index`, 0 at or past the end.
    uint8_t byte(size_t index) const { return index < length ? data[index] : 0; }
};

// Size of a packet's header inside a list: the 64-bit time stamp and the 16-bit length.
constexpr size_t kMIDIPacketHeaderSize = 10;

// Offset of the packet after one at `offset` with `length` data bytes (4-byte aligned).
constexpr size_t nextMIDIPacketOffset(size_t offset, size_t length) {
    return (offset + kMIDIPacketHeaderSize + length + 3) & ~size_t(3);
}

// A read-only view of a packet list laid out in memory: a 32-bit packet count, then the packets,
// each a 64-bit time stamp, a 16-bit length and the data, the next one at a 4-byte boundary.
// The walk visits at most the stored count of packets and never reads past `size` bytes.
class MIDIPacketList {
public:
    MIDIPacketList() = default;
    MIDIPacketList(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    // The packet count as the list stores it (0 when the list is shorter than the count).
    uint32_t numPackets() const;
    const uint8_t* bytes() const { return bytes_; }
    size_t size() const { return size_; }

    class Iterator {
    public:
        Iterator() = default;
        Iterator(const MIDIPacketList* list, size_t offset, uint32_t remaining);
        const MIDIPacket& operator*() const { return packet_; }
        const MIDIPacket* operator->() const { return &packet_; }
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return remaining_ == other.remaining_; }
        // Offset of the current packet from the start of the list.
        size_t offset() const { return offset_; }

    private:
        void load();
        const MIDIPacketList* list_ = nullptr;
        size_t offset_ = 0;
        uint32_t remaining_ = 0;
        MIDIPacket packet_{};
    };
    Iterator begin() const;
    Iterator end() const { return Iterator(); }

private:
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// Builds a packet list in memory it owns (the platform's init and add calls).
class MIDIPacketListBuilder {
public:
    MIDIPacketListBuilder() { init(); }
    // Empties the list, keeping the storage.
    void init();
    // Appends one packet; false when the data does not fit a packet's 16-bit length.
    bool add(MIDITimeStamp timeStamp, const uint8_t* data, size_t length);
    bool add(MIDITimeStamp timeStamp, const std::vector<uint8_t>& data) { return add(timeStamp, data.data(), data.size()); }
    void reserve(size_t bytes) { bytes_.reserve(bytes); }
    MIDIPacketList list() const { return MIDIPacketList(bytes_.data(), bytes_.size()); }
    uint32_t numPackets() const { return count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
};

// ---- Event lists (universal MIDI packets) -----------------------------------------------------

struct MIDIEventPacket {
    static constexpr uint32_t kMaximumWords = 64;
    MIDITimeStamp timeStamp = 0;
    uint32_t wordCount = 0;  // may claim more than kMaximumWords; readers clamp
    std::array<uint32_t, kMaximumWords> words{};

    uint32_t usableWordCount() const { return wordCount < kMaximumWords ? wordCount : kMaximumWords; }
};

struct MIDIEventList {
    MIDIProtocolID protocol = kMIDIProtocol_1_0;
    std::vector<MIDIEventPacket> packets;
    uint32_t numPackets() const { return uint32_t(packets.size()); }
};

// ---- Blocks ------------------------------------------------------------------------------------

using MIDINotifyBlock = std::function<void(const MIDINotification&)>;
// Input ports: universal packets of the port's protocol, on the backend's receive thread.
using MIDIReceiveBlock = std::function<void(const MIDIEventList&)>;
// Virtual destinations: MIDI 1.0 packet lists, on the backend's receive thread.
using MIDIReadBlock = std::function<void(const MIDIPacketList&)>;
// An input port's render receiver (see MIDIInputPortSetRenderReceiver): one message as it came
// (MIDI 1.0 bytes) and the frame of the processing cycle it arrived at.
using MIDIRenderReceiver = void (*)(void* context, uint32_t frame, const uint8_t* bytes, size_t length) noexcept;

// ---- The calls ---------------------------------------------------------------------------------

OSStatus MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef* outClient, MIDINotifyBlock notifyBlock);
// Ours: a client that lives in the JACK client an audio device named `audioClient` uses (made
// here when that device is not open yet, and joined by it when it opens), so that a host's audio
// and MIDI run in one JACK client and one process callback. Backends without such clients make
// an ordinary client.
OSStatus MIDIClientCreateSharingAudioClient(const std::string& name, const std::string& audioClient,
                                            MIDIClientRef* outClient, MIDINotifyBlock notifyBlock);
// Disposes of the client with its ports and endpoints; no block of it runs after this returns
// (unless called from inside one of its own blocks).
OSStatus MIDIClientDispose(MIDIClientRef client);
OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef client, const std::string& portName, MIDIProtocolID protocol,
                                         MIDIPortRef* outPort, MIDIReceiveBlock receiveBlock);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& portName, MIDIPortRef* outPort);
// Ours: besides its receive block, an input port hands every message that arrives to `receiver`
// inside the backend's processing cycle (JACK's process callback), with its frame in that cycle.
// In a client that shares an audio device's JACK client, the audio of that cycle renders after
// these calls. The receiver runs on a real-time thread: it must not block, allocate or wait.
// Null removes it; no call to the old receiver runs once this returns. kMIDINotPermitted where
// the backend has no processing cycle (the loopback): the receive block is then the only path.
OSStatus MIDIInputPortSetRenderReceiver(MIDIPortRef port, MIDIRenderReceiver receiver, void* context);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIPortDispose(MIDIPortRef port);
OSStatus MIDIDestinationCreateWithBlock(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outDest,
                                        MIDIReadBlock readBlock);
OSStatus MIDISourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outSource);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);

ItemCount MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(ItemCount index);
ItemCount MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(ItemCount index);

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* outValue);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value);
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const std::string& property, std::string* outValue);

// The frame within its processing cycle (JACK's period) at which a message with this received
// time stamp arrived, so that a receiver can play it at the same frame of the next period. False
// when the backend has no cycles or the cycle is no longer known (only recent cycles are kept).
bool MIDITimeStampFrameInCycle(MIDITimeStamp timeStamp, uint32_t* frame);

// Sends a packet list to a destination through an output port.
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list);
// Makes a packet list appear on one of the caller's own virtual sources.
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList& list);

// The network session has no counterpart here: it records what it was told and does nothing.
class MIDINetworkSession {
public:
    static constexpr int kMIDINetworkConnectionPolicy_NoOne = 0;
    static constexpr int kMIDINetworkConnectionPolicy_HostsInContactList = 1;
    static constexpr int kMIDINetworkConnectionPolicy_Anyone = 2;
    static MIDINetworkSession& defaultSession();
    bool isEnabled() const;
    void setEnabled(bool enabled);
    int connectionPolicy() const;
    void setConnectionPolicy(int policy);
    // How often the session was configured (enabled or given a policy) since the process began.
    int configurationCount() const;

private:
    MIDINetworkSession() = default;
};

}  // namespace platform
