/*
 * Turns touches into a button state, shows that state as an image over a background colour and
 * reports it through callbacks. The buttons built on ButtonBase share one child image view that
 * fills the bounds, and they swap its image and the background when their state changes. Layout
 * applies the current state again without running a callback, so images and colours assigned after
 * construction appear then at the latest. ToggleSwitch hides the image view and paints a track and
 * thumb instead, while RoundedUIButton is a separate control that paints only its title.
 */
#include "widgets/Buttons.h"

#include <QPainter>

#include "platform/foundation/Console.h"

namespace faro {

using platform::InspectableValue;

ButtonBase::ButtonBase(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { initFunctions(); }
ButtonBase::ButtonBase(platform::Coder c, QWidget* parent) : UIView(c, parent) { initFunctions(); }

// Both constructors must come through here, because layoutSubviews and updateImage use imageView_
// without a null check.
void ButtonBase::initFunctions() {
    setClipsToBounds(true);
    setUserInteractionEnabled(true);
    imageView_ = new platform::UIImageView(bounds(), this);
    imageView_->contentMode = imageContentMode;
    imageView_->show();
    registerInspectable("imageContentMode", [this](const InspectableValue& v) {
        // Applied once at set-up: a later value changes nothing on show.
        imageContentMode = platform::UIViewContentMode(int(platform::inspectableDouble(v)));
    });
}

void ButtonBase::layoutSubviews() { imageView_->setFrame(bounds()); }

void ButtonBase::updateImage(platform::UIImagePtr image) {
    imageView_->setImage(std::move(image));
    imageView_->setFrame(bounds());
    setNeedsDisplay();
}

MomentaryButton::MomentaryButton(const QRectF& frame, QWidget* parent) : ButtonBase(frame, parent) { setUpMomentary(); }
MomentaryButton::MomentaryButton(platform::Coder c, QWidget* parent) : ButtonBase(c, parent) { setUpMomentary(); }

void MomentaryButton::setUpMomentary() {
    registerInspectable("onImage", [this](const InspectableValue& v) { onImage = platform::inspectableImage(v); });
    registerInspectable("offImage", [this](const InspectableValue& v) { offImage = platform::inspectableImage(v); });
    registerInspectable("onColor", [this](const InspectableValue& v) { onColor = platform::inspectableColor(v); });
    registerInspectable("offColor", [this](const InspectableValue& v) { offColor = platform::inspectableColor(v); });
}

// Records the state as well as showing it, so a state pushed from outside is the one the next
// toggle flips.
void MomentaryButton::updateUIState(bool isPressed) {
    pressed_ = isPressed;
    setBackgroundColor(isPressed ? onColor : offColor);
    imageView()->setImage(isPressed ? onImage : offImage);
    imageView()->setFrame(bounds());
    setNeedsDisplay();
}

// The on and off images and colours are plain fields that redraw nothing when assigned, so each
// layout applies them again for the state already held.
void MomentaryButton::layoutSubviews() {
    ButtonBase::layoutSubviews();
    updateUIState(isPressed());
}

// The state is stored before the callbacks run, so they can read it through isPressed(). It is
// read again after the first callback: if that one pushes another state through updateUIState, the
// second callback and the display follow the pushed state rather than `down`.
void MomentaryButton::press(bool down) {
    pressed_ = down;
    callback(down);
    secondaryCallback(isPressed());
    showState(isPressed());
}

void MomentaryButton::touchesBegan(const std::vector<platform::UITouch>&) { press(true); }
void MomentaryButton::touchesEnded(const std::vector<platform::UITouch>&) {
    // With several fingers down, lifting one keeps the button pressed for as long as liveTouches()
    // still holds a touch.
    if (liveTouches().empty()) press(false);
}
// A cancelled touch releases the button: otherwise what it controls would stay on.
void MomentaryButton::touchesCancelled(const std::vector<platform::UITouch>&) {
    // The pressed_ test keeps a cancel that arrives after the release from reporting false a
    // second time.
    if (liveTouches().empty() && pressed_) press(false);
}

// The state flips when the touch begins, and the end or cancel of that touch changes nothing. The
// new state is shown before the callbacks run, so a state pushed from inside a callback stays on
// show, though the second callback still receives `v`.
void ToggleButton::touchesBegan(const std::vector<platform::UITouch>&) {
    const bool v = !isPressed();
    showState(v);
    callback(v);
    secondaryCallback(v);
}

ToggleSwitch::ToggleSwitch(const QRectF& frame, QWidget* parent) : ToggleButton(frame, parent) { setUpSwitch(); }
ToggleSwitch::ToggleSwitch(platform::Coder c, QWidget* parent) : ToggleButton(c, parent) { setUpSwitch(); }

void ToggleSwitch::setUpSwitch() {
    // The switch is the whole face: no background behind it, no image over it.
    onColor = offColor = QColor(Qt::transparent);
    imageView()->hide();
    // Must follow the colour change above, since this is what puts the transparent background in
    // place.
    refreshUIState();
}

QRectF ToggleSwitch::trackRect() const {
    // A 2:1 track centred in the bounds, inset for the border's antialiasing.
    const QRectF b = bounds().adjusted(1, 1, -1, -1);
    // Bounds of 60 by 30 shrink to 58 by 28; the height is min(28, 29) = 28 and the width 56,
    // which gives a track at (2, 1).
    const double h = std::min(b.height(), b.width() / 2), w = 2 * h;
    return QRectF(b.center().x() - w / 2, b.center().y() - h / 2, w, h);
}

QRectF ToggleSwitch::thumbRect() const {
    const QRectF t = trackRect();
    // The gap around the thumb is 12% of the track height but at least 2. For a track 28 high it
    // is 3.36, leaving a thumb 21.28 across; on a track from x = 2 to 58 it starts at 5.36 when
    // off and at 33.36 when on.
    const double inset = std::max(2.0, t.height() * 0.12), d = t.height() - 2 * inset;
    const double x = isPressed() ? t.right() - inset - d : t.left() + inset;
    return QRectF(x, t.top() + inset, d, d);
}

void ToggleSwitch::draw(QPainter& painter, const QRectF&) {
    const QRectF t = trackRect();
    // Bounds no more than 2 wide or high leave nothing after the inset, so nothing is painted.
    if (t.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isPressed();
    // A radius of half the height makes both ends of the track full semicircles, matching the
    // round thumb.
    const double r = t.height() / 2;
    painter.setPen(QPen(on ? trackOnColour.lighter(130) : borderColour, 1.5));
    painter.setBrush(on ? trackOnColour : trackOffColour);
    painter.drawRoundedRect(t, r, r);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? thumbOnColour : thumbOffColour);
    painter.drawEllipse(thumbRect());
    painter.restore();
}

MultiStageButton::MultiStageButton(const QRectF& frame, QWidget* parent) : ButtonBase(frame, parent) { setUpStages(); }
MultiStageButton::MultiStageButton(platform::Coder c, QWidget* parent) : ButtonBase(c, parent) { setUpStages(); }

void MultiStageButton::setUpStages() {
    registerInspectable("stageValue", [this](const InspectableValue& v) { stageValue = int(platform::inspectableDouble(v)); });
    registerInspectable("numberOfStages",
                        [this](const InspectableValue& v) { numberOfStages = int(platform::inspectableDouble(v)); });
    registerInspectable("offImage", [this](const InspectableValue& v) { offImage = platform::inspectableImage(v); });
    registerInspectable("offColour", [this](const InspectableValue& v) { offColour = platform::inspectableColor(v); });
    registerInspectable("highlightImage", [this](const InspectableValue& v) { highlightImage = platform::inspectableImage(v); });
    registerInspectable("highlightColour", [this](const InspectableValue& v) { highlightColour = platform::inspectableColor(v); });
}

// The highlight is only a display change: stageValue moves on when the touch ends, and a cancelled
// touch redraws the old stage.
void MultiStageButton::touchesBegan(const std::vector<platform::UITouch>&) {
    if (highlightImage) updateImage(highlightImage);
    if (highlightColour) setBackgroundColor(*highlightColour);
    setNeedsDisplay();
}

void MultiStageButton::touchesEnded(const std::vector<platform::UITouch>&) {
    // Fewer than one stage cycles as one stage (no modulo by zero).
    const int stages = std::max(1, numberOfStages);
    // The second modulo brings a negative stageValue back into range. With 3 stages, 2 becomes 0,
    // and -5 gives -4 % 3 = -1, then (-1 + 3) % 3 = 2.
    stageValue = ((stageValue + 1) % stages + stages) % stages;
    // Runs before the redraw, so a stageValue changed by the callback is the one shown.
    multiStageCallback(stageValue);
    refreshUIState();
}

// offImage and offColour are applied last, so when set they replace what the stage has just put
// up.
void MultiStageButton::refreshUIState() {
    updateButtonVisualState(stageValue);
    if (offImage) updateImage(offImage);
    if (offColour) setBackgroundColor(*offColour);
}

// Shows stage `v` without storing it or running the callback. A stage that is refused leaves the
// present look as it was.
void MultiStageButton::updateButtonVisualState(int v) {
    const int images = int(stageImages.size()), colours = int(stageBGColours.size());
    if (v >= numberOfStages) {
        platform::print("cannot set stage to " + std::to_string(v) + ", thats greater than " + std::to_string(numberOfStages) +
                        " stages");
        return;
    }
    // A stage is refused only when neither list reaches it. With no images and three colours,
    // stage 2 changes the colour and leaves the image alone.
    if (!(v < images) && !(v < colours)) {
        platform::print("cannot set stage to " + std::to_string(v) + ", thats greater than images (" + std::to_string(images) +
                        ") or colours (" + std::to_string(colours) + ") available stages");
        return;
    }
    // Negative stages pass both tests above, so they must stop here, before the conversion to
    // size_t makes them huge indexes.
    if (v < 0) return;
    if (v < images) updateImage(stageImages[size_t(v)]);
    if (v < colours) setBackgroundColor(stageBGColours[size_t(v)]);
}

void MultiStageButton::layoutSubviews() {
    ButtonBase::layoutSubviews();
    refreshUIState();
}

RoundedUIButton::RoundedUIButton(const QRectF& frame, QWidget* parent) : UIControl(frame, parent) { setUpRounded(); }
RoundedUIButton::RoundedUIButton(platform::Coder c, QWidget* parent) : UIControl(c, parent) { setUpRounded(); }

void RoundedUIButton::setUpRounded() {
    setClipsToBounds(true);
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1.5;
    registerInspectable("title", [this](const InspectableValue& v) { title = platform::inspectableString(v); });
}

void RoundedUIButton::draw(QPainter& painter, const QRectF&) {
    if (title.empty()) return;
    painter.setFont(platform::systemFont(13));
    painter.setPen(titleColor);
    painter.drawText(bounds(), Qt::AlignCenter, QString::fromStdString(title));
}

}  // namespace faro
