#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/JackClients.h"
#include "platform/foundation/JackCycle.h"
#include "platform/midi/MIDIBackend.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/platform/engine/Formats.h"


using namespace platform;
using namespace std::chrono_literals;

namespace {

using testsupport::stereo;

std::shared_ptr<AVAudioSourceNode> silence() {
    return std::make_shared<AVAudioSourceNode>(stereo(), [](bool* isSilence, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                            AudioBufferList* out) -> OSStatus {
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c) std::fill_n(ChannelView{out}[c], frames, 0.0f);
        if (isSilence) *isSilence = true;
        return noErr;
    });
}

}  // namespace

// Plays through a real JACK client while another thread edits the graph: the tap sees every
// rendered frame exactly once and the render thread allocates nothing.
TEST(JackRealTime, PlaysWithoutGapsOrAllocationsWhileInputsComeAndGo) {
    if (!makeJackAudioDevice()) GTEST_SKIP() << "built without JACK";
    testsupport::JackTestServer server;
    const auto started = server.start("engine", 512);
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    // A machine where jackd can't run at all (no shared memory, say) is no fault of ours;
    // a server that runs but never answers our client is.
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering) << "the JACK server runs but does not answer";
    setAudioDeviceFactory([] { return makeJackAudioDevice("tessaly-jack-test"); });

    auto engine = AVAudioEngine::make();
    auto mixer = engine->mainMixerNode();
    std::atomic<bool> countAllocations{true};
    std::atomic<int> renders{0};
    // Each frame carries its own sample time, so the tap can tell a lost or repeated frame.
    auto clock = std::make_shared<AVAudioSourceNode>(stereo(), [&](bool*, const AudioTimeStamp* time, AVAudioFrameCount frames,
                                                                   AudioBufferList* out) -> OSStatus {
        testsupport::setCountAllocationsOnThisThread(countAllocations.load());
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
            auto* data = ChannelView{out}[c];
            for (uint32_t i = 0; i < frames; ++i) data[i] = float(int64_t(time->mSampleTime) + i);
        }
        renders.fetch_add(1, std::memory_order_relaxed);
        return noErr;
    });
    engine->attach(clock);
    engine->connect(clock, mixer, stereo());

    std::mutex mutex;
    std::vector<std::string> problems;
    std::atomic<int> tapped{0};
    std::optional<int64_t> expectedTime;
    mixer->installTap(0, 512, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioTime when) {
        std::lock_guard lock(mutex);
        int64_t t = when.sampleTime();
        if (expectedTime && t != *expectedTime)
            problems.push_back("tap time " + std::to_string(t) + " after " + std::to_string(*expectedTime - 512));
        expectedTime = t + int64_t(buffer->frameLength());
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < buffer->frameLength(); ++i)
                if (buffer->floatChannelData()[c][i] != float(t + i)) {
                    if (problems.size() < 10)
                        problems.push_back("frame " + std::to_string(t + i) + " holds " +
                                           std::to_string(buffer->floatChannelData()[c][i]));
                    c = 2;
                    break;
                }
        ++tapped;
    });

    testsupport::resetCountedAllocations();
    ASSERT_NO_THROW(engine->start());
    ASSERT_NE(engine->device(), nullptr);
    EXPECT_EQ(engine->device()->uid(), "jack:tessaly-jack-test");

    std::atomic<bool> playing{true};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        std::vector<std::shared_ptr<AVAudioNode>> added;
        while (playing) {
            if (added.size() < 6) {
                auto s = silence();
                engine->attach(s);
                engine->connect(s, mixer, stereo());
                added.push_back(s);
            } else {
                engine->detach(added.front());
                added.erase(added.begin());
            }
            ++edits;
            std::this_thread::sleep_for(10ms);
        }
        for (auto& s : added) engine->detach(s);
    });
    // Two seconds at the least; then until enough edits and cycles have come, however crowded the
    // machine (a minute at the most).
    std::this_thread::sleep_for(2s);
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         (edits.load() <= 50 || renders.load() <= 100 || tapped.load() <= 100) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    playing = false;
    editor.join();
    countAllocations = false;
    std::this_thread::sleep_for(50ms);  // a render cycle or two to opt the thread out again
    engine->stop();
    mixer->removeTap(0);
    setAudioDeviceFactory({});

    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    std::lock_guard lock(mutex);
    for (auto& p : problems) ADD_FAILURE() << p;
    // Two seconds at 48 kHz are about 187 buffers of 512 frames; leave room for a slow machine.
    EXPECT_GT(tapped.load(), 100);
    EXPECT_GT(renders.load(), 100);
    EXPECT_GT(edits.load(), 50);
}

