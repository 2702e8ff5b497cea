/*
 * Draws the chosen edges of a rectangle, each with its own width and an optional colour of its
 * own, and lets the border settings be assigned by name. Both constructors register those names,
 * so a view built from a frame and one built from a coder accept the same settings. Drawing reads
 * the fields afresh on each call and gives the painter back with the state it came with.
 */
#include "widgets/BorderedView.h"

#include <QPainter>

namespace faro {

void FancyBorderView::updateBorders(QPainter& painter, const QRectF& rect) const {
    painter.save();
    // Draws one edge; an edge without a colour of its own takes borderColor. Qt centres the line
    // on the edge, so a width of 4 reaches 2 units to either side. The flat cap ends it exactly at
    // the corner. A width of 0 still gives a one-pixel line, so an edge is hidden by leaving it
    // out of borderDrawOptions.
    auto stroke = [&](double width, const std::optional<QColor>& colour, QPointF a, QPointF b) {
        QPen pen(colour.value_or(borderColor), width);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(a, b);
        painter.setPen(QPen(borderColor, borderWidth));  // back to the defaults between edges
    };
    painter.setPen(QPen(borderColor, borderWidth));
    const double x0 = rect.left(), x1 = rect.left() + rect.width(), y0 = rect.top(), y1 = rect.top() + rect.height();
    // Where thick edges overlap at a corner the later one lies on top: top over left, right over
    // top, bottom over both sides.
    if (borderDrawOptions.contains(BorderedViewDrawOptions::left)) stroke(leftBorderWidth, leftBorderColor, {x0, y0}, {x0, y1});
    if (borderDrawOptions.contains(BorderedViewDrawOptions::top)) stroke(topBorderWidth, topBorderColor, {x0, y0}, {x1, y0});
    if (borderDrawOptions.contains(BorderedViewDrawOptions::right)) stroke(rightBorderWidth, rightBorderColor, {x1, y0}, {x1, y1});
    if (borderDrawOptions.contains(BorderedViewDrawOptions::bottom)) stroke(bottomBorderWidth, bottomBorderColor, {x0, y1}, {x1, y1});
    painter.restore();
}

BorderedView::BorderedView(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUpBorders(); }
BorderedView::BorderedView(platform::Coder c, QWidget* parent) : UIView(c, parent) { setUpBorders(); }

void BorderedView::setUpBorders() {
    using platform::InspectableValue;
    using platform::inspectableColor;
    using platform::inspectableDouble;
    // The handlers capture this, so they may run only while the view exists.
    registerInspectable("borderWidth", [this](const InspectableValue& v) { borderWidth = inspectableDouble(v); });
    registerInspectable("borderColor", [this](const InspectableValue& v) { borderColor = inspectableColor(v); });
    registerInspectable("leftBorderColor", [this](const InspectableValue& v) { leftBorderColor = inspectableColor(v); });
    registerInspectable("topBorderColor", [this](const InspectableValue& v) { topBorderColor = inspectableColor(v); });
    registerInspectable("rightBorderColor", [this](const InspectableValue& v) { rightBorderColor = inspectableColor(v); });
    registerInspectable("bottomBorderColor", [this](const InspectableValue& v) { bottomBorderColor = inspectableColor(v); });
    registerInspectable("leftBorderWidth", [this](const InspectableValue& v) { leftBorderWidth = inspectableDouble(v); });
    registerInspectable("topBorderWidth", [this](const InspectableValue& v) { topBorderWidth = inspectableDouble(v); });
    registerInspectable("rightBorderWidth", [this](const InspectableValue& v) { rightBorderWidth = inspectableDouble(v); });
    registerInspectable("bottomBorderWidth", [this](const InspectableValue& v) { bottomBorderWidth = inspectableDouble(v); });
}

}  // namespace faro
