// The application end to end on a real JACK server (dummy driver, 48 kHz, 256 frames), its
// window offscreen: a click on its keyboard and a melody from a JACK client both sound at their
// times, MIDI learn through the screen maps a controller the client sends and the knob follows,
// panic silences the output within a period, and a second start finds the settings and the
// mappings of the first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/AppEntry.h"
#include "app/MIDILearnController.h"
#include "app/pages/RootViewController.h"
#include "host/MIDIManager.h"
#include "host/UserDefaults.h"
#include "instrument/ParameterTable.h"
#include "platform/audio/AudioSession.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/host/JackPlayer.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"
#include "tests/testsupport/platform/ui/EventLoop.h"

namespace {

using namespace std::chrono_literals;
using namespace tessaly;

using testsupport::ui::pump;
using testsupport::ui::waitFor;
// JACK clients start slowly on a loaded runner: a minute by default.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 60000ms) {
    return testsupport::ui::eventually(pred, limit);
}

class AppJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::useScratchDataHome();
        platform::ensureApplication(true);
        platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
    }
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        // The preset store finds its factory banks in the asset folder too: the fixture's (none),
        // so that what is installed (a preset's volume, its reverb) never moves the levels below.
        if (const char* installed = std::getenv("TESSALY_ASSET_ROOT")) installedRoot = installed;
        setenv("TESSALY_ASSET_ROOT", assets.root().c_str(), 1);
        server = std::make_unique<testsupport::JackTestServer>();
        const auto started = server->start("app");
        if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
        if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
        ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
        platform::AVAudioSession::sharedInstance().reset();
        platform::setMIDIBackend(platform::makeJackMIDIBackend());
    }
    void TearDown() override {
        player.reset();
        app.reset();
        for (int i = 0; i < 5; ++i) pump();
        platform::setMIDIBackend(nullptr);
        platform::AVAudioSession::sharedInstance().reset();
        if (installedRoot) {
            setenv("TESSALY_ASSET_ROOT", installedRoot->c_str(), 1);
        } else {
            unsetenv("TESSALY_ASSET_ROOT");
        }
    }
    // Starts the application and waits until it plays.
    void startApp() {
        OxalAppOptions o;
        o.defaults = &defaults;
        o.assetRoot = assets.root();
        o.host.device = vantor::HostEngineOptions::Device::jack;
        o.host.jackClientName = "oxal";
        o.host.retrySeconds = 0.05;
        o.printer = [](const std::string&) {};
        app = std::make_unique<OxalApp>(o);
        app->launch();
        ASSERT_TRUE(eventually([&] { return main() && main()->hostEngine() && main()->hostEngine()->isRunning(); }));
    }
    // Short releases, so that every note ends well before the next.
    void shortReleases() {
        auto tree = main()->paramTree();
        ASSERT_TRUE(tree);
        for (auto param : {oxal::Param::layer1Release, oxal::Param::layer2Release})
            if (auto p = tree->parameter(oxal::row(param).address)) p->setValue(0);
    }
    MainViewController* main() const { return app ? app->mainScreen().get() : nullptr; }
    // A recorder of the application's output whose MIDI the application receives.
    void connectPlayer(double seconds) {
        player = std::make_unique<testsupport::JackPlayer>("Player", size_t(48000 * seconds));
        ASSERT_TRUE(player->ok());
        ASSERT_TRUE(eventually([&] { return player->listenTo("oxal"); }));
        // The application connects every new source itself.
        ASSERT_TRUE(eventually([&] {
            const auto names = main()->hostEngine()->midiManager().connectedSourceNames();
            for (const auto& n : names)
                if (n.find("Player") != std::string::npos) return true;
            return false;
        }));
        // The link stands once a probe note sounds (the first one also loads what the sound
        // needs); the output is silent again before the test goes on.
        // One recorder for every attempt: clients opened and closed in quick succession are what
        // the JACK server copes with worst.
        testsupport::JackPlayer probe("Probe", 9600);
        ASSERT_TRUE(probe.ok());
        bool heard = false;
        for (int attempt = 0; attempt < 50 && !heard; ++attempt) heard = probeHeard(probe);
        ASSERT_TRUE(heard) << "the client's MIDI never reached the application";
        waitFor(300ms);
    }
    // Whether a note the player sends sounds (recorded by a client of its own).
    bool probeHeard(testsupport::JackPlayer& probe) {
        if (!probe.listenTo("oxal")) return false;
        // A new recording has begun once its first frame's time moves on from the last one's.
        const uint64_t last = probe.startFrame();
        probe.record();
        if (!eventually([&] { return probe.startFrame() != last && probe.recorded() > 0; }, 10000ms)) return false;
        player->schedule(player->now() + 256, {0x90, 69, 100});
        player->schedule(player->now() + 4096, {0x80, 69, 0});
        if (!eventually([&] { return probe.recordingFull(); }, 10000ms)) return false;
        return probe.peak(probe.startFrame(), probe.startFrame() + 9600) > 1e-3f;
    }
    void recordUntilFull() {
        player->record();
        ASSERT_TRUE(eventually([&] { return player->recorded() > 0; }));
    }
    // The frame the recorder saw at server time `t`.
    size_t at(uint64_t t) const { return size_t(t - player->startFrame()); }

    std::unique_ptr<testsupport::JackTestServer> server;
    testsupport::InstrumentAssets assets;
    std::optional<std::string> installedRoot;
    testsupport::ScratchDir scratch{"oxal-app-jack"};
    vantor::UserDefaults defaults{platform::URL::fileURLWithPath(scratch.path("defaults.plist"))};
    std::unique_ptr<OxalApp> app;
    std::unique_ptr<testsupport::JackPlayer> player;
};

