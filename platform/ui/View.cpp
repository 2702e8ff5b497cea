/*
 * Implements the view classes on top of Qt widgets. A view owns a root layer; its paint event
 * renders that layer, which calls back into the view's draw. Touch and mouse events both become
 * touches in a per-view table, then pass through began, moved and ended routing to overridable
 * handlers; controls turn these into tracking and target actions, and taps are detected once a
 * touch has ended. Layout is lazy: a flag marks it as owed, and showing, resizing or painting
 * settles it. Buttons, scroll views, image views and labels build their state and drawing on this
 * base.
 */
#include "platform/ui/View.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "platform/foundation/Console.h"
#include "platform/ui/ViewController.h"

namespace platform {

// A number counts as true unless it is zero; strings, colours and images give false.
bool inspectableBool(const InspectableValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto d = std::get_if<double>(&v)) return *d != 0;
    return false;
}
double inspectableDouble(const InspectableValue& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return 0;
}
std::string inspectableString(const InspectableValue& v) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    return {};
}
QColor inspectableColor(const InspectableValue& v) {
    if (auto c = std::get_if<QColor>(&v)) return *c;
    return Qt::black;
}
// A string is taken as an image name and looked up; a value of another type gives no image.
UIImagePtr inspectableImage(const InspectableValue& v) {
    if (auto i = std::get_if<UIImagePtr>(&v)) return *i;
    if (auto s = std::get_if<std::string>(&v)) return UIImage::named(*s);
    return nullptr;
}

namespace SystemColor {
QColor background() { return QColor(0, 0, 0); }
QColor blue() { return QColor(10, 132, 255); }
QColor green() { return QColor(48, 209, 88); }
QColor yellow() { return QColor(255, 214, 10); }
QColor red() { return QColor(255, 69, 58); }
QColor lightGray() { return QColor(170, 170, 170); }
}  // namespace SystemColor

void setFontSize(QFont& font, double size) {
    // Qt takes only whole pixel sizes above zero, so 14.5 becomes 15 and 0.3, which rounds to 0,
    // becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
}

