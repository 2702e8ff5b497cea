#pragma once
// Bluetooth MIDI from the application. Here paired Bluetooth MIDI devices are ordinary MIDI
// ports of the system once paired in its Bluetooth settings, so the pairing panel lists the MIDI
// sources the host receives from and says how to pair; the host connects every source itself.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "platform/ui/ViewController.h"

namespace tessaly {

// Where the panel reads the sources from (the MIDI manager's connected sources).
using MIDISourceList = std::function<std::vector<std::string>()>;

// The panel: how to pair, and the MIDI sources seen now (refreshed every second while shown).
class BluetoothMIDICentralView : public platform::UIView {
public:
    static constexpr const char* kPairingText =
        "Pair Bluetooth MIDI devices in the system's Bluetooth settings. Once paired, a device is a MIDI "
        "source like any other and plays at once: it appears in the list below.";
    static constexpr const char* kNoSourcesText = "No MIDI source yet.";

    explicit BluetoothMIDICentralView(MIDISourceList sources, QWidget* parent = nullptr);
    ~BluetoothMIDICentralView() override;
    void reload();
    const std::vector<std::string>& shownSources() const { return shown_; }
    void layoutSubviews() override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    MIDISourceList sources_;
    std::vector<std::string> shown_;
    platform::UILabel* pairing_ = nullptr;
    platform::UILabel* title_ = nullptr;
    std::vector<platform::UILabel*> rows_;
    struct Timer;
    std::unique_ptr<Timer> timer_;
};

class BluetoothMIDIViewController;

class BluetoothMIDIViewControllerDelegate {
public:
    virtual ~BluetoothMIDIViewControllerDelegate() = default;
    virtual void bluetoothMIDIViewControllerDidClose(BluetoothMIDIViewController& controller) = 0;
};

// A back button above the panel.
class BluetoothMIDIViewController : public platform::UIViewController {
public:
    explicit BluetoothMIDIViewController(MIDISourceList sources = {});
    void loadView() override;
    void viewDidLoad() override;
    void onClose();
    std::weak_ptr<BluetoothMIDIViewControllerDelegate> delegate;
    TitleButton* closeButton() const { return closeButton_; }
    BluetoothMIDICentralView* centralView() const { return central_; }

private:
    MIDISourceList sources_;
    TitleButton* closeButton_ = nullptr;
    platform::UIView* containerView_ = nullptr;
    BluetoothMIDICentralView* central_ = nullptr;
};

// The main screen's button: presents the screen from the controller that owns the button.
class BluetoothMIDIButton : public platform::UIButton {
public:
    explicit BluetoothMIDIButton(QWidget* parent = nullptr);
    MIDISourceList sources;
    std::function<void(const std::string&)> printer;
    void buttonAction();
    // The controller found by walking the responder chain from the button (null: none).
    platform::UIViewController* owningViewController() const;
    void draw(QPainter& painter, const QRectF& rect) override;
    // What the last tap presented (null when nothing was).
    std::weak_ptr<BluetoothMIDIViewController> presented;
};

// The framework's variant: the panel with a Done button, shown as a popover pointing at the
// button or centred in a chosen view.
namespace midi {

class BTMIDICentralViewController : public platform::UIViewController {
public:
    explicit BTMIDICentralViewController(MIDISourceList sources = {});
    void viewDidLoad() override;
    void doneAction();
    // The controller that presented the panel; Done dismisses through it.
    platform::UIViewController* uiViewController = nullptr;

private:
    MIDISourceList sources_;
};

class BluetoothMIDIButton : public platform::UIButton {
public:
    explicit BluetoothMIDIButton(QWidget* parent = nullptr);
    // When set, the popover is centred in this view instead of pointing at the button.
    platform::UIView* realSuperView = nullptr;
    MIDISourceList sources;
    void centerPopupIn(platform::UIView* view);
    // The popover, pointing at the button (or centred in realSuperView).
    std::shared_ptr<BTMIDICentralViewController> showPopup();
    platform::UIViewController* presentingController() const;
};

}  // namespace midi

}  // namespace tessaly
