#pragma once
// Building MIDIEvents: the normalising constructor, channel and system messages, packets and
// packet lists with SysEx assembly per input, Bluetooth LE MIDI packets; and reading events back
// (status, channel, note, bend, description).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/MIDIEvent.h"
#include "midi/MIDIMessage.h"
#include "platform/midi/MIDIByteStream.h"
#include "platform/midi/MIDIServices.h"

namespace tessaly {

// Normalises bytes: a channel status keeps its status and masks every following byte to 7 bits;
// a system message passes unchanged; empty input, a data byte or an undefined status first gives
// no bytes (a meta-event kind first is logged). Never looks at any SysEx state.
MIDIEvent midiEvent(std::span<const uint8_t> data, std::optional<uint64_t> timeStamp = std::nullopt);
inline MIDIEvent midiEvent(std::initializer_list<uint8_t> data, std::optional<uint64_t> timeStamp = std::nullopt) {
    return midiEvent(std::span<const uint8_t>(data.begin(), data.size()), timeStamp);
}

// Channel messages. A channel above 15 is refused: the event has no bytes.
MIDIEvent noteOnEvent(uint8_t noteOn, uint8_t velocity, uint8_t channel);
MIDIEvent noteOffEvent(uint8_t noteOff, uint8_t velocity, uint8_t channel);
MIDIEvent controllerChangeEvent(uint8_t controllerChange, uint8_t value, uint8_t channel);
MIDIEvent programChangeEvent(uint8_t programChange, uint8_t channel);
// A system message stored as given: [command, byte1] and byte2 when present.
MIDIEvent commandEvent(MIDISystemCommand command, uint8_t byte1, std::optional<uint8_t> byte2 = std::nullopt);

// Reading events.
std::optional<MIDIStatus> status(const MIDIEvent& event);
// Absent for no bytes and for 0xFF.
std::optional<MIDISystemCommand> command(const MIDIEvent& event);
std::optional<uint8_t> channel(const MIDIEvent& event);
std::optional<uint8_t> noteNumber(const MIDIEvent& event);
std::optional<uint16_t> pitchbendAmount(const MIDIEvent& event);
inline int length(const MIDIEvent& event) { return int(event.data.size()); }
// The bytes in pieces of 256 (a length that is a multiple of 256 ends with an empty piece).
std::vector<std::vector<uint8_t>> internalPackets(const MIDIEvent& event);
std::string description(const MIDIEvent& event);
inline std::vector<uint8_t> data(const MIDIEvent& event) { return event.data; }

// Turns the packets of one input into events. Running status is followed; a message cut short by
// the end of a packet is dropped; real-time bytes pass through anywhere, SysEx included. SysEx
// messages are assembled across packets, up to `sysExLimit` bytes (longer ones are dropped whole),
// and an assembly is dropped when a status byte other than real-time interrupts it or when no
// piece has come for `sysExTimeout` seconds. Every event carries its packet's time stamp.
class MIDIPacketParser {
public:
    static constexpr size_t kDefaultSysExLimit = 1 << 20;
    static constexpr double kDefaultSysExTimeout = 2.0;
    size_t sysExLimit = kDefaultSysExLimit;
    double sysExTimeout = kDefaultSysExTimeout;

    bool isReceivingSysEx() const { return receiving_; }
    // The SysEx message being assembled, or the last one.
    const std::vector<uint8_t>& incomingSysEx() const { return sysEx_; }
    void startReceivingSysEx(std::span<const uint8_t> bytes);
    void stopReceivingSysEx();

    // Every event of the packet, in order.
    void parse(const platform::MIDIPacket& packet, const std::function<void(MIDIEvent&&)>& onEvent);
    std::vector<MIDIEvent> events(const platform::MIDIPacket& packet);
    // Every event of every packet of the list.
    std::vector<MIDIEvent> events(const platform::MIDIPacketList& list);
    // One event from one packet: its first message (no bytes when it has none, or when it opens a
    // SysEx message that continues in later packets).
    MIDIEvent packetEvent(const platform::MIDIPacket& packet);
    // Feeds a packet to an open SysEx message; the message once it is complete.
    std::optional<MIDIEvent> sysExPacketEvent(const platform::MIDIPacket& packet);
    void reset();

private:
    struct Sink;
    void checkTimeout(uint64_t now);

    platform::MIDIByteStreamSplitter splitter_;
    bool receiving_ = false;
    bool overflow_ = false;
    std::vector<uint8_t> sysEx_;
    uint64_t lastPiece_ = 0;
};

// One event per packet of the list (empty events included), through packetEvent.
std::vector<MIDIEvent> midiEventsFrom(const platform::MIDIPacketList& list, MIDIPacketParser& parser);

// Splits Bluetooth LE MIDI packets (a header byte, then messages each preceded by a time-stamp
// byte) into events. Messages take the length of their kind, running status is followed, real-time
// messages may stand anywhere, and SysEx may continue over packets of one connection.
class BluetoothMIDIParser {
public:
    size_t sysExLimit = MIDIPacketParser::kDefaultSysExLimit;
    std::vector<MIDIEvent> parse(std::span<const uint8_t> packet);
    void reset();

private:
    uint8_t runningStatus_ = 0;
    uint8_t message_[3]{};
    size_t have_ = 0;
    size_t need_ = 0;
    bool inSysEx_ = false;
    bool overflow_ = false;
    std::vector<uint8_t> sysEx_;
};

// The events of one Bluetooth LE MIDI packet on its own.
std::vector<MIDIEvent> generateFrom(std::span<const uint8_t> bluetoothData);

}  // namespace tessaly