// libjack cancels a client's process thread, asynchronously, when the client is deactivated or
// closed: stopping the device while a cycle is still rendering must wait for that cycle to end,
// not end the render anywhere (inside a noexcept render that ends the whole process).
TEST(JackRealTime, StoppingWhileACycleRendersLetsTheCycleFinish) {
    if (!makeJackAudioDevice()) GTEST_SKIP() << "built without JACK";
    testsupport::JackTestServer server;
    // Without --sync (as with real-time scheduling) the server does not wait for a cycle to end.
    const auto started = server.start("cancel", 256, testsupport::JackTestServer::Scheduling::realtime);
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        auto device = makeJackAudioDevice("tessaly-cancel-test");
        ASSERT_TRUE(device);
        device->open({});
        std::atomic<int> cycles{0};
        std::atomic<bool> inside{false}, stopping{false}, finished{false};
        device->start([&](const float* const*, float* const*, uint32_t, uint64_t) noexcept {
            if (cycles.fetch_add(1) != 3) return;
            inside = true;
            // A long render: it lasts until the stop below has been asked for, and a while more.
            const auto cap = std::chrono::steady_clock::now() + 20s;
            while (!stopping && std::chrono::steady_clock::now() < cap) {
            }
            const auto until = std::chrono::steady_clock::now() + 200ms;
            while (std::chrono::steady_clock::now() < until) {
            }
            finished = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(inside) << "no cycle ran";
        EXPECT_FALSE(finished);
        stopping = true;
        if (close)
            device->close();
        else
            device->stop();
        EXPECT_TRUE(finished) << "the device stopped while its cycle was still rendering";
        device->close();
    }
}

// A client whose server went away is closed only once the libjack thread that told of it has
// ended: closing cancels that thread, and one cancelled while it handles the server's last
// notifications leaves libjack's process-wide lock held for good.
TEST(JackServerLoss, WaitsForTheThreadThatToldOfTheLossToEnd) {
    // A thread that notes the loss and then runs `after`; returned once the note is made.
    auto notifier = [](JackServerLoss& loss, std::function<void()> after) {
        std::atomic<bool> noted{false};
        std::thread thread([&loss, &noted, after = std::move(after)] {
            loss.note();
            noted = true;
            after();
        });
        while (!noted) std::this_thread::sleep_for(1ms);
        return thread;
    };
    {
        SCOPED_TRACE("nothing noted: no wait");
        const JackServerLoss loss;
        EXPECT_FALSE(loss.noted());
        loss.awaitNotifier(10s);
    }
    {
        SCOPED_TRACE("noted by the waiting thread itself: no wait");
        JackServerLoss loss;
        loss.note();
        EXPECT_TRUE(loss.noted());
        loss.awaitNotifier(10s);
        loss.clear();
        EXPECT_FALSE(loss.noted());
    }
    {
        SCOPED_TRACE("the notifier goes on a while, then ends");
        JackServerLoss loss;
        std::atomic<bool> ending{false};
        std::thread thread = notifier(loss, [&] {
            std::this_thread::sleep_for(100ms);
            ending = true;
        });
        loss.awaitNotifier(60s);
        EXPECT_TRUE(ending) << "the wait ended while the notifier still ran";
        thread.join();
    }
    {
        SCOPED_TRACE("a notifier that does not end: the wait gives up at its limit");
        JackServerLoss loss;
        std::atomic<bool> release{false};
        std::thread thread = notifier(loss, [&] {
            while (!release) std::this_thread::sleep_for(1ms);
        });
        loss.awaitNotifier(20ms);
        release = true;
        thread.join();
    }
}

namespace {

// Another program's keyboard: a JACK client that writes notes at chosen frames of the server's clock.
class NoteSender {
public:
    NoteSender() {
        client_ = openJackClient("Sender");
        if (!client_) return;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &NoteSender::process, this);
        if (!out_ || jack_activate(client_) != 0) {
            closeJackClient(client_);
            client_ = nullptr;
        }
    }
    ~NoteSender() {
        if (!client_) return;
        jack_deactivate(client_);
        closeJackClient(client_);
    }
    bool ok() const { return client_ != nullptr; }
    jack_client_t* jack() const { return client_; }
    uint64_t now() const { return jack_frame_time(client_); }
    // In frame order, before they are due.
    void schedule(uint64_t frame, uint8_t note) {
        const size_t i = count_.load();
        if (i >= notes_.size()) return;
        notes_[i] = {frame, note};
        count_.store(i + 1);
    }
    size_t sent() const { return next_.load(); }

private:
    static int process(jack_nframes_t frames, void* arg) {
        const JackCycleScope ordered;
        auto& self = *static_cast<NoteSender*>(arg);
        const uint64_t cycle = jack_last_frame_time(self.client_);
        void* out = jack_port_get_buffer(self.out_, frames);
        jack_midi_clear_buffer(out);
        size_t next = self.next_.load();
        for (; next < self.count_.load() && self.notes_[next].first < cycle + frames; ++next) {
            const uint8_t bytes[3] = {0x90, self.notes_[next].second, 100};
            const uint64_t at = self.notes_[next].first;
            jack_midi_event_write(out, at > cycle ? jack_nframes_t(at - cycle) : 0, bytes, 3);
        }
        self.next_.store(next);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::array<std::pair<uint64_t, uint8_t>, 64> notes_{};
    std::atomic<size_t> count_{0}, next_{0};
};

// What a render receiver saw: each note's frame, and whether the device rendered the same cycle
// right after it (no render between the two).
struct ReceiverLog {
    std::atomic<uint64_t> renders{0};
    std::atomic<size_t> count{0};
    std::array<std::atomic<uint32_t>, 64> frame{};
    std::array<std::atomic<uint8_t>, 64> note{};
    std::array<std::atomic<uint64_t>, 64> rendersBefore{};
    std::array<std::atomic<bool>, 64> renderedNext{};
    std::atomic<size_t> checked{0};  // render thread: the notes it has looked at

    static void receive(void* context, uint32_t at, const uint8_t* bytes, size_t length) noexcept {
        auto& log = *static_cast<ReceiverLog*>(context);
        const size_t i = log.count.load();
        if (i >= log.frame.size() || length != 3) return;
        log.frame[i] = at;
        log.note[i] = bytes[1];
        log.rendersBefore[i] = log.renders.load();
        log.count.store(i + 1);
    }
    void rendered() {
        const uint64_t before = renders.load();
        for (size_t i = checked.load(); i < count.load(); ++i) renderedNext[i] = rendersBefore[i] == before;
        checked.store(count.load());
        renders.store(before + 1);
    }
};

bool portsOf(jack_client_t* asker, const std::string& client, std::vector<std::string>* names) {
    names->clear();
    const char** ports = jack_get_ports(asker, ("^" + client + ":").c_str(), nullptr, 0);
    for (size_t i = 0; ports && ports[i]; ++i) names->push_back(ports[i]);
    if (ports) jack_free(ports);
    std::sort(names->begin(), names->end());
    return !names->empty();
}

}  // namespace

// A MIDI client made to share an audio device's JACK client lives in it: the program is one JACK
// client with both kinds of ports, a note another client sends at a frame reaches the input's
// render receiver at that frame of the very cycle the device renders next, and either side can
// go first while the other goes on; the JACK client goes with the last of them.
TEST(JackSharedClient, AudioAndMIDIShareOneClientAndOneCycle) {
    if (!makeJackAudioDevice()) GTEST_SKIP() << "built without JACK";
    testsupport::JackTestServer server;
    const auto started = server.start("shared");
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
    setMIDIBackend(makeJackMIDIBackend());
    NoteSender sender;
    ASSERT_TRUE(sender.ok());
    const std::string name = "tessaly-shared";
    auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return done();
    };
    std::vector<std::string> ports;

    for (const bool midiFirst : {true, false}) {
        SCOPED_TRACE(midiFirst ? "MIDI client made first, gone first" : "device opened first, gone first");
        ReceiverLog log;
        auto device = makeJackAudioDevice(name);
        MIDIClientRef client = 0;
        MIDIPortRef port = 0;
        auto makeMIDI = [&] {
            ASSERT_EQ(MIDIClientCreateSharingAudioClient("MIDI", name, &client, nullptr), noErr);
            ASSERT_EQ(MIDIInputPortCreateWithProtocol(client, "in", kMIDIProtocol_1_0, &port, [](const MIDIEventList&) {}),
                      noErr);
            ASSERT_EQ(MIDIInputPortSetRenderReceiver(port, &ReceiverLog::receive, &log), noErr);
        };
        if (midiFirst) makeMIDI();
        device->open({});
        device->start([&](const float* const*, float* const*, uint32_t, uint64_t) noexcept { log.rendered(); });
        if (!midiFirst) makeMIDI();
        std::string input;
        ASSERT_EQ(MIDIObjectGetStringProperty(port, kMIDIPropertyDisplayName, &input), noErr);
        EXPECT_EQ(input, name + ":in");
        ASSERT_TRUE(portsOf(sender.jack(), name, &ports));
        EXPECT_EQ(ports, (std::vector<std::string>{name + ":in", name + ":out_1", name + ":out_2"}));
        ASSERT_EQ(jack_connect(sender.jack(), "Sender:out", input.c_str()), 0);
        jack_port_t* out = jack_port_by_name(sender.jack(), "Sender:out");
        ASSERT_TRUE(waitUntil([&] { return jack_port_connected_to(out, input.c_str()); }));

        const uint32_t period = jack_get_buffer_size(sender.jack());
        const uint64_t start = (sender.now() / period + 8) * period;
        std::vector<uint32_t> frames;
        for (uint8_t i = 0; i < 8; ++i) {
            frames.push_back((uint32_t(i) * 37 + 5) % period);
            sender.schedule(start + uint64_t(i) * 3 * period + frames.back(), uint8_t(60 + i));
        }
        ASSERT_TRUE(waitUntil([&] { return log.checked.load() >= 8; })) << log.count.load() << " notes arrived";
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(log.note[i].load(), 60 + i);
            EXPECT_EQ(log.frame[i].load(), frames[i]) << "note " << i;
            EXPECT_TRUE(log.renderedNext[i].load()) << "note " << i << " was not rendered in its own cycle";
        }

        if (midiFirst) {
            ASSERT_EQ(MIDIClientDispose(client), noErr);
            ASSERT_TRUE(portsOf(sender.jack(), name, &ports));
            EXPECT_EQ(ports, (std::vector<std::string>{name + ":out_1", name + ":out_2"}));
            const uint64_t renders = log.renders.load();
            EXPECT_TRUE(waitUntil([&] { return log.renders.load() > renders + 4; })) << "the device stopped rendering";
            device->close();
        } else {
            device->close();
            ASSERT_TRUE(portsOf(sender.jack(), name, &ports));
            EXPECT_EQ(ports, (std::vector<std::string>{name + ":in"}));
            const size_t before = log.count.load();
            sender.schedule(sender.now() + period, 72);
            EXPECT_TRUE(waitUntil([&] { return log.count.load() > before; })) << "the MIDI client stopped receiving";
            ASSERT_EQ(MIDIClientDispose(client), noErr);
        }
        EXPECT_TRUE(waitUntil([&] { return !portsOf(sender.jack(), name, &ports); })) << "the JACK client stayed";
    }
    setMIDIBackend(nullptr);
}
