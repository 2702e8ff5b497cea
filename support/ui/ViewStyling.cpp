/*
 * Styles views by writing to their layers, runs small timed animations on them, and keeps layout
 * constraints solved by setting widget geometry directly. The styling helpers take the view's size
 * at the moment of the call, so they belong after sizing and need repeating when the size changes.
 * Constraints work the other way: activating one stores it in a shared registry keyed by the view
 * it positions, solves that view at once, and watches the views it depends on. When one of those
 * moves or resizes, every constraint held for the view is solved again together.
 */
#include "support/ui/ViewStyling.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ui/Application.h"

namespace support {

using platform::UIView;

void addRadius(UIView& view, double radius) {
    view.setClipsToBounds(true);
    view.layer()->cornerRadius = radius;
    view.setNeedsDisplay();
}

// Unlike the overload without a mask, this one leaves the view's clipping as it was, so a caller
// who needs children cut at the corners must turn clipping on.
void addRadius(UIView& view, double radius, unsigned cornerMask) {
    view.layer()->cornerRadius = radius;
    view.layer()->maskedCorners = cornerMask;
    view.setNeedsDisplay();
}

void addBorder(UIView& view, const QColor& colour, double borderWidth) {
    view.layer()->borderWidth = borderWidth;
    view.layer()->borderColor = colour;
    view.setNeedsDisplay();
}

// Half the current height gives round ends: a view 40 high gets radius 20. The radius is a fixed
// number and does not follow a later resize.
void addFullRadius(UIView& view) { addRadius(view, view.frame().height() / 2); }

void addShadow(UIView& view, QPointF offset, const QColor& colour, float opacity, double radius) {
    auto& layer = *view.layer();
    layer.masksToBounds = false;
    layer.shadowColor = colour;
    layer.shadowOffset = offset;
    layer.shadowOpacity = opacity;
    layer.shadowRadius = radius;
    view.setNeedsDisplay();
}

void addDefaultShadowAndFullRadius(UIView& view) {
    addFullRadius(view);
    addShadow(view, QPointF(0, 0), Qt::black, 0.4f, 6);
}

// addShadow comes last because it sets masksToBounds to false, which must be the final state for a
// shadow drawn outside the bounds.
void addShadowAndCorner(UIView& view, double radius) {
    view.setClipsToBounds(true);
    view.layer()->cornerRadius = radius;
    addShadow(view, QPointF(0, 1), platform::SystemColor::lightGray(), 1, 1);
}

// The outline is an extra sublayer whose path is fixed to the present bounds. Calling this twice
// stacks two outlines, so remove the old one first when redrawing after a resize. Without a
// pattern the dash list is empty.
void addLineDashedStroke(UIView& view, std::optional<std::vector<double>> pattern, double radius, const QColor& colour,
                         double lineWidth) {
    auto shape = std::make_shared<platform::CAShapeLayer>();
    // removeLineDashedStroke finds the layer by this name, so the two strings must stay equal.
    shape->name = "lineDashedStroke";
    shape->strokeColor = colour;
    shape->lineWidth = lineWidth;
    shape->lineDashPattern = pattern.value_or(std::vector<double>{});
    shape->frame = view.bounds();
    shape->lineCap = Qt::RoundCap;
    shape->path.addRoundedRect(view.bounds(), radius, radius);
    view.layer()->addSublayer(shape);
    view.setNeedsDisplay();
}

namespace {
// Looks at direct sublayers only and removes every match, not just the first. The matches are
// collected beforehand so that nothing is removed while the list is being walked.
void removeNamed(platform::CALayer& layer, const std::string& name) {
    std::vector<platform::CALayerPtr> doomed;
    for (const auto& l : layer.sublayers())
        if (l->name == name) doomed.push_back(l);
    for (const auto& l : doomed) l->removeFromSuperlayer();
}
}  // namespace

void removeLineDashedStroke(UIView& view) {
    removeNamed(*view.layer(), "lineDashedStroke");
    view.setNeedsDisplay();
}

void addGesture(UIView& view, std::function<void()> action) { view.setTapAction(std::move(action)); }

QImage asImage(UIView& view, double scale) {
    // Written as a negation so that NaN, like zero and negative scales, falls back to 1.
    if (!(scale > 0)) scale = 1;
    // Rounding up keeps a partly covered last pixel: a width of 33 at scale 1.5 is 49.5 and
    // becomes 50 pixels.
    QImage image(QSize(int(std::ceil(view.width() * scale)), int(std::ceil(view.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, render draws in the view's own units and fills the larger pixel grid.
    // The fill that follows is needed because a new QImage holds uninitialised memory.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void applyGradient(UIView& view, const std::vector<QColor>& colours, bool onlyOne) {
    applyGradient(view, colours, std::nullopt, onlyOne);
}

void applyGradient(UIView& view, const std::vector<QColor>& colours, std::optional<Location> direction, bool onlyOne) {
    auto gradient = std::make_shared<platform::CAGradientLayer>();
    gradient->frame = view.bounds();
    gradient->cornerRadius = view.layer()->cornerRadius;
    gradient->colors = colours;
    gradient->name = "customGradient";
    // Runs before the new gradient is inserted, so only earlier ones go. With onlyOne false,
    // gradients pile up and the newest lies at the bottom, since it is inserted at index 0.
    if (!view.layer()->sublayers().empty() && onlyOne) removeNamed(*view.layer(), "customGradient");
    // Points are fractions of the layer, with y growing downwards. No direction gives a vertical
    // run along the left edge; the last branch serves leftToRight.
    if (!direction) {
        gradient->startPoint = {0, 0};
        gradient->endPoint = {0, 1};
    } else if (*direction == Location::fromTopToBottom) {
        gradient->startPoint = {0.5, 0};
        gradient->endPoint = {0.5, 1};
    } else if (*direction == Location::fromTopRightToBottomLeft) {
        gradient->startPoint = {1, 0};
        gradient->endPoint = {0, 1};
    } else {
        gradient->startPoint = {0, 0.5};
        gradient->endPoint = {1, 0.5};
    }
    // Lowest of the layers; a button's image view is a subview and always stays in front of it.
    view.layer()->insertSublayer(gradient, 0);
    view.setNeedsDisplay();
}

void underlineText(platform::UIButton& button) {
    if (!button.title) return;
    button.titleUnderlined = true;
    button.setNeedsDisplay();
}

// Passing the view as the timer's context drops the pending call if the view is destroyed first.
// Negative delays count as zero, and 1.5 seconds becomes 1500 ms.
void showOff(platform::UIScrollView& view, ScrollType type, double startDelay, double backDelay) {
    QPointer<platform::UIScrollView> target(&view);
    QTimer::singleShot(int(std::max(0.0, startDelay) * 1000), &view, [target, type, backDelay] {
        if (!target) return;
        // Worked out after the delay, so content that arrives in the meantime counts. Content 1000
        // high in a view 400 high with a bottom inset of 20 scrolls to 620.
        const QPointF end = type == ScrollType::vertical
                                ? QPointF(0, target->contentSize.height() - target->bounds().height() + target->contentInset.bottom())
                                : QPointF(target->contentSize.width() - target->bounds().width() + target->contentInset.right(), 0);
        target->setContentOffset(end, true);
        // This delay counts from the request to scroll, not from the end of the scrolling, so it
        // has to cover the animation as well.
        QTimer::singleShot(int(std::max(0.0, backDelay) * 1000), target, [target] {
            if (target) target->setContentOffset(QPointF(0, 0), true);
        });
    });
}

// The steps follow one another through callbacks: 100 ms of shrinking, a 50 ms pause, then 700 ms
// of spring, about 850 ms in all. The animations are children of the view and go with it if it is
// destroyed midway.
void tapBounce(UIView& view) {
    QPointer<UIView> target(&view);
    platform::MainQueue::async([target] {
        if (!target) return;
        auto* shrink = new QVariantAnimation(target);
        shrink->setStartValue(target->scale());
        shrink->setEndValue(0.84);
        shrink->setDuration(100);
        QObject::connect(shrink, &QVariantAnimation::valueChanged, target, [target](const QVariant& v) {
            if (target) target->setScale(v.toDouble());
        });
        QObject::connect(shrink, &QVariantAnimation::finished, target, [target, shrink] {
            // The animation is still emitting its signal here, so it has to be deleted later
            // rather than on the spot.
            shrink->deleteLater();
            QTimer::singleShot(50, target, [target] {
                if (!target) return;
                auto* spring = new QVariantAnimation(target);
                spring->setStartValue(0.84);
                spring->setEndValue(1.0);
                spring->setDuration(700);
                // A lightly damped spring.
                QEasingCurve curve(QEasingCurve::OutElastic);
                curve.setAmplitude(1.0);
                curve.setPeriod(0.3);
                spring->setEasingCurve(curve);
                QObject::connect(spring, &QVariantAnimation::valueChanged, target, [target](const QVariant& v) {
                    if (target) target->setScale(v.toDouble());
                });
                QObject::connect(spring, &QVariantAnimation::finished, target, [target, spring] {
                    // The elastic curve swings around its end value, so the scale is set to
                    // exactly 1.0 once it is over.
                    if (target) target->setScale(1.0);
                    spring->deleteLater();
                });
                spring->start();
            });
        });
        shrink->start();
    });
}

// Constraints

namespace {

// Active constraints by the view they position, in order of activation. The shared pointers keep a
// constraint alive while active even if its creator drops it, and solve uses the order to settle
// ties.
std::map<QWidget*, std::vector<std::shared_ptr<NSLayoutConstraint>>>& registry() {
    static std::map<QWidget*, std::vector<std::shared_ptr<NSLayoutConstraint>>> active;
    return active;
}

// A view destroyed with constraints still active takes them along; otherwise a later view at the
// same address would inherit them.
std::map<QWidget*, QMetaObject::Connection>& forgetters() {
    static std::map<QWidget*, QMetaObject::Connection> connections;
    return connections;
}

void forgetWhenDestroyed(QWidget* view) {
    if (forgetters().count(view)) return;
    // The signal comes from QObject's destructor, when the widget part is already gone, so the
    // pointer may serve only as a map key here.
    forgetters()[view] = QObject::connect(view, &QObject::destroyed, [view] {
        registry().erase(view);
        forgetters().erase(view);
    });
}

// Called when a view loses its last constraint. The entry must go too, or forgetWhenDestroyed
// would take the view as already connected and skip it next time.
void stopForgetting(QWidget* view) {
    auto it = forgetters().find(view);
    if (it == forgetters().end()) return;
    QObject::disconnect(it->second);
    forgetters().erase(it);
}

void solve(QWidget* first);

// Re-solves a view's constraints when a view they refer to moves or changes size.
class Watcher : public QObject {
public:
    explicit Watcher(QWidget* first) : first_(first) {}
    bool eventFilter(QObject*, QEvent* e) override {
        // Qt sends these events once the geometry has changed, so solve reads the new values. Each
        // active constraint has its own watcher: four constraints to the same parent mean four
        // solves per resize, all with the same result.
        if (first_ && (e->type() == QEvent::Resize || e->type() == QEvent::Move)) solve(first_);
        return false;
    }

private:
    QPointer<QWidget> first_;
};

// Gives the item's rectangle in the coordinates of first's parent, the ones setGeometry expects.
// The parent itself starts at 0,0 there, a sibling's geometry already fits, and other widgets are
// mapped through global coordinates.
QRectF rectIn(QWidget* item, QWidget* first) {
    QWidget* parent = first->parentWidget();
    if (item == parent) return QRectF(QPointF(0, 0), QSizeF(item->size()));
    if (item->parentWidget() == parent) return QRectF(item->geometry());
    if (parent) return QRectF(QPointF(parent->mapFromGlobal(item->mapToGlobal(QPoint(0, 0)))), QSizeF(item->size()));
    return QRectF(item->geometry());
}

// Floating rectangles matter here: QRectF's right is left plus width, 110 for a left of 10 and a
// width of 100, while QRect's right would be 109.
double valueOf(const QRectF& r, LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::leading: return r.left();
        case LayoutAttribute::trailing: return r.right();
        case LayoutAttribute::top: return r.top();
        case LayoutAttribute::bottom: return r.bottom();
        case LayoutAttribute::centerX: return r.center().x();
        case LayoutAttribute::centerY: return r.center().y();
        case LayoutAttribute::width: return r.width();
        case LayoutAttribute::height: return r.height();
        default: return 0;
    }
}

void solve(QWidget* first) {
    auto it = registry().find(first);
    if (it == registry().end()) return;
    std::map<LayoutAttribute, double> known;
    auto list = it->second;
    // Later entries overwrite earlier ones in known, so the highest priority must come last: width
    // 100 at 1000 beats width 200 at 750. The sort is stable, so among equals the latest activated
    // wins. Sorting a copy leaves the registry's order alone.
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a->priority < b->priority; });
    for (const auto& c : list) {
        QWidget* second = c->secondItem();
        const double base =
            (second && c->secondAttribute != LayoutAttribute::notAnAttribute) ? valueOf(rectIn(second, first), c->secondAttribute) : 0;
        // Without a second view the base is 0 and only the constant counts, as with makeSize.
        known[c->firstAttribute] = base * c->multiplier + c->constant;
    }
    const QRectF cur(first->geometry());
    // Two edges fix both position and length and override a size, whatever their priorities.
    // Otherwise one edge or the centre places the known or current length. In a parent 300 wide,
    // edges inset by 10 give position 10 and length 280; a trailing edge at 300 with width 120
    // gives position 180. With nothing known, the current value stays.
    auto axis = [&](LayoutAttribute lo, LayoutAttribute hi, LayoutAttribute mid, LayoutAttribute size, double pos,
                    double len) {
        if (known.count(size)) len = known[size];
        if (known.count(lo) && known.count(hi)) {
            pos = known[lo];
            len = known[hi] - known[lo];
        } else if (known.count(lo)) {
            pos = known[lo];
        } else if (known.count(hi)) {
            pos = known[hi] - len;
        } else if (known.count(mid)) {
            pos = known[mid] - len / 2;
        }
        // Crossed edges, with the trailing one left of the leading one, give length 0 instead of a
        // negative size.
        return std::pair{pos, std::max(0.0, len)};
    };
    const auto [x, w] = axis(LayoutAttribute::leading, LayoutAttribute::trailing, LayoutAttribute::centerX,
                             LayoutAttribute::width, cur.x(), cur.width());
    const auto [y, h] = axis(LayoutAttribute::top, LayoutAttribute::bottom, LayoutAttribute::centerY,
                             LayoutAttribute::height, cur.y(), cur.height());
    // Moving this view sends events to watchers of views constrained to it, so a change travels
    // down a chain of constraints.
    first->setGeometry(QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h))));
}

}  // namespace

