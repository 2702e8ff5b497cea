// The Bluetooth MIDI button and screen: a button outside a window presents nothing; inside one
// it presents the list of MIDI sources with the pairing text, and Back tells the delegate.
#include <gtest/gtest.h>

#include "app/BluetoothMIDI.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;
using namespace testsupport::app;

namespace {

// Drives two Bluetooth MIDI buttons, the application's and the one in the midi namespace, through
// presenting and closing. The application's button is tapped without a window and then inside one,
// where its list of sources, its reload and its closing are followed. The other button's popover
// is closed with its done action, once anchored to the button and once to a chosen view. The
// counter here is the delegate that records closings.
struct ClosedCounter : BluetoothMIDIViewControllerDelegate {
    int closed = 0;
    void bluetoothMIDIViewControllerDidClose(BluetoothMIDIViewController&) override { ++closed; }
};

}  // namespace

TEST(BluetoothMIDI, AButtonWithoutAWindowPrintsAndPresentsNothing) {
    std::vector<std::string> lines;
    BluetoothMIDIButton button;
    button.printer = [&](const std::string& l) { lines.push_back(l); };
    button.buttonAction();
    EXPECT_EQ(lines, std::vector<std::string>{"showBTMIDI()"});
    EXPECT_TRUE(button.presented.expired());
}

TEST(BluetoothMIDI, TheScreenListsTheSourcesAndSaysHowToPair) {
    std::vector<std::string> sources = {"Keystation 49 MIDI 1", "BLE-MIDI Pad"};
    auto owner = std::make_shared<platform::UIViewController>();
    QWidget window;
    window.resize(1024, 640);
    owner->view()->setParent(&window);
    owner->view()->setGeometry(window.rect());
    auto* button = new BluetoothMIDIButton(owner->view());
    button->printer = [](const std::string&) {};
    // Reads the vector by reference, so the later pop_back reaches the screen on reload.
    button->sources = [&] { return sources; };
    window.show();
    pump();
    button->buttonAction();
    // This strong reference keeps the screen usable after its dismissal, while the button's own
    // pointer is weak.
    auto screen = button->presented.lock();
    ASSERT_TRUE(screen);
    EXPECT_EQ(owner->presentedViewController(), screen.get());
    EXPECT_EQ(screen->centralView()->shownSources(), sources);
    EXPECT_NE(std::string(BluetoothMIDICentralView::kPairingText).find("Bluetooth settings"), std::string::npos);
    // A second tap while it is up opens no second one.
    button->buttonAction();
    EXPECT_EQ(button->presented.lock(), screen);

    sources.pop_back();
    screen->centralView()->reload();
    EXPECT_EQ(screen->centralView()->shownSources(), sources);

    auto counter = std::make_shared<ClosedCounter>();
    screen->delegate = counter;
    // One tap must do both: tell the delegate once and clear the owner's presented controller.
    screen->closeButton()->tap();
    EXPECT_EQ(counter->closed, 1);
    EXPECT_EQ(owner->presentedViewController(), nullptr);
    // The window is declared after the owner and so destroyed first; as a Qt parent it would
    // delete the view while the owner still exists.
    owner->view()->setParent(nullptr);
}

TEST(BluetoothMIDI, TheFrameworksPopoverDismissesThroughItsPresenter) {
    auto owner = std::make_shared<platform::UIViewController>();
    QWidget window;
    window.resize(800, 600);
    owner->view()->setParent(&window);
    auto* button = new midi::BluetoothMIDIButton(owner->view());
    window.show();
    pump();
    auto panel = button->showPopup();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->uiViewController, owner.get());
    EXPECT_EQ(panel->popoverPresentationController().sourceView, button);
    // The first popover has to be gone before the button is asked for another.
    panel->doneAction();
    EXPECT_EQ(owner->presentedViewController(), nullptr);
    // Has to come before showPopup, which then anchors the popover to this view instead of the
    // button.
    button->centerPopupIn(owner->view());
    auto centred = button->showPopup();
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->popoverPresentationController().sourceView, owner->view());
    centred->doneAction();
    owner->view()->setParent(nullptr);
}
