/*
 * Checks the message model from the bottom up: status, command, controller and meta vocabularies,
 * the functions that build events and read their properties, and the helpers for variable-length
 * quantities and SysEx. Most tests run a table of inputs through one function and compare exact
 * bytes or text. Input that forms no message gives an event with empty data or an empty optional,
 * so callers must check for that before using the result.
 */
#include <gtest/gtest.h>

#include "midi/MIDIByteHelpers.h"
#include "midi/MIDIEventBuilding.h"
#include "midi/MIDIMessage.h"
#include "platform/foundation/OSLog.h"

using namespace tessaly;
using Bytes = std::vector<uint8_t>;

// The first byte decides the treatment. After a channel status, data bytes are masked to seven
// bits, so 0xFF becomes 0x7F and 0x85 becomes 0x05. System messages pass through unmasked, and a
// leading data byte or undefined status gives empty data.
TEST(MIDIEventNormalising, KeepsChannelStatusMasksDataAndRefusesWhatIsNoMessage) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0x90, 0x3C, 0xFF}, {0x90, 0x3C, 0x7F}},
        {{0x90, 0x3C, 0x64, 0x01, 0x85}, {0x90, 0x3C, 0x64, 0x01, 0x05}},
        {{0xF2, 0x80, 0x90}, {0xF2, 0x80, 0x90}},
        {{0xF0, 0x90, 0xF7}, {0xF0, 0x90, 0xF7}},
        {{0xFF}, {0xFF}},
        {{0x51, 0x03}, {}},
        {{0x40}, {}},
        {{0xF5, 0x01}, {}},
        {{0xFD}, {}},
        {{}, {}},
    };
    for (auto& c : cases) {
        auto e = midiEvent(c.in, 42);
        EXPECT_EQ(e.data, c.out) << byteListText(c.in);
        // A refused event still carries its time stamp, so a stamp is no sign of a valid message.
        EXPECT_EQ(e.timeStamp, 42u);
        EXPECT_FALSE(e.positionInBeats);
        EXPECT_FALSE(e.offset);
    }
}

TEST(MIDIEventNormalising, LogsAMetaKindOnlyAndNeverLooksAtSysExState) {
    platform::CapturingLogSink log;
    midiEvent({0x51, 0x03});
    midiEvent({0x40});
    // 0x51 is the number of a known meta kind and is logged, while 0x40 is not and leaves no
    // record.
    EXPECT_EQ(log.count("is meta event Set Tempo"), 1u);
    EXPECT_EQ(log.records().size(), 1u);
    // An open SysEx assembly somewhere does not touch events built elsewhere.
    MIDIPacketParser parser;
    parser.startReceivingSysEx(Bytes{0xF0, 0x01});
    EXPECT_EQ(noteOnEvent(60, 100, 0).data, (Bytes{0x90, 60, 100}));
    // These bytes could complete the assembly left open above, yet they are refused because event
    // building has no link to that parser.
    EXPECT_EQ(midiEvent({0x01, 0x02, 0xF7, 0x03}).data, Bytes{});
}

TEST(MIDIEventChannelMessages, BuildMaskAndRefuseChannelsAboveFifteen) {
    // 200 masked to seven bits is 72, or 0x48, and channel 2 goes into the low half of the status,
    // giving 0x92.
    EXPECT_EQ(noteOnEvent(60, 200, 2).data, (Bytes{0x92, 0x3C, 0x48}));
    EXPECT_EQ(noteOffEvent(60, 10, 15).data, (Bytes{0x8F, 60, 10}));
    EXPECT_EQ(controllerChangeEvent(7, 127, 3).data, (Bytes{0xB3, 7, 127}));
    EXPECT_EQ(programChangeEvent(5, 1).data, (Bytes{0xC1, 5}));
    // Channels have four bits. 16 is refused rather than wrapped to channel 0, which would send
    // the note to the wrong place.
    EXPECT_TRUE(noteOnEvent(60, 100, 16).data.empty());
    EXPECT_TRUE(programChangeEvent(5, 200).data.empty());
    // Command data is not masked, unlike note and controller data.
    EXPECT_EQ(commandEvent(MIDISystemCommand::songPosition, 0x80, 0x90).data, (Bytes{0xF2, 0x80, 0x90}));
    EXPECT_EQ(commandEvent(MIDISystemCommand::songSelect, 3).data, (Bytes{0xF3, 3}));
}

