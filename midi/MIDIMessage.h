#pragma once
// The MIDI vocabulary: channel statuses and their kinds, system commands, controller numbers,
// Standard MIDI File meta events and time formats, and small byte helpers.
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/MIDIEvent.h"

namespace tessaly {

// A MIDI message: its bytes (status first) and a readable description. Every message type offers
// `data(x)` and `description(x)`.
template <typename T>
concept MIDIMessage = requires(const T& message) {
    { data(message) } -> std::convertible_to<std::vector<uint8_t>>;
    { description(message) } -> std::convertible_to<std::string>;
};

// ---- Byte helpers ------------------------------------------------------------------------------

constexpr uint8_t highBit(uint8_t byte) { return (byte >> 4) & 0x0F; }
constexpr uint8_t lowBit(uint8_t byte) { return byte & 0x0F; }
// "0x" and two upper-case hexadecimal digits.
std::string hex(uint8_t byte);
// Decimal values in brackets: "[144, 60, 100]".
std::string byteListText(std::span<const uint8_t> bytes);

// ---- Channel statuses --------------------------------------------------------------------------

enum class MIDIStatusType : int {
    noteOff = 8,
    noteOn = 9,
    polyphonicAftertouch = 10,
    controllerChange = 11,
    programChange = 12,
    channelAftertouch = 13,
    pitchWheel = 14,
};

std::optional<MIDIStatusType> midiStatusTypeFromRawValue(int rawValue);
// The kind of a channel status byte (0x80 to 0xEF).
std::optional<MIDIStatusType> midiStatusTypeFrom(uint8_t byte);
std::string description(MIDIStatusType type);
int length(MIDIStatusType type);

// ---- Universal packets -------------------------------------------------------------------------

// The message type in the top four bits of a universal packet's first word; each name carries
// the message's size.
enum class UMPMessageType : uint8_t {
    Utility32bit = 0,
    SystemRealTimeAndCommon32bit = 1,
    MIDI1ChannelVoice32bit = 2,
    DataAndSysEx64bit = 3,
    MIDI2ChannelVoice64bit = 4,
    Data128bit = 5,
    Reserved32bit_1 = 6,
    Reserved32bit_2 = 7,
    Reserved64bit_3 = 8,
    Reserved64bit_4 = 9,
    Reserved64bit_5 = 10,
    Reserved96bit_6 = 11,
    Reserved96bit_7 = 12,
    Reserved128bit_8 = 13,
    Reserved128bit_9 = 14,
    Reserved128bit_10 = 15,
};

// None for 16 and above.
std::optional<UMPMessageType> umpMessageTypeFromRawValue(uint32_t rawValue);
// The case's name, as the log prints it ("MIDI2ChannelVoice64bit").
const char* name(UMPMessageType type);
// 32-bit words of a message of the type: 1, 2, 3 or 4.
uint32_t wordCount(UMPMessageType type);

enum class MIDISystemCommand : uint8_t;

struct MIDIStatus {
    uint8_t byte = 0;

    MIDIStatus() = default;
    // The channel is added unmasked; callers pass 0 to 15.
    MIDIStatus(MIDIStatusType type, uint8_t channel) : byte(uint8_t((static_cast<int>(type) << 4) + channel)) {}
    explicit MIDIStatus(MIDISystemCommand command);
    // Only channel statuses, 0x80 to 0xEF.
    static std::optional<MIDIStatus> fromByte(uint8_t byte);

