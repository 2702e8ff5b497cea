/*
 * Turns four envelope values into pixel positions, paints them and changes them by dragging.
 * geometry() is the one source of positions: draw() and updateTouchAreas() both read it, so the
 * shapes and the areas that answer to touch move together. A press picks an area and stores its
 * point; each move turns the distance from that point into new values, reports them through the
 * callback and asks for a repaint, which rebuilds the areas. The setters only repaint, so the
 * callback runs for drags alone.
 */
#include "app/ADSRView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/ViewHelpers.h"

namespace tessaly {

namespace {
constexpr double kTop = 10;

float clamp01(float v) { return v > 1 ? 1 : v <= 0 ? 0 : v; }

// k is the weight of a: 1 gives a, 0 gives b, and values outside 0...1 carry on along the same
// line.
QPointF mix(double k, QPointF a, QPointF b) { return a * k + b * (1 - k); }
}  // namespace

ADSRView::ADSRView(Callback cb, QWidget* parent)
    : platform::UIView(QRectF(QPointF(0, 0), intrinsicContentSize()), parent), callback(std::move(cb)) {
    setUpEnvelope();
    setBackgroundColor(bgColor);
}

ADSRView::ADSRView(platform::Coder, QWidget* parent) : platform::UIView(platform::Coder{}, parent) { setUpEnvelope(); }

void ADSRView::setUpEnvelope() {
    translatesAutoresizingMaskIntoConstraints = false;
    registerInspectable("attackColor", [this](const platform::InspectableValue& v) { attackColor = platform::inspectableColor(v); update(); });
    registerInspectable("decayColor", [this](const platform::InspectableValue& v) { decayColor = platform::inspectableColor(v); update(); });
    registerInspectable("sustainColor", [this](const platform::InspectableValue& v) { sustainColor = platform::inspectableColor(v); update(); });
    registerInspectable("releaseColor", [this](const platform::InspectableValue& v) { releaseColor = platform::inspectableColor(v); update(); });
    registerInspectable("bgColor", [this](const platform::InspectableValue& v) { bgColor = platform::inspectableColor(v); update(); });
    registerInspectable("curveColor", [this](const platform::InspectableValue& v) { curveColor = platform::inspectableColor(v); update(); });
    registerInspectable("curveStrokeWidth",
                        [this](const platform::InspectableValue& v) { curveStrokeWidth = platform::inspectableDouble(v); update(); });
}

void ADSRView::setAllCurves(float curveAmount) {
    attackCurveAmount = decayCurveAmount = releaseCurveAmount = curveAmount;
    update();
}

void ADSRView::setAllColors(const QColor& color) {
    attackColor = decayColor = sustainColor = releaseColor = color;
    update();
}

// For 430 x 150 with all four values at 0.5: xA0 = 25, xEnd = 426, u = 121, xA1 = 25 + 60 = 85,
// xD1 = 145, xR0 = 305, xR1 = 365.5 and yS = 80.
ADSRView::Geometry ADSRView::geometry(QSizeF size) const {
    Geometry g{};
    g.W = std::floor(size.width());
    g.H = std::floor(size.height());
    g.xA0 = std::floor(g.W * attackPaddingPercent);
    g.xEnd = g.W - std::floor(g.W * releasePaddingPercent);
    // Attack, decay and release take at most one unit each out of 3.3, so with values in 0...1 at
    // least 0.3 unit of sustain stays between xD1 and xR0.
    g.u = std::floor(g.W * (1 - attackPaddingPercent - releasePaddingPercent) / 3.3);
    g.xA1 = g.xA0 + std::floor(g.u * attack_);
    g.xD1 = std::max(g.xA1 + std::floor(g.u * decay_), g.xA1);
    g.xR0 = g.xEnd - g.u;
    g.xR1 = std::min(g.xR0 + g.u * release_, g.xEnd);
    g.yS = std::floor((g.H - kTop) * (1 - sustain_) + kTop);
    // Each control point runs from the middle of the stage's straight line (curve amount 0, which
    // draws that line) to a corner beside it (amount 1). Attack bends towards its top left corner,
    // decay and release towards their bottom left; a negative amount bends the other way.
    g.cA = mix(attackCurveAmount, {g.xA0, kTop}, {(g.xA0 + g.xA1) / 2, (g.H + kTop) / 2});
    g.cD = mix(decayCurveAmount, {g.xA1, g.yS}, {(g.xA1 + g.xD1) / 2, (g.yS + kTop) / 2});
    g.cR = mix(releaseCurveAmount, {g.xR0, g.H}, {(g.xR0 + g.xR1) / 2, (g.H + g.yS) / 2});
    return g;
}

void ADSRView::updateTouchAreas() {
    const QSizeF size = bounds().size();
    const Geometry g = geometry(size);
    attackArea_ = QPainterPath();
    // Starts at 0, not xA0, so the left padding can still be grabbed when an attack of 0 has no
    // width.
    attackArea_.addRect(QRectF(QPointF(0, kTop), QPointF(g.xA1, size.height())));
    decaySustainArea_ = QPainterPath();
    decaySustainArea_.addRect(QRectF(QPointF(g.xA1, kTop), QPointF(g.xR0, g.H)));
    releaseArea_ = QPainterPath();
    releaseArea_.moveTo(g.xR0, g.H);
    // The right edge slants from the full width at the bottom to xR1 at the top. With a release of
    // 0 a triangle is left to drag the stage open again.
    releaseArea_.lineTo(g.W, g.H);
    releaseArea_.lineTo(g.xR1, kTop);
    releaseArea_.lineTo(g.xR0, kTop);
    releaseArea_.closeSubpath();
}

void ADSRView::draw(QPainter& p, const QRectF& rect) {
    (void)rect;
    updateTouchAreas();
    const Geometry g = geometry(bounds().size());
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto* area : {&attackArea_, &decaySustainArea_, &releaseArea_}) p.fillPath(*area, bgColor);

