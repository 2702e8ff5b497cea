/*
 * Runs the MIDI class and the MIDI services beneath it against a live JACK server, with a second
 * JACK client playing the part of another program. Each test gets its own server and backend from
 * the fixture, then makes a TestClient and usually a MIDI object, finds ports by display name, and
 * sends in one direction or the other. Messages cross on JACK's process thread and arrive later,
 * so the tests poll with waitFor before they compare. What the two sides share is kept in atomics
 * or behind a mutex.
 */
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include "midi/MIDI.h"
#include "platform/foundation/JackClients.h"
#include "platform/foundation/JackCycle.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/midi/MIDIServices.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/midi/MIDITestSupport.h"

using namespace tessaly;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

using Recorder = testsupport::RecordingListener;

// A plain JACK client standing for another program: a MIDI output port that plays a list of
// messages a few per cycle, and a MIDI input port that keeps every byte it gets.
class TestClient {
public:
    // The receive buffer gets its full size before activation, so process() never allocates on the
    // JACK thread. The ports and the callback also have to be in place by then, because cycles may
    // run as soon as jack_activate is called. If the client cannot be opened, the ports stay null
    // and ok() is false.
    explicit TestClient(std::vector<Bytes> toSend) : toSend_(std::move(toSend)) {
        received_.resize(1 << 16);
        client_ = platform::openJackClient("TestKeys");
        if (!client_) return;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &TestClient::process, this);
        jack_activate(client_);
    }
    // Deactivating first ends the calls of process(), which uses the members about to be
    // destroyed.
    ~TestClient() {
        if (client_) {
            jack_deactivate(client_);
            platform::closeJackClient(client_);
        }
    }
    bool ok() const { return client_ && out_ && in_; }
    jack_client_t* jack() const { return client_; }
    jack_port_t* input() const { return in_; }
    void play() { playing_ = true; }
    size_t sent() const { return next_.load(); }
    size_t receivedBytes() const { return receivedSize_.load(); }
    // Copies just the bytes counted in receivedSize_, which process() raises after writing them,
    // so this can be called while cycles run.
    Bytes received() const { return Bytes(received_.begin(), received_.begin() + long(receivedSize_.load())); }

private:
    // One JACK cycle: writes the next messages of toSend_ once play() was called, then appends
    // whatever arrived to received_. After activation this thread alone changes next_ and
    // receivedSize_.
    static int process(jack_nframes_t frames, void* arg) {
        const platform::JackCycleScope ordered;
        auto& self = *static_cast<TestClient*>(arg);
        void* out = jack_port_get_buffer(self.out_, frames);
        // An output buffer has to be cleared in every cycle before events are written, also when
        // there is nothing to send.
        jack_midi_clear_buffer(out);
        if (self.playing_) {
            size_t i = self.next_.load();
            // Up to eight messages a cycle at increasing frames; a long one goes alone.
            for (jack_nframes_t frame = 0; i < self.toSend_.size() && frame < 8; ++frame) {
                const Bytes& m = self.toSend_[i];
                // A message over 16 bytes waits for an empty cycle. When the system exclusive of
                // performance() comes up at frame 3, the loop stops and the next cycle sends it at
                // frame 0, alone.
                if (m.size() > 16 && frame > 0) break;
                // A non-zero result means the event did not fit. The index has not moved yet, so
                // the same message is tried again in the next cycle.
                if (jack_midi_event_write(out, frame * 16, m.data(), m.size()) != 0) break;
                ++i;
                if (m.size() > 16) break;
            }
            self.next_.store(i);
        }
        void* in = jack_port_get_buffer(self.in_, frames);
        uint32_t count = jack_midi_get_event_count(in);
        size_t size = self.receivedSize_.load();
        for (uint32_t e = 0; e < count; ++e) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, e) != 0) continue;
            // Once the buffer's 65536 bytes are full, further bytes are dropped instead of written
            // past its end.
            for (size_t k = 0; k < event.size && size < self.received_.size(); ++k) self.received_[size++] = event.buffer[k];
        }
        // Stored after the bytes are written: a thread that reads the new size also finds the
        // bytes below it.
        self.receivedSize_.store(size);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::vector<Bytes> toSend_;
    std::atomic<bool> playing_{false};
    std::atomic<size_t> next_{0};
    std::vector<uint8_t> received_;
    std::atomic<size_t> receivedSize_{0};
};

