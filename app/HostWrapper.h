#pragma once
// The base screen of a standalone application hosting its own instrument unit in process: it
// registers or finds the unit's component, instantiates it, embeds the unit's screen in a
// plug-in view, wraps the unit in the standalone host engine and offers note, raw-MIDI and
// settings operations on it. Subclasses supply the plug-in view and act in hostEngineCreated().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/HostEngine.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/units/AudioUnit.h"

namespace tessaly {

class AUv3WrapperVC : public platform::UIViewController {
public:
    // Posted (by whoever registers components) when the registrations change.
    static constexpr const char* kRegistrationsChangedNotification = "AVAudioUnitComponentsChanged";
    static constexpr uint32_t kRegistrationVersion = 0xFFFFFFFF;

    // How the unit's own screen is asked for: the completion gets null when the unit has none.
    using ViewControllerRequest = std::function<void(const std::shared_ptr<platform::AVAudioUnit>&,
                                                     std::function<void(std::shared_ptr<platform::UIViewController>)>)>;

    AUv3WrapperVC();
    ~AUv3WrapperVC() override;

    void viewDidLoad() override;

    platform::UIImagePtr loadingImage;
    // The container of the unit's view; a subclass replaces it before loading.
    platform::UIView* pluginView() { return pluginView_ ? pluginView_ : ownPluginView(); }
    void setPluginView(platform::UIView* view) { pluginView_ = view; }
    const std::shared_ptr<platform::AVAudioUnit>& avUnit() const { return avUnit_; }

    const std::optional<std::string>& manufacturerString() const { return manufacturer_; }
    const std::optional<std::string>& componentSubtype() const { return subtype_; }
    uint32_t channelCount() const { return channelCount_; }
    int64_t numberOfComponents() const { return numberOfComponents_; }
    vantor::AUv3HostEngine* hostEngine() const { return hostEngine_.get(); }
    // The unit's screen once embedded.
    const std::shared_ptr<platform::UIViewController>& unitViewController() const { return unitVC_; }

    std::shared_ptr<platform::AUParameterTree> paramTree() const;
    vantor::MIDIMapDataSource* midiMapDataSource() const;
    vantor::MIDIMapDelegate* midiMapDelegate() const;
    // On: the desktop's screen saver is held off (its session-bus inhibit) while this lives.
    bool alwaysOnEnabled() const { return alwaysOn_; }
    void setAlwaysOnEnabled(bool on);
    bool backgroundAudioEnabled() const;
    void setBackgroundAudioEnabled(bool on);
    std::optional<uint8_t> midiReceiveChannel() const;
    void setMidiReceiveChannel(std::optional<uint8_t> channel);
    uint32_t buffserSize() const;
    void setBuffserSize(uint32_t frames);

    // Called on the main thread once the unit is embedded, wrapped and stored.
    virtual void hostEngineCreated() {}
    // Called on the main thread when the unit could not be made (with the error's text).
    virtual void instantiationFailed(const std::string&) {}

    bool loadOrRegisterPlugin(const std::string& manufacturerString, const std::string& componentSubtype,
                              platform::AUAudioUnitFactory auSubclass, uint32_t channelCount, bool force);
    bool loadExistingPlugin(const std::string& manufacturerString, const std::string& componentSubtype, uint32_t channelCount);
    bool loadPlugin(const platform::AudioComponentDescription& description, uint32_t channelCount);
    void registerPlugin(const platform::AudioComponentDescription& description, platform::AUAudioUnitFactory auSubclass,
                        uint32_t channelCount);
    void createAVUnit(const platform::AudioComponentDescription& description, uint32_t channelCount);
    void receiveNotif(const platform::Notification& notification);

    void playMIDINote(uint8_t noteNumber, uint8_t velocity);
    void stopMIDINote(uint8_t noteNumber, uint8_t velocity);
    void sendMIDIData(const std::vector<uint8_t>& data);

    // aumu, the subtype's code, the manufacturer's code when it has four characters (else 0).
    static platform::AudioComponentDescription description(const std::string& manufacturerString,
                                                           const std::string& componentSubtype);
    // "<manufacturer> : <subtype>", both as unsigned decimals.
    static std::string registrationName(const platform::AudioComponentDescription& description);

    // Set-up the application (or a test) gives before loading.
    ViewControllerRequest requestViewController;
    vantor::HostEngineOptions hostEngineOptions;
    std::function<void(const std::string&)> printer;
    // Whether the registrations-changed notification is observed (until the unit is hosted).
    bool isSubscribedToRegistrations() const { return subscription_ != 0; }

protected:
    void print(const std::string& line) const;

private:
    platform::UIView* ownPluginView();
    void unsubscribe();
    void embed(std::shared_ptr<platform::AVAudioUnit> unit, uint32_t channelCount,
               std::shared_ptr<platform::UIViewController> unitVC);
    platform::UIView* pluginView_ = nullptr;
    platform::UIView* defaultPluginView_ = nullptr;
    std::shared_ptr<platform::AVAudioUnit> avUnit_;
    std::optional<std::string> manufacturer_;
    std::optional<std::string> subtype_;
    uint32_t channelCount_ = 2;
    int64_t numberOfComponents_ = 2;
    std::unique_ptr<vantor::AUv3HostEngine> hostEngine_;
    std::shared_ptr<platform::UIViewController> unitVC_;
    platform::NotificationCenter::Token subscription_ = 0;
    bool alwaysOn_ = false;
    uint32_t screenSaverCookie_ = 0;
};

}  // namespace tessaly
