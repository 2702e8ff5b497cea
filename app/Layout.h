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
