#pragma once
// A ready-made main screen for a standalone instrument: the unit's view over the upper 70 % and
// an on-screen keyboard with a strip of controls (octave, latch) below; the stored standalone
// settings are applied once audio runs.
#include <memory>

#include "app/Controls.h"
#include "app/HostWrapper.h"
#include "host/StandaloneSettings.h"
#include "widgets/keyboard/PianoKeyboard.h"

namespace vantor {
class UserDefaults;
}

namespace tessaly {

class KeyboardControls;

class KeyboardControlsDelegate {
public:
    virtual ~KeyboardControlsDelegate() = default;
    virtual void octaveUpPressed(KeyboardControls& controls, int octave, uint8_t startingNote) = 0;
    virtual void octaveDnPressed(KeyboardControls& controls, int octave, uint8_t startingNote) = 0;
    virtual void holdPressed(KeyboardControls& controls, bool holdEnabled) = 0;
};

class KeyboardControls : public platform::UIViewController {
public:
    static constexpr int lowestOctave = -4, highestOctave = 3, originalStartingNote = 60;

    // Not owned: the wrapper that is the delegate owns the controls.
    KeyboardControlsDelegate* delegate = nullptr;

    void loadView() override;
    void viewDidLoad() override;
    void layout();

    int currentOctave() const { return currentOctave_; }
    bool holdEnabled() const { return holdEnabled_; }
    platform::UILabel* octaveLabel() const { return octaveLabel_; }
    TitleButton* octaveUpButton() const { return up_; }
    TitleButton* octaveDnButton() const { return dn_; }
    TitleButton* holdButton() const { return hold_; }

    // The three buttons' shared action; other senders do nothing.
    void buttonAction(platform::UIView* sender);

private:
    void refresh();
    platform::UIView* topHalf_ = nullptr;
    platform::UIView* bottomHalf_ = nullptr;
    platform::UILabel* octaveLabel_ = nullptr;
    platform::UILabel* octaveTitleLabel_ = nullptr;
    platform::UILabel* holdButtonLabel_ = nullptr;
    TitleButton* up_ = nullptr;
    TitleButton* dn_ = nullptr;
    TitleButton* hold_ = nullptr;
    bool holdEnabled_ = false;
    int currentOctave_ = 0;
};

class StandaloneSynthWrapper : public AUv3WrapperVC, public faro::PianoKeyboardDelegate, public KeyboardControlsDelegate {
public:
    // Loads the settings from `defaults`; loading the instrument starts with start().
    explicit StandaloneSynthWrapper(vantor::UserDefaults& defaults);
    // The load-or-register step (the keyboard at 60 with 26 keys first).
    void start(const std::string& manufacturerString, const std::string& componentSubtype,
               platform::AUAudioUnitFactory auSubclass, uint32_t channelCount, bool forceRegister);

    void loadView() override;
    void viewDidLoad() override;
    void hostEngineCreated() override;

    faro::PianoKeyboard* keyboard() const { return keyboard_; }
    const std::shared_ptr<KeyboardControls>& keyboardControls() const { return controls_; }
    const vantor::AudioInstrumentAppSettings& appSettings() const { return appSettings_; }

    void pianoKeyDown(int index) override;
    void pianoKeyUp(int index) override;
    void octaveUpPressed(KeyboardControls&, int octave, uint8_t startingNote) override;
    void octaveDnPressed(KeyboardControls&, int octave, uint8_t startingNote) override;
    void holdPressed(KeyboardControls&, bool holdEnabled) override;

private:
    void updateAppFromSettings(const vantor::AudioInstrumentAppSettings& app);
    void layoutWrapper();
    uint8_t noteFor(int index) const;
    faro::PianoKeyboard* keyboard_ = nullptr;
    platform::UIView* localPluginView_ = nullptr;
    platform::UIView* keyboardContainer_ = nullptr;
    std::shared_ptr<KeyboardControls> controls_ = std::make_shared<KeyboardControls>();
    int keyboardStartNote_ = 60;
    vantor::AudioInstrumentAppSettings appSettings_;
};

}  // namespace tessaly
