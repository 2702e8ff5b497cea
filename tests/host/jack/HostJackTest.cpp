// The host engine against a real JACK server (dummy driver, 48 kHz, 256 frames): a test client
// plays a melody with controllers into the host's MIDI input and records the host's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/HostEngine.h"
#include "host/UserDefaults.h"
#include "platform/audio/AudioSession.h"
#include "platform/midi/MIDIBackend.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/host/JackPlayer.h"
#include "tests/testsupport/host/SineSynthUnit.h"

namespace {

using namespace platform;
using namespace vantor;
using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class HostJack : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a client writing to a server that went away must not end the test
        server = std::make_unique<testsupport::JackTestServer>();
        auto started = server->start("host");
        if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
        if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
        ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
        AVAudioSession::sharedInstance().reset();
        auto jack = makeJackMIDIBackend();
        ASSERT_TRUE(jack);
        setMIDIBackend(jack);
        unit = testsupport::makeSineSynth();
        synth = static_cast<testsupport::SineSynthUnit*>(unit->auAudioUnit().get());
    }
    void TearDown() override {
        host.reset();
        setMIDIBackend(nullptr);
        AVAudioSession::sharedInstance().reset();
    }
    void makeHost() {
        HostEngineOptions o;
        o.device = HostEngineOptions::Device::jack;
        o.jackClientName = "oxal_host";
        o.retrySeconds = 0.05;
        o.defaults = &defaults;
        o.printer = [this](const std::string& line) {
            std::lock_guard lock(printedMutex);
            printed.push_back(line);
        };
        host = std::make_unique<AUv3HostEngine>(unit, 2, o);
        if (auto error = host->lastError()) ADD_FAILURE() << error->description();
    }
    // A player connected both ways; false when the host's ports or MIDI link do not show up.
    std::unique_ptr<testsupport::JackPlayer> connectPlayer(size_t seconds) {
        auto player = std::make_unique<testsupport::JackPlayer>("Player", size_t(48000 * seconds));
        if (!player->ok()) return nullptr;
        if (!eventually([&] { return player->listenTo("oxal_host"); })) return nullptr;
        // The host's manager connects the player's MIDI output once it sees the new port.
        const uint64_t before = synth->notesStarted();
        for (int attempt = 0; attempt < 100 && synth->notesStarted() == before; ++attempt) {
            player->schedule(player->now() + 256, {0x9F, 0x01, 0x01});
            player->schedule(player->now() + 512, {0x8F, 0x01, 0x00});
            std::this_thread::sleep_for(30ms);
        }
        if (synth->notesStarted() == before) return nullptr;
        std::this_thread::sleep_for(50ms);
        return player;
    }

    std::unique_ptr<testsupport::JackTestServer> server;
    testsupport::ScratchDir scratch;
    UserDefaults defaults{URL::fileURLWithPath((scratch.root() / "defaults.plist").string())};
    std::shared_ptr<AVAudioUnit> unit;
    testsupport::SineSynthUnit* synth = nullptr;
    std::unique_ptr<AUv3HostEngine> host;
    std::mutex printedMutex;
    std::vector<std::string> printed;
};

// A melody of eight notes a quarter second apart, with a learned controller ramping the level
// between them; about 3 s of audio.
TEST_F(HostJack, MelodyArrivesOnTimeAndALearnedControllerMovesItsParameter) {
    makeHost();
    ASSERT_TRUE(host->isRunning());
    ASSERT_EQ(host->engine().device()->bufferFrames(), 256u);
    auto player = connectPlayer(4);
    ASSERT_TRUE(player);
    const uint32_t period = player->period();

    host->midiManager().prepareToLearnForParam(testsupport::SineSynthUnit::kLevel);
    player->schedule(player->now() + period, {0xB0, 0x07, 0x40});
    ASSERT_TRUE(eventually([&] { return !host->midiManager().mappings().empty(); }));
    host->midiManager().finishLearningAll();
    EXPECT_EQ(host->midiManager().mappings(), (std::vector<MIDIMapBasic>{{12, 7, "Level"}}));
    EXPECT_FLOAT_EQ(synth->level(), 64.0f / 127.0f);

    // The dummy server without real-time scheduling misses deadlines on a crowded machine:
    // only a machine that holds them with the host idle can judge the host.
    const uint64_t idleBefore = player->xruns();
    std::this_thread::sleep_for(1s);
    if (player->xruns() != idleBefore) GTEST_SKIP() << "JACK reports xruns here with the host idle";
    const uint64_t xrunsBefore = player->xruns();
    player->record();
    ASSERT_TRUE(eventually([&] { return player->recorded() > 0; }));
    const uint64_t t0 = player->startFrame() + 4 * period;
    const uint8_t notes[8] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<uint64_t> sent;
    for (int i = 0; i < 8; ++i) {
        const uint64_t on = t0 + uint64_t(i) * 12000;
        player->schedule(on, {0x90, notes[i], 100});
        player->schedule(on + 6000, {0xB0, 0x07, uint8_t(60 + 8 * i)});
        player->schedule(on + 9000, {0x80, notes[i], 0});
        sent.push_back(on);
    }
    ASSERT_TRUE(eventually([&] { return player->recordingFull(); }, 60000ms));

    std::vector<int64_t> latency;
    for (int i = 0; i < 8; ++i) {
        auto onset = player->onsetAfter(sent[size_t(i)]);
        ASSERT_TRUE(onset) << "note " << i << " never sounded";
        latency.push_back(int64_t(*onset - sent[size_t(i)]));
        // Silent again before the next note: the note-off arrived.
        EXPECT_LT(player->peak(sent[size_t(i)] + 10500, sent[size_t(i)] + 11900), 1e-3f) << "note " << i;
    }
    EXPECT_FLOAT_EQ(synth->level(), float(60 + 8 * 7) / 127.0f);
    // Every note keeps its place in the melody: delays differ by less than one period. A cycle
    // the crowded dummy server ran late (counted as an xrun or not) moves the notes it held by
    // whole periods only, and only a few of them. Xruns of a dummy server without real-time
    // scheduling say more about the machine than about the host (the benchmark measures them).
    const uint64_t xruns = player->xruns() - xrunsBefore;
    auto [low, high] = std::minmax_element(latency.begin(), latency.end());
    int moved = 0;
    for (int64_t l : latency) {
        // Within two of the sampler's 16-frame control steps of the earliest, or whole periods on.
        const int64_t within = (l - *low) % int64_t(period);
        EXPECT_TRUE(within <= 32 || within >= int64_t(period) - 32)
            << "latency " << l << " is not a whole number of periods from " << *low;
        moved += l - *low > 32;
    }
    EXPECT_LE(moved, 2) << "latencies from " << *low << " to " << *high;
    RecordProperty("xruns", std::to_string(xruns));
    if (xruns) std::printf("JACK reported %llu xruns at %u frames during the melody\n", (unsigned long long)xruns, period);
}