TEST(MIDIEventProperties, ReadStatusChannelNoteBendAndCommand) {
    // The low seven bits come first, so the amount is 0x00 + 0x40 * 128 = 8192, the centre of the
    // 14-bit range.
    EXPECT_EQ(pitchbendAmount(midiEvent({0xE0, 0x00, 0x40})), 8192);
    EXPECT_FALSE(pitchbendAmount(midiEvent({0xE0, 0x00})));
    // 0xFF gives no command when read from an event, although midiSystemCommandFromRawValue maps
    // the same byte to System Reset.
    EXPECT_FALSE(command(midiEvent({0xFF})));
    EXPECT_EQ(command(midiEvent({0xFE})), MIDISystemCommand::activeSensing);
    EXPECT_FALSE(command(MIDIEvent{}));
    EXPECT_EQ(channel(midiEvent({0x9A, 1, 2})), 10);
    EXPECT_FALSE(channel(midiEvent({0xF8})));
    EXPECT_EQ(noteNumber(midiEvent({0x85, 61, 0})), 61);
    // Only note on and note off are expected to yield a note number here; polyphonic aftertouch
    // does not, although its first data byte is also a key.
    EXPECT_FALSE(noteNumber(midiEvent({0xA5, 61, 0})));
    EXPECT_EQ(status(midiEvent({0xB2, 1, 2}))->byte, 0xB2);
    EXPECT_FALSE(status(midiEvent({0xF8})));
    EXPECT_EQ(length(midiEvent({0x90, 1, 2})), 3);
}

// The number of pieces is length / 256 + 1, so the last one is always shorter than 256 and can
// mark the end. 512 bytes therefore give 256, 256 and 0, and an empty event gives one empty piece.
TEST(MIDIEventProperties, InternalPacketsCutAt256AndEndWithAnEmptyPieceOnExactMultiples) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    } cases[] = {{0, {0}}, {44, {44}}, {256, {256, 0}}, {300, {256, 44}}, {512, {256, 256, 0}}};
    for (auto& c : cases) {
        MIDIEvent e;
        // The bytes are assigned directly because midiEvent() would refuse data that starts with
        // 0x10.
        e.data.assign(c.length, 0x10);
        auto pieces = internalPackets(e);
        std::vector<size_t> sizes;
        for (auto& p : pieces) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.pieces) << c.length;
    }
}

