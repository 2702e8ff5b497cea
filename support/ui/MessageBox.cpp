/*
 * Shows a short text in a white box that slides down from above the key window's top edge, and
 * slides it out again. hasWindow has to come first, since it picks the window that showBox works
 * in. showBox reuses the box or builds a new one, fits it to the text and slides it in, while
 * hideBox slides it out and discards it. Both movements animate the constant of the shared top
 * constraint.
 */
#include "support/ui/MessageBox.h"

#include <QFontMetricsF>
#include <QVariantAnimation>
#include <cmath>

#include "support/ui/Alerts.h"

namespace support {

using platform::UILabel;
using platform::UIView;
using A = LayoutAttribute;

namespace {

UILabel* firstLabel(UIView* box) {
    for (QObject* child : box->children())
        if (auto* label = dynamic_cast<UILabel*>(child)) return label;
    return nullptr;
}

// Applies a changed constant: constraints take effect when they are activated.
void reapply(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    constraint->setActive(false);
    constraint->setActive(true);
}

}  // namespace

WindowMessageBox::~WindowMessageBox() {
    // The finished handler captures this object as a bare pointer, so the animation must not
    // outlive it; stopping before the end emits no finished signal.
    if (animation_) animation_->stop();
    for (auto& c : constraints_) c->setActive(false);
    if (messageBox_) messageBox_->deleteLater();
}

bool WindowMessageBox::hasWindow() {
    window_ = getKeywindow();
    return window_ != nullptr;
}

void WindowMessageBox::build() {
    for (auto& c : constraints_) c->setActive(false);
    constraints_.clear();
    auto* box = new UIView(QRectF(), window_);
    box->translatesAutoresizingMaskIntoConstraints = false;
    box->setBackgroundColor(Qt::white);
    auto* label = new UILabel(QRectF(0, 0, 10, 20), box);
    label->setFont(platform::systemFont(15, true), 15);
    label->setTextColor(Qt::black);
    label->textAlignment = Qt::AlignCenter;
    box->resize(80, 32);
    // With a height of 32, a top of -50 puts the box between -50 and -18, wholly above the
    // window's edge.
    topConstraint_ = std::make_shared<NSLayoutConstraint>(box, A::top, window_, A::top, 1, -50);
    constraints_ = {topConstraint_,
                    std::make_shared<NSLayoutConstraint>(box, A::centerX, window_, A::centerX),
                    std::make_shared<NSLayoutConstraint>(box, A::height, nullptr, A::notAnAttribute, 1, 32),
                    std::make_shared<NSLayoutConstraint>(label, A::leading, box, A::leading, 1, 20),
                    std::make_shared<NSLayoutConstraint>(label, A::trailing, box, A::trailing, 1, -20),
                    std::make_shared<NSLayoutConstraint>(label, A::centerY, box, A::centerY)};
    NSLayoutConstraint::activate(constraints_);
    box->show();
    box->raise();
    addDefaultShadowAndFullRadius(*box);
    messageBox_ = box;
}

void WindowMessageBox::showBox(const std::string& text) {
    if (!window_) return;
    // A box left in another window is replaced, because its constraints are tied to that window.
    if (!messageBox_ || messageBox_->parentWidget() != window_.data()) {
        if (messageBox_) messageBox_->deleteLater();
        build();
    }
    UILabel* label = firstLabel(messageBox_);
    if (!label) return;
    label->setText(text);
    // The box is as wide as its text, the label inset by 20 on both sides.
    QFont font = label->font();
    platform::setFontSize(font, label->fontSize());
    // A text 100.3 wide gives 101 + 40 = 141; the next line caps the width so that 16 of the
    // window's width stay free.
    const double width = std::ceil(QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text))) + 40;
    messageBox_->resize(int(std::min<double>(width, window_->width() - 16)), messageBox_->height());
    messageBox_->raise();
    // The resize changes where the centred box and its label belong, so the constraints are
    // applied afresh after it.
    for (auto& c : constraints_) reapply(c);
    addDefaultShadowAndFullRadius(*messageBox_);
    slide(48, true, false);
}

void WindowMessageBox::hideBox() {
    if (!messageBox_ || !topConstraint_) return;
    slide(-50, false, true);
}

void WindowMessageBox::slide(double to, bool easeOut, bool removeAfter) {
    // A message arriving while the box slides out keeps the box: the running slide gives way.
    if (animation_) animation_->stop();
    auto* animation = new QVariantAnimation(messageBox_);
    // Starting from the current constant lets an interrupted slide turn round where it is instead
    // of jumping.
    animation->setStartValue(topConstraint_->constant);
    animation->setEndValue(to);
    animation->setDuration(200);
    animation->setEasingCurve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    // The handlers share ownership of this constraint, so they stay valid even if build replaces
    // the member.
    auto constraint = topConstraint_;
    QObject::connect(animation, &QVariantAnimation::valueChanged, messageBox_, [constraint](const QVariant& v) {
        constraint->constant = v.toDouble();
        reapply(constraint);
    });
    QPointer<UIView> box = messageBox_;
    QObject::connect(animation, &QVariantAnimation::finished, messageBox_, [this, box, constraint, to, removeAfter] {
        constraint->constant = to;
        reapply(constraint);
        if (removeAfter && box) {
            for (auto& c : constraints_) c->setActive(false);
            constraints_.clear();
            box->hide();
            box->setParent(nullptr);
            box->deleteLater();
            // With the pointer cleared, the next showBox builds a new box and a further hideBox
            // does nothing.
            if (messageBox_ == box) messageBox_ = nullptr;
        }
    });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::shared_ptr<InfoMessagePresenter> windowMessagePresenter() {
    // Kept to the end of the process: its box belongs to a window that may outlive static teardown.
    static auto* presenter = new std::shared_ptr<InfoMessagePresenter>(
        std::make_shared<InfoMessagePresenter>(std::make_shared<WindowMessageBox>()));
    return *presenter;
}

}  // namespace support
