/*
 * Layers form a tree in which parents share ownership of their sublayers and each sublayer points
 * back to its parent. Rendering walks the tree depth first, painting shadow, background, contents,
 * custom drawing, sublayers and border in that order inside one saved painter state. Stretched
 * contents and text are rasterised at device resolution, cached in the layer and rebuilt when an
 * input changes. Gradient and shape layers paint directly through the draw hook.
 */
#include "platform/ui/Layer.h"

#include <QPaintDevice>
#include <algorithm>
#include <cmath>

#include "platform/ui/Graphics.h"

namespace platform {

void CALayer::addSublayer(const CALayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

// Moves the layer here from any previous parent; null and the layer itself are ignored.
void CALayer::insertSublayer(const CALayerPtr& layer, size_t index) {
    if (!layer || layer.get() == this) return;
    // The argument may refer to the very entry in the old parent's list that is about to be
    // erased, so this copy keeps the layer alive.
    auto keep = layer;
    keep->removeFromSuperlayer();
    keep->superlayer_ = this;
    // The index counts after the removal and is clamped to the list's end. Moving the first of
    // three sublayers to index 3 leaves two, so it goes in at 2, the last place.
    sublayers_.insert(sublayers_.begin() + std::min(index, sublayers_.size()), keep);
}

void CALayer::removeFromSuperlayer() {
    if (!superlayer_) return;
    auto& list = superlayer_->sublayers_;
    CALayer* parent = superlayer_;
    // Cleared before the erase, since the erase may destroy this object and no member may be
    // touched after it.
    superlayer_ = nullptr;
    auto it = std::find_if(list.begin(), list.end(), [this](const CALayerPtr& l) { return l.get() == this; });
    if (it != list.end()) parent->sublayers_.erase(it);  // may release this layer last
}

void CALayer::removeAllSublayers() {
    // A sublayer held elsewhere outlives the list, so its back pointer is cleared first.
    for (auto& l : sublayers_) l->superlayer_ = nullptr;
    sublayers_.clear();
}

namespace {
// Pixels made at the device's scale, copied on whole device pixels when the painter only moves
// (a plain copy; a smooth transform of every key costs several times more).
void drawCached(QPainter& painter, const QImage& pixels, const QRectF& target) {
    const QTransform& t = painter.worldTransform();
    // Only moves and positive scaling take the direct path; rotated, sheared or mirrored painters
    // need the resampling below. The pixels must have been made for the painter's current scale,
    // as they are copied one to one.
    if (t.type() <= QTransform::TxScale && t.m11() > 0 && t.m22() > 0) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QPointF origin = t.map(target.topLeft()) * ratio;
        // Snaps the corner to a whole device pixel: 10.3 points at a ratio of 2 is 20.6, so it
        // lands on 21.
        const QPoint px(int(std::lround(origin.x())), int(std::lround(origin.y())));
        painter.save();
        // Makes one painter unit equal one device pixel.
        painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(px, pixels);
        painter.restore();
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, pixels);
}

QPainter::CompositionMode modeOf(CompositingFilter f) {
    switch (f) {
        case CompositingFilter::darkenBlendMode: return QPainter::CompositionMode_Darken;
        case CompositingFilter::lightenBlendMode: return QPainter::CompositionMode_Lighten;
        default: return QPainter::CompositionMode_SourceOver;
    }
}
}  // namespace

QPainterPath CALayer::shapePath() const {
    QPainterPath path;
    const QRectF b = bounds();
    // Limits the radius to half the shorter side: a radius of 8 on a 30 by 10 layer becomes 5.
    const double r = std::min({cornerRadius, b.width() / 2, b.height() / 2});
    if (r <= 0) {
        path.addRect(b);
        return path;
    }
    // Bits 1, 2, 4 and 8 stand for top left, top right, bottom left and bottom right, so 15 rounds
    // all four.
    if (maskedCorners == 15) {
        path.addRoundedRect(b, r, r);
        return path;
    }
    auto rad = [&](unsigned bit) { return (maskedCorners & bit) ? r : 0.0; };
    const double tl = rad(1), tr = rad(2), bl = rad(4), br = rad(8);
    // Traces the outline clockwise. Qt measures angles counterclockwise, hence the negative
    // sweeps; a square corner has radius 0 and its arc is left out.
    path.moveTo(b.left() + tl, b.top());
    path.lineTo(b.right() - tr, b.top());
    if (tr > 0) path.arcTo(QRectF(b.right() - 2 * tr, b.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(b.right(), b.bottom() - br);
    if (br > 0) path.arcTo(QRectF(b.right() - 2 * br, b.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(b.left() + bl, b.bottom());
    if (bl > 0) path.arcTo(QRectF(b.left(), b.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(b.left(), b.top() + tl);
    if (tl > 0) path.arcTo(QRectF(b.left(), b.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void CALayer::render(QPainter& painter) const {
    if (hidden || opacity <= 0) return;
    painter.save();
    painter.translate(frame.topLeft());
    // Opacity multiplies down the tree: 0.5 inside a parent of 0.5 draws at 0.25.
    painter.setOpacity(painter.opacity() * opacity);
    const QPainterPath shape = shapePath();
    if (shadowOpacity > 0) {
        QColor c = shadowColor;
        c.setAlphaF(c.alphaF() * std::clamp(shadowOpacity, 0.0, 1.0));
        // Comes before the clip, which would cut off a shadow lying outside the shape. The blur is
        // doubled because blurAlpha's sigma is half its radius, so sigma ends up equal to
        // shadowRadius.
        drawShadow(painter, shape, shadowOffset, shadowRadius * 2, c);
    }
    painter.setCompositionMode(modeOf(compositingFilter));
    // Square layers clip and fill by rectangle, much cheaper than by path.
    const bool square = cornerRadius <= 0;
    if (masksToBounds) {
        if (square)
            painter.setClipRect(bounds(), Qt::IntersectClip);
        else
            painter.setClipPath(shape, Qt::IntersectClip);
    }
    if (backgroundColor && backgroundColor->alpha() > 0) {
        if (square) {
            painter.fillRect(bounds(), *backgroundColor);
        } else {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(shape, *backgroundColor);
        }
    }
    if (contents && contents->hasBitmap()) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QTransform& t = painter.worldTransform();
        // Device pixels per layer point. A painter scaled by 1.5 on a ratio of 2 has determinant
        // 2.25, giving k = 3; pure rotation leaves k at the ratio.
        const double k = ratio * std::sqrt(std::abs(t.determinant()));
        auto& c = stretched_;
        // The position is not part of the key, so a layer that only moves reuses its pixels. The
        // image is compared by pointer.
        if (c.image != contents || c.size != frame.size() || c.centre != contentsCenter || c.ratio != k) {
            const QSize px(std::max(1, int(std::ceil(frame.width() * k))), std::max(1, int(std::ceil(frame.height() * k))));
            c.pixels = QImage(px, QImage::Format_ARGB32_Premultiplied);
            c.pixels.fill(Qt::transparent);
            QPainter p(&c.pixels);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.scale(k, k);
            drawStretched(p, contents->bitmap(), contents->scale(), bounds(), contentsCenter);
            p.end();
            c.image = contents;
            c.size = frame.size();
            c.centre = contentsCenter;
            c.ratio = k;
        }
        drawCached(painter, c.pixels, bounds());
    }
    draw(painter);
    if (drawDelegate) drawDelegate(painter, *this);
    // Later entries paint on top. They inherit this layer's origin, opacity and any clip.
    for (const auto& l : sublayers_) l->render(painter);
    if (borderWidth > 0) {
        // The border lies over the sublayers and ignores the layer's blend mode.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath inner;
        const double h = borderWidth / 2;
        // A stroke is centred on its path, so insetting by half the width keeps it within the
        // bounds. A width of 2 with radius 8 strokes a path of radius 7, whose outer edge has
        // radius 8.
        inner.addRoundedRect(bounds().adjusted(h, h, -h, -h), std::max(0.0, cornerRadius - h),
                             std::max(0.0, cornerRadius - h));
        painter.strokePath(inner, QPen(borderColor, borderWidth));
    }
    painter.restore();
}

void CALayer::draw(QPainter&) const {}

void CATextLayer::draw(QPainter& painter) const {
    if (string.empty() || frame.isEmpty()) return;
    const double ratio = (painter.device() ? painter.device()->devicePixelRatioF() : 1.0) *
                         std::sqrt(std::abs(painter.worldTransform().determinant()));
    auto& d = drawn_;
    const QString fontKey = font.toString();
    // Each property that affects the pixels has to appear both here and in the Drawn value stored
    // below, or a change to it would leave old text on screen.
    if (d.pixels.isNull() || d.string != string || d.font != fontKey || d.size != fontSize || d.offset != textOffsetY ||
        d.ratio != ratio || d.bounds != frame.size() || d.colour != foregroundColor.rgba() || d.alignment != int(alignment)) {
        const QSize px(std::max(1, int(std::ceil(frame.width() * ratio))), std::max(1, int(std::ceil(frame.height() * ratio))));
        d.pixels = QImage(px, QImage::Format_ARGB32_Premultiplied);
        d.pixels.fill(Qt::transparent);
        QPainter p(&d.pixels);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.scale(ratio, ratio);
        QFont f = font;
        // The size is in layer points because the painter is already scaled: 13 at a ratio of 2
        // covers 26 pixels. Qt needs a pixel size above zero.
        f.setPixelSize(std::max(1, int(std::lround(fontSize))));
        p.setFont(f);
        p.setPen(foregroundColor);
        p.drawText(bounds().translated(0, textOffsetY), int(alignment | Qt::AlignTop), QString::fromStdString(string));
        p.end();
        // The right side is built first, so d.pixels is carried over into the new value.
        d = Drawn{string, fontKey, fontSize, textOffsetY, ratio, frame.size(), foregroundColor.rgba(), int(alignment), d.pixels};
    }
    drawCached(painter, d.pixels, bounds());
}

void CAGradientLayer::draw(QPainter& painter) const {
    if (colors.empty()) return;
    const QRectF b = bounds();
    QLinearGradient g(b.left() + startPoint.x() * b.width(), b.top() + startPoint.y() * b.height(),
                      b.left() + endPoint.x() * b.width(), b.top() + endPoint.y() * b.height());
    for (size_t i = 0; i < colors.size(); ++i) {
        // Colours without a location are spread evenly: three give 0, 0.5 and 1. A single colour
        // is placed at 0, which avoids dividing by zero.
        double at = i < locations.size() ? locations[i] : (colors.size() == 1 ? 0.0 : double(i) / (colors.size() - 1));
        g.setColorAt(std::clamp(at, 0.0, 1.0), colors[i]);
    }
    QPainterPath shape;
    shape.addRoundedRect(b, cornerRadius, cornerRadius);
    painter.fillPath(shape, g);
}

void CAShapeLayer::draw(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill goes first so that the inner half of the stroke stays visible.
    if (fillColor) painter.fillPath(path, *fillColor);
    if (strokeColor && lineWidth > 0) {
        QPen pen(*strokeColor, lineWidth);
        pen.setCapStyle(lineCap);
        if (!lineDashPattern.empty()) {
            QList<qreal> dashes;
            // Qt measures dashes in line widths.
            for (double d : lineDashPattern) dashes.append(std::max(0.01, d / lineWidth));
            if (dashes.size() % 2) dashes.append(dashes.back());
            pen.setDashPattern(dashes);
        }
        painter.strokePath(path, pen);
    }
}

}  // namespace platform
