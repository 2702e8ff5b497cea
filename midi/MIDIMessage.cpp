/*
 * Turns raw MIDI bytes into typed values and readable text. Raw numbers go through the
 * FromRawValue lookups, which return nothing for a value without an enum case, so a static_cast
 * here happens only after a range or case check. The description functions then work on the typed
 * value, and their member versions combine them with the channel or length. Meta events are parsed
 * once in fromData, which keeps its own copy of the bytes; payload, name and description read from
 * that copy. The functions share no mutable state, only constant tables.
 */
#include "midi/MIDIMessage.h"

#include <algorithm>
#include <cstdio>

#include "midi/MIDIByteHelpers.h"
#include "platform/midi/UMPToMIDI1.h"

namespace tessaly {

// The cast to unsigned matches what %X expects from a variadic argument. The longest result, such
// as 0xFF with its terminator, takes five of the eight characters.
std::string hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(byte));
    return text;
}

// The separator goes before every element except the first, so an empty span gives "[]" and one
// byte gives no comma.
std::string byteListText(std::span<const uint8_t> bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        // Widening to unsigned picks a numeric to_string overload, so the byte 60 appears as "60"
        // and not as a character.
        out += std::to_string(unsigned(bytes[i]));
    }
    return out + "]";
}

// The enum names all sixteen values of a four-bit field, so the upper bound is the only check the
// cast needs.
std::optional<UMPMessageType> umpMessageTypeFromRawValue(uint32_t rawValue) {
    if (rawValue > 15) return std::nullopt;
    return static_cast<UMPMessageType>(rawValue);
}

// The table is indexed by the enum's numeric value, so its order must follow the enum declaration.
// The returned pointer refers to static storage and must not be freed.
const char* name(UMPMessageType type) {
    static const char* const names[16] = {"Utility32bit",      "SystemRealTimeAndCommon32bit", "MIDI1ChannelVoice32bit",
                                          "DataAndSysEx64bit", "MIDI2ChannelVoice64bit",       "Data128bit",
                                          "Reserved32bit_1",   "Reserved32bit_2",              "Reserved64bit_3",
                                          "Reserved64bit_4",   "Reserved64bit_5",              "Reserved96bit_6",
                                          "Reserved96bit_7",   "Reserved128bit_8",             "Reserved128bit_9",
                                          "Reserved128bit_10"};
    // The mask keeps the index inside the sixteen entries even if a caller cast a larger number to
    // the enum.
    return names[static_cast<uint8_t>(type) & 0x0F];
}

// The size comes from the platform layer's own function, so the packet converter and this code
// agree on message lengths.
uint32_t wordCount(UMPMessageType type) { return platform::umpMessageWords(static_cast<uint32_t>(type)); }

// Takes the already shifted upper nibble, 8 to 14; a full status byte belongs in
// midiStatusTypeFrom. Value 15 is refused because it marks system messages, which have no channel.
std::optional<MIDIStatusType> midiStatusTypeFromRawValue(int rawValue) {
    if (rawValue < 8 || rawValue > 14) return std::nullopt;
    return static_cast<MIDIStatusType>(rawValue);
}

// Data bytes lie below 0x80 and system bytes above 0xEF, and both give nothing. For 0x93 the shift
// leaves 9, which is noteOn; the low nibble, channel 3, is dropped.
std::optional<MIDIStatusType> midiStatusTypeFrom(uint8_t byte) {
    if (byte < 0x80 || byte > 0xEF) return std::nullopt;
    return static_cast<MIDIStatusType>(byte >> 4);
}

// Every case returns and there is no default, so a compiler can warn when a new enum case lacks a
// text. A value outside the enum reaches the end and gives an empty string.
std::string description(MIDIStatusType type) {
    switch (type) {
        case MIDIStatusType::noteOff: return "Note Off";
        case MIDIStatusType::noteOn: return "Note On";
        case MIDIStatusType::polyphonicAftertouch: return "Polyphonic Aftertouch / Pressure";
        case MIDIStatusType::controllerChange: return "Control Change";
        case MIDIStatusType::programChange: return "Program Change";
        case MIDIStatusType::channelAftertouch: return "Channel Aftertouch / Pressure";
        case MIDIStatusType::pitchWheel: return "Pitch Wheel";
    }
    return {};
}

// The count includes the status byte: program change and channel aftertouch carry one data byte,
// the other kinds two.
int length(MIDIStatusType type) {
    return (type == MIDIStatusType::programChange || type == MIDIStatusType::channelAftertouch) ? 2 : 3;
}