// The pointers to both views turn null when a view is destroyed. The watcher exists only while the
// constraint is active.
struct NSLayoutConstraint::Impl {
    QPointer<QWidget> first, second;
    std::unique_ptr<Watcher> watcher;
};

NSLayoutConstraint::NSLayoutConstraint(QWidget* first, LayoutAttribute fa, QWidget* second, LayoutAttribute sa,
                                       double m, double c)
    : firstAttribute(fa), secondAttribute(sa), multiplier(m), constant(c), impl_(std::make_unique<Impl>()) {
    impl_->first = first;
    impl_->second = second;
}

// Defined here because Impl is incomplete in the header and the unique_ptr needs its full type to
// delete it.
NSLayoutConstraint::~NSLayoutConstraint() = default;

QWidget* NSLayoutConstraint::firstItem() const { return impl_->first; }
QWidget* NSLayoutConstraint::secondItem() const { return impl_->second; }

// The constraint must be owned by a shared_ptr, since activating it calls shared_from_this.
// Deactivating does not solve again: the view keeps its last geometry.
void NSLayoutConstraint::setActive(bool active) {
    QWidget* first = impl_->first;
    if (!first || active == active_) return;
    active_ = active;
    auto& list = registry()[first];
    if (active) {
        forgetWhenDestroyed(first);
        list.push_back(shared_from_this());
        impl_->watcher = std::make_unique<Watcher>(first);
        if (impl_->second) impl_->second->installEventFilter(impl_->watcher.get());
        // rectIn measures in the parent's coordinates, so the parent is watched even when the
        // constraint refers to another view.
        if (first->parentWidget() && first->parentWidget() != impl_->second)
            first->parentWidget()->installEventFilter(impl_->watcher.get());
        solve(first);
    } else {
        impl_->watcher.reset();  // removes its filters
        // The registry may hold the last reference, in which case this destroys the constraint.
        // Nothing after it may touch a member.
        std::erase_if(list, [this](const auto& c) { return c.get() == this; });
        if (list.empty()) {
            registry().erase(first);
            stopForgetting(first);
        }
    }
}