std::optional<QFont> fontNamed(const std::string& name, double size) {
    // The list is read once, on the first call; a font registered after that is not found by this
    // function.
    static const QStringList families = QFontDatabase::families();
    QString family = QString::fromStdString(name);
    // The display face by its PostScript name or by its family name.
    if (name == "VCROSDMono" || name == "VCR OSD Mono") {
        // These two names always yield a font, falling back to a second monospaced family, while
        // other unknown names return nullopt so that the caller can choose.
        family = families.contains("Terminus (TTF)") ? "Terminus (TTF)" : "DejaVu Sans Mono";
    } else if (!families.contains(family, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    QFont font(family);
    setFontSize(font, size);
    return font;
}

QFont systemFont(double size, bool bold) {
    QFont font("DejaVu Sans");
    font.setBold(bold);
    setFontSize(font, size);
    return font;
}

// The layer is made before the geometry is set. Virtual calls during this constructor reach
// UIView's own versions, not those of a subclass.
UIView::UIView(const QRectF& frame, QWidget* parent) : QWidget(parent) {
    setUp();
    setFrame(frame);
}

UIView::UIView(Coder, QWidget* parent) : QWidget(parent) { setUp(); }

// The controller keeps a bare pointer back to its view; it is cleared only if it still names this
// one, so a replacement view is left in place.
UIView::~UIView() {
    if (controller_ && controller_->view_ == this) controller_->view_ = nullptr;
}

// The draw delegate holds a bare this, so the layer may be rendered only while the view lives.
// Outside a paint event dirtyRect_ is empty and draw gets the whole bounds.
void UIView::setUp() {
    layer_ = CALayer::make();
    setAttribute(Qt::WA_AcceptTouchEvents);
    // The drawing pass gets the rectangle being redrawn, as the platform's does.
    layer_->drawDelegate = [this](QPainter& p, const CALayer&) { draw(p, dirtyRect_.isEmpty() ? bounds() : dirtyRect_); };
}

// Position and size are rounded separately, halves away from zero: x 10.5 with width 20.4 becomes
// x 11 with width 20. A view's bounds can therefore differ slightly from the frame asked for.
void UIView::setFrame(const QRectF& frame) {
    setGeometry(QRect(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
                      int(std::lround(frame.height()))));
}

void UIView::addSubview(UIView* view) {
    if (!view) return;
    // Qt hides a widget when its parent changes, hence the show() that follows.
    view->setParent(this);
    view->show();
}

// The flag is cleared before layoutSubviews runs, so a resize arriving during the pass marks
// layout as owed again instead of being lost. inLayout_ stops that resize from recursing; the new
// pass waits for the next call.
void UIView::layoutIfNeeded() {
    if (!needsLayout_ || inLayout_) return;
    inLayout_ = true;
    needsLayout_ = false;
    layoutSubviews();
    inLayout_ = false;
}

void UIView::draw(QPainter&, const QRectF&) {}

// The nearest tint set on the way up the superviews wins; with none set, the result is the system
// blue.
QColor UIView::tintColor() const {
    if (tint_) return *tint_;
    if (auto* s = superview()) return s->tintColor();
    return SystemColor::blue();
}

// An unknown key is reported on the console and returns false, changing nothing. For a known key
// the setter gets the value as it is and does its own conversion, for instance through the
// inspectable helpers above.
bool UIView::setValueForKey(const std::string& key, const InspectableValue& value) {
    auto it = inspectables_.find(key);
    if (it == inspectables_.end()) {
        print("this class is not key value coding-compliant for the key " + key + ".");
        return false;
    }
    it->second(value);
    return true;
}

// Registering a key again replaces its setter, so a later registration overrides an earlier one.
void UIView::registerInspectable(const std::string& key, std::function<void(const InspectableValue&)> setter) {
    inspectables_[key] = std::move(setter);
}

// A view with a controller passes events to it first; the superview is next only for views without
// one.
UIResponder* UIView::next() const {
    if (controller_) return controller_;
    return superview();
}

void UIView::paintEvent(QPaintEvent* e) {
    // Settles owed layout first, so that drawing sees current subview frames.
    layoutIfNeeded();
    QPainter painter(this);
    // The painter is in widget coordinates, so the root layer sits at the origin with the view's
    // size.
    layer_->frame = bounds();
    painter.setClipRect(e->rect());
    // Scales about the centre: the transform written last acts on points first. In a view 101 wide
    // the centre is 50, so at scale 0.5 the edge 0 lands on 25 and 100 on 75.
    if (scale_ != 1.0) {
        const QPointF c = rect().center();
        painter.translate(c);
        painter.scale(scale_, scale_);
        painter.translate(-c);
    }
    dirtyRect_ = QRectF(e->rect());
    layer_->render(painter);
    dirtyRect_ = QRectF();
}

void UIView::resizeEvent(QResizeEvent*) {
    needsLayout_ = true;
    layoutIfNeeded();
}

void UIView::showEvent(QShowEvent*) { layoutIfNeeded(); }

// Ends open touches as cancelled, so handlers that saw a touch begin are not left waiting for its
// end.
void UIView::hideEvent(QHideEvent*) { cancelAllTouches(); }

void UIView::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) cancelAllTouches();
    QWidget::changeEvent(e);
}

void UIView::cancelAllTouches() {
    if (touches_.empty()) return;
    std::vector<UITouch> all;
    // Copied out first, because routeEnded erases entries from touches_ as it goes.
    for (auto& [id, t] : touches_) all.push_back(t);
    routeEnded(std::move(all), true);
}

// Touches enter the table before the handler runs. The start location kept here is what noteTap
// later measures from.
void UIView::routeBegan(std::vector<UITouch> t) {
    for (auto& touch : t) {
        touch.startLocation = touch.location;
        touches_[touch.id] = touch;
    }
    if (!t.empty()) touchesBegan(t);
}

// Touches that never began here are dropped. The handler gets the stored record with its new
// location, so the original start location survives; the one in the incoming touch is ignored.
void UIView::routeMoved(std::vector<UITouch> t) {
    std::vector<UITouch> moved;
    for (auto& touch : t) {
        auto it = touches_.find(touch.id);
        if (it == touches_.end()) continue;
        it->second.location = touch.location;
        moved.push_back(it->second);
    }
    if (!moved.empty()) touchesMoved(moved);
}

