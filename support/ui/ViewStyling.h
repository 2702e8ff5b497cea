#pragma once
// View styling on the layer (corner radii, borders, shadows, dashed outlines, gradients), a
// view's picture, small animations, and layout constraints between views.
#include <QColor>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace support {

enum class Location { fromTopToBottom, fromTopRightToBottomLeft, leftToRight };
enum class ScrollType { horizontal, vertical };

void addRadius(platform::UIView& view, double radius);
void addRadius(platform::UIView& view, double radius, unsigned cornerMask);
void addBorder(platform::UIView& view, const QColor& colour, double borderWidth);
void addFullRadius(platform::UIView& view);
void addShadow(platform::UIView& view, QPointF offset, const QColor& colour, float opacity, double radius);
void addDefaultShadowAndFullRadius(platform::UIView& view);
void addShadowAndCorner(platform::UIView& view, double radius);
void addLineDashedStroke(platform::UIView& view, std::optional<std::vector<double>> pattern, double radius,
                         const QColor& colour, double lineWidth);
void removeLineDashedStroke(platform::UIView& view);
void addGesture(platform::UIView& view, std::function<void()> action);
QImage asImage(platform::UIView& view, double scale);
void applyGradient(platform::UIView& view, const std::vector<QColor>& colours, bool onlyOne);
void applyGradient(platform::UIView& view, const std::vector<QColor>& colours, std::optional<Location> direction,
                   bool onlyOne);

void underlineText(platform::UIButton& button);
// Scrolls to the end after `startDelay` seconds and back to the start `backDelay` seconds later.
void showOff(platform::UIScrollView& view, ScrollType type, double startDelay, double backDelay);
// Shrinks the view to 0.84 in 0.1 s, then springs back to full size.
void tapBounce(platform::UIView& view);

// Layout constraints: an attribute of one view equal to an attribute of another (or a constant),
// kept true when the other view or the superview changes.
enum class LayoutAttribute { leading, trailing, top, bottom, centerX, centerY, width, height, notAnAttribute };

class NSLayoutConstraint : public std::enable_shared_from_this<NSLayoutConstraint> {
public:
    NSLayoutConstraint(QWidget* first, LayoutAttribute firstAttribute, QWidget* second, LayoutAttribute secondAttribute,
                       double multiplier = 1, double constant = 0);
    ~NSLayoutConstraint();
    QWidget* firstItem() const;
    QWidget* secondItem() const;
    LayoutAttribute firstAttribute, secondAttribute;
    double multiplier, constant;
    float priority = 1000;
    bool isActive() const { return active_; }
    void setActive(bool active);
    static void activate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    // A new constraint like this one with another multiplier, active in its place.
    std::shared_ptr<NSLayoutConstraint> change(double multiplier);
    // The constraints in force on a view (held while active).
    static std::vector<std::shared_ptr<NSLayoutConstraint>> constraints(QWidget* view);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool active_ = false;
};

std::vector<std::shared_ptr<NSLayoutConstraint>> sameConstraints(platform::UIView& view, QWidget& other, double inset = 0);
std::vector<std::shared_ptr<NSLayoutConstraint>> centerInSuperView(platform::UIView& view);
std::vector<std::shared_ptr<NSLayoutConstraint>> makeSize(platform::UIView& view, double width, double height);

// Reports the widget's size now and at every change (the measuring background of the platform's
// declarative views); inactive, it reports nothing.
void readSize(QWidget& widget, bool isActive, std::function<void(QSizeF)> onChange);

// A size published by a child for its container; combining keeps the value already there.
struct SizePreferenceKey {
    static QSizeF defaultValue() { return {}; }
    static void reduce(QSizeF&, const std::function<QSizeF()>&) {}
};

struct SafeAreaInsets {
    double top = 0, bottom = 0;
};
// The environment value for the container's safe area (default 0, 0).
SafeAreaInsets& environmentSafeAreaInsets();

}  // namespace support