// Applies the same range as midiStatusTypeFrom, so a status made here always has a type. System
// bytes are refused; they enter through the constructor that takes a MIDISystemCommand.
std::optional<MIDIStatus> MIDIStatus::fromByte(uint8_t byte) {
    if (byte < 0x80 || byte > 0xEF) return std::nullopt;
    MIDIStatus s;
    s.byte = byte;
    return s;
}

// Gives 0 when the byte is not a channel status, which includes system commands and a
// default-constructed status. The namespace prefix is required because the member of the same name
// hides the free function.
int MIDIStatus::length() const {
    auto t = type();
    return t ? tessaly::length(*t) : 0;
}

// Tries the channel reading first, then the system one. Byte 0x93 gives "Note On channel 3", with
// the channel counted from zero; 0xF8 gives "Command: Timing Clock"; 0x00 or 0xF4 matches neither
// and is reported as invalid.
std::string MIDIStatus::description() const {
    if (auto t = type()) return tessaly::description(*t) + " channel " + std::to_string(unsigned(channel()));
    if (auto c = midiSystemCommandFromRawValue(byte)) return "Command: " + tessaly::description(*c);
    return "Invalid message";
}

// The accepted bytes are listed singly because the range has gaps: 0xF4, 0xF5, 0xF9 and 0xFD have
// no enum case. A new command must be added here as well as in the enum and in description.
std::optional<MIDISystemCommand> midiSystemCommandFromRawValue(uint8_t v) {
    switch (v) {
        case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF6: case 0xF7:
        case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF:
            return static_cast<MIDISystemCommand>(v);
        default: return std::nullopt;
    }
}

std::string description(MIDISystemCommand command) {
    switch (command) {
        case MIDISystemCommand::sysEx: return "SysEx Begin";
        case MIDISystemCommand::timeCodeQuarterFrame: return "Timecode Quarter Frame";
        case MIDISystemCommand::songPosition: return "Song Position";
        case MIDISystemCommand::songSelect: return "Song Selection";
        case MIDISystemCommand::tuneRequest: return "Tune Request";
        case MIDISystemCommand::sysExEnd: return "SysEx End";
        case MIDISystemCommand::clock: return "Timing Clock";
        case MIDISystemCommand::start: return "Start";
        case MIDISystemCommand::continue_: return "Continue";
        case MIDISystemCommand::stop: return "Stop";
        case MIDISystemCommand::activeSensing: return "Active Sensing";
        case MIDISystemCommand::sysReset: return "System Reset";
    }
    return {};
}

// The lookup below searches this table, so a controller added to the enum is not found until it is
// listed here too. The size is fixed in the type: an extra entry fails to compile, but a missing
// one would silently be filled with value 0, which equals cc0.
const std::array<MIDIControl, 81> allMIDIControls = {
MIDIControl::modulationWheel,
MIDIControl::breathControl,
MIDIControl::footControl,
MIDIControl::portamento,
MIDIControl::dataEntry,
MIDIControl::mainVolume,
MIDIControl::balance,
MIDIControl::pan,
MIDIControl::expression,
MIDIControl::damperOnOff,
MIDIControl::portamentoOnOff,
MIDIControl::sustenutoOnOff,
MIDIControl::softPedalOnOff,
MIDIControl::soundVariation,
MIDIControl::resonance,
MIDIControl::releaseTime,
MIDIControl::attackTime,
MIDIControl::cutoff,
MIDIControl::soundControl6,
MIDIControl::soundControl7,
MIDIControl::soundControl8,
MIDIControl::soundControl9,
MIDIControl::soundControl10,
MIDIControl::gpButton1,
MIDIControl::gpButton2,
MIDIControl::gpButton3,
MIDIControl::gpButton4,
MIDIControl::reverbLevel,
MIDIControl::tremoloLevel,
MIDIControl::chorusLevel,
MIDIControl::celesteLevel,
MIDIControl::phaserLevel,
MIDIControl::dataEntryPlus,
MIDIControl::dataEntryMinus,
MIDIControl::NrpnLsb,
MIDIControl::NrpnMsb,
MIDIControl::RpnLsb,
MIDIControl::RpnMsb,
MIDIControl::allSoundsOff,
MIDIControl::allControllersOff,
MIDIControl::localControlOnOff,
MIDIControl::allNotesOff,
MIDIControl::omniModeOff,
MIDIControl::omniModeOn,
MIDIControl::monoOperation,
MIDIControl::polyOperation,
MIDIControl::cc0,
MIDIControl::cc3,
MIDIControl::cc9,
MIDIControl::cc12,
MIDIControl::cc13,
MIDIControl::cc14,
MIDIControl::cc15,
MIDIControl::cc16,
MIDIControl::cc17,
MIDIControl::cc18,
MIDIControl::cc19,
MIDIControl::cc20,
MIDIControl::cc21,
MIDIControl::cc22,
MIDIControl::cc23,
MIDIControl::cc24,
MIDIControl::cc25,
MIDIControl::cc26,
MIDIControl::cc27,
MIDIControl::cc28,
MIDIControl::cc29,
MIDIControl::cc30,
MIDIControl::cc31,
MIDIControl::cc32,
MIDIControl::modulationWheelLsb,
MIDIControl::breathControllerLsb,
MIDIControl::footControlLsb,
MIDIControl::portamentoLsb,
MIDIControl::dataEntryLsb,
MIDIControl::mainVolumeLsb,
MIDIControl::balanceLsb,
MIDIControl::panLsb,
MIDIControl::expressionLsb,
MIDIControl::effectControl1Lsb,
MIDIControl::effectControl2Lsb};