// Forty rounds of note-on, controller, pitch bend and note-off, moving through the channels, with
// one long system exclusive in the middle: 161 messages and 480 + 1024 = 1504 bytes. Velocities
// run from 1 to 40, so no note-on can be taken for a note-off.
std::vector<Bytes> performance() {
    std::vector<Bytes> m;
    for (int i = 0; i < 40; ++i) {
        m.push_back({uint8_t(0x90 | (i % 16)), uint8_t(36 + i), uint8_t(1 + i)});
        m.push_back({uint8_t(0xB0 | (i % 16)), uint8_t(i % 120), uint8_t(i * 3 % 128)});
        m.push_back({uint8_t(0xE0 | (i % 16)), uint8_t(i * 5 % 128), uint8_t(i * 7 % 128)});
        m.push_back({uint8_t(0x80 | (i % 16)), uint8_t(36 + i), 0});
    }
    // 1022 data bytes between F0 and F7 make 1024 in all. The % 128 keeps each data byte below the
    // status range.
    Bytes sysex{0xF0};
    for (int i = 0; i < 1022; ++i) sysex.push_back(uint8_t(i % 128));
    sysex.push_back(0xF7);
    // Index 80 is the end of round 20, as each round adds four messages.
    m.insert(m.begin() + 80, sysex);
    return m;
}

// The text expected from the recording listener for a message, with channels counted from 0. Pitch
// bend joins its two 7-bit halves, low one first: E1 05 07 gives 5 + 7 * 128 = 901, so "pitchWheel
// 901 1". A system exclusive is told by its size alone, here "system 1024".
std::string callFor(const Bytes& m) {
    uint8_t ch = m[0] & 0x0F;
    switch (m[0] >> 4) {
        case 0x9: return "noteOn " + std::to_string(m[1]) + " " + std::to_string(m[2]) + " " + std::to_string(ch);
        case 0x8: return "noteOff " + std::to_string(m[1]) + " " + std::to_string(m[2]) + " " + std::to_string(ch);
        case 0xB: return "controller " + std::to_string(m[1]) + " " + std::to_string(m[2]) + " " + std::to_string(ch);
        case 0xE: return "pitchWheel " + std::to_string(m[1] + m[2] * 128) + " " + std::to_string(ch);
        default: return "system " + std::to_string(m.size());
    }
}

// Checks the condition every 5 ms until it holds or the limit has passed. The calling thread only
// sleeps in between, so the condition has to become true through other threads.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class JackMIDI : public ::testing::Test {
protected:
    // The backend is made only after the server answers, and set before a test body creates its
    // first MIDI object. A skip or a fatal failure here keeps the body from running.
    void SetUp() override {
        auto started = server.start("midi");
        if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
        if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
        ASSERT_EQ(started, testsupport::JackTestServer::Start::answering) << "the JACK server does not answer";
        auto jack = platform::makeJackMIDIBackend();
        ASSERT_TRUE(jack);
        platform::setMIDIBackend(jack);
    }
    // Runs after the test body's own objects are gone and before the server member is destroyed.
    // It also runs after a skipped SetUp.
    void TearDown() override { platform::setMIDIBackend(nullptr); }

    // The ID of the first endpoint with this name, or 0 when there is none; the callers treat 0 as
    // not found.
    static MIDIUniqueID idOf(const std::vector<EndpointInfo>& infos, const std::string& displayName) {
        for (auto& i : infos)
            if (i.displayName == displayName) return i.midiUniqueID;
        return 0;
    }

    testsupport::JackTestServer server;
};

}  // namespace

