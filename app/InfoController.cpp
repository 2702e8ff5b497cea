/*
 * Builds a fixed-width box with a title, a Close button and one two-column row for each pair in a
 * static table. The table sets the box's height, and a layout hook keeps the box centred as the
 * root changes size. Close dismisses the screen.
 */
#include "app/InfoController.h"

#include "app/SettingsPopups.h"

namespace tessaly {

namespace {
constexpr double kWidth = 680, kTitleHeight = 60, kLineHeight = 40, kMargin = 24;
}

// Built once on the first call and returned by reference. A pair added here also makes the box
// taller.
const std::vector<std::pair<std::string, std::string>>& InfoController::lines() {
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"Keys", "Click, drag or touch them to play"},
        {"< >", "Move the keys down or up an octave"},
        {"HOLD", "Keeps every key you play sounding until you press it again"},
        {"KEYBOARD +", "Shows the keys over the whole window, and back"},
        {"MIDI keyboard", "Plays as soon as it is plugged in or paired"},
        {"SETTINGS", "The MIDI channel it listens to, the buffer size"},
        {"MIDI LEARN", "Ties a knob to a controller of your MIDI keyboard"},
        {"PANIC", "Stops every note at once"},
        {"Presets", "Banks and sounds are shared with the plug-in"},
    };
    return all;
}

void InfoController::loadView() { setView(new PopupRoot()); }

void InfoController::viewDidLoad() {
    // The cast holds because loadView() installs a PopupRoot.
    auto* root = static_cast<PopupRoot*>(view());
    // With nine rows this is 60 + 40 * 9 + 24 = 444.
    const double height = kTitleHeight + kLineHeight * double(lines().size()) + kMargin;
    moreView_ = new platform::UIView(QRectF(0, 0, kWidth, height), root);
    moreView_->setBackgroundColor(AppColours::page());
    moreView_->layer()->opaque = true;
    moreView_->layer()->borderColor = Qt::black;
    moreView_->layer()->borderWidth = 3;
    moreView_->layer()->cornerRadius = 8;
    moreView_->layer()->masksToBounds = true;

    auto* title = makeLabel("OXAL", 18, moreView_, true);
    title->setFrame(QRectF(kMargin, 0, 300, kTitleHeight));
    close_ = new TitleButton("Close", moreView_);
    // Starts at 680 - 16 - 84 = 580; 12 above and below the 36 fill the title's 60.
    close_->setFrame(QRectF(kWidth - 16 - 84, 12, 84, 36));
    close_->setAction([this] { closePressed(); });
    double y = kTitleHeight;
    for (const auto& [what, does] : lines()) {
        auto* term = makeLabel(what, 14, moreView_, true);
        term->setTextColor(AppColours::accent().lighter(150));
        term->setFrame(QRectF(kMargin, y, 150, kLineHeight));
        auto* text = makeLabel(does, 14, moreView_);
        text->setTextColor(AppColours::secondary());
        // The second column starts at 184 and is 680 - 48 - 160 = 472 wide, ending at 656, one
        // margin from the edge.
        text->setFrame(QRectF(kMargin + 160, y, kWidth - kMargin * 2 - 160, kLineHeight));
        y += kLineHeight;
    }
    root->onLayout = [this, root] {
        // In a root 1024 wide the box starts at (1024 - 680) / 2 = 172.
        moreView_->move(int((root->width() - moreView_->width()) / 2), int((root->height() - moreView_->height()) / 2));
    };
}

void InfoController::closePressed() { dismiss(); }

}  // namespace tessaly