void UIView::routeEnded(std::vector<UITouch> t, bool cancelled) {
    std::vector<UITouch> ended;
    for (auto& touch : t) {
        auto it = touches_.find(touch.id);
        if (it == touches_.end()) continue;
        it->second.location = touch.location;
        ended.push_back(it->second);
        // Erased before the handlers below run, so a handler that cancels all touches, such as by
        // hiding the view, does not end this one twice.
        touches_.erase(it);
    }
    if (ended.empty()) return;
    if (cancelled) {
        touchesCancelled(ended);
    } else {
        touchesEnded(ended);
        // Only touches that ended normally can count as taps, and the view's own touchesEnded has
        // run by then.
        for (const auto& touch : ended) noteTap(touch);
    }
}

void UIView::setTapAction(std::function<void()> action) {
    tap_ = std::move(action);
    // Labels and image views let the mouse through by default; setting an action makes them
    // receive it. Clearing the action does not switch this back.
    if (tap_) setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void UIView::setDoubleTapAction(std::function<void()> action) {
    doubleTap_ = std::move(action);
    if (doubleTap_) setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void UIView::noteTap(const UITouch& t) {
    const QPointF d = t.location - t.startLocation;
    // A touch that strayed more than 10 from its start is a drag: a move of (6, 8) is exactly 10
    // and still a tap, (8, 8) is about 11.3 and is not.
    if (std::hypot(d.x(), d.y()) > 10) return;
    if (tap_) {
        tap_();
    } else if (!dynamic_cast<UIControl*>(this)) {
        // As on the platform, a tap on a plain subview reaches the nearest recogniser above it;
        // a control keeps its taps.
        for (auto* v = superview(); v; v = v->superview())
            if (v->tap_) {
                // Run from a copy, so the action may replace or clear the recogniser that holds
                // it.
                auto action = v->tap_;
                action();
                break;
            }
    }
    // The single-tap action above has already run for both taps of a double tap; it is not held
    // back to wait for a second one.
    if (!doubleTap_) return;
    const QPointF gap = t.location - lastTapAt_;
    if (lastTap_.isValid() && lastTap_.elapsed() <= QApplication::doubleClickInterval() &&
        std::hypot(gap.x(), gap.y()) <= 30) {
        // Forgets the pair, so a quick third tap starts a new count instead of making a second
        // double tap.
        lastTap_.invalidate();
        doubleTap_();
        return;
    }
    lastTap_.start();
    lastTapAt_ = t.location;
}

namespace {
// Key of the mouse's one pseudo-touch in touches_, beside the ids of real touch points.
constexpr int mouseTouchId = -1;
}

// Translates Qt input into the routing calls. With interaction off, events go to QWidget's default
// handling.
bool UIView::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            auto* te = static_cast<QTouchEvent*>(e);
            if (!interaction_) return QWidget::event(e);
            std::vector<UITouch> began, moved, ended;
            for (const auto& p : te->points()) {
                UITouch t{p.id(), p.position(), p.position()};
                if (e->type() == QEvent::TouchCancel) {
                    ended.push_back(t);
                    continue;
                }
                switch (p.state()) {
                    case QEventPoint::Pressed: began.push_back(t); break;
                    case QEventPoint::Updated: moved.push_back(t); break;
                    case QEventPoint::Released: ended.push_back(t); break;
                    default: break;
                }
            }
            if (e->type() == QEvent::TouchCancel) {
                cancelAllTouches();
            } else {
                // One Qt event can carry points in different states, so they are sorted and routed
                // as separate groups. Stationary points are in none of them.
                routeBegan(began);
                routeMoved(moved);
                routeEnded(ended, false);
            }
            // Qt sends the later updates and the end of a touch only to a widget that accepted its
            // begin.
            e->accept();
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(e);
            // A move reports no button, so one made with the right button held passes this test;
            // the live check below drops it.
            if (!interaction_ || me->button() == Qt::RightButton) return QWidget::event(e);
            // Touch screens' synthesised mouse events are already delivered as touches.
            if (me->source() == Qt::MouseEventSynthesizedBySystem || me->source() == Qt::MouseEventSynthesizedByQt)
                return true;
            UITouch t{mouseTouchId, me->position(), me->position()};
            const bool live = touches_.count(mouseTouchId) != 0;
            // Qt sends a double-click event in place of the second press, so it must begin a touch
            // too, or double taps with the mouse would never complete.
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
                // A second button pressed while the first is down does not restart the touch.
                if (!live) routeBegan({t});
            } else if (e->type() == QEvent::MouseMove) {
                if (live) routeMoved({t});
            } else {
                routeEnded({t}, false);
            }
            e->accept();
            return true;
        }
        default: return QWidget::event(e);
    }
}

