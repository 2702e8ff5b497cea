/*
 * Sends MIDI packets through an in-process loopback backend to instruments' virtual destinations
 * and checks which methods get called, on which side of the main queue. The fixture installs the
 * backend, a shared MIDI object and a sending client. From there a packet goes through sendTo to
 * the destination, is split into messages and waits on the main queue until the test drains it.
 * Listener methods called directly skip that queue. The last tests cover an instrument that is
 * destroyed while work for it is queued or running.
 */
#include <gtest/gtest.h>

#include "midi/MIDIInstrument.h"
#include "platform/foundation/Dispatch.h"
#include "platform/midi/LoopbackMIDIBackend.h"
#include "tests/testsupport/midi/MIDITestSupport.h"

using namespace tessaly;
using namespace platform;
using Bytes = std::vector<uint8_t>;

namespace {

// Records start/stop and program changes; the other calls through the callback instrument.
class RecordingInstrument : public MIDIInstrument {
public:
    using MIDIInstrument::MIDIInstrument;
    std::vector<std::string> calls;
    void start(uint8_t n, uint8_t v, uint8_t c, std::optional<MIDITimeStamp>) override {
        calls.push_back("start " + std::to_string(n) + " " + std::to_string(v) + " " + std::to_string(c));
    }
    void stop(uint8_t n, uint8_t c, std::optional<MIDITimeStamp>) override {
        calls.push_back("stop " + std::to_string(n) + " " + std::to_string(c));
    }
    void receivedMIDIProgramChange(uint8_t p, uint8_t c, std::optional<MIDITimeStamp>) override {
        calls.push_back("program " + std::to_string(p) + " " + std::to_string(c));
    }
};

class InstrumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        loopback = std::make_shared<LoopbackMIDIBackend>();
        // Packets arrive before MIDISend returns, so the main queue is the one remaining delay and
        // draining it is enough to see the result.
        loopback->setSynchronousDelivery(true);
        // The backend has to be in place before the MIDI object and the sending client are
        // created, as both are made on top of it.
        setMIDIBackend(loopback);
        MIDI::setSharedInstance(std::make_shared<MIDI>());
        ASSERT_EQ(MIDIClientCreateWithBlock("Sender", &sender, nullptr), noErr);
        ASSERT_EQ(MIDIOutputPortCreate(sender, "out", &port), noErr);
    }
    void TearDown() override {
        // Leftover tasks run while the MIDI object and backend still exist; the two are then
        // removed in the reverse order of SetUp.
        DispatchQueue::main().drain();
        MIDI::setSharedInstance(nullptr);
        setMIDIBackend(nullptr);
    }
    void sendTo(MIDIEndpointRef destination, const Bytes& bytes) {
        auto list = testsupport::packets({bytes}, 0);
        ASSERT_EQ(MIDISend(port, destination, list.list()), noErr);
    }
    std::shared_ptr<LoopbackMIDIBackend> loopback;
    MIDIClientRef sender = 0;
    MIDIPortRef port = 0;
};

}  // namespace

TEST_F(InstrumentFixture, DestinationMessagesReachTheMainThreadInOrder) {
    struct Case {
        Bytes packet;
        std::vector<std::string> calls;
    };
    // One packet may hold several messages, which arrive separately and in order. A note-on with
    // velocity 0, such as 0x91 0x40 0x00, arrives as a stop.
    const std::vector<Case> cases = {
        {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, {"start 60 100 0", "stop 60 0"}},
        {{0x91, 0x40, 0x00}, {"stop 64 1"}},
        // Two-byte messages reach the instrument too.
        {{0xC0, 0x05}, {"program 5 0"}},
        {{0xC3, 0x05, 0x93, 0x30, 0x10}, {"program 5 3", "start 48 16 3"}},
    };
    for (const auto& c : cases) {
        RecordingInstrument instrument(std::string("Recorder"));
        sendTo(instrument.midiIn(), c.packet);
        EXPECT_TRUE(instrument.calls.empty()) << "nothing before the main queue runs";
        DispatchQueue::main().drain();
        EXPECT_EQ(instrument.calls, c.calls);
    }
}

