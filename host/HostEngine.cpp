#include "host/HostEngine.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/audio/AudioSession.h"
#include "platform/audio/Format.h"
#include "platform/foundation/ApplicationNotifications.h"

namespace vantor {

using namespace platform;

namespace {

// The device factory; `jack` tells whether it opens the JACK client of `jackClientName`.
AudioDeviceFactory deviceFactoryFor(const HostEngineOptions& options, bool* jack) {
    *jack = false;
    if (options.deviceFactory) return options.deviceFactory;
    auto jackDevice = [name = options.jackClientName]() { return makeJackAudioDevice(name); };
    switch (options.device) {
        case HostEngineOptions::Device::jack: *jack = true; return jackDevice;
        case HostEngineOptions::Device::null: return [] { return makeNullAudioDevice(); };
        case HostEngineOptions::Device::automatic: break;
    }
    // Chosen once: a host that started on JACK waits for JACK to come back rather than going silent
    // on the null device.
    if (jackServerRunning() && makeJackAudioDevice(options.jackClientName)) {
        *jack = true;
        return jackDevice;
    }
    return [] { return makeNullAudioDevice(); };
}

// The device's own rate, so that the unit renders at it and no rate conversion sits in the path.
std::optional<double> deviceRate(const AudioDeviceFactory& factory) {
    try {
        auto device = factory();
        if (!device) return std::nullopt;
        device->open(AudioDeviceConfig{});
        double rate = device->sampleRate();
        device->close();
        return rate > 0 ? std::optional<double>(rate) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

AUv3HostEngine::AUv3HostEngine(std::shared_ptr<AVAudioUnit> instrumentPlugin, uint32_t channelCount,
                               HostEngineOptions options)
    : options_(std::move(options)), unit_(std::move(instrumentPlugin)) {
    print_ = options_.printer ? options_.printer : [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    bool jack = false;
    auto factory = deviceFactoryFor(options_, &jack);
    // On JACK the MIDI client lives in the audio device's JACK client: one client wakes each
    // cycle, and a message plays at its own frame of the period it arrived in.
    midiManager_ = std::make_unique<MIDIManager>(options_.defaults, print_, jack ? options_.jackClientName : std::string());
    engine_ = AVAudioEngine::make();
    auto& au = *unit_->auAudioUnit();
    if (!au.MIDIOutputNames().empty()) au.MIDIOutputEventBlock = &AUv3HostEngine::discardMIDIOutput;

    engine_->setDeviceFactory(factory);
    engine_->setDeviceEventHandler([this](AudioDeviceEvent event) { onDeviceEvent(event); });
    engine_->attach(unit_);
    double rate = deviceRate(factory).value_or(AVAudioSession::sharedInstance().sampleRate());
    auto format = *AVAudioFormat::standard(rate, channelCount ? channelCount : 2);
    auto mixer = engine_->mainMixerNode();
    engine_->connect(unit_, mixer, format);
    engine_->connect(mixer, engine_->outputNode(), format);
    // No prepare here: the engine prepares when it starts, once the device (and its rate) is open.

    try {
        AVAudioSession::sharedInstance().setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault,
                                                     AVAudioSessionCategoryOptions(AVAudioSessionCategoryOptions::mixWithOthers));
    } catch (const Error& error) {
        print_("Could not setAVSessionOptions. error: " + error.description() + ".");
        lastError_ = error;
        sessionRefused_ = true;
        return;
    }
    {
        std::lock_guard lock(lifecycle_);
        // A JACK host that finds no server waits for one, as after losing it.
        if (startEngine()) deviceLost_ = options_.device == HostEngineOptions::Device::jack;
    }
    control_ = std::thread([this] { controlLoop(); });
    setupNotifications();
    midiManager_->appendTargetAudioUnit(unit_);
    midiManager_->setDelegate(this);
}

AUv3HostEngine::~AUv3HostEngine() {
    observations_.clear();  // waits for a handler under way on another thread
    {
        std::lock_guard lock(controlMutex_);
        quit_ = true;
    }
    controlWake_.notify_all();
    if (control_.joinable()) control_.join();
    midiManager_->setDelegate(nullptr);
    midiManager_.reset();  // no MIDI arrives after this
    std::lock_guard lock(lifecycle_);
    engine_->setDeviceEventHandler({});
    stopLocked();
}

uint32_t AUv3HostEngine::bufferSize() const {
    auto& session = AVAudioSession::sharedInstance();
    return uint32_t(std::lround(session.sampleRate() * session.ioBufferDuration()));
}

void AUv3HostEngine::setBufferSize(uint32_t frames) {
    auto& session = AVAudioSession::sharedInstance();
    try {
        session.setPreferredIOBufferDuration(double(frames) / session.sampleRate());
    } catch (const Error& error) {
        print_("error setting buffersize: " + error.localizedDescription());
    }
}

std::optional<Error> AUv3HostEngine::lastError() const {
    std::lock_guard lock(lifecycle_);
    return lastError_;
}

std::optional<Error> AUv3HostEngine::startEngine() {
    if (sessionRefused_) return lastError_;
    try {
        engine_->start();  // prepares for the device it opens
        lastError_.reset();
        return std::nullopt;
    } catch (const Error& error) {
        // While waiting for a lost device each retry fails alike: report the first only.
        if (!deviceLost_ || !lastError_) print_("Could not start engine. error: " + error.description() + ".");
        lastError_ = error;
        return error;
    }
}

void AUv3HostEngine::stopLocked() { engine_->stop(); }

std::optional<Error> AUv3HostEngine::startIfNotRunning() {
    std::lock_guard lock(lifecycle_);
    if (engine_->isRunning()) return std::nullopt;
    return startEngine();
}

void AUv3HostEngine::stopEngine() {
    std::lock_guard lock(lifecycle_);
    stopLocked();
}

InterruptionNotification InterruptionNotification::from(const Notification& notification) {
    InterruptionNotification n;
    if (const auto* type = notification.value<uint64_t>(AVAudioSessionInterruptionTypeKey)) n.type = *type;
    if (const auto* reason = notification.value<uint64_t>(AVAudioSessionInterruptionReasonKey)) n.reason = *reason;
    return n;
}

void AUv3HostEngine::setupNotifications() {
    auto& center = NotificationCenter::defaultCenter();
    auto observe = [&](const std::string& name, std::function<void(const Notification&)> handler) {
        observations_.emplace_back(center, name, std::move(handler));
    };
    observe(AVAudioSessionInterruptionNotification,
            [this](const Notification& n) { handleInterruption(InterruptionNotification::from(n)); });
    observe(AVAudioSessionRouteChangeNotification, [this](const Notification&) { handleRouteChange(); });
    observe(UIApplicationWillResignActiveNotification, [this](const Notification&) { willResignActive(); });
    observe(UIApplicationWillEnterForegroundNotification, [this](const Notification&) { willEnterForeground(); });
    observe(UIApplicationDidBecomeActiveNotification, [this](const Notification&) { didBecomeActive(); });
}

void AUv3HostEngine::handleInterruption(const InterruptionNotification& notification) {
    print_("handleInterruption(notification:)");
    if (!notification.type) return;
    std::lock_guard lock(lifecycle_);
    switch (*notification.type) {
        case 0: startEngine(); break;
        case 1:
            if (notification.reason == 1u && !engine_->isRunning())
                startEngine();
            else
                stopLocked();
            break;
        default:
            stopLocked();
            startEngine();
            break;
    }
}

void AUv3HostEngine::handleRouteChange() {
    print_("handleRouteChange(notification:)");
    std::lock_guard lock(lifecycle_);
    if (!engine_->isRunning()) return;
    stopLocked();
    startEngine();
}

void AUv3HostEngine::willResignActive() {
    if (backgroundAudio_.load()) return;
    stopEngine();
}

void AUv3HostEngine::willEnterForeground() { startIfNotRunning(); }
void AUv3HostEngine::didBecomeActive() { startIfNotRunning(); }

void AUv3HostEngine::midiReceived(MIDIManager*, const std::vector<uint8_t>*) {
    std::unique_lock lock(lifecycle_, std::try_to_lock);
    // A start already under way (or a lost device being waited for) is not waited on here: the
    // MIDI thread must keep delivering.
    if (!lock.owns_lock() || deviceLost_ || engine_->isRunning()) return;
    startEngine();
}

// ---- Device events -------------------------------------------------------------------------------

void AUv3HostEngine::onDeviceEvent(AudioDeviceEvent event) {
    // On the device's thread: hand over and return at once.
    {
        std::lock_guard lock(controlMutex_);
        events_.push_back(event);
    }
    controlWake_.notify_all();
}

void AUv3HostEngine::controlLoop() {
    const auto retry = std::chrono::duration<double>(options_.retrySeconds);
    std::unique_lock lock(controlMutex_);
    while (!quit_) {
        // Never lifecycle_ under controlMutex_: a device tells its events holding its JACK
        // client's lock, which a start or stop holding lifecycle_ may be waiting for.
        lock.unlock();
        bool waiting;
        {
            std::lock_guard life(lifecycle_);
            waiting = deviceLost_;
        }
        lock.lock();
        if (waiting)
            controlWake_.wait_for(lock, retry, [this] { return quit_ || !events_.empty(); });
        else
            controlWake_.wait(lock, [this] { return quit_ || !events_.empty(); });
        if (quit_) break;
        std::deque<AudioDeviceEvent> events;
        events.swap(events_);
        lock.unlock();
        for (auto event : events) {
            if (event == AudioDeviceEvent::lost) {
                lostCount_.fetch_add(1);
                print_("Audio device lost; waiting for it to return.");
                std::lock_guard life(lifecycle_);
                stopLocked();  // closes the dead client; the next start opens a new one
                // The MIDI client of the same server goes too, before any new client is opened.
                midiManager_->close();
                deviceLost_ = true;
            } else {
                handleRouteChange();
            }
        }
        {
            std::lock_guard life(lifecycle_);
            if (deviceLost_ && events.empty() && !startEngine()) {
                deviceLost_ = false;
                print_("Audio device back; playing again.");
                midiManager_->reopen();
                restartCount_.fetch_add(1);  // counted once the whole come-back is done
            }
        }
        lock.lock();
    }
}

}  // namespace vantor
