/*
 * Runs the in-memory MIDI backend the way a host would: a client is created first, then its ports
 * and endpoints, and packet lists are pushed in while callbacks collect what comes out into local
 * vectors. Byte packets given to received() reach connected input ports as 32-bit universal words,
 * while send() hands bytes to a destination's callback. Later tests take the parts on their own:
 * the byte converter, the event packet splitter, the record ring and the unique ID helpers.
 * Callbacks write to locals by reference, so with asynchronous delivery flush() must come before
 * those locals are read.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <thread>

#include "platform/midi/LoopbackMIDIBackend.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/midi/MIDIByteStream.h"
#include "platform/midi/MIDIRing.h"

using namespace platform;
using Bytes = std::vector<uint8_t>;

namespace {
// Builds a list holding a single packet. Callers use list() on the returned temporary, which lives
// until the end of the full expression and so outlasts the call it is passed to.
MIDIPacketListBuilder one(const Bytes& bytes, MIDITimeStamp time = 0) {
    MIDIPacketListBuilder b;
    b.add(time, bytes);
    return b;
}
}  // namespace

TEST(LoopbackMIDI, ClientsSeeEachOthersEndpointsAndNotifications) {
    LoopbackMIDIBackend loop;
    std::vector<int> seen;
    MIDIClientRef a = 0, b = 0;
    ASSERT_EQ(loop.clientCreate("A", [&](const MIDINotification& n) { seen.push_back(n.messageID); }, &a), noErr);
    ASSERT_EQ(loop.clientCreate("B", nullptr, &b), noErr);
    MIDIEndpointRef src = 0;
    ASSERT_EQ(loop.sourceCreate(b, "Keys", &src), noErr);
    // The exact comparison also shows that creating the clients themselves put nothing in A's log:
    // the new source accounts for both messages, in this order.
    EXPECT_EQ(seen, (std::vector<int>{kMIDIMsgObjectAdded, kMIDIMsgSetupChanged}));
    ASSERT_EQ(loop.numberOfSources(), 1u);
    EXPECT_EQ(loop.source(0), src);
    // An index past the last source yields 0, the value that stands for no object, rather than an
    // error.
    EXPECT_EQ(loop.source(1), 0u);
    std::string name, display;
    loop.getStringProperty(src, kMIDIPropertyName, &name);
    loop.getStringProperty(src, kMIDIPropertyDisplayName, &display);
    EXPECT_EQ(name, "Keys");
    EXPECT_EQ(display, "B:Keys");
    EXPECT_EQ(loop.getStringProperty(src, kMIDIPropertyModel, &name), kMIDIUnknownProperty);
    // Object 0 does not exist, so the lookup fails with this code even though the output pointer
    // is null.
    EXPECT_EQ(loop.getIntegerProperty(0, kMIDIPropertyUniqueID, nullptr), kMIDIObjectNotFound);

    // IDs derive from the names and are unique; setting one that is taken is refused.
    int32_t id = 0;
    loop.getIntegerProperty(src, kMIDIPropertyUniqueID, &id);
    EXPECT_EQ(id, uniqueIDForName("B:Keys"));
    MIDIEndpointRef dst = 0;
    loop.destinationCreate(b, "Synth", nullptr, &dst);
    EXPECT_EQ(loop.setIntegerProperty(dst, kMIDIPropertyUniqueID, id), kMIDIIDNotUnique);
    EXPECT_EQ(loop.setIntegerProperty(dst, kMIDIPropertyUniqueID, 77), noErr);
    // Drops whatever creating dst and changing its ID may have logged, so that the next comparison
    // sees the private flag alone.
    seen.clear();
    loop.setIntegerProperty(dst, kMIDIPropertyPrivate, 1);
    EXPECT_EQ(seen, std::vector<int>{kMIDIMsgPropertyChanged});
    EXPECT_EQ(loop.numberOfDestinations(), 0u);  // private endpoints are not listed
    seen.clear();
    loop.endpointDispose(src);
    EXPECT_EQ(seen, (std::vector<int>{kMIDIMsgObjectRemoved, kMIDIMsgSetupChanged}));
}

TEST(LoopbackMIDI, SourcesReachConnectedPortsAsUniversalPacketsAndSendsReachDestinations) {
    LoopbackMIDIBackend loop;
    MIDIClientRef c = 0;
    loop.clientCreate("C", nullptr, &c);
    MIDIEndpointRef src = 0, dst = 0;
    loop.sourceCreate(c, "Keys", &src);
    std::vector<uint32_t> first, second;
    MIDIPortRef p1 = 0, p2 = 0;
    // The returned callback keeps a reference to the vector, not a copy, so the vector has to
    // outlive its use by the port. It appends only the first wordCount words of a packet, which is
    // the part in use.
    auto collect = [](std::vector<uint32_t>& into) {
        return [&into](const MIDIEventList& list) {
            for (auto& packet : list.packets) into.insert(into.end(), packet.words.begin(), packet.words.begin() + packet.wordCount);
        };
    };
    loop.inputPortCreate(c, "in1", kMIDIProtocol_1_0, collect(first), &p1);
    loop.inputPortCreate(c, "in2", kMIDIProtocol_1_0, collect(second), &p2);
    loop.portConnectSource(p1, src);
    loop.portConnectSource(p2, src);
    loop.received(src, one({0x90, 0x3C, 0x64}).list());
    // The three bytes fit one word: 0x2 marks a MIDI 1.0 channel voice message, 0 is the group,
    // and 90 3C 64 follow unchanged.
    EXPECT_EQ(first, std::vector<uint32_t>{0x20903C64});
    EXPECT_EQ(second, first);
    loop.portDisconnectSource(p2, src);
    // Disconnecting twice is reported, not ignored, because the first call already removed the
    // connection.
    EXPECT_EQ(loop.portDisconnectSource(p2, src), kMIDINoConnection);
    loop.received(src, one({0xF8}).list());
    // A system real-time byte becomes message type 1 with its two unused data bytes zero. The
    // second port keeps its single earlier word, since it is no longer connected.
    EXPECT_EQ(first.back(), 0x10F80000u);
    EXPECT_EQ(second.size(), 1u);

    Bytes got;
    MIDITimeStamp stamp = 0;
    loop.destinationCreate(c, "Synth",
                           [&](const MIDIPacketList& list) {
                               for (auto& p : list) {
                                   // Each packet overwrites got, so the later comparison with the
                                   // whole SysEx holds only if the last packet carried all 300
                                   // bytes.
                                   got.assign(p.data, p.data + p.length);
                                   stamp = p.timeStamp;
                               }
                           },
                           &dst);
    MIDIPortRef out = 0;
    loop.outputPortCreate(c, "out", &out);
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_EQ(loop.send(out, dst, one(sysex, 1234).list()), noErr);
    EXPECT_EQ(got, sysex);
    EXPECT_EQ(stamp, 1234u);
    // The next three calls each swap a role: a source used as the target of a send, an input port
    // used for sending, and a destination used as the origin of received data. Each has its own
    // error or endpoint check to meet.
    EXPECT_EQ(loop.send(out, src, one({0x90, 1, 2}).list()), kMIDIWrongEndpointType);
    EXPECT_EQ(loop.send(p1, dst, one({0x90, 1, 2}).list()), kMIDIInvalidPort);
    EXPECT_EQ(loop.received(dst, one({0x90, 1, 2}).list()), kMIDIWrongEndpointType);
}

TEST(LoopbackMIDI, InjectedFailuresChangeNothingAndWearOff) {
    LoopbackMIDIBackend loop;
    // Without a count the failure applies to one call: the next clientCreate returns the error and
    // leaves c at 0, and the one after it succeeds.
    loop.failNext(LoopbackOperation::clientCreate, kMIDIServerStartErr);
    MIDIClientRef c = 0;
    EXPECT_EQ(loop.clientCreate("C", nullptr, &c), kMIDIServerStartErr);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(loop.clientCreate("C", nullptr, &c), noErr);
    MIDIEndpointRef e = 0;
    EXPECT_EQ(loop.sourceCreate(0, "x", &e), kMIDIInvalidClient);
    // With a count of 2, two calls fail and leave no source behind; the third creates it.
    loop.failNext(LoopbackOperation::sourceCreate, kMIDINotPermitted, 2);
    EXPECT_EQ(loop.sourceCreate(c, "x", &e), kMIDINotPermitted);
    EXPECT_EQ(loop.sourceCreate(c, "x", &e), kMIDINotPermitted);
    EXPECT_EQ(loop.numberOfSources(), 0u);
    EXPECT_EQ(loop.sourceCreate(c, "x", &e), noErr);
    loop.failNext(LoopbackOperation::endpointDispose, kMIDIObjectNotFound);
    // Clearing removes a failure that is armed but not yet used, so the disposal below goes
    // through.
    loop.clearFailures();
    EXPECT_EQ(loop.endpointDispose(e), noErr);
}

TEST(LoopbackMIDI, ReceiveThreadDeliversInOrderAndDisposalWaitsForBlocksInFlight) {
    LoopbackMIDIBackend loop;
    // From here callbacks run on the backend's receive thread. The vector and receiver have no
    // lock, so they are read only after flush().
    loop.setSynchronousDelivery(false);
    MIDIClientRef c = 0;
    loop.clientCreate("C", nullptr, &c);
    MIDIEndpointRef dst = 0;
    std::vector<MIDITimeStamp> stamps;
    std::thread::id caller = std::this_thread::get_id(), receiver;
    loop.destinationCreate(c, "Synth",
                           [&](const MIDIPacketList& list) {
                               receiver = std::this_thread::get_id();
                               for (auto& p : list) stamps.push_back(p.timeStamp);
                           },
                           &dst);
    MIDIPortRef out = 0;
    loop.outputPortCreate(c, "out", &out);
    // The list's builder is destroyed as each send statement ends, possibly before the packet has
    // been delivered.
    for (MIDITimeStamp t = 1; t <= 100; ++t) loop.send(out, dst, one({0xF8}, t).list());
    loop.flush();
    ASSERT_EQ(stamps.size(), 100u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(stamps[i], i + 1);
    EXPECT_NE(receiver, caller);
    loop.endpointDispose(dst);
    // The reference is stale now. The send must not reach the callback, so the count stays at 100
    // after another flush.
    loop.send(out, dst, one({0xF8}).list());
    loop.flush();
    EXPECT_EQ(stamps.size(), 100u);
}

TEST(MIDIBytesToUMP, ConvertsMessagesRunningStatusAndSysExPieces) {
    struct Case {
        const char* what;
        Bytes in;
        // Expected words. SysEx drops its F0 and F7 and goes out in two-word messages of up to six
        // bytes, padded with zeros. For seven bytes, 0x3016 means type 3, group 0, start, six
        // bytes; then 0x3031 means end, one byte, giving 0x30310700 and 0.
        std::vector<uint32_t> out;
    } cases[] = {
        {"note", {0x90, 0x3C, 0x64}, {0x20903C64}},
        {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x40}, {0x20903C64, 0x20903E40}},
        {"program", {0xC5, 0x07}, {0x20C50700}},
        {"clock in a note", {0x90, 0xF8, 0x3C, 0x64}, {0x10F80000, 0x20903C64}},
        {"song position", {0xF2, 0x01, 0x02}, {0x10F20102}},
        {"short SysEx", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x30047E7F, 0x09010000}},
        {"six bytes", {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, {0x30060102, 0x03040506}},
        {"seven bytes", {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}, {0x30160102, 0x03040506, 0x30310700, 0}},
        {"three pieces", {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7},
         {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30310D00, 0}},
        {"cut short", {0x90, 0x3C}, {}},
        {"data without status", {0x3C, 0x64}, {}},
    };
    for (auto& c : cases) {
        // A fresh converter per case keeps running status and half-read messages from leaking into
        // the next one.
        MIDIBytesToUMP convert;
        std::vector<uint32_t> out;
        convert.convert(c.in.data(), c.in.size(), out);
        convert.endPacket();
        EXPECT_EQ(out, c.out) << c.what;
    }
    // A SysEx message may continue in the next packet.
    MIDIBytesToUMP convert;
    std::vector<uint32_t> out;
    // Seven data bytes arrive first: six leave at once as a start message and the 7 is held across
    // endPacket(). The second packet adds 8, so the end message carries two bytes: 0x30320708.
    Bytes a{0xF0, 1, 2, 3, 4, 5, 6, 7}, b{8, 0xF7};
    convert.convert(a.data(), a.size(), out);
    convert.endPacket();
    convert.convert(b.data(), b.size(), out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0x30160102, 0x03040506, 0x30320708, 0}));
}

TEST(MIDIEventPackets, NeverSplitATwoWordMessage) {
    // 63 one-word messages leave room for one more word in a 64-word event packet. The two-word
    // SysEx that follows must therefore move whole to a second packet, which keeps the same time
    // stamp.
    std::vector<uint32_t> words(63, 0x20903C64);
    words.push_back(0x30110100);
    words.push_back(0);
    MIDIEventList list;
    appendEventPackets(list, 9, words.data(), words.size());
    ASSERT_EQ(list.packets.size(), 2u);
    EXPECT_EQ(list.packets[0].wordCount, 63u);
    EXPECT_EQ(list.packets[1].wordCount, 2u);
    EXPECT_EQ(list.packets[1].timeStamp, 9u);
}

TEST(MIDIRecordRing, PassesRecordsAcrossTheWrapAndRefusesWhenFull) {
    // The ring is small against the traffic: more than 100 records of 40 bytes are over 4000 bytes
    // through 256, so positions wrap many times.
    MIDIRecordRing ring(256);
    Bytes data(40, 0x55);
    int written = 0, read = 0;
    for (int round = 0; round < 50; ++round) {
        while (ring.push(uint16_t(written % 7), uint64_t(written), data.data(), data.size())) ++written;
        // front() returns null when the ring is empty. The record is read in place, so its
        // contents must be checked before pop() releases the space.
        while (const auto* h = ring.front()) {
            EXPECT_EQ(h->slot, read % 7);
            EXPECT_EQ(h->timeStamp, uint64_t(read));
            EXPECT_EQ(Bytes(h->data(), h->data() + h->size), data);
            ring.pop();
            ++read;
        }
    }
    EXPECT_EQ(read, written);
    EXPECT_GT(written, 100);
    // The ring is empty here, so size alone causes the refusal. It must come before any copying,
    // because data holds just 40 bytes.
    EXPECT_FALSE(ring.push(0, 0, data.data(), ring.maximumRecordSize() + 1));
    // Producer and consumer on two threads.
    MIDIRecordRing shared(4096);
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kCount;) {
            uint8_t b[5] = {uint8_t(i), 1, 2, 3, 4};
            // A full ring refuses the record and i stays put, so the same record is tried again.
            // Sizes cycle through 1 to 5 bytes, which varies where records meet the wrap.
            if (shared.push(0, uint64_t(i), b, 1 + size_t(i % 5))) ++i;
        }
    });
    int next = 0;
    while (next < kCount) {
        if (const auto* h = shared.front()) {
            ASSERT_EQ(h->timeStamp, uint64_t(next));
            ASSERT_EQ(h->size, 1u + uint32_t(next % 5));
            shared.pop();
            ++next;
        }
    }
    producer.join();
}

TEST(UniqueIDs, TextIsReadOnlyAsAWholeNumberAnIDHolds) {
    struct Case {
        const char* text;
        std::optional<MIDIUniqueID> id;
    } cases[] = {
        {"12345", 12345},
        {"-7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        // Past what an ID holds: none, not a truncated one that another port may have.
        {"4294967297", std::nullopt},
        {"2147483648", std::nullopt},
        {"12 ", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    // Streaming a null char pointer is undefined, so the failure message substitutes a word for
    // it.
    for (const auto& c : cases) EXPECT_EQ(uniqueIDFromText(c.text), c.id) << (c.text ? c.text : "null");
    // The successor of the largest ID wraps to the smallest instead of overflowing a signed
    // integer, and 0 is not skipped on the way up from -1.
    EXPECT_EQ(nextUniqueID(INT32_MAX), INT32_MIN);
    EXPECT_EQ(nextUniqueID(-1), 0);
}