// A linear search through the table, so a number with no case, such as 36 or 84, gives nothing. No
// range check is needed for values above 127, since they match no entry.
std::optional<MIDIControl> midiControlFromRawValue(uint8_t v) {
    for (MIDIControl c : allMIDIControls)
        if (rawValue(c) == v) return c;
    return std::nullopt;
}

// The switch also guards the enum: two controllers given the same number would make duplicate case
// labels and fail to compile. A value cast from an unnamed number gives an empty string.
std::string description(MIDIControl control) {
    switch (control) {
        case MIDIControl::modulationWheel: return "Modulation Wheel";
        case MIDIControl::breathControl: return "Breath Control";
        case MIDIControl::footControl: return "Foot Control";
        case MIDIControl::portamento: return "Portamento";
        case MIDIControl::dataEntry: return "Data Entry";
        case MIDIControl::mainVolume: return "Main Volume";
        case MIDIControl::balance: return "Balance";
        case MIDIControl::pan: return "Stereo Panning";
        case MIDIControl::expression: return "Expression Pedal";
        case MIDIControl::damperOnOff: return "Damper Pedal On/Off";
        case MIDIControl::portamentoOnOff: return "Portamento On/Off";
        case MIDIControl::sustenutoOnOff: return "Sustenuto On/Off";
        case MIDIControl::softPedalOnOff: return "Soft Pedal On/Off";
        case MIDIControl::soundVariation: return "Sound Variation";
        case MIDIControl::resonance: return "Resonance";
        case MIDIControl::releaseTime: return "Release Time";
        case MIDIControl::attackTime: return "Attack Time";
        case MIDIControl::cutoff: return "Cutoff";
        case MIDIControl::soundControl6: return "Sound Control 6";
        case MIDIControl::soundControl7: return "Sound Control 7";
        case MIDIControl::soundControl8: return "Sound Control 8";
        case MIDIControl::soundControl9: return "Sound Control 9";
        case MIDIControl::soundControl10: return "Sound Control 10";
        case MIDIControl::gpButton1: return "GP Button 1";
        case MIDIControl::gpButton2: return "GP Button 2";
        case MIDIControl::gpButton3: return "GP Button 3";
        case MIDIControl::gpButton4: return "GP Button 4";
        case MIDIControl::reverbLevel: return "Reverb Level";
        case MIDIControl::tremoloLevel: return "Tremolo Level";
        case MIDIControl::chorusLevel: return "Chorus Level";
        case MIDIControl::celesteLevel: return "Celeste Level or Detune";
        case MIDIControl::phaserLevel: return "Phaser Level";
        case MIDIControl::dataEntryPlus: return "Data Entry Addition";
        case MIDIControl::dataEntryMinus: return "Data Entry Subtraction";
        case MIDIControl::NrpnLsb: return "Non-registered Parameter Number LSB";
        case MIDIControl::NrpnMsb: return "Non-registered Parameter Number MSB";
        case MIDIControl::RpnLsb: return "Registered Parameter Number LSB";
        case MIDIControl::RpnMsb: return "Registered Parameter Number MSB";
        case MIDIControl::allSoundsOff: return "All Sounds Off";
        case MIDIControl::allControllersOff: return "All Controllers Off";
        case MIDIControl::localControlOnOff: return "Local Control On/Off";
        case MIDIControl::allNotesOff: return "All Notes Off";
        case MIDIControl::omniModeOff: return "Omni Mode Off";
        case MIDIControl::omniModeOn: return "Omni Mode On";
        case MIDIControl::monoOperation: return "Mono Operation";
        case MIDIControl::polyOperation: return "Poly Operation";
        case MIDIControl::cc0: return "CC #0";
        case MIDIControl::cc3: return "CC #3";
        case MIDIControl::cc9: return "CC #9";
        case MIDIControl::cc12: return "CC #12";
        case MIDIControl::cc13: return "CC #13";
        case MIDIControl::cc14: return "CC #14";
        case MIDIControl::cc15: return "CC #15";
        case MIDIControl::cc16: return "CC #16";
        case MIDIControl::cc17: return "CC #17";
        case MIDIControl::cc18: return "CC #18";
        case MIDIControl::cc19: return "CC #19";
        case MIDIControl::cc20: return "CC #20";
        case MIDIControl::cc21: return "CC #21";
        case MIDIControl::cc22: return "CC #22";
        case MIDIControl::cc23: return "CC #23";
        case MIDIControl::cc24: return "CC #24";
        case MIDIControl::cc25: return "CC #25";
        case MIDIControl::cc26: return "CC #26";
        case MIDIControl::cc27: return "CC #27";
        case MIDIControl::cc28: return "CC #28";
        case MIDIControl::cc29: return "CC #29";
        case MIDIControl::cc30: return "CC #30";
        case MIDIControl::cc31: return "CC #31";
        case MIDIControl::cc32: return "CC #32";
        case MIDIControl::modulationWheelLsb: return "Mod Wheel LSB";
        case MIDIControl::breathControllerLsb: return "Breath LSB";
        case MIDIControl::footControlLsb: return "Foot LSB";
        case MIDIControl::portamentoLsb: return "Portamento LSB";
        case MIDIControl::dataEntryLsb: return "Data Entry LSB";
        case MIDIControl::mainVolumeLsb: return "Main Volume LSB";
        case MIDIControl::balanceLsb: return "Balance LSB";
        case MIDIControl::panLsb: return "Pan LSB";
        case MIDIControl::expressionLsb: return "Expression LSB";
        case MIDIControl::effectControl1Lsb: return "Effect CTRL 1 LSB";
        case MIDIControl::effectControl2Lsb: return "Effect CTRL 2 LSB";
    }
    return {};
}

