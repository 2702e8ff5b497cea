/*
 * Shadows are made by rasterising a path's coverage into a bitmap, blurring its alpha, tinting it
 * and drawing it back with the painter's transform reset, because the path was already mapped when
 * it was rasterised. The gradient helpers reshape the fill area or the stops so that Qt's
 * gradients end, or extend, where the caller asks. Stretched images are cut into a three by three
 * grid whose borders keep their size. A transparency layer collects painting in its own image, set
 * up like the target painter, and puts it on the target once, when it is ended or destroyed.
 */
#include "platform/ui/Graphics.h"

#include <QPaintDevice>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

double devicePixelRatioOf(const QPainter& painter) {
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// The painter's logical-to-device transform without the device pixel ratio.
QTransform logicalTransform(const QPainter& painter) { return painter.worldTransform(); }

// Blurs rows into tmp, then columns of tmp back into a, which gives a square box blur at a cost
// that does not depend on r. The array must hold w * h values in row order.
void boxBlurAlpha(std::vector<float>& a, int w, int h, int r) {
    if (r <= 0) return;
    std::vector<float> tmp(a.size());
    for (int y = 0; y < h; ++y) {
        float sum = 0;
        // Samples beyond an edge repeat the edge pixel, so the divisor stays 2r + 1 everywhere.
        // With r = 1 the first sum is a[0] + a[0] + a[1].
        for (int x = -r; x <= r; ++x) sum += a[y * w + std::clamp(x, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            tmp[y * w + x] = sum / (2 * r + 1);
            // Slides the window one pixel: the sample entering on the right is added and the one
            // leaving on the left subtracted, both clamped as in the first sum.
            sum += a[y * w + std::min(x + r + 1, w - 1)] - a[y * w + std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        float sum = 0;
        for (int y = -r; y <= r; ++y) sum += tmp[std::clamp(y, 0, h - 1) * w + x];
        for (int y = 0; y < h; ++y) {
            a[y * w + x] = sum / (2 * r + 1);
            sum += tmp[std::min(y + r + 1, h - 1) * w + x] - tmp[std::max(y - r, 0) * w + x];
        }
    }
}

// Renders the path's coverage in device pixels around its bounds (padded by `pad` points).
QImage coverage(const QPainter& painter, const QPainterPath& path, double pad, QRectF& logicalBounds, bool inverse) {
    // The path is mapped to logical device coordinates first, so pad and the returned bounds are
    // in untransformed points.
    const double dpr = devicePixelRatioOf(painter);
    const QPainterPath mapped = logicalTransform(painter).map(path);
    QRectF bounds = mapped.boundingRect().adjusted(-pad, -pad, pad, pad);
    // Flooring the origin can move it left by almost a point, and the extra 1 makes up for that. A
    // left of 3.7 and a width of 10.2 become 3 and 12, reaching 15 where 13.9 is needed.
    bounds = QRectF(std::floor(bounds.left()), std::floor(bounds.top()), std::ceil(bounds.width()) + 1,
                    std::ceil(bounds.height()) + 1);
    logicalBounds = bounds;
    const QSize px(std::max(1, int(std::ceil(bounds.width() * dpr))), std::max(1, int(std::ceil(bounds.height() * dpr))));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.fill(inverse ? Qt::black : Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    p.translate(-bounds.topLeft());
    // For the inverse the image starts solid black and the path is erased from it, leaving the
    // outside of the shape with antialiased edges.
    if (inverse) p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(mapped, Qt::black);
    p.end();
    return image;
}

// SourceIn keeps the image's alpha as a mask and multiplies it by the colour's own alpha.
void colourise(QImage& image, const QColor& colour) {
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
}

}  // namespace

// Only alpha survives: the colour channels come out black, so callers tint afterwards. A radius of
// zero or less leaves the image untouched.
void blurAlpha(QImage& image, double radius) {
    if (radius <= 0 || image.isNull()) return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    std::vector<float> a(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) a[y * w + x] = qAlpha(line[x]);
    }
    // Three box passes of width ~ radius approach a Gaussian whose sigma is radius / 2.
    const int r = std::max(1, int(std::lround(radius / 2.0)));
    // A radius of 8 gives r = 4, so each pass averages 9 pixels and the three together spread
    // alpha by up to 12.
    for (int pass = 0; pass < 3; ++pass) boxBlurAlpha(a, w, h, r);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int v = std::clamp(int(std::lround(a[y * w + x])), 0, 255);
            line[x] = qRgba(0, 0, 0, v);
        }
    }
}

void drawShadow(QPainter& painter, const QPainterPath& path, QPointF offset, double blur, const QColor& colour) {
    if (colour.alpha() == 0 || path.isEmpty()) return;
    const double dpr = devicePixelRatioOf(painter);
    QRectF bounds;
    // The three passes reach about 1.5 times the blur, so the padding keeps the soft edge inside
    // the bitmap. A blur of 8 pads by 14 points.
    QImage image = coverage(painter, path, blur * 1.5 + 2, bounds, false);
    blurAlpha(image, blur * dpr);
    colourise(image, colour);
    // The bitmap holds dpr pixels per point; tagging it makes drawImage place it at its size in
    // points.
    image.setDevicePixelRatio(dpr);
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(bounds.topLeft() + offset, image);
    painter.restore();
}

// Works like drawShadow on the inverted coverage: the blur carries the solid outside across the
// edge into the shape.
void drawInnerShadow(QPainter& painter, const QPainterPath& path, QPointF offset, double blur, const QColor& colour) {
    if (colour.alpha() == 0 || path.isEmpty()) return;
    const double dpr = devicePixelRatioOf(painter);
    QRectF bounds;
    QImage image = coverage(painter, path, blur * 1.5 + 2, bounds, true);
    blurAlpha(image, blur * dpr);
    colourise(image, colour);
    image.setDevicePixelRatio(dpr);
    painter.save();
    // The clip has to be set before the transform is reset, since path is in the painter's current
    // coordinates and the bitmap is not.
    painter.setClipPath(path, Qt::IntersectClip);
    painter.setWorldTransform(QTransform());
    painter.drawImage(bounds.topLeft() + offset, image);
    painter.restore();
}

void fillLinearGradientWithoutExtension(QPainter& painter, const QPainterPath& clip, QPointF p0, QPointF p1,
                                        const QGradientStops& stops) {
    const QPointF d = p1 - p0;
    const double len = std::hypot(d.x(), d.y());
    // Coinciding end points give no direction, so nothing is painted.
    if (len <= 0) return;
    // The band between the two lines through the end points, perpendicular to the gradient.
    const QPointF n(-d.y() / len * 1e5, d.x() / len * 1e5);
    QPainterPath band;
    band.moveTo(p0 + n);
    band.lineTo(p1 + n);
    band.lineTo(p1 - n);
    band.lineTo(p0 - n);
    band.closeSubpath();
    QLinearGradient g(p0, p1);
    g.setStops(stops);
    g.setSpread(QGradient::PadSpread);
    // Pad spread would colour everything past the end points; cutting the clip to the band is what
    // stops it there.
    painter.fillPath(clip.intersected(band), g);
}

void fillRadialGradientExtended(QPainter& painter, const QPainterPath& clip, QPointF centre, double r0, double r1,
                                const QGradientStops& stops) {
    if (r1 <= 0) return;
    // Qt's radial gradient starts at radius 0: map the stops onto r0...r1 and pad both ends.
    QGradientStops mapped;
    // a is the inner circle as a fraction of the outer. With r0 = 10 and r1 = 40 it is 0.25, and a
    // stop at 0.5 moves to 0.25 + 0.75 * 0.5 = 0.625.
    const double a = std::clamp(r0 / r1, 0.0, 1.0);
    // The first colour fills the inner circle, so stops must not be empty.
    mapped.append({0.0, stops.front().second});
    for (const auto& s : stops) mapped.append({a + (1 - a) * s.first, s.second});
    QRadialGradient g(centre, r1);
    g.setStops(mapped);
    g.setSpread(QGradient::PadSpread);
    painter.fillPath(clip, g);
}

void drawStretched(QPainter& painter, const QImage& image, double scale, const QRectF& target, const QRectF& centre) {
    if (image.isNull() || target.isEmpty()) return;
    const double w = image.width(), h = image.height();
    const QRectF c(centre.x() * w, centre.y() * h, centre.width() * w, centre.height() * h);
    // Source edges (pixels) and destination edges (points).
    const double sx[4] = {0, c.left(), c.right(), w};
    const double sy[4] = {0, c.top(), c.bottom(), h};
    // Borders in points: a 40 pixel wide image at scale 2 with its centre from 0.25 to 0.75 has
    // edges at 10 and 30 and borders of 5 points.
    double left = sx[1] / scale, right = (w - sx[2]) / scale, top = sy[1] / scale, bottom = (h - sy[2]) / scale;
    // A target smaller than the fixed borders shrinks them proportionally.
    if (left + right > target.width() && left + right > 0) {
        // With those borders of 5 and a target 8 wide, k is 0.8, both become 4 and the middle
        // column vanishes.
        const double k = target.width() / (left + right);
        left *= k;
        right *= k;
    }
    if (top + bottom > target.height() && top + bottom > 0) {
        const double k = target.height() / (top + bottom);
        top *= k;
        bottom *= k;
    }
    const double dx[4] = {target.left(), target.left() + left, target.right() - right, target.right()};
    const double dy[4] = {target.top(), target.top() + top, target.bottom() - bottom, target.bottom()};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const QRectF src(sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]);
            const QRectF dst(dx[i], dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]);
            // Columns or rows without extent, such as a missing border or a squeezed-out middle,
            // are skipped.
            if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) continue;
            painter.drawImage(dst, image, src);
        }
}

