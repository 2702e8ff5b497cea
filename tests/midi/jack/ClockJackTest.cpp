// An external clock and a keyboard played by another JACK client: the tempo listener follows the
// clock, the transport follows start and stop, and an instrument's virtual port gets its messages.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "midi/MIDI.h"
#include "midi/MIDIInstrument.h"
#include "midi/MIDITempoListener.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JackCycle.h"
#include "platform/midi/MIDIBackend.h"
#include "tests/testsupport/JackTestServer.h"

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

// Plays a 24-per-quarter clock at `bpm` placed at exact frames on "clock": two quarter notes of
// clock while stopped (as a clock source runs before the transport starts, and so that a
// connection that takes effect late loses nothing that matters), start, `clocks` clocks, stop.
// Then, once asked, a program change and a note on "keys".
class ClockSender {
public:
    ClockSender(double bpm, int clocks) : clocks_(clocks) {
        jack_status_t status;
        client_ = jack_client_open("ClockSender", JackNoStartServer, &status);
        if (!client_) return;
        sentUsecs_.resize(size_t(kPreRoll + clocks));
        framesPerClock_ = double(jack_get_sample_rate(client_)) * 60.0 / bpm / 24.0;
        clockPort_ = jack_port_register(client_, "clock", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        keysPort_ = jack_port_register(client_, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ClockSender::process, this);
        jack_activate(client_);
    }
    ~ClockSender() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool ok() const { return client_ && clockPort_ && keysPort_; }
    bool connected() const { return jack_port_connected(clockPort_) > 0 && jack_port_connected(keysPort_) >= 2; }
    jack_client_t* jack() const { return client_; }
    void play() { playing_ = true; }
    void playKeys() { keys_ = true; }
    bool clockDone() const { return clockDone_.load(); }
    // The largest distance of a sent clock interval from its nominal length, in microseconds.
    double worstIntervalError(double bpm) const {
        double nominal = 60e6 / (bpm * 24), worst = 0;
        for (size_t k = kPreRoll + 1; k < sentUsecs_.size(); ++k)
            worst = std::max(worst, std::fabs(sentUsecs_[k] - sentUsecs_[k - 1] - nominal));
        return worst;
    }
    // The tempo the last `intervals` clock intervals had, in real time.
    double sentBPM(int intervals) const {
        size_t last = size_t(kPreRoll + clocks_ - 1);
        double seconds = (sentUsecs_[last] - sentUsecs_[last - size_t(intervals)]) * 1e-6;
        return 60.0 * intervals / (24.0 * seconds);
    }
    bool keysDone() const { return keysDone_.load(); }

private:
    static int process(jack_nframes_t frames, void* arg) {
        const platform::JackCycleScope ordered;
        auto& self = *static_cast<ClockSender*>(arg);
        void* clock = jack_port_get_buffer(self.clockPort_, frames);
        void* keys = jack_port_get_buffer(self.keysPort_, frames);
        jack_midi_clear_buffer(clock);
        jack_midi_clear_buffer(keys);
        if (self.playing_ && !self.clockDone_) {
            int64_t end = self.frame_ + frames;
            jack_nframes_t cycleFrames = jack_last_frame_time(self.client_);
            // Clock k at k frames-per-clock; the start just before clock kPreRoll, the stop after the last.
            const int last = kPreRoll + self.clocks_;
            while (self.next_ < last) {
                int64_t at = int64_t(std::llround(double(self.next_) * self.framesPerClock_));
                if (at >= end) break;
                const uint8_t start = 0xFA, tick = 0xF8;
                if (self.next_ == kPreRoll) jack_midi_event_write(clock, jack_nframes_t(at - self.frame_), &start, 1);
                jack_midi_event_write(clock, jack_nframes_t(at - self.frame_), &tick, 1);
                // When the clock is due by JACK's own clock: on a loaded machine a dummy server's
                // frames run slower than real time, and the tempo that arrives is the real one.
                self.sentUsecs_[size_t(self.next_)] =
                    double(jack_frames_to_time(self.client_, cycleFrames + jack_nframes_t(at - self.frame_)));
                ++self.next_;
            }
            if (self.next_ == last) {
                int64_t at = int64_t(std::llround(double(last) * self.framesPerClock_));
                if (at < end) {
                    const uint8_t stop = 0xFC;
                    jack_midi_event_write(clock, jack_nframes_t(std::max<int64_t>(at - self.frame_, 0)), &stop, 1);
                    self.clockDone_ = true;
                }
            }
            self.frame_ = end;
        }
        if (self.keys_ && !self.keysDone_) {
            const uint8_t program[] = {0xC0, 0x05}, on[] = {0x90, 0x3C, 0x64}, off[] = {0x80, 0x3C, 0x00};
            jack_midi_event_write(keys, 0, program, 2);
            jack_midi_event_write(keys, 10, on, 3);
            jack_midi_event_write(keys, 20, off, 3);
            self.keysDone_ = true;
        }
        return 0;
    }

    static constexpr int kPreRoll = 48;
    jack_client_t* client_ = nullptr;
    jack_port_t* clockPort_ = nullptr;
    jack_port_t* keysPort_ = nullptr;
    double framesPerClock_ = 0;
    const int clocks_;
    int next_ = 0;
    int64_t frame_ = 0;
    std::vector<double> sentUsecs_;
    std::atomic<bool> playing_{false}, keys_{false}, clockDone_{false}, keysDone_{false};
};

struct TransportLog : MIDISystemRealTimeObserver {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const char* c) {
        std::lock_guard lock(mutex);
        calls.push_back(c);
    }
    void startSRT(MIDISystemRealTimeListener&) override { add("start"); }
    void stopSRT(MIDISystemRealTimeListener&) override { add("stop"); }
    void continueSRT(MIDISystemRealTimeListener&) override { add("continue"); }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::DispatchQueue::main().drain();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(JackClock, TempoTransportAndInstrumentPortFollowAnotherClient) {
    testsupport::JackTestServer server;
    // A synchronous server waits for a client that a loaded machine starves: a real-time one
    // goes on without it, and the messages of that cycle are lost to every reader.
    auto started = server.start("clock", 256);
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
    auto backend = platform::makeJackMIDIBackend();
    ASSERT_TRUE(backend);
    platform::setMIDIBackend(backend);
    // Also when an assertion leaves early: nothing of the test outlives its server.
    struct Cleanup {
        std::shared_ptr<MIDI> midi;
        ~Cleanup() {
            if (midi) {
                midi->closeAllInputs();
                MIDI::setSharedInstance(nullptr);
                midi.reset();
            }
            platform::DispatchQueue::main().drain();
            platform::setMIDIBackend(nullptr);
        }
    } cleanup;
    {
        // 20 quarter notes: the history of 385 intervals fills after 16.
        ClockSender sender(128.0, 24 * 20);
        ASSERT_TRUE(sender.ok());
        auto midi = std::make_shared<MIDI>();
        MIDI::setSharedInstance(midi);
        cleanup.midi = midi;
        auto tempo = std::make_shared<MIDITempoListener>(0.98, 24);
        auto transport = std::make_shared<TransportLog>();
        tempo->srtListener()->addObserver(transport);
        midi->addListener(tempo);
        MIDIUniqueID clockID = 0;
        for (auto& info : midi->inputInfos())
            if (info.displayName == "ClockSender:clock") clockID = info.midiUniqueID;
        ASSERT_NE(clockID, 0);
        midi->openInput(clockID);

        std::mutex mutex;
        std::vector<std::vector<uint8_t>> played;
        MIDICallbackInstrument instrument(std::string("ClockTestSynth"), [&](uint8_t s, uint8_t a, uint8_t b) {
            std::lock_guard lock(mutex);
            played.push_back({s, a, b});
        });
        // The program change reaches the instrument's handleMIDI: record it through a listener
        // instrument of its own.
        struct ProgramInstrument : MIDIInstrument {
            using MIDIInstrument::MIDIInstrument;
            std::atomic<int> program{-1};
            void receivedMIDIProgramChange(uint8_t p, uint8_t, std::optional<MIDITimeStamp>) override { program = p; }
        } programs(std::string("ClockTestPrograms"));
        const char** ports = jack_get_ports(sender.jack(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        std::string synthPort, programPort;
        for (int i = 0; ports && ports[i]; ++i) {
            std::string p = ports[i];
            if (p.find("ClockTestSynth") != std::string::npos) synthPort = p;
            if (p.find("ClockTestPrograms") != std::string::npos) programPort = p;
        }
        jack_free(ports);
        ASSERT_FALSE(synthPort.empty());
        ASSERT_FALSE(programPort.empty());
        ASSERT_EQ(jack_connect(sender.jack(), "ClockSender:keys", synthPort.c_str()), 0);
        ASSERT_EQ(jack_connect(sender.jack(), "ClockSender:keys", programPort.c_str()), 0);

        ASSERT_TRUE(waitUntil([&] { return sender.connected(); }, 10s));
        sender.play();
        ASSERT_TRUE(waitUntil([&] { return sender.clockDone(); }, 60s));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(transport->mutex);
            return transport->calls.size() >= 2;
        }, 10s)) << tempo->clockListener()->quantumCounter() << " clocks, " << transport->calls.size() << " transport messages";
        {
            std::lock_guard lock(transport->mutex);
            EXPECT_EQ(transport->calls, (std::vector<std::string>{"start", "stop"}));
        }
        // Within 0.2 BPM of what was sent. A dummy server on a busy machine sends the clock
        // unevenly (stalls, then cycles in a burst; a synchronous one also waits out starved
        // clients, so its pace drifts within the run): that is reported, and the tempo is then
        // held within what was really sent over the listener's history, and a little more.
        double worst = sender.worstIntervalError(128.0);
        double low = sender.sentBPM(48), high = low;
        for (int intervals : {96, 192, 384}) {
            low = std::min(low, sender.sentBPM(intervals));
            high = std::max(high, sender.sentBPM(intervals));
        }
        if (worst < 2000 && high - low < 0.1) {
            EXPECT_NEAR(tempo->tempo(), sender.sentBPM(48), 0.2) << "sent at 128, over the whole run " << sender.sentBPM(384);
        } else {
            std::printf("The JACK server did not keep time (a clock interval %.1f ms off, %.2f to %.2f BPM sent); tempo %.2f\n",
                        worst / 1000, low, high, tempo->tempo());
            EXPECT_GE(tempo->tempo(), low - 1.0);
            EXPECT_LE(tempo->tempo(), high + 1.0);
        }
        EXPECT_NEAR(std::stod(tempo->tempoString()), tempo->tempo(), 0.006);
        EXPECT_EQ(tempo->srtListener()->state(), SRTState::paused);
        EXPECT_GE(tempo->clockListener()->quantumCounter(), uint64_t(24 * 20));
        EXPECT_GE(tempo->clockListener()->sppMIDIBeatCounter(), uint64_t(4 * 20 - 1));

        sender.playKeys();
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return played.size() >= 2 && programs.program.load() >= 0;
        }, 10s));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(played, (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 0}}));
        }
        EXPECT_EQ(programs.program.load(), 5);
        midi->removeListener(*tempo);
    }
}
