/*
 * Paints small controls and turns a finished touch into a state change followed by an action. A
 * release inside the bounds reaches the tap method, which stores the new state, asks for a repaint
 * and then sends valueChanged; draw() reads that state later. The plain setters stop before the
 * action, so code can load a value without triggering its own handlers. The stepper is built from
 * two title buttons and reports through its onChange callback instead.
 */
#include "app/Controls.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tessaly {

namespace AppColours {
QColor page() { return QColor(40, 40, 40); }
QColor raised() { return QColor(62, 62, 67); }
QColor border() { return QColor(17, 17, 17); }
QColor accent() { return QColor(63, 118, 137); }
QColor text() { return QColor(238, 238, 238); }
QColor secondary() { return QColor(205, 205, 205); }
}  // namespace AppColours

platform::UILabel* makeLabel(const std::string& text, double size, QWidget* parent, bool bold, Qt::Alignment alignment) {
    auto* label = new platform::UILabel(QRectF(), parent);
    label->setText(text);
    label->setFont(platform::systemFont(size, bold), size);
    label->setTextColor(AppColours::text());
    label->textAlignment = alignment;
    return label;
}

SegmentedControl::SegmentedControl(std::vector<std::string> titles, QWidget* parent)
    : platform::UIControl(QRectF(), parent), titles_(std::move(titles)) {
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1.5;
    layer()->borderColor = QColor(120, 120, 120);
    setBackgroundColor(QColor(48, 48, 48));
}

std::string SegmentedControl::titleForSegment(int index) const {
    // The index for no selection, -1, is out of range and gives an empty string, so the current
    // index can be passed unchecked.
    return index >= 0 && index < numberOfSegments() ? titles_[size_t(index)] : std::string();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // An index outside the range clears the selection instead of being clamped: with three titles,
    // 3 gives -1.
    selected_ = index >= 0 && index < numberOfSegments() ? index : -1;
    update();
}

QRectF SegmentedControl::segmentRect(int index) const {
    // With no titles the divisor is 1, which avoids a division by zero. At 300 wide with three
    // titles, segment 1 spans 100 to 200.
    const double w = bounds().width() / std::max(1, numberOfSegments());
    return QRectF(index * w, 0, w, bounds().height());
}

void SegmentedControl::tapSegment(int index) {
    // Checked before the setter, which would turn a bad index into a cleared selection, with an
    // action sent after it.
    if (index < 0 || index >= numberOfSegments()) return;
    setSelectedSegmentIndex(index);
    sendActions(platform::UIControlEvent::valueChanged);
}

void SegmentedControl::touchesEnded(const std::vector<platform::UITouch>& touches) {
    platform::UIControl::touchesEnded(touches);
    if (touches.empty() || !bounds().contains(touches.front().location)) return;
    for (int i = 0; i < numberOfSegments(); ++i)
        if (segmentRect(i).contains(touches.front().location)) tapSegment(i);
}

void SegmentedControl::draw(QPainter& p, const QRectF&) {
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = platform::systemFont(13);
    p.setFont(font);
    for (int i = 0; i < numberOfSegments(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == selected_) {
            QPainterPath path;
            path.addRoundedRect(r.adjusted(2, 2, -2, -2), 3, 3);
            p.fillPath(path, AppColours::accent());
        }
        if (i > 0) {
            p.setPen(QPen(QColor(90, 90, 90), 1));
            p.drawLine(QPointF(r.left(), r.top() + 4), QPointF(r.left(), r.bottom() - 4));
        }
        // The selected segment also reads bold: the state is never in colour alone.
        font.setBold(i == selected_);
        // The painter keeps its own copy of the font, so the changed weight has to be set again
        // for each segment.
        p.setFont(font);
        p.setPen(i == selected_ ? Qt::white : AppColours::secondary());
        p.drawText(r, Qt::AlignCenter, QString::fromStdString(titles_[size_t(i)]));
    }
}

Switch::Switch(QWidget* parent) : platform::UIControl(QRectF(), parent) {}

void Switch::setOn(bool on) {
    on_ = on;
    update();
}

void Switch::setEnabled(bool enabled) {
    enabled_ = enabled;
    update();
}

void Switch::toggle() {
    if (!enabled_) return;
    on_ = !on_;
    update();
    sendActions(platform::UIControlEvent::valueChanged);
}

void Switch::touchesEnded(const std::vector<platform::UITouch>& touches) {
    platform::UIControl::touchesEnded(touches);
    if (!touches.empty() && bounds().contains(touches.front().location)) toggle();
}

void Switch::draw(QPainter& p, const QRectF&) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, 52, 30).translated((bounds().width() - 52) / 2, (bounds().height() - 30) / 2);
    QPainterPath path;
    path.addRoundedRect(track, 15, 15);
    QColor fill = on_ ? AppColours::accent() : QColor(72, 72, 72);
    if (!enabled_) fill.setAlpha(110);
    p.fillPath(path, fill);
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawPath(path);
    // The knob is 24 wide with a gap of 3: measured from the track's left it starts at 3 when off,
    // and at 52 - 27 = 25 when on, ending at 49.
    const double x = on_ ? track.right() - 27 : track.left() + 3;
    // Set after the outline is drawn, because drawPath() would otherwise fill the track with the
    // knob's colour.
    p.setBrush(enabled_ ? QColor(235, 235, 235) : QColor(150, 150, 150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, track.top() + 3, 24, 24));
}

TitleButton::TitleButton(const std::string& t, QWidget* parent) : platform::UIButton(QRectF(), parent) {
    title = t;
    titleColor = AppColours::text();
    titleFont = platform::systemFont(13);
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1.5;
    layer()->borderColor = QColor(34, 34, 34);
    setBackgroundColor(QColor(48, 48, 48));
}

void TitleButton::setAction(std::function<void()> action) {
    addTarget(platform::UIControlEvent::touchUpInside, std::move(action));
}

void TitleButton::setTitle(const std::string& t) {
    title = t;
    update();
}

IntStepper::IntStepper(int minimum, int maximum, QWidget* parent)
    : platform::UIView(QRectF(), parent), minimum_(minimum), maximum_(maximum) {
    // Starts at the value nearest 0: a range of 1 to 16 starts at 1. The minimum must not exceed
    // the maximum, as std::clamp requires.
    value_ = std::clamp(0, minimum_, maximum_);
    down_ = new TitleButton("-", this);
    up_ = new TitleButton("+", this);
    down_->setAction([this] { step(-1); });
    up_->setAction([this] { step(1); });
}

void IntStepper::setValue(int value) { value_ = std::clamp(value, minimum_, maximum_); }

void IntStepper::step(int by) {
    const int before = value_;
    setValue(value_ + by);
    // Comparing after the clamp keeps the ends quiet: at a maximum of 16, + tries 17, gets 16 and
    // reports nothing.
    if (value_ != before && onChange) onChange(value_);
}

void IntStepper::layoutSubviews() {
    const QRectF b = bounds();
    // Leaves a gap of 4 between the buttons: at 100 wide each gets 48, and the right one starts at
    // 52.
    const double w = b.width() / 2 - 2;
    down_->setFrame(QRectF(0, 0, w, b.height()));
    up_->setFrame(QRectF(b.width() - w, 0, w, b.height()));
}

}  // namespace tessaly