// Keeps a reference to the target, which must stay active until end() has run. Hints, transform
// and clip are copied so that painting lands as it would on the target; the clip follows the
// transform because clipPath() is given in logical coordinates.
TransparencyLayer::TransparencyLayer(QPainter& target) : target_(target) {
    const double dpr = devicePixelRatioOf(target);
    const QPaintDevice* dev = target.device();
    const QSize size = dev ? QSize(dev->width(), dev->height()) : QSize(1, 1);
    deviceRect_ = QRect(QPoint(0, 0), size);
    image_ = QImage(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))),
                    QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(dpr);
    image_.fill(Qt::transparent);
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHints(target.renderHints());
    painter_->setWorldTransform(target.worldTransform());
    if (target.hasClipping()) painter_->setClipPath(target.clipPath());
}

TransparencyLayer::~TransparencyLayer() { end(); }

// Runs once, whether called directly or by the destructor; painter() must not be used for drawing
// afterwards.
void TransparencyLayer::end() {
    if (ended_) return;
    ended_ = true;
    // Painting on the image has to finish before the image is drawn.
    painter_->end();
    target_.save();
    // The layer's pixels already include the transform and the clip, so both are switched off to
    // avoid applying them twice.
    target_.setWorldTransform(QTransform());
    target_.setClipping(false);
    target_.drawImage(QPointF(0, 0), image_);
    target_.restore();
}

}  // namespace platform