// Kinds missing from this list, such as 0x0B, give nothing, and MIDICustomMetaEvent::fromData then
// refuses the whole event. A new kind needs an entry here, in the enum and in description.
std::optional<MIDICustomMetaEventType> midiCustomMetaEventTypeFromRawValue(uint8_t v) {
    switch (v) {
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
        case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x20: case 0x21: case 0x2F: case 0x51:
        case 0x54: case 0x58: case 0x59: case 0x7F:
            return static_cast<MIDICustomMetaEventType>(v);
        default: return std::nullopt;
    }
}

std::string description(MIDICustomMetaEventType type) {
    switch (type) {
        case MIDICustomMetaEventType::sequenceNumber: return "Sequence Number";
        case MIDICustomMetaEventType::textEvent: return "Text Event";
        case MIDICustomMetaEventType::copyright: return "Copyright";
        case MIDICustomMetaEventType::trackName: return "Track Name";
        case MIDICustomMetaEventType::instrumentName: return "Instrument Name";
        case MIDICustomMetaEventType::lyric: return "Lyric";
        case MIDICustomMetaEventType::marker: return "Marker";
        case MIDICustomMetaEventType::cuePoint: return "Cue Point";
        case MIDICustomMetaEventType::programName: return "Program Name";
        case MIDICustomMetaEventType::devicePortName: return "Device (Port) Name";
        case MIDICustomMetaEventType::metaEvent10: return "Meta Event 10";
        case MIDICustomMetaEventType::metaEvent12: return "Meta Event 12";
        case MIDICustomMetaEventType::channelPrefix: return "Channel Prefix";
        case MIDICustomMetaEventType::midiPort: return "MIDI Port";
        case MIDICustomMetaEventType::endOfTrack: return "End of Track";
        case MIDICustomMetaEventType::setTempo: return "Set Tempo";
        case MIDICustomMetaEventType::smtpeOffset: return "SMPTE Offset";
        case MIDICustomMetaEventType::timeSignature: return "Time Signature";
        case MIDICustomMetaEventType::keySignature: return "Key Signature";
        case MIDICustomMetaEventType::sequencerSpecificMetaEvent: return "Sequence Specific";
    }
    return {};
}