    std::optional<MIDIStatusType> type() const { return midiStatusTypeFrom(byte); }
    uint8_t channel() const { return byte & 0x0F; }
    int length() const;
    std::vector<uint8_t> data() const { return {byte}; }
    std::string description() const;
    bool operator==(const MIDIStatus&) const = default;
};
inline std::vector<uint8_t> data(const MIDIStatus& s) { return s.data(); }
inline std::string description(const MIDIStatus& s) { return s.description(); }

// ---- System commands ---------------------------------------------------------------------------

enum class MIDISystemCommand : uint8_t {
    sysEx = 0xF0,
    timeCodeQuarterFrame = 0xF1,
    songPosition = 0xF2,
    songSelect = 0xF3,
    tuneRequest = 0xF6,
    sysExEnd = 0xF7,
    clock = 0xF8,
    start = 0xFA,
    continue_ = 0xFB,  // `continue` is a C++ keyword
    stop = 0xFC,
    activeSensing = 0xFE,
    sysReset = 0xFF,
};

enum class MIDISystemCommandType { systemRealtime, systemCommon, systemExclusive };

std::optional<MIDISystemCommand> midiSystemCommandFromRawValue(uint8_t rawValue);
constexpr uint8_t rawValue(MIDISystemCommand command) { return static_cast<uint8_t>(command); }
constexpr uint8_t byte(MIDISystemCommand command) { return static_cast<uint8_t>(command); }
std::string description(MIDISystemCommand command);
inline std::vector<uint8_t> data(MIDISystemCommand command) { return {rawValue(command)}; }

inline MIDIStatus::MIDIStatus(MIDISystemCommand command) : byte(rawValue(command)) {}

// ---- Controllers -------------------------------------------------------------------------------

enum class MIDIControl : uint8_t {
    modulationWheel = 1,
    breathControl = 2,
    footControl = 4,
    portamento = 5,
    dataEntry = 6,
    mainVolume = 7,
    balance = 8,
    pan = 10,
    expression = 11,
    damperOnOff = midi::kSustainController,
    portamentoOnOff = 65,
    sustenutoOnOff = 66,
    softPedalOnOff = 67,
    soundVariation = 70,
    resonance = 71,
    releaseTime = 72,
    attackTime = 73,
    cutoff = 74,
    soundControl6 = 75,
    soundControl7 = 76,
    soundControl8 = 77,
    soundControl9 = 78,
    soundControl10 = 79,
    gpButton1 = 80,
    gpButton2 = 81,
    gpButton3 = 82,
    gpButton4 = 83,
    reverbLevel = 91,
    tremoloLevel = 92,
    chorusLevel = 93,
    celesteLevel = 94,
    phaserLevel = 95,
    dataEntryPlus = 96,
    dataEntryMinus = 97,
    NrpnLsb = 98,
    NrpnMsb = 99,
    RpnLsb = 100,
    RpnMsb = 101,
    allSoundsOff = midi::kAllSoundOffController,
    allControllersOff = midi::kResetAllControllersController,
    localControlOnOff = 122,
    allNotesOff = midi::kAllNotesOffController,
    omniModeOff = 124,
    omniModeOn = 125,
    monoOperation = 126,
    polyOperation = 127,
    cc0 = 0,
    cc3 = 3,
    cc9 = 9,
    cc12 = 12,
    cc13 = 13,
    cc14 = 14,
    cc15 = 15,
    cc16 = 16,
    cc17 = 17,
    cc18 = 18,
    cc19 = 19,
    cc20 = 20,
    cc21 = 21,
    cc22 = 22,
    cc23 = 23,
    cc24 = 24,
    cc25 = 25,
    cc26 = 26,
    cc27 = 27,
    cc28 = 28,
    cc29 = 29,
    cc30 = 30,
    cc31 = 31,
    cc32 = 32,
    modulationWheelLsb = 33,
    breathControllerLsb = 34,
    footControlLsb = 35,
    portamentoLsb = 37,
    dataEntryLsb = 38,
    mainVolumeLsb = 39,
    balanceLsb = 40,
    panLsb = 42,
    expressionLsb = 43,
    effectControl1Lsb = 44,
    effectControl2Lsb = 45
};

// The 81 cases in declaration order.
extern const std::array<MIDIControl, 81> allMIDIControls;
std::optional<MIDIControl> midiControlFromRawValue(uint8_t rawValue);
constexpr uint8_t rawValue(MIDIControl control) { return static_cast<uint8_t>(control); }
std::string description(MIDIControl control);

// ---- Standard MIDI File meta events and time formats ------------------------------------------

enum class MIDICustomMetaEventType : uint8_t {
    sequenceNumber = 0x00,
    textEvent = 0x01,
    copyright = 0x02,
    trackName = 0x03,
    instrumentName = 0x04,
    lyric = 0x05,
    marker = 0x06,
    cuePoint = 0x07,
    programName = 0x08,
    devicePortName = 0x09,
    metaEvent10 = 0x0A,
    metaEvent12 = 0x0C,
    channelPrefix = 0x20,
    midiPort = 0x21,
    endOfTrack = 0x2F,
    setTempo = 0x51,
    smtpeOffset = 0x54,
    timeSignature = 0x58,
    keySignature = 0x59,
    sequencerSpecificMetaEvent = 0x7F,
};

std::optional<MIDICustomMetaEventType> midiCustomMetaEventTypeFromRawValue(uint8_t rawValue);
constexpr uint8_t rawValue(MIDICustomMetaEventType type) { return static_cast<uint8_t>(type); }
std::string description(MIDICustomMetaEventType type);

// One meta event: 0xFF, the kind, the payload length as a variable-length quantity, the payload.
struct MIDICustomMetaEvent {
    std::optional<double> positionInBeats;

    // None unless the bytes start with 0xFF and a known kind (and hold more than two bytes).
    static std::optional<MIDICustomMetaEvent> fromData(std::span<const uint8_t> data);

    const std::vector<uint8_t>& data() const { return data_; }
    MIDICustomMetaEventType type() const { return type_; }
    // The payload length as the event declares it.
    int length() const { return length_; }
    // The payload as UTF-8 text, if it is valid UTF-8 (of a cut-short event, the part present).
    std::optional<std::string> name() const;
    std::string description() const;
    // The payload bytes present (fewer than `length` when the event was cut short).
    std::span<const uint8_t> payload() const;

private:
    std::vector<uint8_t> data_;
    MIDICustomMetaEventType type_ = MIDICustomMetaEventType::textEvent;
    int length_ = 0;
    size_t headerSize_ = 0;
};
inline std::vector<uint8_t> data(const MIDICustomMetaEvent& e) { return e.data(); }
inline std::string description(const MIDICustomMetaEvent& e) { return e.description(); }

enum class MIDITimeFormat : int { ticksPerBeat = 0, framesPerSecond = 1 };
std::optional<MIDITimeFormat> midiTimeFormatFromRawValue(int rawValue);

// UTF-8 text of the bytes, if they are valid UTF-8.
std::optional<std::string> utf8Text(std::span<const uint8_t> bytes);

}  // namespace tessaly
