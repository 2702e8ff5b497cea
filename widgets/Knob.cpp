/*
 * Keeps a value inside a range and changes it by drag, from code or by a reset. Each change goes
 * through the virtual updateUIDenormalised, so overrides take part, and baseUpdateUI then clamps,
 * stores and asks for a redraw. Drags, setToValue and resetToDefault send valueChanged afterwards;
 * the plain update calls do not. The range is checked again at each use, so the bounds must be in
 * order before a value is set or read as a fraction.
 */
#include "widgets/Knob.h"

#include <charconv>
#include <cmath>

#include "platform/ui/Application.h"

namespace faro {

using platform::UIControlEvent;

std::string shortestDecimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, res.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string shortestDecimal(float value) {
    if (std::isnan(value) || std::isinf(value)) return shortestDecimal(double(value));
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, res.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

Knob::Knob(const QRectF& frame, QWidget* parent) : UIControl(frame, parent) {
    setUpKnob();
    contentMode = platform::UIViewContentMode::redraw;
    // A virtual call made during construction runs Knob's own version, so a subclass has to do its
    // own first update.
    updateUIDenormalised(defaultValue);
    sendActions(UIControlEvent::valueChanged);
}

Knob::Knob(platform::Coder c, QWidget* parent) : UIControl(c, parent) {
    setUpKnob();
    setUserInteractionEnabled(true);
    contentMode = platform::UIViewContentMode::redraw;
    setBackgroundColor(QColor(255, 255, 255, 0));
    setDoubleTapAction([this] { doubleTapped(); });
    updateUIDenormalised(defaultValue);
    sendActions(UIControlEvent::valueChanged);
}

void Knob::setUpKnob() {
    using platform::InspectableValue;
    registerInspectable("shouldRound", [this](const InspectableValue& v) { shouldRound = platform::inspectableBool(v); });
    registerInspectable("knobSensitivity",
                        [this](const InspectableValue& v) { knobSensitivity = float(platform::inspectableDouble(v)); });
    registerInspectable("maximumValue", [this](const InspectableValue& v) { maximumValue = platform::inspectableDouble(v); });
    registerInspectable("minimumValue", [this](const InspectableValue& v) { minimumValue = platform::inspectableDouble(v); });
    registerInspectable("defaultValue",
                        [this](const InspectableValue& v) { defaultValue = float(platform::inspectableDouble(v)); });
}

Knob::Range Knob::range() const {
    const float lower = float(minimumValue), upper = float(maximumValue);
    // The float test catches bounds that differ as doubles but round to one float, which would
    // make normalisedValue divide by zero. The negated form also rejects NaN bounds.
    if (!(minimumValue < maximumValue) || !(lower < upper))
        platform::fatalError("UpperLimit (" + shortestDecimal(maximumValue) + ") must be greater than lowerLimit " +
                             shortestDecimal(minimumValue));
    return {lower, upper};
}

float Knob::normalisedValue() const {
    const Range r = range();
    return (value() - r.lower) / (r.upper - r.lower);
}

void Knob::updateUI(float x) {
    const Range r = range();
    // NaN fails both tests and travels on to the update call. For a range of -12 to 12, x 0.75
    // becomes 0.75 * 24 - 12 = 6.
    if (x <= 0) x = 0;
    if (x > 1) x = 1;
    updateUIDenormalised(x * (r.upper - r.lower) + float(minimumValue));
}

void Knob::baseUpdateUI(float v) {
    const Range r = range();
    // A NaN pushed in keeps the value shown: it has no place in the range.
    if (std::isnan(v)) v = float(knobValue_);
    if (v < r.lower) v = r.lower;
    if (v > r.upper) v = r.upper;
    knobValue_ = v;
    setNeedsDisplay();
}

void Knob::updateUIDenormalised(float v) { baseUpdateUI(v); }

void Knob::setToValue(float v) {
    updateUIDenormalised(v);
    sendActions(UIControlEvent::valueChanged);
}

void Knob::resetToDefault() {
    updateUIDenormalised(defaultValue);
    sendActions(UIControlEvent::valueChanged);
}

void Knob::refreshKnobPosition() { updateUIDenormalised(value()); }

bool Knob::beginTracking(const platform::UITouch& touch) {
    previousLocation_ = touch.location;
    return true;
}

bool Knob::continueTracking(const platform::UITouch& touch) {
    const QPointF p = touch.location;
    const Range r = range();
    // Value change per point of movement: at sensitivity 0.005 over a range of 0 to 1, ten points
    // to the right or upwards add 0.05.
    const double s = double(knobSensitivity * (r.upper - r.lower));
    double next = knobValue_ + (p.x() - previousLocation_.x()) * s - (p.y() - previousLocation_.y()) * s;
    if (std::isnan(next)) next = knobValue_;
    if (next < minimumValue) next = minimumValue;
    if (next > maximumValue) next = maximumValue;
    knobValue_ = next;
    // Each event is measured from the last one, so movement past a limit is not saved up and
    // turning back takes effect at once.
    previousLocation_ = p;
    updateUIDenormalised(float(next));
    sendActions(UIControlEvent::valueChanged);
    return true;
}

}  // namespace faro