// Parses one event from the start of the span. For FF 03 04 42 61 73 73 the kind is trackName, the
// length takes one byte and says 4, so the total is 2 + 1 + 4 = 7 bytes and the payload reads
// "Bass". The position in beats stays empty for the caller to fill in.
std::optional<MIDICustomMetaEvent> MIDICustomMetaEvent::fromData(std::span<const uint8_t> data) {
    // At least three bytes are needed: the marker, the kind and one length byte. The size test
    // comes first so that data[0] and data[1] exist when read.
    if (data.size() <= 2 || data[0] != 0xFF) return std::nullopt;
    auto type = midiCustomMetaEventTypeFromRawValue(data[1]);
    if (!type) return std::nullopt;
    auto [count, quantity] = MIDIVariableLengthQuantity::read(data.subspan(2));
    MIDICustomMetaEvent e;
    e.type_ = *type;
    // Clearing the top bit keeps the stored length from turning negative in an int.
    e.length_ = int(quantity & 0x7FFFFFFF);
    // The total spans the two leading bytes, the length field and the declared payload; bytes
    // after that belong to whatever follows and are left out.
    size_t total = 2 + size_t(count) + size_t(quantity);
    // A cut-short event is kept with the bytes it has, while length_ still holds the declared
    // count. Without the clamp the copy below would read past the span.
    if (total > data.size()) total = data.size();
    e.data_.assign(data.begin(), data.begin() + total);
    // Remembering where the payload begins avoids decoding the length field again, whose size
    // varies.
    e.headerSize_ = 2 + size_t(count);
    return e;
}

std::span<const uint8_t> MIDICustomMetaEvent::payload() const {
    // The offset passed to subspan must not exceed the size, hence the min; a default-constructed
    // event gives an empty span. The view points into data_, so it must not outlive the event or a
    // change to it.
    return std::span<const uint8_t>(data_).subspan(std::min(headerSize_, data_.size()));
}

// Works for every kind without looking at type_, so for a binary payload the text means nothing
// even when it happens to be valid. An empty payload gives an empty string, not an absent one.
std::optional<std::string> MIDICustomMetaEvent::name() const { return utf8Text(payload()); }

// Reports the declared length, then adds the text for the name-like kinds listed below. A track
// name event holding "Bass" gives "Track Name 4 bytes long - Bass"; other kinds, and names that
// are not UTF-8, end after "long" and a space.
std::string MIDICustomMetaEvent::description() const {
    std::string out = tessaly::description(type_) + " " + std::to_string(length_) + " bytes long ";
    switch (type_) {
        case MIDICustomMetaEventType::trackName:
        case MIDICustomMetaEventType::instrumentName:
        case MIDICustomMetaEventType::programName:
        case MIDICustomMetaEventType::devicePortName:
        case MIDICustomMetaEventType::metaEvent10:
        case MIDICustomMetaEventType::metaEvent12:
            if (auto n = name()) out += "- " + *n;
            break;
        default: break;
    }
    return out;
}

// Only the two enum values pass.
std::optional<MIDITimeFormat> midiTimeFormatFromRawValue(int v) {
    if (v == 0 || v == 1) return static_cast<MIDITimeFormat>(v);
    return std::nullopt;
}

// Checks the bytes one code point at a time and, if all pass, copies them unchanged. One bad
// sequence rejects the whole text; nothing is replaced or dropped. Zero bytes count as ordinary
// ASCII and stay in the result.
std::optional<std::string> utf8Text(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t b = bytes[i];
        size_t extra;
        uint32_t cp;
        // The lead byte's upper bits tell how many continuation bytes follow, and its remaining
        // bits start the code point. A continuation byte in lead position, 0x80 to 0xBF, or
        // anything from 0xF8 up ends in the last branch.
        if (b < 0x80) { ++i; continue; }
        else if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; }
        else return std::nullopt;
        // The last continuation byte must still lie inside the span; this has to precede the loop
        // that reads it.
        if (i + extra >= bytes.size()) return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 * 64 + 41
            // gives 233, which is U+00E9.
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return std::nullopt;
        i += extra + 1;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tessaly
