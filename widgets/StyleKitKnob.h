#pragma once
// The vector-drawn knob: a shaded disc with a drop shadow, a darker face and a glowing indicator
// that turns with the value, drawn on a 150 × 150 design canvas scaled into any rectangle.
#include <QColor>
#include <QPainter>
#include <QRectF>

#include "widgets/Knob.h"

namespace faro {

enum class ResizingBehavior { aspectFit = 0, aspectFill = 1, stretch = 2, center = 3 };

// Where a rectangle of the design size lands inside `target`.
QRectF applyResizing(ResizingBehavior behavior, const QRectF& rect, const QRectF& target);

struct KnobStyleKit {
    static void drawKnobCanvas(QPainter& painter, const QRectF& targetFrame, ResizingBehavior resizing,
                               double startingAngle, double endingAngle, double knobValue, const QColor& indicatorColor,
                               const QColor& indicatorBlurColor, const QColor& highlightColor,
                               const QColor& highlightColor2, const QColor& bottomEdgeColor, const QColor& edgeColor,
                               const QColor& edgeColor2, const QColor& borderColor,
                               const platform::UIImagePtr& outerRingImage);
};

class StyleKitKnob : public Knob {
public:
    explicit StyleKitKnob(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit StyleKitKnob(platform::Coder, QWidget* parent = nullptr);

    platform::UIImagePtr outerRingIndicatorImage;
    QColor indicatorColor{66, 193, 247};
    QColor indicatorBlurColor{121, 214, 249};

    static constexpr double startingAngle = 211;
    static constexpr double endingAngle = -32;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    void setUpStyleKit();
};

}  // namespace faro
