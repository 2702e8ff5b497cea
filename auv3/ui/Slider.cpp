/*
 * Maps between a value and a thumb position with one shared geometry: thumbCentre turns the value
 * into a point for drawing, and moveTo turns a touch back into a value. Both inset the thumb's
 * travel by thumbRadius at each end. Touches go on to send valueChanged, while setValue only
 * stores and repaints.
 */
#include "auv3/ui/Slider.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tessaly {

UISlider::UISlider(const QRectF& frame, QWidget* parent) : platform::UIControl(frame, parent) { setUpSlider(); }
UISlider::UISlider(platform::Coder c, QWidget* parent) : platform::UIControl(c, parent) { setUpSlider(); }

void UISlider::setUpSlider() {
    registerInspectable("minimumValue", [this](const platform::InspectableValue& v) {
        minimumValue = float(platform::inspectableDouble(v));
    });
    registerInspectable("maximumValue", [this](const platform::InspectableValue& v) {
        maximumValue = float(platform::inspectableDouble(v));
    });
    // Clamps to the range in force at that moment: on the default range, a value of 5 applied
    // before a maximumValue of 10 lands at 1.
    registerInspectable("value", [this](const platform::InspectableValue& v) { setValue(float(platform::inspectableDouble(v))); });
}

void UISlider::setValue(float value, bool) {
    // Sorting the ends allows a reversed range; std::clamp is undefined when its low bound exceeds
    // its high one.
    const float lo = std::min(minimumValue, maximumValue), hi = std::max(minimumValue, maximumValue);
    value_ = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    update();
}

// Half the height less a pixel, held to 2...14: a height of 32 gives 14, 20 gives 9 and 4 gives 2.
double UISlider::thumbRadius() const { return std::max(2.0, std::min(bounds().height() / 2 - 1, 14.0)); }

QPointF UISlider::thumbCentre() const {
    const double r = thumbRadius();
    const double span = bounds().width() - 2 * r;
    const double range = double(maximumValue) - minimumValue;
    // At width 320 and radius 14 the travel is 292, so 0.25 on a 0...1 range puts the centre at 14
    // + 73 = 87. An empty range rests at the left end.
    const double f = range > 0 ? (double(value_) - minimumValue) / range : 0;
    return {r + std::clamp(f, 0.0, 1.0) * std::max(0.0, span), bounds().height() / 2};
}

void UISlider::moveTo(double x) {
    const double r = thumbRadius();
    const double span = bounds().width() - 2 * r;
    if (span <= 0) return;
    const double f = std::clamp((x - r) / span, 0.0, 1.0);
    setValue(float(minimumValue + f * (double(maximumValue) - minimumValue)));
    // Sent after the value is stored, since handlers read it back through value().
    sendActions(platform::UIControlEvent::valueChanged);
}

bool UISlider::beginTracking(const platform::UITouch& touch) {
    moveTo(touch.location.x());
    return true;
}

bool UISlider::continueTracking(const platform::UITouch& touch) {
    moveTo(touch.location.x());
    return true;
}

void UISlider::draw(QPainter& painter, const QRectF& rect) {
    platform::UIControl::draw(painter, rect);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = thumbCentre();
    const double r = thumbRadius();
    const double h = 4;
    const QRectF track(r, c.y() - h / 2, std::max(0.0, bounds().width() - 2 * r), h);
    painter.setPen(Qt::NoPen);
    painter.setBrush(maximumTrackTintColor);
    painter.drawRoundedRect(track, h / 2, h / 2);
    painter.setBrush(minimumTrackTintColor);
    // The fill ends at the thumb's centre, and the thumb is painted last to cover that end.
    painter.drawRoundedRect(QRectF(track.left(), track.top(), c.x() - track.left(), h), h / 2, h / 2);
    painter.setBrush(thumbTintColor);
    painter.setPen(QPen(QColor(0, 0, 0, 60), 0.5));
    painter.drawEllipse(c, r, r);
}

}  // namespace tessaly