TEST_F(JackMIDI, InputDeliversEveryMessageInOrderWithOrderedTimeStamps) {
    auto messages = performance();
    TestClient other(messages);
    ASSERT_TRUE(other.ok());
    auto midi = std::make_unique<MIDI>();
    ASSERT_NE(midi->client(), 0u);
    auto l = std::make_shared<Recorder>();
    midi->addListener(l);
    MIDIUniqueID keys = idOf(midi->inputInfos(), "TestKeys:out");
    ASSERT_NE(keys, 0);
    midi->openInput(keys);
    ASSERT_EQ(midi->inputPorts().count(keys), 1u);
    // Drops what was recorded while the port was opened; the client has not played yet, so no
    // message is lost.
    l->clear();
    other.play();
    auto delivered = [&] {
        size_t n = 0;
        for (auto& c : l->calls())
            if (c.text != "setup" && c.text.rfind("notification", 0) != 0) ++n;
        return n;
    };
    // A loaded runner may be slow to run the cycles: the server waits for every client, so nothing
    // is lost, only late.
    ASSERT_TRUE(waitFor([&] { return delivered() >= messages.size(); }, 120s)) << delivered() << " of " << messages.size();
    std::vector<Recorder::Call> calls;
    for (auto& c : l->calls())
        if (c.text != "setup" && c.text.rfind("notification", 0) != 0 && c.text.rfind("property", 0) != 0)
            calls.push_back(c);
    ASSERT_EQ(calls.size(), messages.size());
    uint64_t last = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(calls[i].text, callFor(messages[i])) << i;
        EXPECT_EQ(calls[i].port, keys);
        // Asserted, not expected, because the time is dereferenced just below.
        ASSERT_TRUE(calls[i].time) << i;
        // Equal times are allowed: the rule is that time never goes back from one message to the
        // next.
        EXPECT_GE(*calls[i].time, last) << i;
        last = *calls[i].time;
        // The recorded text of a system exclusive holds only its size, so its bytes are compared
        // separately.
        if (messages[i][0] == 0xF0) {
            EXPECT_EQ(calls[i].data, messages[i]);
        }
    }
    midi.reset();
}

// The frame a received message is told to have arrived at is the one it was sent at, the
// cycle's first frame included (it once came out as the previous cycle's last frame, which put
// the note a whole period late). Cycles whose record is gone (a slow receive thread) tell none.
TEST_F(JackMIDI, EveryMessageKeepsItsFrameInTheCycleTheFirstOneIncluded) {
    // Keeps, for each note-on, the frame told for its time stamp, or nothing when there is no time
    // or its cycle is unknown, and then records the call as usual.
    struct FrameListener : Recorder {
        void receivedMIDINoteOn(uint8_t n, uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                                std::optional<platform::MIDITimeStamp> t) override {
            uint32_t frame = 0;
            const bool known = t && platform::MIDITimeStampFrameInCycle(*t, &frame);
            {
                std::lock_guard lock(framesMutex);
                frames.push_back({n, known ? std::optional<uint32_t>(frame) : std::nullopt});
            }
            Recorder::receivedMIDINoteOn(n, v, c, p, t);
        }
        // Guards frames, which is filled by deliveries while the test thread polls its size.
        std::mutex framesMutex;
        std::vector<std::pair<uint8_t, std::optional<uint32_t>>> frames;  // note, frame told
    };
    // Eight a cycle at frames 0, 16, ... 112: the note number is the place in its cycle.
    std::vector<Bytes> messages;
    // Three-byte messages stay under the size that process() sends alone, so each cycle takes
    // eight. Message 19 is note 3 with velocity 3, fourth in its cycle, at frame 48.
    for (int i = 0; i < 8 * 60; ++i) messages.push_back({0x90, uint8_t(i % 8), uint8_t(1 + i / 8)});
    TestClient other(messages);
    ASSERT_TRUE(other.ok());
    auto midi = std::make_unique<MIDI>();
    auto l = std::make_shared<FrameListener>();
    midi->addListener(l);
    MIDIUniqueID keys = idOf(midi->inputInfos(), "TestKeys:out");
    ASSERT_NE(keys, 0);
    midi->openInput(keys);
    other.play();
    auto received = [&] {
        std::lock_guard lock(l->framesMutex);
        return l->frames.size();
    };
    ASSERT_TRUE(waitFor([&] { return received() >= messages.size(); }, 120s)) << received() << " of " << messages.size();
    // The recorded frames outlive the MIDI object, as the test holds the listener too.
    midi.reset();
    std::lock_guard lock(l->framesMutex);
    // Counts, for each of the eight places in a cycle, the messages whose frame was told.
    std::array<size_t, 8> known{};
    for (size_t i = 0; i < l->frames.size(); ++i) {
        const auto& [note, frame] = l->frames[i];
        if (!frame) continue;
        ++known[note % 8];
        EXPECT_EQ(*frame, uint32_t(note) * 16) << "message " << i;
    }
    // Messages without a frame are skipped above, so the loop alone would also pass if no
    // first-frame message had been checked.
    EXPECT_GT(known[0], 0u) << "no message on a cycle's first frame had its cycle still known";
}

