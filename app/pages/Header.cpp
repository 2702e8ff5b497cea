/*
 * Builds the bar at the top of the app: tabs, a display line that opens the presets, previous and
 * next buttons, a dice and a save button. Taps change the look of the bar here and pass the
 * request to a weakly held delegate, which is locked at each use, so a request is dropped when
 * there is none. loadView creates the controls; viewDidLoad then collects the tabs into one
 * exclusive group and connects them. Text for the display line comes in through showHeadsup and is
 * set from a posted call.
 */
#include "app/pages/Header.h"

#include <QFontDatabase>
#include <cmath>
#include <QPainter>
#include <QVariantAnimation>

#include "app/pages/LayoutView.h"
#include "app/pages/Shell.h"
#include "platform/foundation/Console.h"

namespace tessaly {

namespace {

const QColor kTabFace(40, 40, 40);
const QColor kTabFaceOn(65, 65, 65);
const QColor kTitle(0xBB, 0xBB, 0xBB);
const QColor kAccent(63, 118, 137);

// Falls back to the system's fixed-width font when the named one cannot be had, so callers always
// get a usable font.
QFont displayFont(double size) {
    if (auto f = platform::fontNamed("VCROSDMono", size)) return *f;
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    platform::setFontSize(f, size);
    return f;
}

// Runs the action on each touch the control reports (its press, not its release).
platform::UIButton* makeButton(platform::UIView* parent, const std::string& title, std::function<void()> action) {
    auto* b = new platform::UIButton;
    b->title = title;
    b->titleColor = kTitle;
    b->titleFont = displayFont(12);
    b->setBackgroundColor(kTabFace);
    b->layer()->cornerRadius = 4;
    b->layer()->borderWidth = 1;
    b->layer()->borderColor = QColor(34, 34, 34);
    b->addTarget(platform::UIControlEvent::touchUpInside, std::move(action));
    parent->addSubview(b);
    return b;
}

// The dice: its face stays, the die on it turns by `angle` degrees about the centre.
class HeaderDiceButton : public platform::UIButton {
public:
    // In degrees. The spin animation writes it and diceAngle() reads it.
    double angle = 0;
    void draw(QPainter& painter, const QRectF& rect) override {
        const QPointF c = bounds().center();
        painter.save();
        // Moves the origin to the centre, turns, and moves it back; without the two shifts the die
        // would swing about the button's top left corner. The saved state keeps the turn from
        // leaking into later painting.
        painter.translate(c);
        painter.rotate(angle);
        painter.translate(-c);
        platform::UIButton::draw(painter, rect);
        painter.restore();
    }
};

}  // namespace

NavButton::NavButton(const std::string& tabName, QWidget* parent) : platform::UIButton({}, parent), name(tabName) {
    setClipsToBounds(true);
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1;
    title = name;
    updateAppearance();
}

// Changes the look only. It neither touches value nor runs the callback, so code that clears a tab
// sets value to 0 as well.
void NavButton::setSelected(bool selected) {
    selected_ = selected;
    updateAppearance();
    setNeedsDisplay();
}

void NavButton::updateAppearance() {
    // Selected reads by its outline and face as well as by colour.
    setBackgroundColor(selected_ ? kTabFaceOn : kTabFace);
    layer()->borderColor = selected_ ? kAccent : QColor(34, 34, 34);
    layer()->borderWidth = selected_ ? 2 : 1;
    title = name;
    titleFont = displayFont(12);
    titleColor = selected_ ? QColor(Qt::white) : kTitle;
    titleUnderlined = selected_;
}

// Flips between 1 and 0, and calls back last so the callback finds the button already in its new
// state.
void NavButton::touch() {
    value = value == 1 ? 0 : 1;
    setSelected(value == 1);
    callback(value);
}

// One flip for each new touch, so two fingers landing together on a plain NavButton leave it as it
// was.
void NavButton::touchesBegan(const std::vector<platform::UITouch>& touches) {
    for (size_t i = 0; i < touches.size(); ++i) touch();
}

// The group includes this button itself, so its value is already 0 when the base flips it. A
// tapped tab therefore ends up at 1 even if it was selected before, and the callback asks for its
// panel again.
void HeaderNavButton::touch() {
    for (auto* b : alternateButtons) {
        b->value = 0;
        b->setSelected(false);
    }
    NavButton::touch();
}

void HeaderViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1024, kHeight));
    root->setBackgroundColor(QColor(40, 40, 40));
    appName_ = makeButton(root, "OXAL", [this] { appNameTapped(); });
    appName_->titleFont = displayFont(16);
    appName_->layer()->borderWidth = 0;
    main_ = new HeaderNavButton("Main");
    more_ = new HeaderNavButton("More");
    fx_ = new HeaderNavButton("FX");
    about_ = new HeaderNavButton("About");
    for (auto* b : {main_, more_, fx_}) root->addSubview(b);
    displayView_ = new platform::UIView;
    displayView_->setBackgroundColor(QColor(20, 20, 20));
    root->addSubview(displayView_);
    display_ = new platform::UILabel;
    display_->setFont(displayFont(16), 16);
    display_->setTextColor(QColor(238, 238, 238));
    display_->textAlignment = Qt::AlignCenter;
    // The whole frame of the line opens the browser, its margins as well as its text.
    display_->setTapAction([this] { displayLabelTapped(); });
    displayView_->setTapAction([this] { displayLabelTapped(); });
    displayView_->addSubview(display_);
    left_ = makeButton(root, "\u25C0", [this] { leftPresetPressed(); });
    right_ = makeButton(root, "\u25B6", [this] { rightPresetPressed(); });
    auto* dice = new HeaderDiceButton;
    dice->title = "\u2684";
    dice->titleColor = kTitle;
    dice->setBackgroundColor(kTabFace);
    dice->layer()->cornerRadius = 4;
    dice->layer()->borderWidth = 1;
    dice->layer()->borderColor = QColor(34, 34, 34);
    dice->addTarget(platform::UIControlEvent::touchUpInside, [this] { diceTapped(); });
    root->addSubview(dice);
    dice_ = dice;
    dice_->titleFont = displayFont(20);
    save_ = makeButton(root, "Save", [this] { saveButtonPressed(); });
    // Added after the other buttons, which makes About the last tab in the tree order that
    // viewDidLoad collects.
    root->addSubview(about_);
    setView(root);
    // The row reflows with the width: fixed buttons, the display line takes what is left.
    root->onLayout = [this](LayoutView& row) {
        const double h = kHeight, pad = 8, bh = h - 2 * pad, w = row.bounds().width();
        double x = pad;
        auto place = [&](platform::UIView* v, double width) {
            v->setFrame(QRectF(x, pad, width, bh));
            x += width + pad;
        };
        place(appName_, 72);
        place(main_, 72);
        place(more_, 72);
        place(fx_, 56);
        const double right = 4 * 40 + 64 + 72 + 6 * pad;
        // The display takes what the fixed buttons leave, but at least 160. At 1024 wide, x is 312
        // after the FX tab and right is 344, which gives 368; below 816 the width stays at 160.
        const double displayWidth = std::max(160.0, w - x - right);
        displayView_->setFrame(QRectF(x, pad, displayWidth, bh));
        display_->setFrame(QRectF(8, 0, displayWidth - 16, bh));
        x += displayWidth + pad;
        place(left_, 40);
        place(right_, 40);
        place(dice_, 40);
        place(save_, 64);
        place(about_, 72);
    };
}