// Tokens count upwards and are not reused, so an old token cannot remove a newer target.
int UIControl::addTarget(UIControlEvent event, std::function<void()> action) {
    targets_.push_back({nextToken_, event, std::move(action)});
    return nextToken_++;
}

void UIControl::removeTarget(int token) {
    std::erase_if(targets_, [token](const Target& t) { return t.token == token; });
}

void UIControl::sendActions(UIControlEvent event) {
    // A copy: an action may add or remove targets.
    auto targets = targets_;
    // Since the copy is walked, a target removed by an earlier action still runs in this round,
    // and one added waits for the next event.
    for (const auto& t : targets)
        if (t.event == event && t.action) t.action();
}

// Returning false refuses the touch: touchDown has been sent by then, but no touchUpInside will
// follow.
bool UIControl::beginTracking(const UITouch&) { return true; }
// Returning false ends tracking early through endTracking, and the later release then sends no
// touchUpInside.
bool UIControl::continueTracking(const UITouch&) { return true; }
void UIControl::endTracking(const UITouch*) {}
void UIControl::cancelTracking() {}

// A control follows one touch at a time; others that begin meanwhile are ignored. tracking_ is set
// only after beginTracking returns, so neither the touchDown actions nor beginTracking see the
// control as tracking.
void UIControl::touchesBegan(const std::vector<UITouch>& touches) {
    if (tracking_ || touches.empty()) return;
    sendActions(UIControlEvent::touchDown);
    if (beginTracking(touches.front())) tracking_ = touches.front().id;
}

void UIControl::touchesMoved(const std::vector<UITouch>& touches) {
    if (!tracking_) return;
    for (const auto& t : touches)
        if (t.id == *tracking_ && !continueTracking(t)) {
            tracking_.reset();
            endTracking(&t);
        }
}

void UIControl::touchesEnded(const std::vector<UITouch>& touches) {
    if (!tracking_) return;
    for (const auto& t : touches)
        if (t.id == *tracking_) {
            tracking_.reset();
            endTracking(&t);
            // Releasing outside the bounds still ends tracking but sends no action, which lets the
            // user slide off to change their mind.
            if (bounds().contains(t.location)) sendActions(UIControlEvent::touchUpInside);
        }
}

void UIControl::touchesCancelled(const std::vector<UITouch>& touches) {
    if (!tracking_) return;
    for (const auto& t : touches)
        if (t.id == *tracking_) {
            tracking_.reset();
            cancelTracking();
        }
}

UIButton::UIButton(const QRectF& frame, QWidget* parent) : UIControl(frame, parent) {
    titleFont = systemFont(15);
    // Owned by the button through Qt's parent link.
    imageView_ = new UIImageView(bounds(), this);
    imageView_->show();
}

// With insets of 5 on all sides, a 100 by 40 button gives its image the frame (5, 5, 90, 30).
void UIButton::layoutSubviews() { imageView_->setFrame(bounds().marginsRemoved(imageInsets_)); }

