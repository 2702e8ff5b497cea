#pragma once
// A retained layer tree drawn by the owning view's paint pass: frame, background, contents with a
// stretchable centre, rounded corners with masking, borders, shadows, composition filters, text,
// gradients and stroked shapes. Nothing animates, so the platform's "disable actions" has nothing to do.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

namespace platform {

class CALayer;
using CALayerPtr = std::shared_ptr<CALayer>;

// The composition filters the views use.
enum class CompositingFilter { none, darkenBlendMode, lightenBlendMode };

class CALayer : public std::enable_shared_from_this<CALayer> {
public:
    virtual ~CALayer() = default;
    static CALayerPtr make() { return std::make_shared<CALayer>(); }

    QRectF frame;                                  // in the superlayer's coordinates
    QRectF bounds() const { return QRectF(QPointF(0, 0), frame.size()); }
    std::optional<QColor> backgroundColor;         // absent: clear
    UIImagePtr contents;                           // drawn into the bounds
    QRectF contentsCenter{0, 0, 1, 1};             // unit rectangle of the contents that stretches
    double contentsScale = 1.0;
    double cornerRadius = 0;
    // Which corners the radius rounds: min-x min-y 1, max-x min-y 2, min-x max-y 4, max-x max-y 8.
    unsigned maskedCorners = 15;
    QPainterPath shapePath() const;
    bool masksToBounds = false;
    bool opaque = false;
    bool hidden = false;
    double opacity = 1.0;
    double borderWidth = 0;
    QColor borderColor = Qt::black;
    CompositingFilter compositingFilter = CompositingFilter::none;
    std::string name;
    // Shadow of the layer's rounded bounds (drawn when shadowOpacity > 0).
    QColor shadowColor = Qt::black;
    QPointF shadowOffset{0, -3};
    double shadowOpacity = 0;
    double shadowRadius = 3;

    const std::vector<CALayerPtr>& sublayers() const { return sublayers_; }
    CALayer* superlayer() const { return superlayer_; }
    void addSublayer(const CALayerPtr& layer);
    void insertSublayer(const CALayerPtr& layer, size_t index);
    void removeFromSuperlayer();
    void removeAllSublayers();
    void setNeedsDisplay() { ++displayCount_; }
    int displayRequests() const { return displayCount_; }

    // Draws this layer and its sublayers; the painter is in the superlayer's coordinates.
    void render(QPainter& painter) const;
    // The layer's own content after background and contents (text, gradients, shapes, custom).
    virtual void draw(QPainter& painter) const;
    // Custom content drawn by the owner (the platform's delegate drawing).
    std::function<void(QPainter&, const CALayer&)> drawDelegate;
    // Position of a point of the superlayer's space in this layer's bounds.
    QPointF convertFromSuperlayer(QPointF p) const { return p - frame.topLeft(); }

private:
    std::vector<CALayerPtr> sublayers_;
    CALayer* superlayer_ = nullptr;
    int displayCount_ = 0;
    // The contents as last stretched, reused while image, size and pixel ratio stay the same.
    struct Stretched {
        UIImagePtr image;
        QSizeF size;
        QRectF centre;
        double ratio = 0;
        QImage pixels;
    };
    mutable Stretched stretched_;
};

// Text layer: string, font, colour and alignment.
class CATextLayer : public CALayer {
public:
    std::string string;
    QFont font;
    double fontSize = 36;
    QColor foregroundColor = Qt::white;
    Qt::Alignment alignment = Qt::AlignLeft;
    // Moves the text down by this much before drawing (for vertical centring).
    double textOffsetY = 0;
    void draw(QPainter& painter) const override;

private:
    // The text as last drawn, reused while nothing that shapes it changes (laying text out costs
    // far more than copying its pixels).
    struct Drawn {
        std::string string;
        QString font;
        double size = 0, offset = 0, ratio = 0;
        QSizeF bounds;
        QRgb colour = 0;
        int alignment = 0;
        QImage pixels;
    };
    mutable Drawn drawn_;
};

// Gradient layer: colours between a start and an end point in unit coordinates.
class CAGradientLayer : public CALayer {
public:
    std::vector<QColor> colors;
    std::vector<double> locations;  // empty: evenly spread
    QPointF startPoint{0.5, 0};
    QPointF endPoint{0.5, 1};
    void draw(QPainter& painter) const override;
};

// Shape layer: a path stroked and/or filled.
class CAShapeLayer : public CALayer {
public:
    QPainterPath path;
    std::optional<QColor> fillColor;
    std::optional<QColor> strokeColor;
    double lineWidth = 1;
    std::vector<double> lineDashPattern;
    Qt::PenCapStyle lineCap = Qt::FlatCap;
    void draw(QPainter& painter) const override;
};

}  // namespace platform
