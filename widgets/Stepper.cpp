/*
 * Lays out a down button, a number and an up button side by side, and turns presses into steps of
 * one within fixed limits. A press runs the button's callback, which clamps the new value and then
 * passes through stepped to tell the delegate and refresh the text. Colours, images and the font
 * scale are plain fields that reach the subviews at layout.
 */
#include "widgets/Stepper.h"

#include <QPointer>
#include <cmath>

namespace faro {

using platform::InspectableValue;

StepperButtons::StepperButtons(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUpStepper(); }
StepperButtons::StepperButtons(platform::Coder c, QWidget* parent) : UIView(c, parent) { setUpStepper(); }

double StepperButtons::usableWidth() const { return std::round(frame().width() - layer()->borderWidth); }
// Rounding up gives spare width to the buttons, and the label takes what is left. With width 100
// and no border the buttons get 34 each and the label 32; with a border of 1 the usable width is
// 99 and all three get 33.
double StepperButtons::buttonWidth() const { return std::ceil((usableWidth() - layer()->borderWidth) / 3); }
double StepperButtons::labelWidth() const { return usableWidth() - 2 * buttonWidth(); }

void StepperButtons::setUpStepper() {
    const double h = frame().height(), bw = buttonWidth(), lw = labelWidth();
    dn_ = new MomentaryButton(QRectF(0, 0, bw, h), this);
    label_ = new ScaledLabel(QRectF(bw, 0, lw, h), this);
    up_ = new MomentaryButton(QRectF(bw + lw, 0, bw, h), this);
    // The casts give the list a single element type, as the three pointers differ in type.
    for (UIView* v : {static_cast<UIView*>(dn_), static_cast<UIView*>(label_), static_cast<UIView*>(up_)}) v->show();
    label_->setText("0");
    label_->textAlignment = Qt::AlignCenter;
    // The buttons hold the stepper weakly.
    QPointer<StepperButtons> self(this);
    dn_->callback = [self](bool down) {
        // The callback also receives the release, with down false; only the press steps. The self
        // test covers a stepper destroyed before its button calls back.
        if (down && self) self->stepDownValue();
    };
    up_->callback = [self](bool down) {
        if (down && self) self->stepUpValue();
    };
    registerInspectable("buttonOnColor", [this](const InspectableValue& v) { buttonOnColor = platform::inspectableColor(v); });
    registerInspectable("buttonOffColor", [this](const InspectableValue& v) { buttonOffColor = platform::inspectableColor(v); });
    registerInspectable("textBackgroundColor",
                        [this](const InspectableValue& v) { textBackgroundColor = platform::inspectableColor(v); });
    registerInspectable("textColor", [this](const InspectableValue& v) { textColor = platform::inspectableColor(v); });
    registerInspectable("fontScale", [this](const InspectableValue& v) { fontScale = float(platform::inspectableDouble(v)); });
    registerInspectable("upOnImage", [this](const InspectableValue& v) { upOnImage = platform::inspectableImage(v); });
    registerInspectable("upOffImage", [this](const InspectableValue& v) { upOffImage = platform::inspectableImage(v); });
    registerInspectable("downOnImage", [this](const InspectableValue& v) { downOnImage = platform::inspectableImage(v); });
    registerInspectable("downOffImage", [this](const InspectableValue& v) { downOffImage = platform::inspectableImage(v); });
}

void StepperButtons::layoutSubviews() {
    // Settings go first, so that a layout of the label caused by its new frame already uses the
    // current fontScale.
    updateIBVars();
    resizeSubViews();
}

void StepperButtons::updateIBVars() {
    label_->setBackgroundColor(textBackgroundColor);
    label_->setTextColor(textColor);
    dn_->onColor = buttonOnColor;
    dn_->offColor = buttonOffColor;
    dn_->onImage = downOnImage;
    dn_->offImage = downOffImage;
    up_->onImage = upOnImage;
    up_->offImage = upOffImage;
    up_->onColor = buttonOnColor;
    up_->offColor = buttonOffColor;
    label_->fontScale = fontScale;
}

void StepperButtons::resizeSubViews() {
    const double h = frame().height(), bw = buttonWidth(), lw = labelWidth();
    dn_->setFrame(QRectF(0, 0, bw, h));
    label_->setFrame(QRectF(bw, 0, lw, h));
    up_->setFrame(QRectF(bw + lw, 0, bw, h));
    setNeedsDisplay();
}

void StepperButtons::stepped() {
    // The delegate is told before the text changes, so during the call value() is new while the
    // label still shows the old number. It is also called when a press at a limit leaves the value
    // as it was: pressing up at 3 reports 3 again.
    if (delegate) delegate->stepperValueChanged(*this, currentValue_);
    label_->setText(std::to_string(currentValue_));
    resizeSubViews();
}

void StepperButtons::stepDownValue() {
    currentValue_ = std::max(currentValue_ - 1, minValue_);
    stepped();
}

void StepperButtons::stepUpValue() {
    currentValue_ = std::min(currentValue_ + 1, maxValue_);
    stepped();
}

}  // namespace faro