// Notes sent at frames spread over the period keep their place within it: each is played at
// its own frame of the cycle that reads it, not at the period's start (within the sampler's
// 16-frame control step). The host reads its MIDI in the cycle that renders, so even a cycle a
// loaded runner ran late moves a note by whole periods only.
TEST_F(HostJack, OnsetsFollowThePlayersTimingWithinThePeriod) {
    makeHost();
    ASSERT_TRUE(host->isRunning());
    auto player = connectPlayer(4);
    ASSERT_TRUE(player);
    const int64_t period = int64_t(player->period());
    player->record();
    ASSERT_TRUE(eventually([&] { return player->recorded() > 0; }));
    const uint64_t t0 = player->startFrame() + 4 * uint64_t(period);
    std::vector<uint64_t> sent;
    for (int i = 0; i < 10; ++i) {
        const uint64_t on = t0 + uint64_t(i) * 9000 + uint64_t(i * 23 % period);
        player->schedule(on, {0x90, uint8_t(60 + i), 100});
        player->schedule(on + 4000, {0x80, uint8_t(60 + i), 0});
        sent.push_back(on);
    }
    ASSERT_TRUE(eventually([&] { return player->recordingFull(); }, 60000ms));
    std::vector<int64_t> phase;
    for (size_t i = 0; i < sent.size(); ++i) {
        // From the frame it went out at: a stalled server may have skipped the one it was due in.
        const auto out = player->sentAt(sent[i]);
        ASSERT_TRUE(out) << "note " << i << " never went out";
        auto onset = player->onsetAfter(*out);
        ASSERT_TRUE(onset) << "note " << i << " never sounded";
        phase.push_back(int64_t(*onset - *out) % period);
    }
    // The most notes that lie together: all of them.
    auto near = [&](int64_t a, int64_t b) { return std::min(std::abs(a - b), period - std::abs(a - b)) <= 16; };
    size_t together = 0;
    for (int64_t p : phase)
        together = std::max<size_t>(together, size_t(std::count_if(phase.begin(), phase.end(), [&](int64_t q) { return near(p, q); })));
    std::string phases;
    for (int64_t p : phase) phases += " " + std::to_string(p);
    EXPECT_EQ(together, phase.size()) << "frames into their periods:" << phases;
}

}  // namespace

namespace {

// The server killed under a playing host and started again: the host reports the device lost,
// comes back on the new server without a restart of the program, and plays from MIDI again.
TEST_F(HostJack, ComesBackWhenTheServerIsKilledAndRestarted) {
    makeHost();
    ASSERT_TRUE(host->isRunning());
    ASSERT_TRUE(connectPlayer(1)) << "the host's ports or MIDI link did not show up";
    const uint64_t restarts = host->restartCount();
    ASSERT_EQ(server->restart(), testsupport::JackTestServer::Start::answering);
    EXPECT_TRUE(eventually([&] { return host->restartCount() > restarts; }, 60000ms));
    EXPECT_GE(host->deviceLostCount(), 1u);
    EXPECT_TRUE(host->isRunning());
    // The host's audio ports are on the new server and its MIDI input answers a new client.
    EXPECT_TRUE(connectPlayer(1)) << "the host did not come back on the new server";
}

}  // namespace
