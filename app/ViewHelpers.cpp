/*
 * Stateless helpers that paint, build gradients and images, and wire buttons and child
 * controllers. The two button helpers look the image up by name and touch the button after it
 * proves to hold a bitmap.
 */
#include "app/ViewHelpers.h"

#include <QPainter>

namespace tessaly {

void drawDot(QPainter& painter, QPointF at, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour));
    painter.setBrush(colour);
    painter.drawEllipse(at, 6.0, 6.0);
    painter.restore();
}

QLinearGradient gradientFromColors(const QColor& from, const QColor& to, QPointF start, QPointF end) {
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

platform::UIImagePtr imageWithAlpha(const platform::UIImage& image, double alpha) {
    // New QImage memory is uninitialised, so it is cleared first; an opaque pixel drawn at alpha
    // 0.5 then ends at about half alpha.
    QImage out(image.bitmap().size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setOpacity(alpha);
    p.drawImage(QPointF(0, 0), image.bitmap());
    // Painting has to end before `out` is moved into the result, as a painter may not stay active
    // on an image being moved away.
    p.end();
    return platform::UIImage::make(std::move(out), image.scale());
}

void setButtonImage(platform::UIButton& button, const std::string& imageName, double widthPadding, double heightPadding) {
    auto image = platform::UIImage::named(imageName);
    if (!image || !image->hasBitmap()) return;
    button.imageView()->contentMode = platform::UIViewContentMode::scaleAspectFit;
    button.imageView()->setImage(std::move(image));
    button.setImageEdgeInsets(QMarginsF(widthPadding, heightPadding, widthPadding, heightPadding));
}

void setButtonBGImage(platform::UIButton& button, const std::string& imageName, platform::UIControlState state) {
    auto image = platform::UIImage::named(imageName);
    if (image && image->hasBitmap()) button.setBackgroundImage(std::move(image), state);
}

void addAndSetView(platform::UIViewController& parent, const std::shared_ptr<platform::UIViewController>& child) {
    auto* view = child->view();
    view->setParent(parent.view());
    // Qt hides a widget when its parent changes, so show() has to come after setParent().
    view->show();
    parent.addChild(child);
}

}  // namespace tessaly
