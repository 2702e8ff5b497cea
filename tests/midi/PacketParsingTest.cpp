/*
 * Checks how raw packets become whole MIDI messages, for packets from a packet list and for
 * Bluetooth packets with time stamps between the messages. Both parsers keep an unfinished SysEx
 * from one call to the next, so tests that spread a message over packets reuse one parser, while
 * table cases start afresh. Events are compared by their bytes, in the order in which they were
 * completed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "midi/MIDIEventBuilding.h"
#include "platform/audio/Time.h"

using namespace tessaly;
using platform::MIDIPacket;
using Bytes = std::vector<uint8_t>;

namespace {
// The packet is built from a pointer into the vector and a 16-bit length, so callers pass named
// vectors that outlive it and hold fewer than 65536 bytes.
MIDIPacket packet(const Bytes& bytes, uint64_t timeStamp = 7) {
    return MIDIPacket{timeStamp, uint16_t(bytes.size()), bytes.data()};
}
std::vector<Bytes> bytesOf(const std::vector<MIDIEvent>& events) {
    std::vector<Bytes> out;
    for (auto& e : events) out.push_back(e.data);
    return out;
}
}  // namespace

// Real-time bytes are delivered at once, even from inside a SysEx, so the clock comes out ahead of
// the message around it. Running status lets data bytes reuse the last channel status until a
// system common message ends it. Unfinished messages, and data with no status in force, are
// dropped.
TEST(MIDIPacketParser, SplitsPacketsIntoMessages) {
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {"note and clock", {0x90, 0x3C, 0x64, 0xF8}, {{0x90, 0x3C, 0x64}, {0xF8}}},
        {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x40}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x40}}},
        {"program change", {0xC5, 0x07}, {{0xC5, 0x07}}},
        {"program change, running", {0xC5, 0x07, 0x08}, {{0xC5, 0x07}, {0xC5, 0x08}}},
        {"cut short: dropped, not padded", {0x90, 0x3C}, {}},
        {"short bend dropped", {0xE0, 0x00}, {}},
        {"complete SysEx then a note", {0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x64}, {{0xF0, 0x01, 0xF7}, {0x90, 0x3C, 0x64}}},
        {"clock inside SysEx", {0xF0, 0x43, 0xF8, 0x10, 0xF7}, {{0xF8}, {0xF0, 0x43, 0x10, 0xF7}}},
        {"SysEx ended by a status is dropped", {0xF0, 0x43, 0x10, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
        {"common messages", {0xF3, 0x05, 0xF1, 0x10, 0xF2, 0x01, 0x02, 0xF6}, {{0xF3, 0x05}, {0xF1, 0x10}, {0xF2, 0x01, 0x02}, {0xF6}}},
        {"common message ends running status", {0x90, 1, 2, 0xF6, 3, 4}, {{0x90, 1, 2}, {0xF6}}},
        {"data without status", {0x3C, 0x64, 0x90, 1, 2}, {{0x90, 1, 2}}},
        {"undefined bytes", {0xF4, 0xF5, 0xF9, 0xFD, 0xF7, 0xFF}, {{0xFF}}},
        {"data masked? no: data bytes stay", {0xB0, 0x07, 0x7F}, {{0xB0, 0x07, 0x7F}}},
    };
    for (auto& c : cases) {
        MIDIPacketParser parser;
        auto events = parser.events(packet(c.in, 99));
        EXPECT_EQ(bytesOf(events), c.out) << c.what;
        for (auto& e : events) EXPECT_EQ(e.timeStamp, 99u) << c.what;
        // Also covers the case where a new status breaks off a SysEx: the assembly must be closed,
        // or later packets would be added to it.
        EXPECT_FALSE(parser.isReceivingSysEx()) << c.what;
    }
}

TEST(MIDIPacketParser, AssemblesSysExAcrossPacketsPerParser) {
    MIDIPacketParser a, b;
    // The second packet ends the SysEx and carries a note behind it, so one call has to return
    // both.
    Bytes first{0xF0, 0x43, 0x10}, second{0x7F, 0xF7, 0x90, 0x3C, 0x64};
    EXPECT_TRUE(a.events(packet(first, 1)).empty());
    EXPECT_TRUE(a.isReceivingSysEx());
    EXPECT_EQ(a.incomingSysEx(), (Bytes{0xF0, 0x43, 0x10}));
    // Another input is not affected by the open assembly.
    Bytes note{0x90, 0x3C, 0x64};
    EXPECT_EQ(bytesOf(b.events(packet(note))), std::vector<Bytes>{note});
    auto events = a.events(packet(second, 2));
    EXPECT_EQ(bytesOf(events), (std::vector<Bytes>{{0xF0, 0x43, 0x10, 0x7F, 0xF7}, {0x90, 0x3C, 0x64}}));
    // A SysEx gets the stamp of the packet that completes it, not of the one that opened it.
    EXPECT_EQ(events[0].timeStamp, 2u);
    EXPECT_FALSE(a.isReceivingSysEx());
    // The buffer stays readable after completion, so only isReceivingSysEx() tells whether an
    // assembly is still open.
    EXPECT_EQ(a.incomingSysEx(), (Bytes{0xF0, 0x43, 0x10, 0x7F, 0xF7}));
}

TEST(MIDIPacketParser, DropsSysExThatIsTooLongOrTimesOut) {
    MIDIPacketParser parser;
    parser.sysExLimit = 8;
    // Eleven bytes against a limit of 8. The whole SysEx is lost, but parsing goes on behind its
    // 0xF7 and finds the note.
    Bytes longOne{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7, 0x90, 1, 2};
    EXPECT_EQ(bytesOf(parser.events(packet(longOne))), (std::vector<Bytes>{{0x90, 1, 2}}));
    EXPECT_FALSE(parser.isReceivingSysEx());

    MIDIPacketParser slow;
    Bytes start{0xF0, 0x01}, rest{0x02, 0xF7};
    uint64_t t0 = 1'000'000;
    slow.events(packet(start, t0));
    // Time stamps are in host time units, so the timeout in seconds is converted before it is
    // added.
    uint64_t later = t0 + platform::AVAudioTime::hostTimeForSeconds(slow.sysExTimeout + 1);
    // The continuation came too late: its data bytes belong to no message.
    EXPECT_TRUE(slow.events(packet(rest, later)).empty());
    EXPECT_FALSE(slow.isReceivingSysEx());
    // After a timeout the same parser must accept a new SysEx, here with the end arriving only
    // 1000 units later.
    slow.events(packet(start, later));
    EXPECT_EQ(bytesOf(slow.events(packet(rest, later + 1000))), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
}

TEST(MIDIPacketParser, OneEventPerPacketAndSysExPackets) {
    MIDIPacketParser parser;
    Bytes complete{0xF0, 0x7E, 0x01, 0xF7};
    EXPECT_EQ(parser.packetEvent(packet(complete)).data, complete);
    EXPECT_FALSE(parser.isReceivingSysEx());
    Bytes open{0xF0, 0x7E};
    // An opening packet gives an event with no data, the same result as a refused packet. The
    // parser's state tells the two apart.
    EXPECT_TRUE(parser.packetEvent(packet(open, 3)).data.empty());
    EXPECT_TRUE(parser.isReceivingSysEx());
    EXPECT_EQ(parser.incomingSysEx(), open);
    // The byte behind 0xF7 is not part of the message and must not appear in it.
    Bytes end{0x01, 0xF7, 0x00};
    auto done = parser.sysExPacketEvent(packet(end, 4));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data, (Bytes{0xF0, 0x7E, 0x01, 0xF7}));
    EXPECT_EQ(done->timeStamp, 4u);
    EXPECT_FALSE(parser.isReceivingSysEx());
    struct Case {
        Bytes in, out;
    } cases[] = {{{0xF3, 0x05}, {0xF3, 0x05}}, {{0xF8}, {0xF8}}, {{0xC0, 0x05}, {0xC0, 0x05}}, {{0x90, 0x3C}, {}},
                 {{0xF7}, {}}, {{0x10, 0x20, 0x30}, {}}};
    for (auto& c : cases) EXPECT_EQ(parser.packetEvent(packet(c.in)).data, c.out) << byteListText(c.in);
    parser.startReceivingSysEx(Bytes{0xF0, 0x43});
    // Stopping closes the assembly without emptying the buffer.
    parser.stopReceivingSysEx();
    EXPECT_FALSE(parser.isReceivingSysEx());
    EXPECT_EQ(parser.incomingSysEx(), (Bytes{0xF0, 0x43}));
}

TEST(MIDIPacketList, WalksPacketsAtAlignedOffsetsAndNeverPastTheList) {
    platform::MIDIPacketListBuilder builder;
    Bytes a{0x90, 1, 2}, b{0xF8}, c{0xB0, 7, 100, 0xB0, 8, 0};
    builder.add(10, a);
    builder.add(20, b);
    builder.add(30, c);
    auto list = builder.list();
    std::vector<size_t> offsets;
    std::vector<uint64_t> stamps;
    for (auto it = list.begin(); it != list.end(); ++it) {
        offsets.push_back(it.offset());
        stamps.push_back(it->timeStamp);
    }
    // A 4-byte count comes first, then each packet has 8 bytes of time stamp, 2 of length and its
    // data, rounded up to a multiple of 4. Thus 4 + 16 = 20 (13 rounded up) and 20 + 12 = 32 (11
    // rounded up).
    EXPECT_EQ(offsets, (std::vector<size_t>{4, 20, 32}));
    EXPECT_EQ(stamps, (std::vector<uint64_t>{10, 20, 30}));
    MIDIPacketParser parser;
    auto perPacket = midiEventsFrom(list, parser);
    // midiEventsFrom gives one event per packet, so the second controller message of c is missing
    // here, while events() finds all four.
    EXPECT_EQ(bytesOf(perPacket), (std::vector<Bytes>{a, b, {0xB0, 7, 100}}));
    EXPECT_EQ(parser.events(list).size(), 4u);

    // A count larger than what the bytes hold stops at the last whole packet.
    auto bytes = builder.bytes();
    uint32_t lie = 1000;
    std::memcpy(bytes.data(), &lie, 4);
    size_t n = 0;
    // Leaving off the last byte cuts into the third packet, so only two whole ones remain whatever
    // the count says.
    for (auto& p : platform::MIDIPacketList(bytes.data(), bytes.size() - 1)) n += p.length > 0;
    EXPECT_EQ(n, 2u);

    // A message longer than 256 bytes stays whole.
    platform::MIDIPacketListBuilder big;
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    big.add(1, sysex);
    auto events = MIDIPacketParser().events(big.list());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, sysex);
}

// A packet opens with a header byte and a time stamp byte, both with the top bit set; if the
// second lacks it, the whole packet is ignored. Later stamps stand directly before a status or
// before running-status data, so in 0x81 0x80 the first byte is a stamp and the second a note off.
// A clock inside a note comes out first, and the note is then completed.
TEST(BluetoothMIDI, SplitsPacketsByTimeStampsAndMessageLengths) {
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {"note on, note off", {0x80, 0x80, 0x90, 0x3C, 0x64, 0x81, 0x80, 0x3C, 0x00}, {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}},
        {"running status", {0x80, 0x80, 0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
        {"running status with a time stamp", {0x80, 0x80, 0x90, 0x3C, 0x64, 0x82, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
        {"no time stamp first", {0x80, 0x00, 0x90, 0x3C, 0x64}, {}},
        {"SysEx", {0x80, 0x80, 0xF0, 0x01, 0x02, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
        {"SysEx with the end's time stamp", {0x80, 0x80, 0xF0, 0x01, 0x02, 0x81, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
        {"cut short", {0x80, 0x80, 0x90, 0x3C}, {}},
        {"data before any status", {0x80, 0x80, 0x3C, 0x64, 0x10}, {}},
        {"program change then a note", {0x80, 0x80, 0xC0, 0x05, 0x81, 0x90, 0x3C, 0x64}, {{0xC0, 0x05}, {0x90, 0x3C, 0x64}}},
        {"clock between notes", {0x80, 0x80, 0xF8, 0x81, 0x90, 0x3C, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
        {"clock with its own time stamp inside a note", {0x80, 0x80, 0x90, 0x3C, 0x81, 0xF8, 0x64, 0x3E, 0x64},
         {{0xF8}, {0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
        {"clock with its time stamp after a complete note", {0x80, 0x80, 0x90, 0x3C, 0x64, 0x81, 0xF8, 0x3E, 0x64},
         {{0x90, 0x3C, 0x64}, {0xF8}, {0x90, 0x3E, 0x64}}},
        {"a message cut by a new one with its time stamp", {0x80, 0x80, 0x90, 0x3C, 0x81, 0x80, 0x3C, 0x00},
         {{0x80, 0x3C, 0x00}}},
        {"too short", {0x80}, {}},
        {"header only", {0x80, 0x80}, {}},
    };
    for (auto& c : cases) EXPECT_EQ(bytesOf(generateFrom(c.in)), c.out) << c.what;
}

TEST(BluetoothMIDI, SysExContinuesOverPacketsWithRealTimeInside) {
    BluetoothMIDIParser parser;
    EXPECT_TRUE(parser.parse(Bytes{0x80, 0x80, 0xF0, 0x01, 0x02}).empty());
    // While a SysEx is open, data may follow the header without a time stamp. The clock is
    // returned before the SysEx, and neither its bytes nor the stamps end up in the assembled
    // message.
    EXPECT_EQ(bytesOf(parser.parse(Bytes{0x80, 0x03, 0x81, 0xF8, 0x04, 0x82, 0xF7})),
              (std::vector<Bytes>{{0xF8}, {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}}));
}