// The server may answer a connection before its graph carries it: a send that returned has to
// find it in place, or what it wrote in the cycle before reaches no one.
TEST_F(JackMIDI, OutputReachesAnotherClientsInputByteForByteAlsoAfterItsConnectionWasTakenAway) {
    TestClient other({});
    ASSERT_TRUE(other.ok());
    MIDI midi;
    MIDIUniqueID in = idOf(midi.destinationInfos(), "TestKeys:in");
    ASSERT_NE(in, 0);
    midi.openOutput(in);
    ASSERT_EQ(midi.endpoints().size(), 1u);
    Bytes expected;
    for (auto& m : performance()) {
        midi.sendMessage(m);
        // Checked after every send, not just the first, so a connection that drops out between
        // messages is noticed too.
        EXPECT_GT(jack_port_connected(other.input()), 0) << "a send returned before its connection counted";
        expected.insert(expected.end(), m.begin(), m.end());
    }
    midi.sendNoteOnMessage(60, 100, 1);
    midi.sendPitchBendMessage(8192, 2);
    // Channel 1 turns 0x90 into 0x91. A bend of 8192 is 64 * 128 + 0, sent low half first as 00
    // 40.
    expected.insert(expected.end(), {0x91, 60, 100, 0xE2, 0x00, 0x40});
    ASSERT_TRUE(waitFor([&] { return other.receivedBytes() >= expected.size(); }))
        << other.receivedBytes() << " of " << expected.size();

    ASSERT_EQ(jack_port_disconnect(other.jack(), other.input()), 0);
    // The port must be seen unconnected first; otherwise the check after the next send could be
    // met by the old connection.
    ASSERT_TRUE(waitFor([&] { return jack_port_connected(other.input()) == 0; }));
    midi.sendNoteOffMessage(60, 1);
    EXPECT_GT(jack_port_connected(other.input()), 0) << "a send after the connection went did not make it again";
    expected.insert(expected.end(), {0x81, 60, 0});
    ASSERT_TRUE(waitFor([&] { return other.receivedBytes() >= expected.size(); }))
        << other.receivedBytes() << " of " << expected.size();
    // Compares the whole stream, 1504 + 6 + 3 = 1513 bytes, so a lost, doubled or reordered
    // message shows even when the count was reached.
    EXPECT_EQ(other.received(), expected);
}

TEST_F(JackMIDI, VirtualPortsAreJackPortsWithTheirNamesAndStableIDs) {
    TestClient other({});
    ASSERT_TRUE(other.ok());
    MIDI midi;
    midi.createVirtualPorts(1);
    EXPECT_EQ(midi.virtualInputNames(), std::vector<std::string>{"Tessaly Input 1"});
    EXPECT_EQ(midi.virtualInputUIDs(), std::vector<MIDIUniqueID>{2000000});
    EXPECT_EQ(midi.virtualOutputUIDs(), std::vector<MIDIUniqueID>{2000001});
    jack_port_t* input = jack_port_by_name(other.jack(), "Tessaly:Tessaly Input 1");
    jack_port_t* output = jack_port_by_name(other.jack(), "Tessaly:Tessaly Output 1");
    // Both ports are needed by the calls below, so a missing one ends the test here.
    ASSERT_TRUE(input && output);
    EXPECT_STREQ(jack_port_type(input), JACK_DEFAULT_MIDI_TYPE);
    EXPECT_TRUE(jack_port_flags(input) & JackPortIsInput);
    EXPECT_TRUE(jack_port_flags(output) & JackPortIsOutput);
    // Other programs read the ID from the port's metadata.
    char* value = nullptr;
    char* type = nullptr;
    ASSERT_EQ(jack_get_property(jack_port_uuid(input), "http://tessaly.io/ns/midi#uniqueID", &value, &type), 0);
    EXPECT_STREQ(value, "2000000");
    // The strings from jack_get_property belong to the caller and are released with jack_free; the
    // type may be null.
    jack_free(value);
    if (type) jack_free(type);
    // Every listing gives every port the same ID.
    MIDI second;
    // Seen from outside, the directions swap: the virtual input is listed as a destination and the
    // virtual output as a source.
    EXPECT_EQ(idOf(second.destinationInfos(), "Tessaly:Tessaly Input 1"), 2000000);
    EXPECT_EQ(idOf(second.inputInfos(), "Tessaly:Tessaly Output 1"), 2000001);
    auto first = second.inputUIDs(), again = second.inputUIDs();
    EXPECT_EQ(first, again);
    // What the virtual output emits reaches a client connected to it.
    jack_connect(other.jack(), "Tessaly:Tessaly Output 1", "TestKeys:in");
    // The connection is awaited before sending, since a message written earlier would reach no
    // one.
    ASSERT_TRUE(waitFor([&] { return jack_port_connected(output) > 0; }));
    midi.sendMessage({0x90, 64, 1}, 0, std::vector<MIDIUniqueID>{}, midi.virtualOutputs());
    ASSERT_TRUE(waitFor([&] { return other.receivedBytes() >= 3; }));
    EXPECT_EQ(other.received(), (Bytes{0x90, 64, 1}));
    // And what another client sends to the virtual input reaches the listeners with its ID.
    auto l = std::make_shared<Recorder>();
    midi.addListener(l);
    MIDIUniqueID dest = idOf(second.destinationInfos(), "Tessaly:Tessaly Input 1");
    second.openOutput(dest);
    second.sendNoteOnMessage(61, 2, 3);
    ASSERT_TRUE(waitFor([&] {
        // The first call with this text decides: had it arrived under another ID, the wait would
        // run out and the test fail.
        for (auto& c : l->calls())
            if (c.text == "noteOn 61 2 3") return c.port == 2000000;
        return false;
    }));
}

