/*
 * Draws a knob from gradients, shadows and paths on a canvas of 150 by 150 units, scaled into the
 * target rectangle. The view passes its bounds, colours and normalised value to drawKnobCanvas,
 * which asks applyResizing for the place and then paints from back to front: body, face,
 * indicator, ring image. The painter's state is saved on entry and restored at the end, so the
 * caller's transform and clip survive.
 */
#include "widgets/StyleKitKnob.h"

#include <cmath>

#include "platform/ui/Graphics.h"

namespace faro {

QRectF applyResizing(ResizingBehavior behavior, const QRectF& rect, const QRectF& target) {
    // A default-constructed target means no target: the design rectangle is returned unscaled.
    if (rect == target || target == QRectF()) return rect;
    double sx = std::abs(target.width() / rect.width());
    double sy = std::abs(target.height() / rect.height());
    // For a 150 by 150 design in a 300 by 200 target the factors are 2 and 1.33. aspectFit takes
    // 1.33 and gives 200 by 200 starting at x 50; aspectFill takes 2 and gives 300 by 300 starting
    // at y -50; center keeps 150 by 150 at (75, 25).
    switch (behavior) {
        case ResizingBehavior::aspectFit: sx = sy = std::min(sx, sy); break;
        case ResizingBehavior::aspectFill: sx = sy = std::max(sx, sy); break;
        case ResizingBehavior::stretch: break;
        case ResizingBehavior::center: sx = sy = 1; break;
    }
    const QRectF r = rect.normalized();
    const double w = r.width() * sx, h = r.height() * sy;
    return QRectF(target.left() + (target.width() - w) / 2, target.top() + (target.height() - h) / 2, w, h);
}

namespace {

QColor mix(const QColor& a, const QColor& b) {
    return QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2, (a.blueF() + b.blueF()) / 2,
                            (a.alphaF() + b.alphaF()) / 2);
}

QPainterPath circle(QRectF r) {
    QPainterPath p;
    p.addEllipse(r);
    return p;
}

}  // namespace

void KnobStyleKit::drawKnobCanvas(QPainter& painter, const QRectF& targetFrame, ResizingBehavior resizing,
                                  double startingAngle, double endingAngle, double knobValue,
                                  const QColor& indicatorColor, const QColor& indicatorBlurColor,
                                  const QColor& highlightColor, const QColor& highlightColor2,
                                  const QColor& bottomEdgeColor, const QColor& edgeColor, const QColor& edgeColor2,
                                  const QColor& borderColor, const platform::UIImagePtr& outerRingImage) {
    // A non-finite value draws the indicator at the start of the sweep.
    if (!std::isfinite(knobValue)) knobValue = 0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF f = applyResizing(resizing, QRectF(0, 0, 150, 150), targetFrame);
    painter.translate(f.topLeft());
    painter.scale(f.width() / 150, f.height() / 150);
    // Shadow offsets and blur radii are multiplied by this factor by hand, using the smaller axis.
    // In a 75 point square s is 0.5, so the body's blur of 10 becomes 5.
    const double s = std::min(f.width() / 150, f.height() / 150);

    // Stop 0 lies at the lower end of both gradients: the face runs from y 125 up to y 25, the
    // body from lower right to upper left, which puts highlightColor at the upper left.
    const QGradientStops face{{0, edgeColor2}, {0.15, mix(edgeColor2, Qt::black)}, {0.35, Qt::black}, {1, edgeColor}};
    const QGradientStops body{{0, bottomEdgeColor},
                              {0.27, mix(bottomEdgeColor, highlightColor2)},
                              {0.58, highlightColor2},
                              {0.89, mix(highlightColor2, highlightColor)},
                              {1, highlightColor}};
    QColor glow = indicatorBlurColor;
    glow.setAlphaF(glow.alphaF() * 0.8);

    // Body with its drop shadow.
    const QPainterPath bodyPath = circle(QRectF(22, 22, 106, 106));
    platform::drawShadow(painter, bodyPath, QPointF(3 * s, 3 * s), 10 * s, QColor(0, 0, 0, 77));
    platform::fillLinearGradientWithoutExtension(painter, bodyPath, QPointF(101.5, 120.91), QPointF(48.5, 29.09), body);
    painter.strokePath(bodyPath, QPen(borderColor, 1));

    // Face.
    platform::fillLinearGradientWithoutExtension(painter, circle(QRectF(25, 25, 100, 100)), QPointF(75, 125),
                                                 QPointF(75, 25), face);

    // Indicator, turned counter-clockwise on screen by the angle.
    painter.save();
    // The origin moves to the centre of the disc first, so the rotation turns about it. The bar
    // then spans 13.5 to 49.5 units from the centre, just inside the face's radius of 50.
    painter.translate(75, 75);
    // QPainter turns clockwise for positive angles, hence the minus sign. For a sweep from 211 to
    // -32 degrees, value 0 points to the lower left, 0.5 gives 89.5 degrees, almost straight up,
    // and 1 points to the lower right.
    painter.rotate(-(startingAngle + (endingAngle - startingAngle) * knobValue));
    QPainterPath bar;
    bar.addRect(QRectF(13.5, -4.51, 36, 8));
    platform::drawShadow(painter, bar, QPointF(0, 0), 16 * s, glow);
    painter.fillPath(bar, indicatorColor);
    platform::drawInnerShadow(painter, bar, QPointF(0, 0), 2.5 * s, Qt::black);
    QPen pen(highlightColor2, 1);
    pen.setJoinStyle(Qt::BevelJoin);
    painter.strokePath(bar, pen);
    painter.restore();

    // Ring image, upright at the canvas origin, only above y 113.
    if (outerRingImage && outerRingImage->hasBitmap()) {
        painter.save();
        painter.setClipRect(QRectF(0, 0, 150, 113), Qt::IntersectClip);
        const QSizeF size = outerRingImage->size();
        // The image keeps its own size in canvas units and is not fitted to the canvas, so it has
        // to be made for 150 units across to line up with the disc.
        painter.drawImage(QRectF(QPointF(0, 0), size), outerRingImage->bitmap());
        painter.restore();
    }
    painter.restore();
}

StyleKitKnob::StyleKitKnob(const QRectF& frame, QWidget* parent) : Knob(frame, parent) { setUpStyleKit(); }
StyleKitKnob::StyleKitKnob(platform::Coder c, QWidget* parent) : Knob(c, parent) { setUpStyleKit(); }

void StyleKitKnob::setUpStyleKit() {
    using platform::InspectableValue;
    registerInspectable("outerRingIndicatorImage",
                        [this](const InspectableValue& v) { outerRingIndicatorImage = platform::inspectableImage(v); });
    registerInspectable("indicatorColor", [this](const InspectableValue& v) { indicatorColor = platform::inspectableColor(v); });
    registerInspectable("indicatorBlurColor",
                        [this](const InspectableValue& v) { indicatorBlurColor = platform::inspectableColor(v); });
}

void StyleKitKnob::draw(QPainter& painter, const QRectF&) {
    // The whole knob is painted whatever part was asked for. normalisedValue checks the range, so
    // the bounds must be in order by the time of drawing.
    KnobStyleKit::drawKnobCanvas(painter, bounds(), ResizingBehavior::aspectFit, startingAngle, endingAngle,
                                 normalisedValue(), indicatorColor, indicatorBlurColor, QColor(164, 164, 164),
                                 QColor(92, 92, 92), QColor(80, 80, 80), QColor(107, 107, 107), Qt::black,
                                 QColor(155, 155, 155), outerRingIndicatorImage);
}

}  // namespace faro