TEST_F(AppJack, AClickOnTheKeyboardAndAMelodyFromAClientSoundAtTheirTimes) {
    startApp();
    shortReleases();
    connectPlayer(6);
    const uint64_t period = player->period();
    recordUntilFull();
    // On the first frame of a cycle, with time to schedule on a slow build.
    const uint64_t t0 = (player->now() / period + 16) * period;

    // A melody of four notes, 0.3 s apart, each 0.15 s long.
    std::vector<uint64_t> sent;
    for (int i = 0; i < 4; ++i) {
        // Spread over the period (frames 0, 96, 192 and 32 of theirs at 256 frames).
        const uint64_t on = t0 + uint64_t(i) * 14432;
        player->schedule(on, {0x90, uint8_t(60 + 2 * i), 100});
        player->schedule(on + 7200, {0x80, uint8_t(60 + 2 * i), 0});
        sent.push_back(on);
    }
    ASSERT_TRUE(eventually([&] { return player->now() > sent.back() + 24000; }));

    // Then a click on the first white key of the on-screen keyboard.
    auto* keyboard = main()->keyboard();
    const QPoint key(int(keyboard->width() / keyboard->whiteKeyCount() / 2), int(keyboard->height() * 0.85));
    const uint64_t xruns = player->xruns();
    const uint64_t before = player->now();
    QTest::mousePress(keyboard, Qt::LeftButton, {}, key);
    const uint64_t after = player->now();
    // Held for 0.2 s, or on a crowded machine until the click has sounded: it must sound while
    // the key is down, not only once it is released.
    waitFor(200ms);
    const bool soundedWhileHeld = eventually([&] { return player->onsetAfter(before - period).has_value(); });
    QTest::mouseRelease(keyboard, Qt::LeftButton, {}, key);
    ASSERT_TRUE(soundedWhileHeld) << "the click did not sound while the key was down";
    ASSERT_TRUE(eventually([&] { return player->now() > after + 12000; }));

    // The client's messages reach the application in the cycle after the one they were sent in:
    // each note sounds within one period of that moment. On a crowded machine the MIDI thread
    // (no real-time scheduling on the dummy server) may hand a message on periods late; two notes
    // of the four may be late that way, but every note sounds before the next one is due.
    int moved = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto onset = player->onsetAfter(sent[i] - 2 * period);
        ASSERT_TRUE(onset) << "note " << i << " never sounded";
        const uint64_t late = *onset - sent[i];
        EXPECT_GE(late, period) << "note " << i;
        moved += late >= 2 * period;
        EXPECT_LT(late, 14400u) << "note " << i;
        if (late >= 2 * period) std::printf("note %zu sounded %llu frames after it was sent\n", i, (unsigned long long)late);
        EXPECT_LT(player->peak(sent[i] + 12000, sent[i] + 14000), 1e-3f) << "note " << i << " still sounds";
    }
    EXPECT_LE(moved, 2);
    // The click is scheduled at once: it sounds from the next cycle on.
    const auto clicked = player->onsetAfter(before - period);
    ASSERT_TRUE(clicked) << "the click never sounded";
    EXPECT_GE(*clicked + period, before);
    // Cycles the crowded dummy server runs late (counted as an xrun or not, as for the melody)
    // move it by whole periods.
    if (*clicked >= after + 2 * period)
        std::printf("the click sounded %llu frames after it was made (%llu xruns meanwhile)\n",
                    (unsigned long long)(*clicked - after), (unsigned long long)(player->xruns() - xruns));
}

TEST_F(AppJack, MIDILearnThroughTheScreenMapsTheClientsControllerAndTheKnobMoves) {
    startApp();
    connectPlayer(2);
    main()->midiLearnButton()->tap();
    auto* learn = dynamic_cast<MIDILearnController*>(main()->presentedViewController());
    ASSERT_NE(learn, nullptr);
    const auto address = int64_t(oxal::row(oxal::Param::masterGain).address);
    ASSERT_NE(learn->cellFor(address), nullptr);
    learn->cellFor(address)->learnButton()->tap();
    EXPECT_EQ(learn->cellFor(address)->learnButton()->title, "Done");

    // A note while armed learns nothing; the controller does.
    player->schedule(player->now() + 512, {0x90, 40, 90});
    player->schedule(player->now() + 1024, {0x80, 40, 0});
    player->schedule(player->now() + 2048, {0xB0, 7, 30});
    ASSERT_TRUE(eventually([&] { return learn->cells(0).size() == 1; }));
    EXPECT_EQ(learn->cells(0)[0]->ccLabel()->text(), "CC 7");
    learn->doneTapped();

    auto root = std::dynamic_pointer_cast<AudioUnitViewController>(main()->unitViewController());
    ASSERT_TRUE(root);
    auto* knob = dynamic_cast<faro::Knob*>(root->mainPanel()->control("masterVolume"));
    ASSERT_NE(knob, nullptr);
    player->schedule(player->now() + 512, {0xB0, 7, 127});
    ASSERT_TRUE(eventually([&] {
        root->mainPanel()->deliverParameterUpdates();
        return std::abs(knob->value() - 1.0f) < 1e-4f;
    }));
    player->schedule(player->now() + 512, {0xB0, 7, 0});
    ASSERT_TRUE(eventually([&] {
        root->mainPanel()->deliverParameterUpdates();
        return knob->value() < 1e-4f;
    }));
}