void UIButton::setImageEdgeInsets(QMarginsF insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void UIButton::setSelected(bool selected) {
    selected_ = selected;
    update();
}

// The order is the priority: disabled hides highlighted, which hides selected.
UIControlState UIButton::state() const {
    if (!isEnabled()) return UIControlState::disabled;
    if (isTracking()) return UIControlState::highlighted;
    return selected_ ? UIControlState::selected : UIControlState::normal;
}

// A null image removes the entry, so that state falls back to the normal background.
void UIButton::setBackgroundImage(UIImagePtr image, UIControlState state) {
    if (image)
        backgrounds_[state] = std::move(image);
    else
        backgrounds_.erase(state);
    update();
}

UIImagePtr UIButton::backgroundImage(UIControlState state) const {
    auto it = backgrounds_.find(state);
    if (it == backgrounds_.end()) it = backgrounds_.find(UIControlState::normal);
    return it == backgrounds_.end() ? nullptr : it->second;
}

bool UIButton::beginTracking(const UITouch& touch) {
    const bool tracks = UIControl::beginTracking(touch);
    // Tracking is not yet set here, but update() only schedules the repaint, which therefore
    // already finds the highlighted state.
    update();
    return tracks;
}

void UIButton::endTracking(const UITouch* touch) {
    UIControl::endTracking(touch);
    update();
}

void UIButton::cancelTracking() {
    UIControl::cancelTracking();
    update();
}

// Stretches the background to the bounds and puts the title over it. The image view is a child
// widget, so Qt paints it afterwards, on top of both.
void UIButton::draw(QPainter& painter, const QRectF&) {
    if (auto background = backgroundImage(state()); background && background->hasBitmap()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(bounds(), background->bitmap());
    }
    if (!title) return;
    QFont f = titleFont;
    f.setUnderline(titleUnderlined);
    painter.setFont(f);
    painter.setPen(titleColor);
    painter.drawText(bounds(), Qt::AlignCenter, QString::fromStdString(*title));
}

UIScrollView::UIScrollView(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setClipsToBounds(true); }

void UIScrollView::setContentOffset(QPointF offset, bool animated) {
    // Stops a running animation where it stands. One going from 0 to 100 and interrupted at 40
    // leaves the offset at 40, and a new animation starts from there.
    delete animation_;
    animation_ = nullptr;
    if (!animated) {
        offset_ = offset;
        update();
        return;
    }
    auto* a = new QVariantAnimation(this);
    a->setStartValue(offset_);
    a->setEndValue(offset);
    a->setDuration(300);
    QObject::connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        offset_ = v.toPointF();
        update();
    });
    QObject::connect(a, &QVariantAnimation::finished, this, [this, a, offset] {
        offset_ = offset;
        // Clears the pointer so that the next setContentOffset does not delete an animation
        // already on its way out. Deletion is deferred because this runs inside the animation's
        // own signal.
        if (animation_ == a) animation_ = nullptr;
        a->deleteLater();
    });
    animation_ = a;
    a->start();
}