void NSLayoutConstraint::activate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(true);
}

// The result is active even if this constraint was not, and callers must store it in place of the
// old pointer. If the positioned view is gone, the same constraint comes back unchanged.
std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::change(double m) {
    if (!impl_->first) return shared_from_this();
    auto next = std::make_shared<NSLayoutConstraint>(impl_->first, firstAttribute, impl_->second, secondAttribute, m, constant);
    next->priority = priority;
    // Deactivating drops the registry's reference, so this one keeps the object alive until the
    // call returns.
    auto keep = shared_from_this();
    setActive(false);
    next->setActive(true);
    return next;
}

// Returns a copy, so a caller can deactivate constraints while looping over it.
std::vector<std::shared_ptr<NSLayoutConstraint>> NSLayoutConstraint::constraints(QWidget* view) {
    auto it = registry().find(view);
    return it == registry().end() ? std::vector<std::shared_ptr<NSLayoutConstraint>>{} : it->second;
}

// The inset is negated at the trailing and bottom edges so that it points inwards: an inset of 10
// in a 300 by 200 parent gives 280 by 180 at 10,10.
std::vector<std::shared_ptr<NSLayoutConstraint>> sameConstraints(UIView& view, QWidget& other, double inset) {
    view.translatesAutoresizingMaskIntoConstraints = false;
    using A = LayoutAttribute;
    std::vector<std::shared_ptr<NSLayoutConstraint>> made{
        std::make_shared<NSLayoutConstraint>(&view, A::leading, &other, A::leading, 1, inset),
        std::make_shared<NSLayoutConstraint>(&view, A::trailing, &other, A::trailing, 1, -inset),
        std::make_shared<NSLayoutConstraint>(&view, A::top, &other, A::top, 1, inset),
        std::make_shared<NSLayoutConstraint>(&view, A::bottom, &other, A::bottom, 1, -inset)};
    NSLayoutConstraint::activate(made);
    return made;
}