TEST_F(AppJack, PanicLeavesTheOutputSilentWithinAPeriod) {
    startApp();
    connectPlayer(4);
    const uint64_t period = player->period();
    recordUntilFull();
    // Held notes on two channels, one of them under the sustain pedal.
    const uint64_t t0 = (player->now() / period + 16) * period + 64;
    player->schedule(t0, {0xB3, 64, 127});
    player->schedule(t0 + 1, {0x93, 50, 100});
    player->schedule(t0 + 2, {0x90, 57, 100});
    player->schedule(t0 + 4800, {0x83, 50, 0});  // held by the pedal
    // The MIDI thread handles messages in order: once a last controller is learned, the notes
    // before it have arrived (a crowded machine may hand them on late).
    auto& manager = main()->hostEngine()->midiManager();
    const auto glide = int64_t(oxal::row(oxal::Param::glideRate).address);
    manager.prepareToLearnForParam(glide);
    player->schedule(t0 + 4900, {0xB0, 21, 0});
    ASSERT_TRUE(eventually([&] { return !manager.mappings().empty(); }));
    manager.finishLearning(glide);
    manager.deleteMapping(glide);
    ASSERT_TRUE(eventually([&] { return player->now() > t0 + 24000; }));
    ASSERT_GT(player->peak(t0 + 12000, t0 + 24000), 1e-2f);

    const uint64_t xruns = player->xruns();
    const uint64_t before = player->now();
    main()->midiPanicButton()->tap();
    // Measured in recorded cycles: the application renders each cycle before the recorder, so
    // the cycle it may still be inside ends a period after the last recorded one at most, and it
    // takes the panic at the start of the next.
    const uint64_t after = player->recordedThrough();
    ASSERT_TRUE(eventually([&] { return player->recordedThrough() > after + 24000; }));
    // Cycles the server skipped (xruns) move the silence by whole periods. The limiter's
    // look-ahead (the latency the unit reports) delays it, and the chain's filters ring for a few
    // frames after the cut.
    const uint64_t late = player->xruns() - xruns;
    const auto lookAhead = uint64_t(std::ceil(main()->avUnit()->auAudioUnit()->latency() * 48000));
    const uint64_t quiet = after + period * (1 + std::min<uint64_t>(late, 8)) + lookAhead + 48;
    // Every voice is gone within the period; what the output's offset filter (a 5 Hz high-pass)
    // held of the cut wave is subsonic and fades within 200 ms.
    EXPECT_LT(player->peak(quiet, after + 24000), 1e-2f)
        << "before the tap " << player->peak(before - 4800, before) << ", in the period after it "
        << player->peak(after, after + period) << ", late cycles " << late;
    EXPECT_LT(player->peak(quiet + 9600, after + 24000), 1e-4f);
    EXPECT_NE(main()->presentedViewController(), nullptr);  // "Midi Panic"
}

TEST_F(AppJack, ASecondStartFindsTheSettingsAndMappingsOfTheFirst) {
    startApp();
    main()->keySettingsDidChange(36, true, false, false);
    main()->appSettings().midiChannel = 4;
    main()->appSettings().saveToUserDefaults(defaults);
    auto& manager = main()->hostEngine()->midiManager();
    const auto address = int64_t(oxal::row(oxal::Param::reverbMix).address);
    manager.prepareToLearnForParam(address);
    const uint8_t cc[] = {0xB0, 91, 64};
    manager.receiveBytes(cc, 3);
    manager.saveMappings();  // what the learn screen does on every learned controller
    ASSERT_EQ(manager.mappings().size(), 1u);
    app.reset();  // quit, without Done
    for (int i = 0; i < 5; ++i) pump();

    defaults.reload();
    startApp();
    EXPECT_EQ(main()->keyboard()->numberOfKeys(), 36);
    EXPECT_TRUE(main()->keyboard()->showNotes);
    EXPECT_FALSE(main()->keyboard()->darkMode());
    EXPECT_EQ(main()->midiReceiveChannel(), std::optional<uint8_t>(4));
    const auto mappings = main()->hostEngine()->midiManager().mappings();
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].id(), address);
    EXPECT_EQ(mappings[0].cc(), 91);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
