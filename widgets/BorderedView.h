#pragma once
// Views that stroke chosen edges with their own colours and widths.
#include <QColor>
#include <initializer_list>
#include <optional>

#include "platform/ui/View.h"

namespace faro {

struct BorderedViewDrawOptions {
    unsigned rawValue = 0;
    static constexpr unsigned top = 1, right = 2, bottom = 4, left = 8;
    constexpr BorderedViewDrawOptions() = default;
    constexpr explicit BorderedViewDrawOptions(unsigned raw) : rawValue(raw) {}
    constexpr BorderedViewDrawOptions(std::initializer_list<unsigned> options) {
        for (unsigned o : options) rawValue |= o;
    }
    constexpr bool contains(unsigned option) const { return (rawValue & option) == option; }
    constexpr BorderedViewDrawOptions unite(BorderedViewDrawOptions o) const { return BorderedViewDrawOptions(rawValue | o.rawValue); }
    constexpr BorderedViewDrawOptions intersect(BorderedViewDrawOptions o) const { return BorderedViewDrawOptions(rawValue & o.rawValue); }
    constexpr BorderedViewDrawOptions subtract(BorderedViewDrawOptions o) const { return BorderedViewDrawOptions(rawValue & ~o.rawValue); }
    constexpr bool isSubset(BorderedViewDrawOptions o) const { return (rawValue & ~o.rawValue) == 0; }
    constexpr bool isSuperset(BorderedViewDrawOptions o) const { return o.isSubset(*this); }
    constexpr bool operator==(const BorderedViewDrawOptions&) const = default;
};

// Anything that supplies the border properties draws the same borders.
class FancyBorderView {
public:
    virtual ~FancyBorderView() = default;
    double borderWidth = 10;
    QColor borderColor = platform::SystemColor::blue();
    BorderedViewDrawOptions borderDrawOptions{15u};
    std::optional<QColor> leftBorderColor, topBorderColor, rightBorderColor, bottomBorderColor;
    double leftBorderWidth = 3, topBorderWidth = 3, rightBorderWidth = 3, bottomBorderWidth = 3;

    // Strokes the chosen edges of `rect` (left, top, right, bottom), each with its own width.
    void updateBorders(QPainter& painter, const QRectF& rect) const;
};

class BorderedView : public platform::UIView, public FancyBorderView {
public:
    explicit BorderedView(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit BorderedView(platform::Coder, QWidget* parent = nullptr);
    void draw(QPainter& painter, const QRectF& rect) override { updateBorders(painter, rect); }

private:
    void setUpBorders();
};

// Sets a view's layer border from a width and a colour.
struct ViewWithBorder {
    static void updateBorders(platform::UIView& view, double borderWidth, const QColor& borderColor) {
        view.layer()->borderWidth = borderWidth;
        view.layer()->borderColor = borderColor;
        view.setNeedsDisplay();
    }
};

}  // namespace faro
