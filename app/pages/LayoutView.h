#pragma once
// A view whose layout pass runs a function: the pages lay themselves out in code and reflow on
// resize.
#include <functional>

#include "platform/ui/View.h"

namespace tessaly {

class LayoutView : public platform::UIView {
public:
    using platform::UIView::UIView;
    std::function<void(LayoutView&)> onLayout;
    void layoutSubviews() override {
        if (onLayout) onLayout(*this);
    }
};

}  // namespace tessaly
