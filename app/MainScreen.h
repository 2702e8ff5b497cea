#pragma once
// The application's main screen: the instrument's pages in the plug-in area and, sliding over
// the lower part, a keyboard panel whose 39-point strip holds the octave stepper, hold, the
// show-keyboard button, keyboard and application settings, MIDI learn, panic, Bluetooth MIDI and
// the info panel.
// It keeps the standalone settings record, saves every change and applies it to the host and
// the keyboard.
#include <cstdint>
#include <memory>
#include <string>

#include "app/BluetoothMIDI.h"
#include "app/Controls.h"
#include "app/HostWrapper.h"
#include "app/SettingsPopups.h"
#include "app/pages/AnimatedLabels.h"
#include "app/pages/Shell.h"
#include "host/StandaloneSettings.h"
#include "widgets/Buttons.h"
#include "widgets/Stepper.h"
#include "widgets/keyboard/PianoKeyboard.h"

class QVariantAnimation;

namespace vantor {
class UserDefaults;
}

namespace tessaly {

class OctaveStepper : public faro::StepperButtons {
public:
    explicit OctaveStepper(QWidget* parent = nullptr);
};

class KeyboardToggleButton : public faro::ToggleButton {
public:
    explicit KeyboardToggleButton(QWidget* parent = nullptr);
};

class KeyboardMomentaryButton : public faro::MomentaryButton {
public:
    explicit KeyboardMomentaryButton(QWidget* parent = nullptr);
};

// A strip button with a title over the face (the buttons of the kit draw images only).
platform::UILabel* addButtonTitle(platform::UIView* button, const std::string& title);

class MainViewController : public AUv3WrapperVC,
                           public faro::PianoKeyboardDelegate,
                           public KeySettingsPopUpDelegate,
                           public AppSettingsDelegate {
public:
    static constexpr const char* kManufacturerCode = "Tyqz";
    static constexpr const char* kSubType = "oxsy";
    static constexpr const char* kFirstLaunchKey = "didCompleteFirstLaunch";
    static constexpr double kHeaderHeight = 39.0;
    static constexpr double kRestRatio = 0.32734806629834257;  // 237 / 724
    static constexpr uint8_t kDefaultKeyboardStartNote = 48;
    static constexpr const char* kSegueKeyboardSettings = "SegueToKeyboardSettings";
    static constexpr const char* kSegueAppSettings = "SegueToAppSettings";
    static constexpr const char* kSegueMIDILearn = "SegueToMIDILearn";
    static constexpr const char* kSegueInfo = "SegueToInfo";

    // The settings come from `defaults` (or the fallback record: 24 dark keys without labels).
    // `instrument` makes the instrument unit when it is registered.
    MainViewController(vantor::UserDefaults& defaults, platform::AUAudioUnitFactory instrument);
    ~MainViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    // The first appearance's steps: the panel to rest and the banner at +0.5 s, the banner's
    // fade and the launch count at +2.0 s.
    void viewDidAppear();
    void hostEngineCreated() override;
    // A missing sound folder or table: the screen says so instead of staying silent.
    void instantiationFailed(const std::string& reason) override;
    static constexpr const char* kNoInstrumentTitle = "The instrument could not start";

    faro::PianoKeyboardDarkMode* keyboard() const { return keyboard_; }
    platform::UIView* pluginUI() const { return pluginUI_; }
    platform::UIView* keyboardPanel() const { return panel_; }
    OctaveStepper* octaveStepper() const { return octaveStepper_; }
    KeyboardToggleButton* holdButton() const { return holdButton_; }
    TitleButton* showKeyboardButton() const { return showKeyboardButton_; }
    bool showKeyboardSelected() const { return showKeyboardSelected_; }
    KeyboardMomentaryButton* keyboardSettingsButton() const { return keyboardSettingsButton_; }
    KeyboardMomentaryButton* appSettingsButton() const { return appSettingsButton_; }
    TitleButton* midiLearnButton() const { return midiLearnButton_; }
    TitleButton* midiPanicButton() const { return midiPanicButton_; }
    BluetoothMIDIButton* bluetoothMIDIButton() const { return bluetoothButton_; }
    TitleButton* infoButton() const { return infoButton_; }
    GlitchLabel* glitchBanner() const { return banner_; }
    const PurposeTimers& timers() const { return timers_; }

    // Where the panel's top is now and where its running move ends.
    double keyboardTop() const { return keyboardTop_; }
    double targetKeyboardTop() const { return targetTop_; }
    double restTop() const;
    void animateKeyboardTop(double to);
    void toggleKeyboardSize();
    void showKeyboardTapped() { toggleKeyboardSize(); }

    void midiLearnButtonTapped();
    void midiPanicTapped();
    bool performSegue(const std::string& identifier);

    void pianoKeyDown(int index) override;
    void pianoKeyUp(int index) override;
    void octaveStepperChanged(int value);
    void holdToggled(bool on);

    // KeySettingsPopUpDelegate
    void keySettingsDidChange(int numberOfKeys, bool labelMode, bool darkMode, bool isClosing) override;
    // AppSettingsDelegate
    vantor::AudioInstrumentAppSettings& appSettings() override { return appSettings_; }
    vantor::UserDefaults& settingsDefaults() override { return defaults_; }
    void updateAppFromSettings(const vantor::AudioInstrumentAppSettings& appSettings) override;
    uint32_t grantedBufferSize() const override;

    // The table size nearest a stored one (the larger of two as near).
    static uint32_t nearestBufferSize(uint64_t frames);
    // Key index plus first note, clamped to 0...127.
    static uint8_t noteFor(int index, int firstNote);

private:
    void layoutScreen();
    void setUpKeyboardButtons();
    void setKeyboardTop(double top);
    void removeBanner();
    vantor::UserDefaults& defaults_;
    platform::AUAudioUnitFactory instrument_;
    vantor::AudioInstrumentAppSettings appSettings_;
    platform::UIView* pluginUI_ = nullptr;
    platform::UIView* panel_ = nullptr;
    platform::UIView* strip_ = nullptr;
    faro::PianoKeyboardDarkMode* keyboard_ = nullptr;
    OctaveStepper* octaveStepper_ = nullptr;
    KeyboardToggleButton* holdButton_ = nullptr;
    TitleButton* showKeyboardButton_ = nullptr;
    KeyboardMomentaryButton* keyboardSettingsButton_ = nullptr;
    KeyboardMomentaryButton* appSettingsButton_ = nullptr;
    TitleButton* midiLearnButton_ = nullptr;
    TitleButton* midiPanicButton_ = nullptr;
    BluetoothMIDIButton* bluetoothButton_ = nullptr;
    TitleButton* infoButton_ = nullptr;
    GlitchLabel* banner_ = nullptr;
    std::unique_ptr<QVariantAnimation> panelAnimation_;
    std::unique_ptr<QVariantAnimation> bannerFade_;
    PurposeTimers timers_;
    std::shared_ptr<faro::StepperDelegate> stepperDelegate_;
    bool showKeyboardSelected_ = false;
    bool appeared_ = false;
    double keyboardTop_ = 0;
    double targetTop_ = 0;
};

}  // namespace tessaly
