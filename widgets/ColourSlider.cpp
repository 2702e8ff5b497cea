/*
 * Keeps a level that vertical drags change and draws it as a bar on a layer of its own. The base
 * class owns the value, the tracking and the track layer, and each slider supplies only the bar's
 * rectangle through barRect. A change of value, background or layout goes through refreshTrack,
 * which requests a redraw; the layer's draw then calls back into the slider's trackLayerDraw.
 * Drags clamp the value and send valueChanged, whereas values set from code are stored as given
 * and limited only for drawing.
 */
#include "widgets/ColourSlider.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Console.h"
#include "platform/ui/Application.h"
#include "widgets/Knob.h"

namespace faro {

using platform::InspectableValue;

namespace {

// Holds its slider weakly: a layer that outlives the slider draws nothing of it.
class SliderTrackLayer : public platform::CALayer {
public:
    explicit SliderTrackLayer(ColourSliderBase* s) : slider(s) {}
    QPointer<ColourSliderBase> slider;
    void draw(QPainter& painter) const override;
};

}  // namespace

ColourSliderBase::ColourSliderBase(const QRectF& frame, float initial) : UIControl(frame), currentValue_(initial) {
    setupViews();
}

ColourSliderBase::ColourSliderBase(platform::Coder c, float initial) : UIControl(c), currentValue_(initial) {
    setupViews();
}

// Runs inside the base constructor, where barRect is still pure virtual, so nothing here may draw
// the track directly.
void ColourSliderBase::setupViews() {
    registerInspectable("defaultValue", [this](const InspectableValue& v) { defaultValue = float(platform::inspectableDouble(v)); });
    registerInspectable("currentValue", [this](const InspectableValue& v) { setCurrentValue(float(platform::inspectableDouble(v))); });
    registerInspectable("sliderBackgroundColour",
                        [this](const InspectableValue& v) { setSliderBackgroundColour(platform::inspectableColor(v)); });
    // The setters and layoutSubviews reach track_ through refreshTrack without a null check, so it
    // has to exist before any of them runs.
    track_ = std::make_shared<SliderTrackLayer>(this);
    track_->contentsScale = platform::mainScreenScale();
    layer()->addSublayer(track_);
    refreshTrack();
}

void ColourSliderBase::refreshTrack() {
    track_->frame = bounds();
    track_->setNeedsDisplay();
    update();
}

void ColourSliderBase::setCurrentValue(float v) {
    currentValue_ = v;
    refreshTrack();
}

void ColourSliderBase::setSliderBackgroundColour(QColor c) {
    background_ = c;
    refreshTrack();
}

float ColourSliderBase::drawnValue() const { return std::isnan(currentValue_) ? float(minimumValue_) : currentValue_; }

bool ColourSliderBase::beginTracking(const platform::UITouch& touch) {
    previousLocation_ = touch.location;
    return true;
}

// Works on the movement since the last touch, not on the touch's place in the slider, so grabbing
// it anywhere causes no jump. Upward movement lowers y and raises the value: on a slider 200 high,
// going from y = 120 to y = 100 adds 0.1.
bool ColourSliderBase::continueTracking(const platform::UITouch& touch) {
    const QPointF p = touch.location;
    const double h = bounds().height();
    // A slider without height has no scale for the movement: the value stays.
    if (h > 0) currentValue_ -= float((p.y() - previousLocation_.y()) * (maximumValue_ - minimumValue_) / h);
    // Moves on even when the value is held at a limit, so turning back after dragging past an end
    // takes effect at once.
    previousLocation_ = p;
    // NaN needs its own test, because it fails both comparisons and would otherwise survive the
    // clamp.
    if (std::isnan(currentValue_) || currentValue_ < minimumValue_) currentValue_ = float(minimumValue_);
    if (currentValue_ > maximumValue_) currentValue_ = float(maximumValue_);
    refreshTrack();
    sendActions(platform::UIControlEvent::valueChanged);
    return true;
}

void ColourSliderBase::trackLayerDraw(QPainter& painter, const platform::CALayer& track) const {
    QPainterPath shape;
    shape.addRoundedRect(track.bounds(), track.cornerRadius, track.cornerRadius);
    painter.fillPath(shape, background_);
    trackWillDraw();
    const QRectF bar = barRect();
    if (!bar.isEmpty()) painter.fillRect(bar, tintColor());
}

void SliderTrackLayer::draw(QPainter& painter) const {
    if (!slider) return;
    slider->trackLayerDraw(painter, *this);
}

ColourSlider::ColourSlider(const QRectF& frame, QWidget* parent) : ColourSliderBase(frame, 0.333f) {
    // The base constructor takes no parent, so it is attached here.
    if (parent) setParent(parent);
}
ColourSlider::ColourSlider(platform::Coder c, QWidget* parent) : ColourSliderBase(c, 0.333f) {
    if (parent) setParent(parent);
}

// The value serves directly as the filled fraction, which relies on the 0 to 1 range. At height
// 200, 0.25 gives a bar from y = 150 down to the bottom. Values above 1 fill the whole track, and
// 0 or less gives an empty rectangle.
QRectF ColourSlider::barRect() const {
    const QRectF b = trackLayer()->bounds();
    const double y = b.height() - b.height() * drawnValue();
    const double top = std::max(0.0, y);
    if (top >= b.height()) return {};
    return QRectF(0, top, b.width(), b.height() - top);
}

BiDirectionalColourSlider::BiDirectionalColourSlider(const QRectF& frame, QWidget* parent) : ColourSliderBase(frame, 0.5f) {
    if (parent) setParent(parent);
}
BiDirectionalColourSlider::BiDirectionalColourSlider(platform::Coder c, QWidget* parent) : ColourSliderBase(c, 0.5f) {
    if (parent) setParent(parent);
}

void BiDirectionalColourSlider::trackWillDraw() const {
    // Logs the stored value, which may be NaN or out of range; barRect works on a limited copy.
    platform::printDetail("drawing slider for " + shortestDecimal(currentValue()));
}

QRectF BiDirectionalColourSlider::barRect() const {
    const QRectF b = trackLayer()->bounds();
    const double H = b.height(), W = b.width();
    float u = drawnValue();
    if (u <= 0) u = 0;
    if (u > 1) u = 1;
    if (u > 0.5f) {
        // The distance from the middle is scaled to half the height. At height 200, 0.75 gives a =
        // 50 and a bar from y = 50 to the middle at 100; 0.25 gives the same length downwards. The
        // minimum of 3 keeps values close to the middle visible.
        const double a = (u - 0.5) * 2 * (H * 0.5);
        return QRectF(0, H * 0.5 - a, W, std::max(a, 3.0));
    }
    if (u < 0.5f) {
        const double a = (1 - 2 * double(u)) * (H * 0.5);
        return QRectF(0, H * 0.5, W, std::max(a, 3.0));
    }
    // Exactly 0.5 still shows a thin bar, so the middle position is not mistaken for an empty
    // track.
    return QRectF(0, H * 0.5, W, 3);
}

}  // namespace faro
