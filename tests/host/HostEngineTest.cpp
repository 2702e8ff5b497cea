// The standalone host engine on the null device and on a scripted device that can fail to open
// and report itself lost.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/AudioNotificationHandler.h"
#include "host/HostEngine.h"
#include "host/UserDefaults.h"
#include "tests/testsupport/Scratch.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/midi/LoopbackMIDIBackend.h"
#include "tests/testsupport/host/SineSynthUnit.h"

namespace {

using namespace platform;
using namespace vantor;

// Shared by the test and every device the engine opens.
struct DeviceScript {
    // Atomic because a test flips it while the engine may be retrying on another thread. While
    // true, each open throws before it is counted.
    std::atomic<bool> refuseOpen{false};
    // Counts only opens that got past the refusal, over every device made from this script, so
    // tests compare differences rather than totals.
    std::atomic<int> opens{0};
    std::mutex mutex;
    AudioDeviceEventHandler handler;
    // Copies the handler under the lock and calls it after releasing it. A handler that led back
    // to setEventHandler on the same thread would otherwise deadlock on this non-recursive mutex.
    // With no handler set, the event is dropped.
    void raise(AudioDeviceEvent event) {
        AudioDeviceEventHandler h;
        {
            std::lock_guard lock(mutex);
            h = handler;
        }
        if (h) h(event);
    }
};

// Forwards audio work to a real null device, but keeps the event handler away from it, so the
// engine hears device events only when a test calls raise.
class ScriptedDevice : public AudioDevice {
public:
    explicit ScriptedDevice(std::shared_ptr<DeviceScript> script) : script_(std::move(script)), inner_(makeNullAudioDevice()) {}
    void open(const AudioDeviceConfig& config) override {
        if (script_->refuseOpen) throw Error("test.device", 1, "No JACK server is running");
        ++script_->opens;
        inner_->open(config);
    }
    void start(AudioDeviceCallback callback) override { inner_->start(std::move(callback)); }
    void stop() override { inner_->stop(); }
    void close() override { inner_->close(); }
    double sampleRate() const override { return inner_->sampleRate(); }
    uint32_t bufferFrames() const override { return inner_->bufferFrames(); }
    uint32_t inputChannels() const override { return inner_->inputChannels(); }
    uint32_t outputChannels() const override { return inner_->outputChannels(); }
    std::string name() const override { return "Scripted"; }
    std::string uid() const override { return "scripted"; }
    // The handler lives in the shared script, not in the device, so a test can raise events
    // without reaching the device the engine owns. A newer device's handler replaces the older
    // one.
    void setEventHandler(AudioDeviceEventHandler handler) override {
        std::lock_guard lock(script_->mutex);
        script_->handler = std::move(handler);
    }

private:
    std::shared_ptr<DeviceScript> script_;
    std::unique_ptr<AudioDevice> inner_;
};

// SetUp builds no host, because constructing one already tries to start it. Each test can
// therefore set up a refusal or a session failure first and then call makeHost.
class HostEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session is one object for the whole process, so settings and injected failures from
        // an earlier test would carry over without this.
        AVAudioSession::sharedInstance().reset();
        setMIDIBackend(std::make_shared<LoopbackMIDIBackend>());
        unit = testsupport::makeSineSynth();
        script = std::make_shared<DeviceScript>();
    }
    void TearDown() override {
        // The host must go first. Its printer locks linesMutex and appends to lines, and both are
        // declared after host, so leaving this to member destruction would destroy them while the
        // host still exists.
        host.reset();
        AVAudioSession::sharedInstance().reset();
        setMIDIBackend(nullptr);
    }
    // With scripted false no factory is set and the engine makes its own null device; otherwise
    // every device it asks for is a ScriptedDevice on the shared script.
    HostEngineOptions options(bool scripted = true) {
        HostEngineOptions o;
        o.device = HostEngineOptions::Device::null;
        if (scripted) o.deviceFactory = [s = script] { return std::make_unique<ScriptedDevice>(s); };
        // Retries come about every 10 ms, so the lost-device test sees several refused ones within
        // its 50 ms sleep.
        o.retrySeconds = 0.01;
        o.defaults = &defaults;
        o.printer = [this](const std::string& line) {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        };
        return o;
    }
    // Assigning builds the new host before the old one is destroyed. Tests that make a second host
    // reset the first beforehand, so that two never listen to the same session and notification
    // centre.
    void makeHost(HostEngineOptions o) { host = std::make_unique<AUv3HostEngine>(unit, 2, std::move(o)); }
    // Copies and clears under one lock, so a line printed meanwhile lands either in this result or
    // in the next. Tests also call it just to throw away start-up output.
    std::vector<std::string> takeLines() {
        std::lock_guard lock(linesMutex);
        auto out = lines;
        lines.clear();
        return out;
    }
    // Waits for a state that another thread brings about: up to 500 checks 5 ms apart, roughly 2.5
    // seconds, and a last check after the final sleep. It returns as soon as the predicate holds.
    template <typename Pred>
    static bool eventually(Pred pred) {
        for (int i = 0; i < 500; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

    testsupport::ScratchDir scratch;
    // Must stay below scratch, since members are initialised in declaration order and the path is
    // taken from scratch's root.
    UserDefaults defaults{URL::fileURLWithPath((scratch.root() / "defaults.plist").string())};
    std::shared_ptr<AVAudioUnit> unit;
    std::shared_ptr<DeviceScript> script;
    std::unique_ptr<AUv3HostEngine> host;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(HostEngineTest, PlaysTheUnitThroughTheMixerAtTheDeviceRate) {
    makeHost(options());
    ASSERT_TRUE(host->isRunning());
    auto format = unit->outputFormat(0);
    EXPECT_EQ(format.sampleRate(), host->engine().device()->sampleRate());
    EXPECT_EQ(format.channelCount(), 2u);
    EXPECT_EQ(host->midiManager().targetAudioUnits(), std::vector{unit});
    EXPECT_EQ(host->midiManager().delegate(), host.get());
    auto& session = AVAudioSession::sharedInstance();
    EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
    EXPECT_EQ(session.categoryOptions().rawValue, AVAudioSessionCategoryOptions::mixWithOthers);
}

TEST_F(HostEngineTest, BufferSizeReadsTheSessionAndRequestsFramesOverRate) {
    makeHost(options());
    auto& session = AVAudioSession::sharedInstance();
    session.setReportedSampleRate(44100);
    session.setReportedIOBufferDuration(0.0116);
    // 0.0116 s at 44100 Hz is 511.56 frames, so the size has to be rounded to give 512; cutting
    // off the fraction would give 511.
    EXPECT_EQ(host->bufferSize(), 512u);
    host->setBufferSize(256);
    EXPECT_DOUBLE_EQ(session.preferredIOBufferDuration(), 256.0 / 44100.0);

    // A refused request leaves the earlier preference of 256 frames in place and shows up only as
    // a printed line, not as an exception.
    session.injectFailure(AVAudioSession::Operation::setPreferredIOBufferDuration, Error("test", 5, "refused"));
    takeLines();
    host->setBufferSize(128);
    EXPECT_DOUBLE_EQ(session.preferredIOBufferDuration(), 256.0 / 44100.0);
    EXPECT_EQ(takeLines(), std::vector<std::string>{"error setting buffersize: refused"});
}

TEST_F(HostEngineTest, RequestedPeriodReachesTheNullDeviceAtTheNextStart) {
    makeHost(options(false));
    const double rate = host->engine().device()->sampleRate();
    host->setBufferSize(256);
    host->stopEngine();
    // startIfNotRunning returns an optional error, so a false value means the start succeeded. The
    // new period is checked only after this stop and start.
    ASSERT_FALSE(host->startIfNotRunning());
    EXPECT_EQ(host->engine().device()->bufferFrames(), 256u);
    EXPECT_EQ(host->bufferSize(), uint32_t(std::lround(rate * 256.0 / rate)));
}

// Each case runs on a fresh host, so a case that stops the engine or turns background audio off
// cannot affect the next.
TEST_F(HostEngineTest, RestartRules) {
    struct Case {
        const char* what;
        bool runningBefore;
        std::function<void(AUv3HostEngine&)> act;
        bool runningAfter;
        int opensAdded;  // each start opens the device
        std::vector<std::string> printed;
    };
    const std::string interruption = "handleInterruption(notification:)";
    const std::string route = "handleRouteChange(notification:)";
    // The handleInterruption arguments are type and reason: type 0 is ended, 1 is began. The same
    // {1, 1} stops a running engine but starts a stopped one, so both states are listed.
    const std::vector<Case> cases = {
        {"ended while running keeps running", true,
         [](auto& h) { h.handleInterruption({0, std::nullopt}); }, true, 0, {interruption}},
        {"ended starts a stopped engine", false, [](auto& h) { h.handleInterruption({0, std::nullopt}); }, true, 1,
         {interruption}},
        {"began, suspended, stopped: starts", false, [](auto& h) { h.handleInterruption({1, 1}); }, true, 1,
         {interruption}},
        {"began, suspended, running: stops", true, [](auto& h) { h.handleInterruption({1, 1}); }, false, 0,
         {interruption}},
        {"began, reason 0: stops", true, [](auto& h) { h.handleInterruption({1, 0}); }, false, 0, {interruption}},
        {"began without a reason: stops", true, [](auto& h) { h.handleInterruption({1, std::nullopt}); }, false, 0,
         {interruption}},
        {"no type: nothing", true, [](auto& h) { h.handleInterruption({}); }, true, 0, {interruption}},
        {"other type: stops and starts", true, [](auto& h) { h.handleInterruption({2, std::nullopt}); }, true, 1,
         {interruption}},
        {"route change while running restarts", true, [](auto& h) { h.handleRouteChange(); }, true, 1, {route}},
        {"route change while stopped only prints", false, [](auto& h) { h.handleRouteChange(); }, false, 0, {route}},
        {"resign with background audio keeps playing", true, [](auto& h) { h.willResignActive(); }, true, 0, {}},
        {"resign without background audio stops", true,
         [](auto& h) {
             // Has to be turned off explicitly; the case above shows that a new host keeps playing
             // on resign.
             h.setBackgroundAudioEnabled(false);
             h.willResignActive();
         },
         false, 0, {}},
        {"becoming active starts", false, [](auto& h) { h.didBecomeActive(); }, true, 1, {}},
        {"entering the foreground starts", false, [](auto& h) { h.willEnterForeground(); }, true, 1, {}},
        {"MIDI starts a stopped engine", false, [](auto& h) { h.midiReceived(&h.midiManager(), nullptr); }, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.reset();
        makeHost(options());
        if (!c.runningBefore) host->stopEngine();
        ASSERT_EQ(host->isRunning(), c.runningBefore);
        takeLines();
        // Taken after makeHost because construction has already opened a device, and the script's
        // count runs on across all cases.
        const int opens = script->opens;
        c.act(*host);
        EXPECT_EQ(host->isRunning(), c.runningAfter);
        // Tells an engine left alone from one that was stopped and started again: both end up
        // running, but only the second adds an open.
        EXPECT_EQ(script->opens - opens, c.opensAdded);
        EXPECT_EQ(takeLines(), c.printed);
    }
}

// The same rules reached the way the window and the session reach them: posts on the default centre.
TEST_F(HostEngineTest, PostedNotificationsReachTheRestartRules) {
    auto& center = NotificationCenter::defaultCenter();
    using Info = NotificationUserInfo;
    const struct {
        const char* what;
        bool backgroundAudio, runningBefore;
        std::string name;
        Info info;
        bool runningAfter;
    } cases[] = {
        {"minimised with background audio", true, true, UIApplicationWillResignActiveNotification, {}, true},
        {"minimised without it", false, true, UIApplicationWillResignActiveNotification, {}, false},
        {"shown again", false, false, UIApplicationWillEnterForegroundNotification, {}, true},
        {"active again", false, false, UIApplicationDidBecomeActiveNotification, {}, true},
        {"interruption began", true, true, AVAudioSessionInterruptionNotification,
         Info{{AVAudioSessionInterruptionTypeKey, uint64_t(1)}, {AVAudioSessionInterruptionReasonKey, uint64_t(0)}}, false},
        {"interruption ended", true, false, AVAudioSessionInterruptionNotification,
         Info{{AVAudioSessionInterruptionTypeKey, uint64_t(0)}}, true},
        {"an interruption without a type", true, true, AVAudioSessionInterruptionNotification, {}, true},
        {"route change", true, true, AVAudioSessionRouteChangeNotification, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.reset();
        makeHost(options());
        host->setBackgroundAudioEnabled(c.backgroundAudio);
        if (!c.runningBefore) host->stopEngine();
        // The result is checked right after the post without waiting, so the host has to react
        // before post returns.
        center.post(c.name, {}, c.info);
        EXPECT_EQ(host->isRunning(), c.runningAfter);
    }
    // Gone hosts hear nothing.
    host.reset();
    // Nothing is asserted here. The posts only have to pass harmlessly, which they would not if
    // the destroyed host's observers were still registered.
    center.post(UIApplicationDidBecomeActiveNotification);
    center.post(AVAudioSessionRouteChangeNotification);
}

// The handler alone follows other rules than the host: an interruption that began without a reason
// does nothing, an ended one calls start even on a running engine, and becoming active is ignored.
TEST(AudioNotificationHandler, ActsThroughItsDelegate) {
    // Records the calls and also flips running, so a handler that asks for the state between stop
    // and start gets a truthful answer.
    struct Engine : AudioEngineNotifiable {
        bool running = true;
        std::vector<std::string> calls;
        bool engineIsRunning() const override { return running; }
        void stopEngine() override {
            calls.push_back("stop");
            running = false;
        }
        void startEngine() override {
            calls.push_back("start");
            running = true;
        }
    };
    using Info = NotificationUserInfo;
    // The values must be uint64_t. The table's "a type of another kind" case passes a plain int 1
    // and is treated as if there were no type.
    const Info began0{{AVAudioSessionInterruptionTypeKey, uint64_t(1)}, {AVAudioSessionInterruptionReasonKey, uint64_t(0)}};
    const Info began1{{AVAudioSessionInterruptionTypeKey, uint64_t(1)}, {AVAudioSessionInterruptionReasonKey, uint64_t(1)}};
    const struct {
        const char* what;
        bool running;
        std::string name;
        Info info;
        std::vector<std::string> calls;
    } cases[] = {
        {"ended", true, AVAudioSessionInterruptionNotification, Info{{AVAudioSessionInterruptionTypeKey, uint64_t(0)}}, {"start"}},
        {"began, reason 0", true, AVAudioSessionInterruptionNotification, began0, {"stop"}},
        {"began, suspended, running", true, AVAudioSessionInterruptionNotification, began1, {"stop"}},
        {"began, suspended, stopped", false, AVAudioSessionInterruptionNotification, began1, {"start"}},
        {"began without a reason", true, AVAudioSessionInterruptionNotification,
         Info{{AVAudioSessionInterruptionTypeKey, uint64_t(1)}}, {}},
        {"other type", true, AVAudioSessionInterruptionNotification, Info{{AVAudioSessionInterruptionTypeKey, uint64_t(7)}},
         {"stop", "start"}},
        {"a type of another kind", true, AVAudioSessionInterruptionNotification, Info{{AVAudioSessionInterruptionTypeKey, 1}}, {}},
        {"route change, running", true, AVAudioSessionRouteChangeNotification, {}, {"stop", "start"}},
        {"route change, stopped", false, AVAudioSessionRouteChangeNotification, {}, {}},
        {"resign active", true, UIApplicationWillResignActiveNotification, {}, {}},
        {"foreground, stopped", false, UIApplicationWillEnterForegroundNotification, {}, {"start"}},
        {"foreground, running", true, UIApplicationWillEnterForegroundNotification, {}, {}},
        {"becoming active is not heard", false, UIApplicationDidBecomeActiveNotification, {}, {}},
    };
    auto& center = NotificationCenter::defaultCenter();
    for (const auto& c : cases) {
        // A new handler per case, destroyed at the end of the iteration, so each post is answered
        // by one handler only.
        AudioNotificationHandler handler;
        center.post(c.name, {}, c.info);  // no delegate yet: nothing
        auto engine = std::make_shared<Engine>();
        engine->running = c.running;
        handler.delegate = engine;
        center.post(c.name, {}, c.info);
        // The engine was created after the first post, so its list holds only what the second one
        // caused.
        EXPECT_EQ(engine->calls, c.calls) << c.what;
    }
}

TEST_F(HostEngineTest, RefusedStartsAreReportedAndReturned) {
    // Set before makeHost so that the start made during construction is the one refused. The
    // constructor does not throw; the failure is kept in lastError and printed.
    script->refuseOpen = true;
    makeHost(options());
    EXPECT_FALSE(host->isRunning());
    ASSERT_TRUE(host->lastError());
    EXPECT_EQ(takeLines().back(), "Could not start engine. error: " + Error("test.device", 1, "No JACK server is running").description() + ".");
    auto error = host->startIfNotRunning();
    ASSERT_TRUE(error);
    // The returned error's localized text is the bare message, while the printed line above uses
    // the full description().
    EXPECT_EQ(error->localizedDescription(), "No JACK server is running");
    script->refuseOpen = false;
    // A successful start returns no error and also clears the stored one, as the checks below
    // show.
    EXPECT_FALSE(host->startIfNotRunning());
    EXPECT_TRUE(host->isRunning());
    EXPECT_FALSE(host->lastError());

    // No device at all.
    host.reset();
    auto o = options();
    o.deviceFactory = [] { return std::unique_ptr<AudioDevice>(); };
    makeHost(o);
    EXPECT_FALSE(host->isRunning());
    auto printed = takeLines();
    ASSERT_FALSE(printed.empty());
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this prefix.
    EXPECT_EQ(printed.back().rfind("Could not start engine. error: ", 0), 0u);
    EXPECT_NE(printed.back().find("No output device available"), std::string::npos);
}

TEST_F(HostEngineTest, RefusedSessionCategoryStartsNothing) {
    // Injected before makeHost because the category is set while the host is constructed. The host
    // then exists without a running engine or MIDI targets, and a later start still returns an
    // error.
    AVAudioSession::sharedInstance().injectFailure(AVAudioSession::Operation::setCategory, Error("test", 3, "busy"));
    makeHost(options());
    EXPECT_FALSE(host->isRunning());
    EXPECT_EQ(takeLines().back(), "Could not setAVSessionOptions. error: " + Error("test", 3, "busy").description() + ".");
    EXPECT_TRUE(host->midiManager().targetAudioUnits().empty());
    EXPECT_TRUE(host->startIfNotRunning());
}

TEST_F(HostEngineTest, MIDIOutputIsDiscardedOnlyForUnitsThatNameOne) {
    makeHost(options());
    // The fixture's sine unit names no MIDI output, so the host leaves its block empty.
    EXPECT_FALSE(unit->auAudioUnit()->MIDIOutputEventBlock);
    host.reset();
    auto au = std::make_shared<testsupport::SineSynthUnit>(testsupport::sineSynthDescription(), 0);
    // The names must be set before the host is built, since the block is checked straight after
    // construction.
    au->setMIDIOutputNames({"out"});
    unit = std::make_shared<AVAudioUnit>(au);
    makeHost(options());
    ASSERT_TRUE(au->MIDIOutputEventBlock);
    const uint8_t note[3] = {0x90, 60, 100};
    // The block has to return 0 for an immediate event, for time 0 and for a time far ahead (1 <<
    // 20 is 1048576 samples).
    for (AUEventSampleTime t : {AUEventSampleTimeImmediate, AUEventSampleTime(0), AUEventSampleTime(1 << 20)})
        EXPECT_EQ(au->MIDIOutputEventBlock(t, 0, 3, note), 0);
}

TEST_F(HostEngineTest, LostDeviceStopsAndPlaysAgainWhenItReturns) {
    makeHost(options());
    ASSERT_TRUE(host->isRunning());
    // Refusal comes before the event. In the other order the first retry, about 10 ms later, could
    // succeed before the test saw the engine stopped.
    script->refuseOpen = true;
    script->raise(AudioDeviceEvent::lost);
    ASSERT_TRUE(eventually([&] { return host->deviceLostCount() == 1 && !host->isRunning(); }));
    // MIDI while the device is away does not try to start it.
    host->midiReceived(&host->midiManager(), nullptr);
    EXPECT_FALSE(host->isRunning());
    ASSERT_TRUE(eventually([&] { return host->lastError().has_value(); }));  // a retry was refused
    std::this_thread::sleep_for(std::chrono::milliseconds(50));             // and a few more
    script->refuseOpen = false;
    // The engine runs a moment before the come-back is counted.
    ASSERT_TRUE(eventually([&] { return host->restartCount() == 1u; }));
    EXPECT_TRUE(host->isRunning());
    auto printed = takeLines();
    // Several retries were refused, yet the message may appear only once: repeated failures during
    // one outage are not printed again.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "Could not start engine. error: " + Error("test.device", 1, "No JACK server is running").description() + "."), 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "Audio device back; playing again."), 1);

    // A period change under a running engine restarts it like a route change.
    const int opens = script->opens;
    script->raise(AudioDeviceEvent::periodChanged);
    ASSERT_TRUE(eventually([&] { return script->opens == opens + 1; }));
    // Polled separately because the device counts an open before the engine has finished starting,
    // so the new count can be seen while isRunning is still false.
    EXPECT_TRUE(eventually([&] { return host->isRunning(); }));
}

}  // namespace