// Sets the position only: a 100 by 40 view in a 300 by 200 parent lands at 100,80. Calling
// makeSize afterwards solves again and centres the new size. A view without a parent gets no
// constraints.
std::vector<std::shared_ptr<NSLayoutConstraint>> centerInSuperView(UIView& view) {
    QWidget* parent = view.parentWidget();
    if (!parent) return {};
    view.translatesAutoresizingMaskIntoConstraints = false;
    using A = LayoutAttribute;
    std::vector<std::shared_ptr<NSLayoutConstraint>> made{
        std::make_shared<NSLayoutConstraint>(&view, A::centerY, parent, A::centerY),
        std::make_shared<NSLayoutConstraint>(&view, A::centerX, parent, A::centerX)};
    NSLayoutConstraint::activate(made);
    return made;
}

std::vector<std::shared_ptr<NSLayoutConstraint>> makeSize(UIView& view, double width, double height) {
    view.translatesAutoresizingMaskIntoConstraints = false;
    using A = LayoutAttribute;
    std::vector<std::shared_ptr<NSLayoutConstraint>> made{
        std::make_shared<NSLayoutConstraint>(&view, A::width, nullptr, A::notAnAttribute, 1, width),
        std::make_shared<NSLayoutConstraint>(&view, A::height, nullptr, A::notAnAttribute, 1, height)};
    NSLayoutConstraint::activate(made);
    return made;
}

namespace {
class SizeReader : public QObject {
public:
    // Being a child of the widget it watches, the reader is freed with it.
    SizeReader(QWidget* w, std::function<void(QSizeF)> f) : QObject(w), onChange_(std::move(f)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize) onChange_(QSizeF(static_cast<QWidget*>(o)->size()));
        return false;
    }

private:
    std::function<void(QSizeF)> onChange_;
};
}  // namespace

// Inactive, it also hides the widget. Each active call adds another reader, so calling it twice on
// one widget reports every resize twice.
void readSize(QWidget& widget, bool isActive, std::function<void(QSizeF)> onChange) {
    if (!isActive) {
        widget.hide();
        return;
    }
    auto* reader = new SizeReader(&widget, onChange);
    widget.installEventFilter(reader);
    onChange(QSizeF(widget.size()));
}

// One value shared by the whole process. Callers write through the reference, and nothing is told
// of a change.
SafeAreaInsets& environmentSafeAreaInsets() {
    static SafeAreaInsets insets;
    return insets;
}

}  // namespace support