void HeaderViewController::viewDidLoad() {
    platform::UIViewController::viewDidLoad();
    // Tabs in the order the view tree holds them.
    navButtons_.clear();
    // Depth first, a view before its subviews (no meta-object: match by dynamic_cast).
    std::function<void(QWidget*)> walk = [&](QWidget* w) {
        if (auto* b = dynamic_cast<HeaderNavButton*>(w)) navButtons_.push_back(b);
        for (auto* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) walk(child);
    };
    walk(view());
    std::vector<NavButton*> all(navButtons_.begin(), navButtons_.end());
    // Each tab gets the whole list, itself included; HeaderNavButton::touch and selectMainTab both
    // depend on that.
    for (auto* b : navButtons_) b->alternateButtons = all;
    // Must follow the loop above, because it clears the tabs through main_->alternateButtons.
    selectMainTab();
    displayView_->layer()->cornerRadius = 4;
    displayView_->layer()->borderColor = Qt::black;
    displayView_->layer()->borderWidth = 1.5;
    // The buttons keep these callbacks, so they hold the controller weakly; a strong pointer would
    // let the controller's own view keep it alive. shared_from_this() needs the controller to be
    // owned by a shared_ptr already and throws otherwise.
    std::weak_ptr<HeaderViewController> weak =
        std::static_pointer_cast<HeaderViewController>(shared_from_this());
    // Builds a callback from a delegate method. The value is ignored, since a tapped tab ends up
    // selected, and the delegate is looked up at each tap, so it may be set or replaced after this
    // point.
    auto request = [weak](void (HeaderVCDelegate::*op)()) {
        return [weak, op](double) {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate.lock()) ((*d).*op)();
        };
    };
    main_->callback = request(&HeaderVCDelegate::showMainPanel);
    more_->callback = request(&HeaderVCDelegate::showMorePanel);
    fx_->callback = request(&HeaderVCDelegate::showFXPanel);
    about_->callback = request(&HeaderVCDelegate::showAboutPanel);
}