TEST_F(InstrumentFixture, CallbackInstrumentHandsOnThreeBytes) {
    std::vector<Bytes> got;
    MIDICallbackInstrument instrument(std::string("Callback"), [&](uint8_t s, uint8_t a, uint8_t b) { got.push_back({s, a, b}); });
    // The last two messages have one data byte each: channel pressure 0xD5 0x33 is filled up with
    // a 0 as its third byte, while the program change is dropped.
    sendTo(instrument.midiIn(), {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xE2, 0x00, 0x40, 0xB1, 0x07, 0x50, 0xA0, 0x3C, 0x22,
                                 0xD5, 0x33, 0xC0, 0x05});
    DispatchQueue::main().drain();
    std::vector<Bytes> expected = {{0x90, 60, 100}, {0x80, 60, 0}, {0xE2, 0x00, 0x40},
                                   {0xB1, 7, 0x50}, {0xA0, 60, 0x22}, {0xD5, 0x33, 0}};
    EXPECT_EQ(got, expected);  // a program change reaches no callback

    got.clear();
    // The 14-bit value is split into two 7-bit halves, low half first: 8192 is 64 * 128 + 0, hence
    // 0x00 0x40.
    instrument.receivedMIDIPitchWheel(8192, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(got, (std::vector<Bytes>{{0xE0, 0x00, 0x40}}));

    MIDICallbackInstrument silent(std::string("Silent"));
    sendTo(silent.midiIn(), {0x90, 0x3C, 0x64});
    DispatchQueue::main().drain();  // nothing happens, nothing breaks
}

TEST_F(InstrumentFixture, ListenerPathKeepsHeldNotes) {
    RecordingInstrument instrument(std::string("Listener"));
    instrument.receivedMIDINoteOn(60, 100, 2, std::nullopt, std::nullopt);
    instrument.receivedMIDINoteOn(62, 90, 2, std::nullopt, std::nullopt);
    EXPECT_EQ(instrument.mpeActiveNotes().size(), 2u);
    instrument.receivedMIDINoteOn(60, 0, 2, std::nullopt, std::nullopt);  // velocity 0 is a note-off
    // Held notes are pairs of note and channel, so note 62 on channel 2 is what remains.
    EXPECT_EQ(instrument.mpeActiveNotes(), (std::vector<std::pair<uint8_t, uint8_t>>{{62, 2}}));
    EXPECT_EQ(instrument.calls, (std::vector<std::string>{"start 60 100 2", "start 62 90 2", "stop 60 2"}));
}

TEST_F(InstrumentFixture, NamelessDestinationIsPrivateAndGoesWithItsInstrument) {
    size_t before = MIDIGetNumberOfDestinations();
    MIDIEndpointRef endpoint = 0;
    {
        auto instrument = std::make_unique<RecordingInstrument>();
        endpoint = instrument->midiIn();
        ASSERT_NE(endpoint, 0u);
        // An instrument made without a name still gets one of 18 characters, and its endpoint
        // carries the same name.
        EXPECT_EQ(instrument->name().size(), 18u);
        std::string name;
        EXPECT_EQ(MIDIObjectGetStringProperty(endpoint, kMIDIPropertyName, &name), noErr);
        EXPECT_EQ(name, instrument->name());
        int32_t hidden = 0;
        EXPECT_EQ(MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyPrivate, &hidden), noErr);
        EXPECT_EQ(hidden, 1);
        EXPECT_EQ(MIDIGetNumberOfDestinations(), before);  // other clients don't list it
        // sendTo addresses the endpoint by its reference, so being absent from the list of
        // destinations doesn't stop delivery.
        sendTo(endpoint, {0x90, 0x3C, 0x64});  // queued, then the instrument goes
    }
    DispatchQueue::main().drain();  // the queued task finds nothing to call
    int32_t hidden = 0;
    // The lookup fails because the endpoint was removed together with the instrument.
    EXPECT_NE(MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyPrivate, &hidden), noErr);
}

TEST_F(InstrumentFixture, ACallbackInstrumentDestroyedOffTheMainThreadWaitsForTheCallItIsIn) {
    testsupport::DestroyedDuringCall race;
    // A raw pointer, because the delete happens on another thread. The witness captured by the
    // callback lives as long as the callback does, which ties it to the instrument's lifetime.
    auto* instrument = new MIDICallbackInstrument(
        std::string("Callback"), [&race, witness = race.witness()](uint8_t, uint8_t, uint8_t) { race.insideCall(); });
    sendTo(instrument->midiIn(), {0x90, 0x3C, 0x64});
    // The destruction is set up before the queue is drained, so it can meet the callback while
    // that is running; the instrument must not let its callback go until the call has returned.
    race.destroyOnAnotherThread([instrument] { delete instrument; });
    DispatchQueue::main().drain();  // the call, on the main thread
    EXPECT_FALSE(race.endedDuringCall());
}
