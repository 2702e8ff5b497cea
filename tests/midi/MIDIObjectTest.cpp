/*
 * Drives a MIDI object from outside through a loopback backend, so both ends of each connection
 * live in the test. The fixture installs the backend first and then makes a second client; test
 * bodies create sources and destinations on that client, push packets through them and compare
 * what a recording listener or a destination block received. The installed backend, the shared
 * instance and the network session are process-wide, so tests that alter them put them back or
 * compare against an earlier count. A log sink or an armed failure has to be in place before the
 * call it is meant to catch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "midi/MIDI.h"
#include "platform/foundation/OSLog.h"
#include "platform/midi/LoopbackMIDIBackend.h"
#include "tests/testsupport/midi/MIDITestSupport.h"

using namespace tessaly;
using namespace platform;
using testsupport::RecordingListener;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test gets a loopback of its own and a second client standing for another program.
class MIDIObject : public ::testing::Test {
protected:
    // The backend goes in before the client is made, because the create call names no backend and
    // uses the installed one. If client creation fails, the fatal assertion keeps the test body
    // from running.
    void SetUp() override {
        loopback = std::make_shared<LoopbackMIDIBackend>();
        setMIDIBackend(loopback);
        ASSERT_EQ(MIDIClientCreateWithBlock("Other", &other, nullptr), noErr);
    }
    // Runs after the body's locals are destroyed, so a MIDI object on the stack still disposes its
    // ports against the loopback. The fixture's own pointer keeps the loopback alive until then.
    void TearDown() override { setMIDIBackend(nullptr); }

    // The source belongs to the second client, so the object under test sees it as foreign. A
    // non-void helper cannot use ASSERT, so on failure the test goes on with whatever ref holds, 0
    // if it was not written.
    MIDIEndpointRef source(const std::string& name) {
        MIDIEndpointRef ref = 0;
        EXPECT_EQ(MIDISourceCreate(other, name, &ref), noErr);
        return ref;
    }
    // The status is dropped: if the property cannot be read, the result stays 0.
    MIDIUniqueID idOf(MIDIObjectRef ref) {
        int32_t id = 0;
        MIDIObjectGetIntegerProperty(ref, kMIDIPropertyUniqueID, &id);
        return id;
    }
    // Callers read the listener straight afterwards, so they depend on the loopback delivering
    // before MIDIReceived returns. The default time of 5 is the one the input test expects back.
    void emit(MIDIEndpointRef from, const std::vector<Bytes>& messages, MIDITimeStamp time = 5) {
        auto list = testsupport::packets(messages, time);
        ASSERT_EQ(MIDIReceived(from, list.list()), noErr);
    }

    std::shared_ptr<LoopbackMIDIBackend> loopback;
    MIDIClientRef other = 0;
};

// Appends at wordCount, so it relies on a new packet starting with a count of 0. There is no
// bounds check: the list must fit the packet's word array. The default time of 77 is what the
// conversion test looks for on every event.
MIDIEventPacket words(std::initializer_list<uint32_t> w, MIDITimeStamp time = 77) {
    MIDIEventPacket p;
    p.timeStamp = time;
    for (uint32_t x : w) p.words[p.wordCount++] = x;
    return p;
}

}  // namespace

// Both virtual tables start with a single 0, a placeholder and not a port, while the port and
// endpoint tables start empty. Code that counts virtual ports has to leave that entry out.
TEST_F(MIDIObject, FreshObjectHasItsClientPlaceholdersAndNetworkSession) {
    CapturingLogSink log;
    MIDI midi;
    EXPECT_NE(midi.client(), 0u);
    EXPECT_EQ(midi.virtualInputs(), std::vector<MIDIEndpointRef>{0});
    EXPECT_EQ(midi.virtualOutputs(), std::vector<MIDIEndpointRef>{0});
    EXPECT_TRUE(midi.inputPorts().empty());
    EXPECT_TRUE(midi.endpoints().empty());
    EXPECT_EQ(midi.outputPort(), 0u);
    EXPECT_EQ(log.count("Initializing MIDI"), 1u);
    EXPECT_TRUE(MIDINetworkSession::defaultSession().isEnabled());
    EXPECT_EQ(MIDINetworkSession::defaultSession().connectionPolicy(), 2);
    std::string name;
    MIDIObjectGetStringProperty(midi.client(), kMIDIPropertyName, &name);
    EXPECT_EQ(name, "Tessaly");

    // The session outlives this test, so the count is compared with its own earlier value. The
    // flag is static and is set back at once, or later objects would skip the session too.
    int before = MIDINetworkSession::defaultSession().configurationCount();
    MIDI::enableNetworkSession = false;
    MIDI quiet;
    MIDI::enableNetworkSession = true;
    EXPECT_EQ(MIDINetworkSession::defaultSession().configurationCount(), before);
}

// Each armed failure hits one operation. Here the client stays 0, and the later port calls then
// fail by themselves with -10830 because they pass that client on.
TEST_F(MIDIObject, AFailedClientIsLoggedAndLeavesPortsFailing) {
    CapturingLogSink log;
    loopback->failNext(LoopbackOperation::clientCreate, kMIDIServerStartErr);
    MIDI midi;
    EXPECT_EQ(midi.client(), 0u);
    EXPECT_TRUE(log.contains("Error creating MIDI client: -10839"));
    // Gives openInput something to open; with no source there would be no port creation to fail.
    source("Keys");
    midi.openInput();
    EXPECT_TRUE(midi.inputPorts().empty());
    EXPECT_TRUE(log.contains("Error creating MIDI Input Port: -10830"));
    midi.createVirtualInputPorts(1);
    // The failed creation still takes a slot: one 0 for the port that was not made, followed by
    // the placeholder.
    EXPECT_EQ(midi.virtualInputs(), (std::vector<MIDIEndpointRef>{0, 0}));
}

// Eight threads ask at once and each writes its own element, so the vector needs no lock. Equal
// pointers show that the losers of the race got the winner's object.
TEST_F(MIDIObject, SharedInstanceIsMadeOnceEvenWhenThreadsRace) {
    CapturingLogSink log;
    std::vector<std::shared_ptr<MIDI>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = MIDI::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s, seen[0]);
    auto replacement = std::make_shared<MIDI>();
    MIDI::setSharedInstance(replacement);
    EXPECT_EQ(MIDI::sharedInstance(), replacement);
    // At most one line from the shared instance and one from the replacement. It is an upper bound
    // because an instance made earlier in the process would log nothing here.
    EXPECT_LE(log.count("Initializing MIDI"), 2u);
    // Lets go of the replacement while the loopback is still installed, so it does not carry over
    // into later tests.
    MIDI::setSharedInstance(nullptr);
}

// Creating the source gives two calls in a fixed order, the notification and then the set-up
// change. Writing the property adds just the property call, which carries the reference of the
// changed object.
TEST_F(MIDIObject, NotificationsReachListenersByKind) {
    MIDI midi;
    auto l = std::make_shared<RecordingListener>();
    midi.addListener(l);
    auto src = source("Keys");
    MIDIObjectSetIntegerProperty(src, kMIDIPropertyPrivate, 0);
    EXPECT_EQ(l->texts(), (std::vector<std::string>{"notification 2", "setup",
                                                    "property private " + std::to_string(src)}));
}

// The high half of the status byte picks the operation and the low half is the channel, the last
// number in the channel texts: 0x91 is a note on for channel 1. For system messages the number is
// the byte count. A note on with velocity 0 stays a note on. Messages too short for their status
// reach no operation.
TEST_F(MIDIObject, DispatchesEachStatusToItsListenerOperation) {
    MIDI midi;
    auto l = std::make_shared<RecordingListener>();
    midi.addListener(l);
    // Pitch wheel data comes low seven bits first: 0x00, 0x40 is 0 + 64 * 128 = 8192, and 0x7F,
    // 0x7F is 127 + 127 * 128 = 16383, the largest value.
    struct Case {
        Bytes bytes;
        std::string call;  // empty: nothing delivered
    } cases[] = {
        {{0x80, 60, 10}, "noteOff 60 10 0"},
        {{0x91, 60, 0}, "noteOn 60 0 1"},
        {{0xA2, 60, 5}, "polyAftertouch 60 5 2"},
        {{0xB3, 7, 100}, "controller 7 100 3"},
        {{0xC4, 9}, "program 9 4"},
        {{0xD5, 33}, "aftertouch 33 5"},
        {{0xE3, 0x00, 0x40}, "pitchWheel 8192 3"},
        {{0xE3, 0x7F, 0x7F}, "pitchWheel 16383 3"},
        {{0xF8}, "system 1"},
        {{0xF2, 1, 2}, "system 3"},
        {{0x90, 60}, ""},
        {{0xB0, 7}, ""},
        {{0xC0}, ""},
        {{0xE0, 0x00}, ""},
        {{0xFF}, ""},
        {{0xF4}, ""},
        {{0x40}, ""},
        {{}, ""},
    };
    for (auto& c : cases) {
        l->clear();
        MIDIEvent e;
        e.data = c.bytes;
        e.timeStamp = 9;
        // 1234 matches no real port; it has to come out unchanged, which shows that the port
        // number is passed through and not looked up.
        midi.handleMIDIMessage(e, 1234);
        auto calls = l->calls();
        if (c.call.empty()) {
            EXPECT_TRUE(calls.empty()) << byteListText(c.bytes);
            continue;
        }
        // Fatal, because the lines below index calls[0].
        ASSERT_EQ(calls.size(), 1u) << byteListText(c.bytes);
        EXPECT_EQ(calls[0].text, c.call);
        EXPECT_EQ(calls[0].port, 1234);
        EXPECT_EQ(calls[0].time, 9u);
    }
}

// Listeners form a plain list in which duplicates count. With a added twice and b once, one
// unusable event logs three lines and one note on reaches a twice and b once. With no listener
// nothing is logged. Removing a takes out both of its entries.
TEST_F(MIDIObject, UnusableEventsLogOncePerListenerAndListenersAreKeptInOrder) {
    MIDI midi;
    CapturingLogSink log;
    midi.handleMIDIMessage(midiEvent({0xFF}), 1);
    EXPECT_EQ(log.count("No usable status detected in handleMIDIMessage"), 0u);
    auto a = std::make_shared<RecordingListener>();
    auto b = std::make_shared<RecordingListener>();
    midi.addListener(a);
    midi.addListener(a);
    midi.addListener(b);
    midi.handleMIDIMessage(midiEvent({0xFF}), 1);
    EXPECT_EQ(log.count("No usable status detected in handleMIDIMessage"), 3u);
    midi.handleMIDIMessage(midiEvent({0x90, 1, 2}), 1);
    EXPECT_EQ(a->count(), 2u);
    EXPECT_EQ(b->count(), 1u);
    midi.removeListener(*a);
    EXPECT_EQ(midi.listeners().size(), 1u);
    EXPECT_EQ(midi.listeners()[0], b);
    midi.clearListeners();
    midi.handleMIDIMessage(midiEvent({0x90, 1, 2}), 1);
    EXPECT_EQ(b->count(), 1u);
}

// Each word is read from its top half-byte, the message type, which also says how many words to
// step over. 0x20903C64 is type 2, group 0, then the bytes 90 3C 64. The group is dropped, so
// 0x2F903C64 gives the same event.
TEST_F(MIDIObject, UniversalPacketsBecomeEvents) {
    MIDI midi;
    // Skipped types give no event, while a utility word gives one event without bytes. The 128-bit
    // case needs a step of four words; a shorter step would turn its zero words into extra empty
    // events. In 0x30037E7F the count of 3 keeps 7E 7F 09 and drops the 01 after it, and a count
    // of 15 is cut to the six bytes that two words can hold.
    struct Case {
        const char* what;
        MIDIEventPacket packet;
        std::vector<Bytes> out;
    } cases[] = {
        {"note on", words({0x20903C64}), {{0x90, 0x3C, 0x64}}},
        {"group 15", words({0x2F903C64}), {{0x90, 0x3C, 0x64}}},
        {"program change keeps its length", words({0x20C50700}), {{0xC5, 0x07}}},
        {"clock keeps its length", words({0x10F80000}), {{0xF8}}},
        {"song position", words({0x10F20102}), {{0xF2, 0x01, 0x02}}},
        {"complete SysEx", words({0x30037E7F, 0x09010000}), {{0xF0, 0x7E, 0x7F, 0x09, 0xF7}}},
        {"MIDI 2.0 word skipped", words({0x40903C00, 0xFFFF0000, 0x20803C00}), {{0x80, 0x3C, 0x00}}},
        {"128-bit word skipped", words({0x50000000, 0, 0, 0, 0x20B00701}), {{0xB0, 0x07, 0x01}}},
        {"utility", words({0x00000000}), {{}}},
        {"SysEx count clamped", words({0x300F0102, 0x03040506}), {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}}},
        {"second word missing", words({0x20903C64, 0x30010102}), {{0x90, 0x3C, 0x64}}},
    };
    for (auto& c : cases) {
        auto events = midi.processUMPMessages(c.packet);
        std::vector<Bytes> got;
        for (auto& e : events) {
            got.push_back(e.data);
            EXPECT_EQ(e.timeStamp, 77u) << c.what;
        }
        EXPECT_EQ(got, c.out) << c.what;
    }
    // A word count beyond the packet's capacity reads only the words there are.
    auto p = words({0x20903C64});
    p.wordCount = 1000;
    EXPECT_NO_FATAL_FAILURE(midi.processUMPMessages(p));
}

// The first byte of a piece holds its kind in the high half (1 start, 2 continue, 3 end) and its
// number of data bytes in the low half. 0x12 starts with two bytes, 0x22 adds two and 0x31 ends
// with one, giving F0 01 02 03 04 05 F7. Until the end piece each call returns nothing.
TEST_F(MIDIObject, UniversalSysExPiecesAssemble) {
    MIDI midi;
    CapturingLogSink log;
    EXPECT_TRUE(midi.processUMPSysExMessage({0x12, 0x01, 0x02}).empty());
    EXPECT_TRUE(midi.processUMPSysExMessage({0x22, 0x03, 0x04}).empty());
    EXPECT_EQ(midi.processUMPSysExMessage({0x31, 0x05}), (Bytes{0xF0, 1, 2, 3, 4, 5, 0xF7}));
    // The finished message stays readable after it has been returned.
    EXPECT_EQ(midi.incomingUMPSysExMessage(), (Bytes{0xF0, 1, 2, 3, 4, 5, 0xF7}));
    EXPECT_TRUE(log.contains("UMP SYSEX - Start receiving UMP SysEx messages"));
    EXPECT_TRUE(log.contains("UMP SYSEX - End of UMP SysEx messages"));
    // Pieces without a start belong to no message.
    EXPECT_TRUE(midi.processUMPSysExMessage({0x21, 0x09}).empty());
    EXPECT_TRUE(midi.processUMPSysExMessage({0x31, 0x09}).empty());
    // Unknown piece statuses give nothing.
    EXPECT_TRUE(midi.processUMPSysExMessage({0x42, 0x01, 0x02}).empty());
    EXPECT_TRUE(log.contains("UMP SYSEX - Got unsupported UMPSysEx7bitStatus"));
    // A channel message ends an open assembly.
    midi.processUMPMessages(words({0x30120102, 0}));  // start
    midi.processUMPMessages(words({0x20903C64}));
    // Had the start survived the note on, this end piece would have returned F0 01 02 05 F7.
    EXPECT_TRUE(midi.processUMPSysExMessage({0x31, 0x05}).empty());
    // Start and end pieces in universal packets, with the group ignored.
    auto events = midi.processUMPMessages(words({0x35120102, 0, 0x3A310300, 0}));
    // The start is sent on group 5 and the end on group 10, yet they join. Each piece yields an
    // event: an empty one for the start and the whole message for the end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].data.empty());
    EXPECT_EQ(events[1].data, (Bytes{0xF0, 1, 2, 3, 0xF7}));
}

// The port number a listener sees is the source's unique ID, not its endpoint reference, and the
// tables of ports and endpoints use that same ID as key. That is what lets one source be reopened
// or closed without touching the others.
TEST_F(MIDIObject, InputsOpenOnePortPerSourceKeyedByItsID) {
    MIDI midi;
    auto keys = source("Keys"), pads = source("Pads"), drums = source("Drums");
    auto l = std::make_shared<RecordingListener>();
    midi.addListener(l);
    midi.openInput(std::string());
    auto ports = midi.inputPorts();
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_EQ(midi.inputEndpoints().at(idOf(pads)), pads);
    EXPECT_TRUE(midi.endpoints().empty());  // output destinations are kept apart

    emit(keys, {{0x90, 60, 100}});
    emit(pads, {{0x91, 61, 101}});
    auto calls = l->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].port, idOf(keys));
    EXPECT_EQ(calls[0].time, 5u);
    EXPECT_EQ(calls[1].port, idOf(pads));

    // Opening again replaces the port: messages still arrive once.
    l->clear();
    midi.openInput(idOf(keys));
    EXPECT_EQ(midi.inputPorts().size(), 3u);
    emit(keys, {{0x90, 60, 100}});
    EXPECT_EQ(l->count(), 1u);

    l->clear();
    // The other connections stay up: the message from keys is lost, while 0x99 from drums arrives
    // as a note on for channel 9.
    midi.closeInput(idOf(keys));
    emit(keys, {{0x90, 60, 100}});
    emit(drums, {{0x99, 36, 90}});
    EXPECT_EQ(l->texts(), std::vector<std::string>{"noteOn 36 90 9"});

    l->clear();
    midi.closeAllInputs();
    EXPECT_TRUE(midi.inputPorts().empty());
    EXPECT_TRUE(midi.inputEndpoints().empty());
    emit(pads, {{0x90, 60, 100}});
    EXPECT_EQ(l->count(), 0u);

    // An ID of 0 stands for all sources and is not looked up, just as closeInput without an
    // argument closes them all.
    midi.openInput(MIDIUniqueID(0));
    EXPECT_EQ(midi.inputPorts().size(), 3u);
    midi.closeInput();
    EXPECT_TRUE(midi.inputPorts().empty());
}

// Our own virtual source and the foreign one have the same name, so filtering by name would hide
// both. Names and IDs must drop exactly the same entry, or index 1 would pair "Keys" with another
// source's ID.
TEST_F(MIDIObject, InputNamesAndIDsStayPairedWhenAnOutsideSourceSharesOurName) {
    MIDI midi;
    midi.createVirtualOutputPorts(1);
    auto imposter = source("Tessaly Output 1");
    auto keys = source("Keys");
    EXPECT_EQ(midi.inputNames(), (std::vector<std::string>{"Tessaly Output 1", "Keys"}));
    EXPECT_EQ(midi.inputUIDs(), (std::vector<MIDIUniqueID>{idOf(imposter), idOf(keys)}));
    EXPECT_EQ(midi.inputName(idOf(keys)), "Keys");
    EXPECT_EQ(midi.inputInfos().size(), 3u);  // our own virtual source is listed there
    CapturingLogSink log;
    midi.openInput(std::string("Nobody"));
    midi.closeInput(std::string(""));
    // Index 2 opens nothing although the platform has three sources; the filtered list has two
    // names.
    midi.openInput(long(-1));
    midi.openInput(long(2));
    EXPECT_TRUE(midi.inputPorts().empty());
    midi.closeInput(MIDIUniqueID(424242));
    EXPECT_TRUE(log.contains("Trying to close midi input 424242, but no name was found"));
    // A position in inputNames() is therefore not an index for this call: "Keys" stands at 1
    // there, but opening 1 does not open it.
    midi.openInput(long(1));
    EXPECT_EQ(midi.inputPorts().count(idOf(keys)), 0u);  // index 1 is the platform's second source
}

// Closing disconnects first and disposes second, and the table follows the disposal. A failed
// disposal keeps the entry so the close can be repeated; a failed disconnect is logged, and the
// port is still disposed and removed.
TEST_F(MIDIObject, AFailedDisconnectOrDisposeIsLoggedAndADisposedPortLeavesTheTables) {
    MIDI midi;
    auto keys = source("Keys");
    midi.openInput(idOf(keys));
    CapturingLogSink log;
    loopback->failNext(LoopbackOperation::portDispose, kMIDIInvalidPort);
    midi.closeInput(idOf(keys));
    EXPECT_TRUE(log.contains("Error disposing MIDI port: -10831"));
    EXPECT_EQ(midi.inputPorts().size(), 1u);  // still there: it can be closed later
    loopback->failNext(LoopbackOperation::disconnectSource, kMIDINoConnection);
    midi.closeInput(idOf(keys));
    EXPECT_TRUE(log.contains("Error disconnecting MIDI port: -10833"));
    EXPECT_TRUE(midi.inputPorts().empty());
}

// Each transformer gets the output of the one added before it. The two messages travel in separate
// packets, so Count runs twice: it sees one event from the note on and none from the note off,
// which was removed ahead of it.
TEST_F(MIDIObject, TransformersRunPerPacketInOrderBeforeDispatch) {
    MIDI midi;
    auto keys = source("Keys");
    auto l = std::make_shared<RecordingListener>();
    midi.addListener(l);
    // Tests for empty data before reading the status, since events without bytes do occur, as for
    // utility words.
    struct DropNoteOffs : MIDITransformer {
        std::vector<MIDIEvent> transform(std::vector<MIDIEvent> events) override {
            std::erase_if(events, [](const MIDIEvent& e) { return !e.data.empty() && (e.data[0] >> 4) == 8; });
            return events;
        }
    };
    struct Count : MIDITransformer {
        int calls = 0;
        size_t seen = 0;
        std::vector<MIDIEvent> transform(std::vector<MIDIEvent> events) override {
            ++calls;
            seen += events.size();
            return MIDITransformer::transform(std::move(events));
        }
    };
    auto drop = std::make_shared<DropNoteOffs>();
    auto count = std::make_shared<Count>();
    midi.addTransformer(drop);
    midi.addTransformer(count);
    midi.openInput();
    CapturingLogSink log;
    emit(keys, {{0x90, 60, 100}, {0x80, 60, 0}});
    EXPECT_EQ(l->texts(), std::vector<std::string>{"noteOn 60 100 0"});
    EXPECT_EQ(count->calls, 2);
    EXPECT_EQ(count->seen, 1u);
    // The line comes from the base transform. Count calls it for each packet and DropNoteOffs does
    // not, hence two and not four.
    EXPECT_EQ(log.count("MIDI Transformer called"), 2u);
    midi.removeTransformer(*drop);
    midi.clearTransformers();
    EXPECT_TRUE(midi.transformers().empty());
}

// Channels go into the low half of the status: note off on channel 2 gives 0x82 and controller on
// 15 gives 0xBF. Channel 16 does not fit in four bits. Pitch bend splits into low and high seven
// bits, so 8192 becomes 00 40.
TEST_F(MIDIObject, OutputSendsTheByteTableToOpenedDestinations) {
    MIDI midi;
    std::vector<Bytes> received;
    MIDIEndpointRef dest = 0;
    ASSERT_EQ(MIDIDestinationCreateWithBlock(other, "Synth", &dest,
                                             [&](const MIDIPacketList& list) {
                                                 for (auto& p : list) received.emplace_back(p.data, p.data + p.length);
                                             }),
              noErr);
    midi.openOutput(std::string("Synth"));
    EXPECT_NE(midi.outputPort(), 0u);
    EXPECT_EQ(midi.endpoints().size(), 1u);
    midi.sendNoteOnMessage(60, 100, 0);
    midi.sendNoteOffMessage(60, 2);
    midi.sendPitchBendMessage(8192, 0);
    midi.sendPitchBendMessage(16383, 0);
    midi.sendControllerMessage(7, 127, 15);
    midi.sendNoteOnMessage(60, 100, 16);  // refused
    midi.sendEvent(midiEvent({0xC3, 4}));
    // 300 bytes is more than an 8-bit length can hold. The message must arrive in one packet,
    // because the block stores each packet as an entry of its own.
    Bytes sysex(300, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    midi.sendMessage(sysex);
    EXPECT_EQ(received, (std::vector<Bytes>{{0x90, 60, 100}, {0x82, 60, 0}, {0xE0, 0x00, 0x40}, {0xE0, 0x7F, 0x7F},
                                             {0xBF, 7, 127}, {0xC3, 4}, sysex}));
}

// All destinations share one output port. Closing the last one disposes it, and the next open
// makes a new one. clearEndpoints empties the table but leaves the port in place.
TEST_F(MIDIObject, OutputPortLivesWhileADestinationIsOpen) {
    MIDI midi;
    MIDIEndpointRef a = 0, b = 0;
    MIDIDestinationCreateWithBlock(other, "A", &a, nullptr);
    MIDIDestinationCreateWithBlock(other, "B", &b, nullptr);
    CapturingLogSink log;
    midi.openOutput(idOf(a));
    midi.openOutput(idOf(b));
    auto port = midi.outputPort();
    midi.closeOutput(idOf(a));
    EXPECT_EQ(midi.outputPort(), port);
    midi.closeOutput(idOf(b));
    EXPECT_EQ(midi.outputPort(), 0u);
    EXPECT_TRUE(log.contains("Disposed MIDI Output port"));
    midi.closeOutput(MIDIUniqueID(99));
    EXPECT_TRUE(log.contains("Closing MIDI Output 'Unknown'"));
    // Differs from inputs, where an unknown name opens nothing.
    midi.openOutput(std::string("Nobody"));  // opens everything
    EXPECT_EQ(midi.endpoints().size(), 2u);
    EXPECT_NE(midi.outputPort(), port);
    midi.clearEndpoints();
    EXPECT_NE(midi.outputPort(), 0u);
    midi.openOutput(long(-1));
    midi.openOutput(long(2));
    EXPECT_TRUE(midi.endpoints().empty());

    // The failure waits for the next disposal, which is the one in closeOutput. Unlike an input
    // port, the output port is forgotten even when disposal fails, so the next open has to create
    // one and runs into the failure armed below.
    loopback->failNext(LoopbackOperation::portDispose, kMIDIInvalidPort);
    midi.openOutput(idOf(a));
    midi.closeOutput(idOf(a));
    EXPECT_TRUE(log.contains("Error disposing  MIDI Output port: -10831"));
    EXPECT_EQ(midi.outputPort(), 0u);
    loopback->failNext(LoopbackOperation::outputPortCreate, kMIDIInvalidClient);
    midi.openOutput(idOf(a));
    EXPECT_TRUE(log.contains("Unable to create MIDIOutputPort"));
    EXPECT_TRUE(midi.endpoints().empty());
}

// A list of IDs limits the send to those destinations, and an empty list means none of them.
// Leaving it out means every open destination.
TEST_F(MIDIObject, SendTargetsAndVirtualOutputs) {
    MIDI midi;
    int toA = 0;
    MIDIEndpointRef a = 0;
    MIDIDestinationCreateWithBlock(other, "A", &a, [&](const MIDIPacketList&) { ++toA; });
    midi.openOutput(idOf(a));
    midi.createVirtualOutputPorts(1);
    MIDIPortRef in = 0;
    int fromVirtual = 0;
    MIDIInputPortCreateWithProtocol(other, "in", kMIDIProtocol_1_0, &in, [&](const MIDIEventList&) { ++fromVirtual; });
    // Connects the second client to our virtual output, so that anything emitted there is counted.
    MIDIPortConnectSource(in, midi.virtualOutputs()[0]);

    midi.sendMessage({0x90, 1, 2}, 0, std::vector<MIDIUniqueID>{}, midi.virtualOutputs());
    EXPECT_EQ(toA, 0);
    EXPECT_EQ(fromVirtual, 1);
    // 555 is not open and is passed over. The ID listed twice is sent to twice, so duplicates are
    // not merged.
    midi.sendMessage({0x90, 1, 2}, 0, std::vector<MIDIUniqueID>{idOf(a), 555, idOf(a)});
    EXPECT_EQ(toA, 2);
    CapturingLogSink log;
    loopback->failNext(LoopbackOperation::send, kMIDIMessageSendErr);
    midi.sendMessage({0x90, 1, 2});
    EXPECT_TRUE(log.contains("error sending midi: -10838"));

    // An opened input source is not an output target.
    auto keys = source("Keys");
    midi.openInput(idOf(keys));
    toA = 0;
    midi.sendMessage({0x90, 1, 2});
    EXPECT_EQ(toA, 1);
    EXPECT_EQ(log.count("error sending midi"), 1u);

    MIDI plain;
    // The count of 1 also shows that the sends above that named no virtual outputs emitted nothing
    // on them.
    plain.sendMessage({0x90, 1, 2}, 0, std::nullopt, std::vector<MIDIEndpointRef>{midi.virtualOutputs()[0]});
    EXPECT_EQ(fromVirtual, 1);  // an object without virtual outputs emits nothing on them
}

// IDs count up from 2000000 with inputs on even and outputs on odd numbers, so pairs made together
// do not collide. Names carry on from the ports that exist and start again at 1 once all are
// destroyed. The table has one entry more than the names because of the trailing 0.
TEST_F(MIDIObject, VirtualPortsAreNamedAndNumberedWithoutCollisions) {
    MIDI midi;
    midi.createVirtualPorts(2);
    auto ins = midi.virtualInputs();
    ASSERT_EQ(ins.size(), 3u);
    EXPECT_EQ(ins.back(), 0u);
    EXPECT_EQ(midi.virtualInputNames(), (std::vector<std::string>{"Tessaly Input 1", "Tessaly Input 2"}));
    EXPECT_EQ(midi.virtualInputUIDs(), (std::vector<MIDIUniqueID>{2000000, 2000002}));
    EXPECT_EQ(midi.virtualOutputNames(), (std::vector<std::string>{"Tessaly Output 1", "Tessaly Output 2"}));
    EXPECT_EQ(midi.virtualOutputUIDs(), (std::vector<MIDIUniqueID>{2000001, 2000003}));
    // Our virtual inputs are not among the destinations.
    EXPECT_TRUE(midi.destinationNames().empty());
    EXPECT_EQ(midi.destinationInfos().size(), 2u);

    midi.createVirtualInputPorts(1);
    EXPECT_EQ(midi.virtualInputNames().back(), "Tessaly Input 3");
    EXPECT_EQ(midi.virtualInputUIDs().back(), 2000004);  // 2,000,002 is taken

    EXPECT_TRUE(midi.destroyAllVirtualInputPorts());
    EXPECT_EQ(midi.virtualInputs(), std::vector<MIDIEndpointRef>{0});
    // False here means that there was nothing left to destroy.
    EXPECT_FALSE(midi.destroyAllVirtualInputPorts());
    midi.createVirtualInputPorts(1);
    EXPECT_EQ(midi.virtualInputNames(), std::vector<std::string>{"Tessaly Input 1"});
    midi.destroyAllVirtualPorts();
    EXPECT_EQ(midi.virtualOutputs(), std::vector<MIDIEndpointRef>{0});
    EXPECT_TRUE(midi.virtualOutputUIDs().empty());
    EXPECT_TRUE(midi.virtualOutputNames().empty());
}

TEST_F(MIDIObject, VirtualPortArgumentsAndFailures) {
    MIDI midi;
    CapturingLogSink log;
    midi.createVirtualPorts(0);
    EXPECT_EQ(log.count("Error: Number of port to create can't be less than one)"), 1u);
    // The lists may be shorter than the count: the first port takes 5 and "A", and the second
    // falls back to a default name and ID.
    midi.createVirtualInputPorts(2, std::vector<MIDIUniqueID>{5}, std::vector<std::string>{"A"});
    EXPECT_EQ(midi.virtualInputNames(), (std::vector<std::string>{"A", "Tessaly Input 1"}));
    EXPECT_EQ(midi.virtualInputUIDs(), (std::vector<MIDIUniqueID>{5, 2000000}));

    // An ID already in use: the port keeps the one it has, and reports that one.
    auto l = std::make_shared<RecordingListener>();
    midi.addListener(l);
    midi.createVirtualOutputPorts(1, std::vector<MIDIUniqueID>{5});
    EXPECT_TRUE(log.contains("kMIDIIDNotUnique"));
    EXPECT_NE(midi.virtualOutputUIDs()[0], 5);

    loopback->failNext(LoopbackOperation::destinationCreate, kMIDIInvalidClient);
    midi.createVirtualInputPorts(2);
    EXPECT_TRUE(log.contains("Creating Virtual Input Port:\nTessaly Input 3 --\n0"));
    auto ins = midi.virtualInputs();
    // Two ports from before, a 0 for the failed one, the one that succeeded and the placeholder. A
    // failure in the middle does not stop the remaining ports from being made.
    ASSERT_EQ(ins.size(), 5u);
    EXPECT_EQ(ins[2], 0u);
    EXPECT_NE(ins[3], 0u);

    // A failed disposal keeps the rest, with the placeholder at the end.
    loopback->failNext(LoopbackOperation::endpointDispose, kMIDIObjectNotFound);
    EXPECT_FALSE(midi.destroyAllVirtualInputPorts());
    ins = midi.virtualInputs();
    EXPECT_EQ(ins.back(), 0u);
    EXPECT_EQ(ins.size(), 5u);
    midi.createVirtualInputPorts(1);
    EXPECT_EQ(midi.virtualInputs().size(), 6u);
    // The run also has to get past the 0 that the failed creation left among the ports.
    EXPECT_TRUE(midi.destroyAllVirtualInputPorts());
}

// The first packet uses running status: 0x3E, 64 has no status byte and takes over 0x90, giving
// note 62. The next two packets are halves of one SysEx and come out as a single call, so three
// packets make three calls.
TEST_F(MIDIObject, VirtualInputsDeliverEverythingWithTheirIDAndWithoutTransformers) {
    MIDI midi;
    struct Never : MIDITransformer {
        std::vector<MIDIEvent> transform(std::vector<MIDIEvent>) override {
            ADD_FAILURE() << "transformer called";
            return {};
        }
    };
    midi.addTransformer(std::make_shared<Never>());
    midi.createVirtualInputPorts(1);
    auto l = std::make_shared<RecordingListener>();
    midi.addListener(l);
    MIDIPortRef out = 0;
    MIDIOutputPortCreate(other, "out", &out);
    auto list = testsupport::packets({{0x90, 60, 100, 0x3E, 64}, {0xF0, 1}, {2, 0xF7}}, 11);
    ASSERT_EQ(MIDISend(out, midi.virtualInputs()[0], list.list()), noErr);
    auto calls = l->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, "noteOn 60 100 0");
    EXPECT_EQ(calls[1].text, "noteOn 62 64 0");
    EXPECT_EQ(calls[2].data, (Bytes{0xF0, 1, 2, 0xF7}));
    for (auto& c : calls) {
        EXPECT_EQ(c.port, 2000000);
        EXPECT_EQ(c.time, 11u);
    }
}

TEST_F(MIDIObject, DestroyedObjectIsNeverCalledAgain) {
    auto keys = source("Keys");
    auto l = std::make_shared<RecordingListener>();
    {
        MIDI midi;
        midi.openInput();
        midi.createVirtualPorts(1);
        // Added last, because creating the virtual ports would already have notified it and
        // spoiled the count of 0.
        midi.addListener(l);
    }
    emit(keys, {{0x90, 60, 100}});
    EXPECT_EQ(l->count(), 0u);
    EXPECT_EQ(MIDIGetNumberOfDestinations(), 0u);  // its virtual ports went with it
    EXPECT_EQ(MIDIGetNumberOfSources(), 1u);
}

TEST_F(MIDIObject, ListenersMayReadEveryTableWhileTheBackendTellsThemOfAChange) {
    // The loopback tells listeners on the calling thread, inside the backend call: a call made
    // with the tables locked would never return.
    MIDI midi;
    struct Reader : MIDIListener {
        MIDI* midi = nullptr;
        // Atomic because callbacks run on whichever thread makes the change: this one for the
        // source and the destination, the worker for the rest.
        std::atomic<int> reads{0};
        void read() {
            midi->virtualInputs();
            midi->virtualOutputs();
            midi->inputPorts();
            midi->inputEndpoints();
            midi->endpoints();
            midi->outputPort();
            midi->virtualInputNames();
            ++reads;
        }
        void receivedMIDISetupChange() override { read(); }
        void receivedMIDINotification(const MIDINotification&) override { read(); }
        void receivedMIDIPropertyChange(const MIDIObjectPropertyChangeNotification&) override { read(); }
    };
    auto reader = std::make_shared<Reader>();
    reader->midi = &midi;
    midi.addListener(reader);
    auto keys = source("Keys");
    MIDIEndpointRef drum = 0;
    ASSERT_EQ(MIDIDestinationCreateWithBlock(other, "Drum", &drum, nullptr), noErr);
    std::atomic<bool> done{false};
    // The calls run on a second thread so that this one can notice if they never return.
    std::thread work([&] {
        midi.createVirtualPorts(2);
        midi.openInput(idOf(keys));
        midi.openInput(idOf(keys));  // replaces the port it made
        midi.openOutput(idOf(drum));
        midi.closeOutput(idOf(drum));
        midi.closeInput(idOf(keys));
        midi.destroyAllVirtualPorts();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A stuck thread cannot be joined, and destroying it unjoined would terminate the program. The
    // process therefore leaves without destructors, after flushing so that the failure message is
    // not lost.
    if (!done) {
        ADD_FAILURE() << "a MIDI set-up call never returned";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    work.join();
    // Without this, the test would also pass if no notification had ever come and no table had
    // been read.
    EXPECT_GT(reader->reads.load(), 0);
    EXPECT_EQ(midi.virtualInputs(), std::vector<MIDIEndpointRef>{0});
    EXPECT_TRUE(midi.inputPorts().empty());
    EXPECT_EQ(midi.outputPort(), 0u);
}
