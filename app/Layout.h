#pragma once
// Placement by fractions of a container: a width and height share of it, and a centre at a
// multiple of its centre (1 = centred, 0.1 = centre at 5 % of its width).
#include <QRectF>
#include <functional>

#include "platform/ui/View.h"

namespace tessaly {

inline QRectF evenFrame(const QRectF& container, double widthPercent, double heightPercent, double centerXFactor,
                        double centerYFactor) {
    const double w = container.width() * widthPercent, h = container.height() * heightPercent;
    const double cx = container.width() / 2 * centerXFactor, cy = container.height() / 2 * centerYFactor;
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

inline void placeEvenly(platform::UIView* view, platform::UIView* container, double w, double h, double cx, double cy) {
    view->setFrame(evenFrame(container->bounds(), w, h, cx, cy));
}

// Cell (xStep, yStep) of a grid of xDivisions by yDivisions over the container, counted from 0,
// its width and height scaled by the squeezings.
inline QRectF divisionFrame(const QRectF& container, double xDivisions, double yDivisions, double xStep, double yStep,
                            double xSqueezing = 1, double ySqueezing = 1) {
    return evenFrame(container, xSqueezing / xDivisions, ySqueezing / yDivisions, 1 / xDivisions + 2 * xStep / xDivisions,
                     1 / yDivisions + 2 * yStep / yDivisions);
}

inline void placeByDivision(platform::UIView* view, platform::UIView* source, double xDivisions, double yDivisions,
                            double xStep, double yStep, double xSqueezing = 1, double ySqueezing = 1) {
    view->setFrame(divisionFrame(source->bounds(), xDivisions, yDivisions, xStep, yStep, xSqueezing, ySqueezing));
}

// A view that runs a hook on every layout pass (size changes included).
class LayoutHookView : public platform::UIView {
public:
    using platform::UIView::UIView;
    std::function<void()> onLayout;
    void layoutSubviews() override {
        if (onLayout) onLayout();
    }
};

}  // namespace tessaly
