#pragma once
// Drawing the platform's way on QPainter: shadows that ignore the transform, transparency
// layers, gradients that stop at their end points, stretched images with a fixed border.
#include <QColor>
#include <QGradientStops>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <memory>

namespace platform {

// Blurs the alpha of an ARGB32-premultiplied image in place (three box passes, about a Gaussian
// of the given radius in pixels).
void blurAlpha(QImage& image, double radius);

// A shadow of the filled `path` (in the painter's current coordinates): offset and blur in device
// points, not affected by the painter's transform, as the platform's shadows are.
void drawShadow(QPainter& painter, const QPainterPath& path, QPointF offset, double blur, const QColor& colour);

// A shadow cast inward from the edges of `path` (the shape's outside, blurred, clipped to the shape).
void drawInnerShadow(QPainter& painter, const QPainterPath& path, QPointF offset, double blur, const QColor& colour);

// Fills `clip` with a linear gradient from p0 to p1 that paints nothing beyond its end points.
void fillLinearGradientWithoutExtension(QPainter& painter, const QPainterPath& clip, QPointF p0, QPointF p1,
                                        const QGradientStops& stops);

// Fills `clip` with a radial gradient between two circles of one centre, extended beyond both.
void fillRadialGradientExtended(QPainter& painter, const QPainterPath& clip, QPointF centre, double r0, double r1,
                                const QGradientStops& stops);

// Draws `image` into `target` stretching only the part inside `centre` (unit coordinates of the
// image); the borders keep their size in points (`scale` = pixels per point of the image).
void drawStretched(QPainter& painter, const QImage& image, double scale, const QRectF& target, const QRectF& centre);

// A transparency layer: everything painted on `painter()` between construction and end() is
// composited onto the target as one image (with the target's opacity and composition mode).
class TransparencyLayer {
public:
    explicit TransparencyLayer(QPainter& target);
    ~TransparencyLayer();
    QPainter& painter() { return *painter_; }
    // The layer's pixels in device space and where they go (for callers that add a shadow).
    const QImage& image() const { return image_; }
    void end();

private:
    QPainter& target_;
    QImage image_;
    QRect deviceRect_;
    std::unique_ptr<QPainter> painter_;
    bool ended_ = false;
};

}  // namespace platform