UIImageView::UIImageView(const QRectF& frame, QWidget* parent) : UIView(frame, parent) {
    // An image view lets touches through to the view under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Undoes what setUp switched on for views in general.
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

// For a 200 by 100 image in a 100 by 100 view the factors are 0.5 and 1. Fit takes the smaller and
// gives (0, 25, 100, 50); fill takes the larger and gives (-50, 0, 200, 100), reaching past the
// bounds. Modes without a case here stretch to the bounds.
QRectF UIImageView::imageRect() const {
    if (!image_) return {};
    const QSizeF img = image_->size();
    const QRectF b = bounds();
    // Guards the divisions below against a zero width or height.
    if (img.isEmpty()) return {};
    double sx = b.width() / img.width(), sy = b.height() / img.height();
    switch (contentMode) {
        case UIViewContentMode::scaleAspectFit: sx = sy = std::min(sx, sy); break;
        case UIViewContentMode::scaleAspectFill: sx = sy = std::max(sx, sy); break;
        case UIViewContentMode::center: sx = sy = 1; break;
        default: return b;
    }
    const QSizeF s(img.width() * sx, img.height() * sy);
    return QRectF(b.center().x() - s.width() / 2, b.center().y() - s.height() / 2, s.width(), s.height());
}

void UIImageView::draw(QPainter& painter, const QRectF&) {
    if (!image_ || !image_->hasBitmap()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Enlarged (a big knob, a fine screen) it draws from the finer variant, so it stays sharp.
    const QRectF target = imageRect();
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Device pixels per point of the image, times the image's scale: 50 points drawn 100 wide at
    // pixel ratio 2 and scale 1 ask for 4.
    const double perPoint = image_->size().width() > 0 ? ratio * target.width() / image_->size().width() * image_->scale() : ratio;
    painter.drawImage(target, image_->bitmapFor(perPoint));
}

UILabel::UILabel(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUpLabel(); }
UILabel::UILabel(Coder c, QWidget* parent) : UIView(c, parent) { setUpLabel(); }

void UILabel::setUpLabel() {
    font_ = systemFont(fontSize_);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The size always comes from fontSize_; a size carried by font_ itself is overridden.
QFont UILabel::sizedFont() const {
    QFont f = font_;
    setFontSize(f, fontSize_);
    return f;
}

namespace {

// Plain text laid out at a width, breaking at word boundaries and inside over-long words.
void wrapInto(QTextDocument& document, const QString& text, const QFont& font, Qt::Alignment alignment, double width,
              double hangingIndent, double paragraphSpacing) {
    // A text document has a margin of its own by default, which would shift the text and add to
    // the measured height.
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    // The left margin moves all lines in and the negative indent pulls the first one back: with an
    // indent of 12, the first line of a paragraph starts at 0 and the wrapped ones at 12.
    if (hangingIndent > 0 || paragraphSpacing > 0) {
        QTextBlockFormat format;
        format.setLeftMargin(hangingIndent);
        format.setTextIndent(-hangingIndent);
        format.setBottomMargin(paragraphSpacing);
        // Must follow setPlainText, since the format is merged into the paragraphs that call
        // creates.
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(format);
    }
    document.setTextWidth(width);
}

}  // namespace

// Wrapped text is measured through the same wrapInto as draw uses, so the height matches what is
// painted at that width. Empty text has height 0, whatever the font.
double UILabel::textHeight(double width) const {
    if (text_.empty()) return 0;
    if (wordWrap) {
        QTextDocument document;
        wrapInto(document, QString::fromStdString(text_), sizedFont(), textAlignment, width, hangingIndent, paragraphSpacing);
        return document.size().height();
    }
    const QFontMetricsF metrics(sizedFont());
    // The huge height only keeps the rectangle from limiting the result.
    return metrics.boundingRect(QRectF(0, 0, width, 1e6), int(textAlignment & Qt::AlignHorizontal_Mask),
                                QString::fromStdString(text_))
        .height();
}

void UILabel::draw(QPainter& painter, const QRectF&) {
    if (text_.empty()) return;
    if (wordWrap) {
        QTextDocument document;
        const QRectF b = bounds();
        wrapInto(document, QString::fromStdString(text_), sizedFont(), textAlignment, b.width(), hangingIndent,
                 paragraphSpacing);
        const double h = document.size().height();
        double y = 0;
        // Text 40 high in a label of 100 starts at 30 when centred and at 60 at the bottom. Text
        // 130 high would start at -15 or -30; the clamp below makes it 0, so the beginning stays
        // visible and the end is cut.
        if (textAlignment & Qt::AlignVCenter) y = (b.height() - h) / 2;
        if (textAlignment & Qt::AlignBottom) y = b.height() - h;
        painter.save();
        painter.translate(0, std::max(0.0, y));
        QAbstractTextDocumentLayout::PaintContext context;
        // The document layout takes its default text colour from this palette, not from the
        // painter's pen.
        context.palette.setColor(QPalette::Text, textColor_);
        context.clip = QRectF(0, 0, b.width(), b.height());
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        return;
    }
    QFont font = sizedFont();
    const QString text = QString::fromStdString(text_);
    if (adjustsFontSizeToFitWidth) {
        const double width = QFontMetricsF(font).horizontalAdvance(text);
        if (width > bounds().width() && width > 0) {
            // Text 200 wide in a label of 100 needs a scale of 0.5, so size 20 becomes 10. With a
            // minimum factor of 0.8 it stops at 16 and the text still overruns. Rounding down
            // keeps the size from ending up above the scaled value.
            const double scale = std::max(minimumScaleFactor, bounds().width() / width);
            setFontSize(font, std::floor(fontSize_ * scale));
        }
    }
    painter.setFont(font);
    painter.setPen(textColor_);
    painter.drawText(bounds(), int(textAlignment), text);
}

}  // namespace platform