TEST_F(JackMIDI, SetupChangesArriveWhenAClientsPortComesOrGoes) {
    TestClient other({});
    ASSERT_TRUE(other.ok());
    MIDI midi;
    auto l = std::make_shared<Recorder>();
    midi.addListener(l);
    // Counts the recorded texts equal to the given one; each comparison adds 0 or 1.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (auto& t : l->texts()) n += t == what;
        return n;
    };
    jack_port_t* late = jack_port_register(other.jack(), "late", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_TRUE(late);
    ASSERT_TRUE(waitFor([&] { return count("setup") >= 1 && count("notification 2") >= 1; }));
    EXPECT_NE(idOf(midi.inputInfos(), "TestKeys:late"), 0);
    // Taken before the port goes, so that the setup calls of its arrival cannot satisfy the wait
    // below.
    size_t before = count("setup");
    jack_port_unregister(other.jack(), late);
    // The list of recorded texts is built only when the wait fails.
    ASSERT_TRUE(waitFor([&] { return count("setup") > before && count("notification 3") >= 1; })) << [&] {
        std::string all;
        for (auto& t : l->texts()) all += t + ", ";
        return all;
    }();
    EXPECT_EQ(idOf(midi.inputInfos(), "TestKeys:late"), 0);
}

// Threads that connect, disconnect and make ports on one client at once each get their own
// answer from the server: libjack takes one request of a client at a time, and two in flight
// read each other's answers (most then fail, or one waits for good).
TEST_F(JackMIDI, RequestsOfOneClientFromSeveralThreadsEachGetTheirAnswer) {
    using namespace platform;
    TestClient other({});
    ASSERT_TRUE(other.ok());
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreateWithBlock("Requests", &client, {}), noErr);
    MIDIEndpointRef source = 0;
    // Finds the source by its display name, as the position of a port in the list is not fixed.
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) {
        std::string name;
        MIDIObjectGetStringProperty(MIDIGetSource(i), kMIDIPropertyDisplayName, &name);
        if (name == "TestKeys:out") source = MIDIGetSource(i);
    }
    ASSERT_NE(source, 0u);
    constexpr int kThreads = 3, kRounds = 150;
    // One counter per thread. The threads only count, and the test thread checks the results after
    // joining them.
    std::array<std::atomic<int>, kThreads> refused{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own port, but all ports belong to the one client, so their
            // requests meet there.
            MIDIPortRef port = 0;
            if (MIDIInputPortCreateWithProtocol(client, "in " + std::to_string(t), kMIDIProtocol_1_0, &port, {}) != noErr) {
                // Without a port no round can run, so all of them count as refused and the
                // thread's check fails.
                refused[size_t(t)] = kRounds;
                return;
            }
            // Three threads with 150 rounds of two requests each make 900, besides creating and
            // disposing of the ports.
            for (int r = 0; r < kRounds; ++r) {
                if (MIDIPortConnectSource(port, source) != noErr) ++refused[size_t(t)];
                if (MIDIPortDisconnectSource(port, source) != noErr) ++refused[size_t(t)];
            }
            if (MIDIPortDispose(port) != noErr) ++refused[size_t(t)];
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(refused[size_t(t)], 0) << "thread " << t;
    // Disposed of only after the joins, when no thread uses the client any more.
    EXPECT_EQ(MIDIClientDispose(client), noErr);
}