// Moves the highlight without running any callback, so no panel is requested. Main is cleared with
// the others and then set again.
void HeaderViewController::selectMainTab() {
    for (auto* b : main_->alternateButtons) {
        b->value = 0;
        b->setSelected(false);
    }
    main_->value = 1;
    main_->setSelected(true);
}

// The text is copied into the posted call, because the caller's string may be gone by the time it
// runs.
void HeaderViewController::showHeadsup(const HeadsupNotifier&, const std::string& text) {
    std::weak_ptr<void> weak = weak_from_this();
    postToMain(weak, [this, text] {
        platform::printDetail("heads-up: " + text);
        display_->setText(text);
        display_->setNeedsDisplay();
    });
}

HeaderViewController::HeaderViewController() = default;
// Defined here, where QVariantAnimation is a complete type, as deleting the owned animation needs
// it.
HeaderViewController::~HeaderViewController() = default;

double HeaderViewController::diceAngle() const {
    auto* dice = dynamic_cast<HeaderDiceButton*>(dice_);
    return dice ? dice->angle : 0;
}

// The animation does not exist until the first tap on the dice, hence the null test.
bool HeaderViewController::isDiceSpinning() const {
    return diceSpin_ && diceSpin_->state() == QAbstractAnimation::Running;
}

// The preset is requested first; the dice then spins whether or not a delegate was there to
// answer.
void HeaderViewController::diceTapped() {
    if (auto d = delegate.lock()) d->loadRandomPreset();
    // Two half turns: one whole turn drawn over 0.4 s from wherever the dice is now.
    diceTurns_ += 2;
    auto* dice = dynamic_cast<HeaderDiceButton*>(dice_);
    if (!dice) return;
    if (!diceSpin_) {
        diceSpin_ = std::make_unique<QVariantAnimation>();
        diceSpin_->setDuration(kDiceSpinMs);
        diceSpin_->setEasingCurve(QEasingCurve::InOutQuad);
        // Passing the dice as the context object ends the connection when the dice is destroyed,
        // so the captured pointer is not used after that.
        QObject::connect(diceSpin_.get(), &QVariantAnimation::valueChanged, dice, [dice](const QVariant& v) {
            // Keeps the stored angle under a full turn: a spin from 90 runs to 450 and is stored
            // as 90 again, so repeated taps do not make it grow.
            dice->angle = std::fmod(v.toDouble(), 360.0);
            dice->setNeedsDisplay();
        });
    }
    // start() does nothing on a running animation, so a tap in mid-spin has to stop it first.
    // Stopped at 300, the dice then turns from 300 to 660 without a jump.
    diceSpin_->stop();
    diceSpin_->setStartValue(dice->angle);
    diceSpin_->setEndValue(dice->angle + 360.0);
    diceSpin_->start();
}

// Presets have no tab of their own, so every tab is cleared before the panel is requested.
void HeaderViewController::displayLabelTapped() {
    for (auto* b : navButtons_) {
        b->value = 0;
        b->setSelected(false);
    }
    if (auto d = delegate.lock()) d->showPresetsPanel();
}

void HeaderViewController::rightPresetPressed() {
    if (auto d = delegate.lock()) d->loadNextPreset();
}

void HeaderViewController::leftPresetPressed() {
    if (auto d = delegate.lock()) d->loadPreviousPreset();
}

void HeaderViewController::appNameTapped() { selectMainTab(); }

void HeaderViewController::saveButtonPressed() {
    // Both an unset function and one that returns no name lead to the default title below; a name
    // that is returned is passed on unchanged.
    const auto name = currentPresetName ? currentPresetName() : std::nullopt;
    if (auto d = delegate.lock()) d->showSavePopup(name.value_or("New Preset"));
}

}  // namespace tessaly