TEST(MIDIEventDescription, NamesEveryKind) {
    // The text ends with the bytes in decimal. A meta event without a readable name leaves a
    // trailing space in its own description, hence the two spaces before the dash in the Set Tempo
    // row. An unknown meta kind such as 0x0B falls back to the unhandled text.
    struct Case {
        Bytes data;
        std::string text;
    } cases[] = {
        {{0x90, 60, 100}, "Note On channel 0 - [144, 60, 100]"},
        {{0xB3, 7, 1}, "Control Change channel 3 - [179, 7, 1]"},
        {{0xF8}, "Timing Clock - [248]"},
        {{0xF0, 1, 0xF7}, "SysEx Begin - [240, 1, 247]"},
        {{}, "Unhandled event []"},
        {{0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'}, "Track Name 5 bytes long - Piano - [255, 3, 5, 80, 105, 97, 110, 111]"},
        {{0xFF, 0x51, 0x03, 7, 0xA1, 0x20}, "Set Tempo 3 bytes long  - [255, 81, 3, 7, 161, 32]"},
        {{0xFF, 0x0B, 0x00}, "Unhandled event [255, 11, 0]"},
    };
    for (auto& c : cases) {
        MIDIEvent e;
        e.data = c.data;
        EXPECT_EQ(description(e), c.text);
    }
}

TEST(MIDIVocabulary, StatusKindsCommandsAndControllers) {
    struct Kind {
        uint8_t high;
        const char* text;
        // Counts the status byte too, so 2 means a single data byte.
        int length;
    } kinds[] = {{8, "Note Off", 3},
                 {9, "Note On", 3},
                 {10, "Polyphonic Aftertouch / Pressure", 3},
                 {11, "Control Change", 3},
                 {12, "Program Change", 2},
                 {13, "Channel Aftertouch / Pressure", 2},
                 {14, "Pitch Wheel", 3}};
    for (auto& k : kinds) {
        auto type = midiStatusTypeFromRawValue(k.high);
        ASSERT_TRUE(type);
        EXPECT_EQ(description(*type), k.text);
        EXPECT_EQ(length(*type), k.length);
        // Channel 5 fills the low half: kind 9 gives 0x95, which must map back to the same kind
        // and be what MIDIStatus builds.
        EXPECT_EQ(midiStatusTypeFrom(uint8_t(k.high << 4 | 5)), type);
        EXPECT_EQ(MIDIStatus(*type, 5).byte, uint8_t(k.high << 4 | 5));
        EXPECT_EQ(MIDIStatus::fromByte(uint8_t(k.high << 4))->length(), k.length);
    }
    EXPECT_FALSE(midiStatusTypeFromRawValue(7));
    EXPECT_FALSE(midiStatusTypeFrom(0xF0));
    EXPECT_FALSE(MIDIStatus::fromByte(0xF8));
    EXPECT_FALSE(MIDIStatus::fromByte(0x00));
    EXPECT_EQ(MIDIStatus(MIDISystemCommand::clock).description(), "Command: Timing Clock");
    EXPECT_EQ(MIDIStatus(MIDIStatusType::controllerChange, 3).description(), "Control Change channel 3");
    MIDIStatus odd;
    // Writing the field directly gets round the check in fromByte. Such a status reports length 0
    // but still returns its byte from data().
    odd.byte = 0x10;
    EXPECT_EQ(odd.description(), "Invalid message");
    EXPECT_EQ(odd.length(), 0);
    EXPECT_EQ(odd.data(), Bytes{0x10});

    struct Command {
        uint8_t byte;
        const char* text;
    } commands[] = {{0xF0, "SysEx Begin"}, {0xF1, "Timecode Quarter Frame"}, {0xF2, "Song Position"},
                    {0xF3, "Song Selection"}, {0xF6, "Tune Request"}, {0xF7, "SysEx End"}, {0xF8, "Timing Clock"},
                    {0xFA, "Start"}, {0xFB, "Continue"}, {0xFC, "Stop"}, {0xFE, "Active Sensing"},
                    {0xFF, "System Reset"}};
    for (auto& c : commands) {
        auto cmd = midiSystemCommandFromRawValue(c.byte);
        ASSERT_TRUE(cmd) << int(c.byte);
        EXPECT_EQ(description(*cmd), c.text);
        EXPECT_EQ(data(*cmd), Bytes{c.byte});
    }
    // Four undefined system bytes, a data byte and a channel status: none of them is a system
    // command.
    for (uint8_t b : {0xF4, 0xF5, 0xF9, 0xFD, 0x00, 0x90}) EXPECT_FALSE(midiSystemCommandFromRawValue(b));

    // Walks the whole byte range, so 81 is the exact number of controllers with a name, and each
    // must convert back to the value it came from.
    int named = 0;
    for (int v = 0; v < 256; ++v)
        if (auto c = midiControlFromRawValue(uint8_t(v))) {
            ++named;
            EXPECT_EQ(rawValue(*c), v);
        }
    EXPECT_EQ(named, 81);
    EXPECT_FALSE(midiControlFromRawValue(36));
    EXPECT_EQ(midiControlFromRawValue(0), MIDIControl::cc0);
    EXPECT_EQ(rawValue(MIDIControl::pan), 10);
    EXPECT_EQ(description(MIDIControl::cc12), "CC #12");
    EXPECT_EQ(description(MIDIControl::celesteLevel), "Celeste Level or Detune");
    EXPECT_EQ(description(MIDIControl::effectControl2Lsb), "Effect CTRL 2 LSB");
    EXPECT_EQ(allMIDIControls.front(), MIDIControl::modulationWheel);
    // The list is not in numeric order: controller 0 sits at index 46. Don't use a controller
    // number as an index into it.
    EXPECT_EQ(allMIDIControls[46], MIDIControl::cc0);

    EXPECT_EQ(hex(159), "0x9F");
    EXPECT_EQ(hex(0), "0x00");
    // Despite the names, these return halves of the byte: 0x9F splits into 9 and 15.
    EXPECT_EQ(highBit(0x9F), 9);
    EXPECT_EQ(lowBit(0x9F), 15);
    EXPECT_EQ(midiTimeFormatFromRawValue(1), MIDITimeFormat::framesPerSecond);
    EXPECT_FALSE(midiTimeFormatFromRawValue(2));
    EXPECT_FALSE(midiCustomMetaEventTypeFromRawValue(0x0B));
    EXPECT_FALSE(midiCustomMetaEventTypeFromRawValue(0x80));
    EXPECT_EQ(description(MIDICustomMetaEventType::smtpeOffset), "SMPTE Offset");
}

TEST(MIDIVocabulary, UniversalPacketMessageTypesHaveTheirRawValuesNamesAndSizes) {
    struct Row {
        uint32_t raw;
        const char* name;
        // Size in 32-bit words, so a 96-bit type has 3.
        uint32_t words;
    };
    const Row rows[] = {
        {0, "Utility32bit", 1},        {1, "SystemRealTimeAndCommon32bit", 1}, {2, "MIDI1ChannelVoice32bit", 1},
        {3, "DataAndSysEx64bit", 2},   {4, "MIDI2ChannelVoice64bit", 2},       {5, "Data128bit", 4},
        {6, "Reserved32bit_1", 1},     {7, "Reserved32bit_2", 1},              {8, "Reserved64bit_3", 2},
        {9, "Reserved64bit_4", 2},     {10, "Reserved64bit_5", 2},             {11, "Reserved96bit_6", 3},
        {12, "Reserved96bit_7", 3},    {13, "Reserved128bit_8", 4},            {14, "Reserved128bit_9", 4},
        {15, "Reserved128bit_10", 4},
    };
    for (const Row& r : rows) {
        const auto type = umpMessageTypeFromRawValue(r.raw);
        ASSERT_TRUE(type) << r.raw;
        EXPECT_EQ(static_cast<uint32_t>(*type), r.raw);
        EXPECT_STREQ(name(*type), r.name);
        EXPECT_EQ(wordCount(*type), r.words) << r.name;
    }
    EXPECT_FALSE(umpMessageTypeFromRawValue(16));
    // Values above 15 are refused rather than cut to four bits, which would turn this one into
    // type 15.
    EXPECT_FALSE(umpMessageTypeFromRawValue(0xFFFFFFFF));
}

TEST(MIDIMetaEvent, ReadsKindLengthNameAndCutsToTheDeclaredLength) {
    // The layout is 0xFF, the kind, a variable-length size and then the payload. Three header
    // bytes plus 5 declared ones make 8, so the two bytes after the name are cut off.
    auto piano = MIDICustomMetaEvent::fromData(Bytes{0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o', 0x00, 0x90});
    ASSERT_TRUE(piano);
    EXPECT_EQ(piano->name(), "Piano");
    EXPECT_EQ(piano->length(), 5);
    EXPECT_EQ(piano->data().size(), 8u);
    EXPECT_EQ(piano->type(), MIDICustomMetaEventType::trackName);
    EXPECT_EQ(piano->description(), "Track Name 5 bytes long - Piano");

    // The size takes two bytes here: 1 * 128 + 0x48 = 200. With a four-byte header the event has
    // 204 bytes.
    Bytes long_{0xFF, 0x01, 0x81, 0x48};
    long_.insert(long_.end(), 200, 'a');
    auto text = MIDICustomMetaEvent::fromData(long_);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->length(), 200);
    EXPECT_EQ(text->data().size(), 204u);
    EXPECT_EQ(text->description(), "Text Event 200 bytes long ");

    // Refused in turn for an unknown kind, a missing size and a first byte other than 0xFF.
    EXPECT_FALSE(MIDICustomMetaEvent::fromData(Bytes{0xFF, 0x0B, 0x00}));
    EXPECT_FALSE(MIDICustomMetaEvent::fromData(Bytes{0xFF, 0x03}));
    EXPECT_FALSE(MIDICustomMetaEvent::fromData(Bytes{0xFE, 0x03, 0x00}));
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue it. The event is kept and
    // only its name is missing.
    auto bad = MIDICustomMetaEvent::fromData(Bytes{0xFF, 0x03, 0x02, 0xC3, 0x28});
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->name());
    EXPECT_EQ(bad->description(), "Track Name 2 bytes long ");
    // Declared longer than what is there: all of it is kept.
    auto cut = MIDICustomMetaEvent::fromData(Bytes{0xFF, 0x06, 0x10, 'a', 'b'});
    ASSERT_TRUE(cut);
    // The size says 16, but only 2 bytes follow the 3 header bytes.
    EXPECT_EQ(cut->data().size(), 5u);
    EXPECT_EQ(cut->name(), "ab");
}

// Each byte adds seven bits, highest first, and a set top bit means that more follow. 0x83 0x60
// gives 3 * 128 + 96 = 480, and the byte after it is left unread. Input that ends too early
// returns what was gathered so far: 0x81 alone counts 1 byte with value 1.
TEST(MIDIByteHelpers, VariableLengthQuantities) {
    struct Case {
        Bytes in;
        int count;
        uint32_t value;
    } cases[] = {{{0x00}, 1, 0},          {{0x81, 0x00}, 2, 128}, {{0xFF, 0xFF, 0xFF, 0x7F}, 4, 0x0FFFFFFF},
                 {{0x81}, 1, 1},          {{0x81, 0x81}, 2, 129}, {{0x40, 0x99}, 1, 0x40},
                 {{0x83, 0x60, 0x10}, 2, 480},
                 {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 0xFFFFFFFF}};
    for (auto& c : cases) {
        auto [n, v] = MIDIVariableLengthQuantity::read(c.in);
        EXPECT_EQ(n, c.count) << byteListText(c.in);
        EXPECT_EQ(v, c.value) << byteListText(c.in);
    }
    // Empty input is the case where fromBytes gives nothing, so a caller can tell it from a
    // quantity of zero.
    EXPECT_FALSE(MIDIVariableLengthQuantity::fromBytes(Bytes{}));
    auto q = MIDIVariableLengthQuantity::fromBytes(Bytes{0x83, 0x60, 0x10});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->data, (Bytes{0x83, 0x60}));
    EXPECT_EQ(q->length(), 2);
    EXPECT_EQ(q->quantity(), 480u);
}

TEST(MIDIByteHelpers, QuantitiesAreWrittenShortestAndReadWithinALimit) {
    struct Written {
        uint32_t value;
        Bytes out;
    } written[] = {{0, {0x00}},
                   {0x7F, {0x7F}},
                   {0x80, {0x81, 0x00}},
                   {480, {0x83, 0x60}},
                   {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
                   {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
    for (auto& c : written) {
        // Starts with one byte already present, since append must add behind existing content
        // rather than replace it.
        Bytes out{0xAA};
        MIDIVariableLengthQuantity::append(out, c.value);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.out) << c.value;
        EXPECT_EQ(MIDIVariableLengthQuantity::read(c.out), (std::pair<int, uint32_t>{int(c.out.size()), c.value}));
    }
    // A limit stops an unfinished quantity; a finished one ends first.
    struct Limited {
        // With a limit of 4, the first row stops before its last byte and yields 15 * 2^21 +
        // 0x1FFFFF = 0x01FFFFFF. A limit of 0 reads nothing and returns a count of 0.
        Bytes in;
        size_t limit;
        int count;
        uint32_t value;
    } limited[] = {{{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 4, 4, 0x01FFFFFF},
                   {{0x83, 0x60, 0x10}, 4, 2, 480},
                   {{0x83, 0x60}, 1, 1, 3},
                   {{0x83}, 0, 0, 0}};
    for (auto& c : limited) {
        auto [n, v] = MIDIVariableLengthQuantity::read(c.in, c.limit);
        EXPECT_EQ(n, c.count) << byteListText(c.in) << " " << c.limit;
        EXPECT_EQ(v, c.value) << byteListText(c.in) << " " << c.limit;
    }
}

TEST(MIDIByteHelpers, SysExMessagesAndConversions) {
    // The second byte is the size and counts the closing 0xF7: 3 bytes follow it, and the extra
    // 0x00 is dropped.
    auto m = MIDISysExMessage::fromBytes(Bytes{0xF0, 0x03, 0x43, 0x10, 0xF7, 0x00});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->data, (Bytes{0xF0, 0x03, 0x43, 0x10, 0xF7}));
    EXPECT_EQ(m->length, 3);
    EXPECT_EQ(m->description(), "MIDI SysEx message 3 bytes long");
    Bytes big{0xF0, 0x81, 0x48};
    big.insert(big.end(), 250, 0x01);
    // 0x81 0x48 means 200, so 3 header bytes plus 200 are kept out of the 253 given.
    EXPECT_EQ(MIDISysExMessage::fromBytes(big)->data.size(), 203u);
    EXPECT_FALSE(MIDISysExMessage::fromBytes(Bytes{0xF7, 0x01, 0x00}));
    // A declared size of zero is refused as well.
    EXPECT_FALSE(MIDISysExMessage::fromBytes(Bytes{0xF0, 0x00}));

    EXPECT_EQ(MIDIHelper::convertTo16Bit(0x12, 0x34), 0x1234);
    EXPECT_EQ(MIDIHelper::convertTo32Bit(1, 2, 3, 4), 0x01020304u);
    // The decimal numbers are joined without separators, so the bytes cannot be recovered from the
    // text.
    EXPECT_EQ(MIDIHelper::convertToString(Bytes{1, 23, 4}), "1234");
    EXPECT_FALSE(MIDIHelper::convertToASCII(Bytes{0xFF}));
    // The first two bytes of a three-byte UTF-8 character are refused. With the third they pass,
    // so the conversion accepts more than ASCII.
    EXPECT_FALSE(MIDIHelper::convertToASCII(Bytes{0xE2, 0x82}));
    EXPECT_EQ(MIDIHelper::convertToASCII(Bytes{0xE2, 0x82, 0xAC}), "\xE2\x82\xAC");
}
