/*
 * Brings an instrument unit from a component description to a playing, visible state. A load looks
 * the component up or registers it, instantiates it, asks for its screen and then, on the main
 * queue, embeds that screen and builds the engine. The stored unit marks the end of this path:
 * once it is set, later completions and notifications are ignored. The asynchronous steps hold
 * this object weakly, so it must be owned by a shared_ptr before loading starts. Until the engine
 * exists, getters return null, false, zero or no value, and engine settings are dropped.
 */
#include "app/HostWrapper.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <cstdio>

#include "host/HelperExtensions.h"
#include "platform/ui/Application.h"
#include "platform/units/ComponentDescription.h"

namespace tessaly {

namespace {
constexpr platform::AUEventSampleTime kImmediate = platform::AUEventSampleTime(int64_t(-4294967296LL));
}

AUv3WrapperVC::AUv3WrapperVC() = default;

AUv3WrapperVC::~AUv3WrapperVC() {
    // Gives back a held screen saver inhibit while its cookie is still known; without one, no bus
    // call is made.
    setAlwaysOnEnabled(false);
    unsubscribe();
    // The engine goes before the unit's screen: it stops the render thread first.
    hostEngine_.reset();
    // Child screens own their views: taken out of ours, they are not deleted twice.
    for (const auto& child : children())
        if (child->isViewLoaded()) child->view()->setParent(nullptr);
}

// The desktop's screen saver, asked over the session bus; without a bus or a screen saver that
// answers, the setting is only kept.
void AUv3WrapperVC::setAlwaysOnEnabled(bool on) {
    alwaysOn_ = on;
    // A non-zero cookie means the inhibit is held, so the request is compared with the cookie and
    // not with the stored setting. A repeated "on" does not inhibit twice, while an "on" that
    // failed earlier is tried again.
    if (on == (screenSaverCookie_ != 0)) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", bus);
    if (!saver.isValid()) return;
    if (on) {
        QDBusReply<uint32_t> cookie = saver.call("Inhibit", QStringLiteral("oxal"), QStringLiteral("Playing live"));
        // A failed call leaves the cookie at 0, which counts as not held.
        if (cookie.isValid()) screenSaverCookie_ = cookie.value();
    } else {
        saver.call("UnInhibit", screenSaverCookie_);
        screenSaverCookie_ = 0;
    }
}

void AUv3WrapperVC::print(const std::string& line) const {
    if (printer)
        printer(line);
    else
        std::printf("%s\n", line.c_str());
}

platform::UIView* AUv3WrapperVC::ownPluginView() {
    if (!defaultPluginView_) defaultPluginView_ = new platform::UIView(QRectF(), view());
    return defaultPluginView_;
}

void AUv3WrapperVC::viewDidLoad() {
    // The container is asked for just when there is an image, so a subclass with its own container
    // must set it before this runs; otherwise a default one is created here.
    if (loadingImage) {
        auto* host = pluginView();
        auto* image = new platform::UIImageView(host->bounds(), host);
        image->setImage(loadingImage);
        image->contentMode = platform::UIViewContentMode::scaleAspectFit;
        image->show();
    }
}

std::shared_ptr<platform::AUParameterTree> AUv3WrapperVC::paramTree() const {
    return avUnit_ ? avUnit_->auAudioUnit()->parameterTree() : nullptr;
}

vantor::MIDIMapDataSource* AUv3WrapperVC::midiMapDataSource() const {
    // The engine's MIDI manager serves as both data source and delegate. The engine owns it, so
    // the pointer must not be kept beyond the engine's life.
    return hostEngine_ ? &hostEngine_->midiManager() : nullptr;
}

vantor::MIDIMapDelegate* AUv3WrapperVC::midiMapDelegate() const {
    return hostEngine_ ? &hostEngine_->midiManager() : nullptr;
}

bool AUv3WrapperVC::backgroundAudioEnabled() const { return hostEngine_ && hostEngine_->backgroundAudioEnabled(); }

void AUv3WrapperVC::setBackgroundAudioEnabled(bool on) {
    // Nothing is remembered for an engine that comes later, so a caller has to apply its settings
    // from hostEngineCreated() on.
    if (hostEngine_) hostEngine_->setBackgroundAudioEnabled(on);
}

std::optional<uint8_t> AUv3WrapperVC::midiReceiveChannel() const {
    // No value can mean that there is no engine yet, or that the manager itself has no channel
    // set.
    return hostEngine_ ? hostEngine_->midiManager().midiRXChannel() : std::nullopt;
}

void AUv3WrapperVC::setMidiReceiveChannel(std::optional<uint8_t> channel) {
    if (hostEngine_) hostEngine_->midiManager().setMidiRXChannel(channel);
}

uint32_t AUv3WrapperVC::buffserSize() const { return hostEngine_ ? hostEngine_->bufferSize() : 0; }

void AUv3WrapperVC::setBuffserSize(uint32_t frames) {
    if (hostEngine_) hostEngine_->setBufferSize(frames);
}

platform::AudioComponentDescription AUv3WrapperVC::description(const std::string& manufacturerString,
                                                               const std::string& componentSubtype) {
    platform::AudioComponentDescription d{};
    d.componentType = platform::kAudioUnitType_MusicDevice;
    d.componentSubType = vantor::fourCC(componentSubtype);
    // The length is counted in bytes: four letters with one two-byte UTF-8 character make 5 and
    // give 0.
    d.componentManufacturer = manufacturerString.size() == 4 ? vantor::fourCC(manufacturerString) : 0;
    d.componentFlags = 0;
    d.componentFlagsMask = 0;
    return d;
}

std::string AUv3WrapperVC::registrationName(const platform::AudioComponentDescription& d) {
    return std::to_string(uint32_t(d.componentManufacturer)) + " : " + std::to_string(uint32_t(d.componentSubType));
}

bool AUv3WrapperVC::loadOrRegisterPlugin(const std::string& manufacturerString, const std::string& componentSubtype,
                                         platform::AUAudioUnitFactory auSubclass, uint32_t channelCount, bool force) {
    // Kept before the lookup, because receiveNotif() repeats the load from these values when the
    // registrations change.
    manufacturer_ = manufacturerString;
    subtype_ = componentSubtype;
    channelCount_ = channelCount;
    const auto d = description(manufacturerString, componentSubtype);
    // Forcing skips the lookup and with it the subscription made in loadPlugin(). The result true
    // says that a load was started; success or failure to instantiate is known later.
    if (!force && loadPlugin(d, channelCount)) return true;
    registerPlugin(d, std::move(auSubclass), channelCount);
    return true;
}

bool AUv3WrapperVC::loadExistingPlugin(const std::string& manufacturerString, const std::string& componentSubtype,
                                       uint32_t channelCount) {
    manufacturer_ = manufacturerString;
    subtype_ = componentSubtype;
    channelCount_ = channelCount;
    return loadPlugin(description(manufacturerString, componentSubtype), channelCount);
}

bool AUv3WrapperVC::loadPlugin(const platform::AudioComponentDescription& d, uint32_t channelCount) {
    // Registration changes matter only until the unit is hosted: a later one must not host again.
    if (!subscription_ && !avUnit_) {
        // A weak reference keeps the observer from prolonging this screen's life; it is locked on
        // the main queue, and a notification that arrives too late is dropped.
        std::weak_ptr<platform::UIViewController> weak = weak_from_this();
        subscription_ = platform::NotificationCenter::defaultCenter().addObserver(
            kRegistrationsChangedNotification, [weak](const platform::Notification& n) {
                // Hop to the main queue: the poster may be on any thread.
                platform::MainQueue::async([weak, n] {
                    if (auto self = std::static_pointer_cast<AUv3WrapperVC>(weak.lock())) self->receiveNotif(n);
                });
            });
    }
    // Looked up after subscribing, so that a component registered between the two steps still
    // causes a notification.
    if (platform::AudioComponentRegistry::shared().components(d).empty()) {
        print("Vantor: not registered, waiting for notification");
        return false;
    }
    print("Vantor: registered, loading plugin");
    createAVUnit(d, channelCount);
    return true;
}

void AUv3WrapperVC::registerPlugin(const platform::AudioComponentDescription& d, platform::AUAudioUnitFactory auSubclass,
                                   uint32_t channelCount) {
    print("Vantor: registering plugin");
    // Registration has to come first, as the instantiation that follows is given nothing but the
    // description.
    platform::AUAudioUnit::registerSubclass(std::move(auSubclass), d, registrationName(d), kRegistrationVersion);
    createAVUnit(d, channelCount);
}

void AUv3WrapperVC::receiveNotif(const platform::Notification&) {
    if (avUnit_) return;  // hosted already
    platform::AudioComponentDescription every{};
    every.componentType = platform::kAudioUnitType_MusicDevice;
    const auto count = int64_t(platform::AudioComponentRegistry::shared().components(every).size());
    // The count of music devices decides whether to retry: going from 2 to 3 loads again, while a
    // further notification at 3 stops here.
    if (count == numberOfComponents_) return;
    numberOfComponents_ = count;
    if (!manufacturer_ || !subtype_) return;
    loadExistingPlugin(*manufacturer_, *subtype_, channelCount_);
}

void AUv3WrapperVC::createAVUnit(const platform::AudioComponentDescription& d, uint32_t channelCount) {
    std::weak_ptr<platform::UIViewController> weak = weak_from_this();
    platform::AVAudioUnit::instantiate(
        d, 0, [weak, d, channelCount](std::shared_ptr<platform::AVAudioUnit> unit, std::optional<platform::Error> error) {
            // May be null if the screen went away meanwhile; a failure is then still printed, to
            // standard output.
            auto self = std::static_pointer_cast<AUv3WrapperVC>(weak.lock());
            if (error || !unit) {
                const std::string line = "no plugin found for " + std::to_string(uint32_t(d.componentManufacturer)) + " : " +
                                         std::to_string(uint32_t(d.componentSubType)) + "\n" +
                                         (error ? error->description() : std::string("nil"));
                if (self)
                    self->print(line);
                else
                    std::printf("%s\n", line.c_str());
                const std::string reason = error ? error->localizedDescription() : std::string("no unit");
                // The subclass hook must run on the main thread, and the screen may go before the
                // queue gets there, so the weak pointer is locked again.
                platform::MainQueue::async([weak, reason] {
                    if (auto wrapper = std::static_pointer_cast<AUv3WrapperVC>(weak.lock())) wrapper->instantiationFailed(reason);
                });
                return;
            }
            if (!self) return;
            // This function must be set before loading: without it the new unit is let go here and
            // neither hook is called.
            if (!self->requestViewController) {
                self->print("no vc!");
                return;
            }
            // The unit is captured by value to stay alive until its screen arrives, as the wrapper
            // does not store it before embed().
            self->requestViewController(unit, [weak, unit, channelCount](std::shared_ptr<platform::UIViewController> vc) {
                platform::MainQueue::async([weak, unit, channelCount, vc] {
                    auto wrapper = std::static_pointer_cast<AUv3WrapperVC>(weak.lock());
                    // A unit without a screen is not hosted: no engine is made and
                    // hostEngineCreated() is not called.
                    if (!vc) {
                        if (wrapper) wrapper->print("no vc!");
                        return;
                    }
                    if (wrapper) wrapper->embed(unit, channelCount, vc);
                });
            });
        });
}

void AUv3WrapperVC::embed(std::shared_ptr<platform::AVAudioUnit> unit, uint32_t channelCount,
                          std::shared_ptr<platform::UIViewController> unitVC) {
    if (avUnit_) return;  // hosted once: a second completion adds no second view or engine
    unsubscribe();
    addChild(unitVC);
    unitVC_ = unitVC;
    auto* host = pluginView();
    if (auto* v = unitVC->view()) {
        // Qt hides a widget when its parent changes, so the view is shown again below, once it has
        // its size.
        v->setParent(host);
        v->setFrame(host->bounds());
        v->show();
    }
    // The engine takes the unit before the next line moves it away; in the other order it would be
    // given a null pointer. The hook comes last so that it finds both in place.
    hostEngine_ = std::make_unique<vantor::AUv3HostEngine>(unit, channelCount, hostEngineOptions);
    avUnit_ = std::move(unit);
    hostEngineCreated();
}

void AUv3WrapperVC::unsubscribe() {
    if (subscription_) platform::NotificationCenter::defaultCenter().removeObserver(subscription_);
    // Token 0 stands for no subscription, so calling this again, as the destructor does after
    // embed(), removes nothing twice.
    subscription_ = 0;
}

void AUv3WrapperVC::playMIDINote(uint8_t noteNumber, uint8_t velocity) {
    if (!hostEngine_ || !avUnit_) return;
    // The engine has to run for the note to be heard. Note 60 at velocity 100 is then sent as
    // 0x90, 60, 100, a note-on for the first MIDI channel.
    hostEngine_->startIfNotRunning();
    sendMIDIData({0x90, noteNumber, velocity});
}

// A note-off does not start the engine: with nothing running there is no sound to end.
void AUv3WrapperVC::stopMIDINote(uint8_t noteNumber, uint8_t velocity) { sendMIDIData({0x80, noteNumber, velocity}); }

void AUv3WrapperVC::sendMIDIData(const std::vector<uint8_t>& data) {
    // Before the unit is hosted, messages are dropped and not queued.
    if (!avUnit_ || data.empty()) return;
    auto au = avUnit_->auAudioUnit();
    au->scheduleMIDIEvent(kImmediate, 0, platform::NSInteger(data.size()), data.data());
}

}  // namespace tessaly