    // The gradient runs left to right over the shape's own box. Neighbouring stages share the
    // colour at their border, so attack ends in the decay colour and decay in the sustain colour.
    auto fill = [&](const QPainterPath& path, const QColor& from, const QColor& to, const QColor& plain) {
        p.save();
        if (useGradient) {
            const QRectF box = path.boundingRect();
            p.fillPath(path, gradientFromColors(from, to, QPointF(box.left(), box.center().y()),
                                                QPointF(box.right(), box.center().y())));
        } else {
            p.fillPath(path, plain);
        }
        p.restore();
    };

    QPainterPath release;
    release.moveTo(g.xR0, g.H);
    release.lineTo(g.xR1, g.H);
    // This runs the release curve backwards, from its foot up to the sustain level, so the control
    // points stand in the reverse order of the outline's. Change both together or the fill and the
    // line part.
    release.cubicTo(g.cR, QPointF(g.xR0, g.yS), QPointF(g.xR0, g.yS));
    release.lineTo(g.xR0, g.H);
    fill(release, sustainColor, releaseColor, releaseColor);

    p.save();
    p.fillRect(QRectF(QPointF(g.xD1, g.yS), QPointF(g.xR0, g.H)), sustainColor);
    p.restore();

    QPainterPath decay;
    decay.moveTo(g.xA1, g.H);
    decay.lineTo(g.xD1, g.H);
    decay.lineTo(g.xD1, g.yS);
    decay.cubicTo(g.cD, QPointF(g.xA1, kTop), QPointF(g.xA1, kTop));
    decay.closeSubpath();
    fill(decay, decayColor, sustainColor, decayColor);

    QPainterPath attack;
    attack.moveTo(g.xA0, g.H);
    attack.lineTo(g.xA1, g.H);
    attack.lineTo(g.xA1, kTop);
    attack.cubicTo(g.cA, QPointF(g.xA0, g.H), QPointF(g.xA0, g.H));
    attack.closeSubpath();
    fill(attack, attackColor, decayColor, attackColor);

    QPainterPath outline;
    outline.moveTo(g.xA0, g.H);
    outline.cubicTo(QPointF(g.xA0, g.H), g.cA, QPointF(g.xA1, kTop));
    outline.cubicTo(QPointF(g.xA1, kTop), g.cD, QPointF(g.xD1, g.yS));
    outline.lineTo(g.xR0, g.yS);
    outline.cubicTo(QPointF(g.xR0, g.yS), g.cR, QPointF(g.xR1, g.H));
    p.save();
    p.setPen(QPen(curveColor, curveStrokeWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.restore();

    if (drawControlPoints) {
        p.save();
        p.setPen(QPen(curveColor, 1));
        p.setBrush(curveColor);
        const double k = 5.5 * attack_ * attackCurveAmount;
        const double m = 5.5 * release_ * releaseCurveAmount;
        // The outer dots start halfway between the middle of the stage's straight line and its
        // control point, then shift by k or m; both shifts vanish at curve amount 0. The middle
        // dot marks where decay meets sustain.
        const QPointF dots[] = {
            {(g.xA0 + g.xA1) / 4 + g.cA.x() / 2 + k, (g.H + kTop) / 4 + g.cA.y() / 2 + k},
            {g.xD1, g.yS},
            {(g.xR0 + g.xR1) / 4 + g.cR.x() / 2 + m, (g.H + g.yS) / 4 + g.cR.y() / 2 - m * (1 - sustain_)}};
        for (const auto& d : dots) p.drawEllipse(d, 6, 6);
        p.restore();
    }
}

void ADSRView::touchesBegan(const std::vector<platform::UITouch>& touches) {
    if (touches.empty()) return;
    const QPointF at = touches.front().location;
    // Later matches win, as the areas are tested in this order.
    if (decaySustainArea_.contains(at)) currentDragArea = "ds";
    if (attackArea_.contains(at)) currentDragArea = "a";
    if (releaseArea_.contains(at)) currentDragArea = "r";
    lastPoint = at;
    update();
}

void ADSRView::touchesMoved(const std::vector<platform::UITouch>& touches) {
    if (touches.empty()) return;
    const QPointF at = touches.front().location;
    const float dx = float(at.x() - lastPoint.x()), dy = float(at.y() - lastPoint.y());
    if (currentDragArea == "ds") {
        // y grows downwards, so dragging up raises the level. At the default slew of 0.005, 20
        // points right and 10 up add 0.1 to decay and 0.05 to sustain; 200 points cover the whole
        // range.
        sustain_ -= dragSlew * dy;
        decay_ += dragSlew * dx;
    } else if (currentDragArea == "a") {
        attack_ += dragSlew * dx;
        attack_ -= dragSlew * dy;
    } else if (currentDragArea == "r") {
        release_ += dragSlew * dx;
        release_ -= dragSlew * dy;
    }
    // Clamped before the callback, so a listener gets values in range. Overshoot is dropped, and
    // dragging back from a limit takes effect at once.
    attack_ = clamp01(attack_);
    decay_ = clamp01(decay_);
    sustain_ = clamp01(sustain_);
    release_ = clamp01(release_);
    if (callback) callback(attack_, decay_, sustain_, release_);
    lastPoint = at;
    update();
}

}  // namespace tessaly
