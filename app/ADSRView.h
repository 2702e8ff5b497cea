#pragma once
// An attack-decay-sustain-release envelope drawn as four shapes under an outline, reshaped by
// dragging: horizontal drags change a stage's length, vertical drags the sustain level (and, in
// the attack and release areas, that stage's length too). Values are normalised 0...1.
#include <QColor>
#include <QPainterPath>
#include <functional>
#include <string>

#include "platform/ui/View.h"

namespace tessaly {

class ADSRView : public platform::UIView {
public:
    using Callback = std::function<void(float attack, float decay, float sustain, float release)>;

    // The drawing's key positions for a size (W and H rounded down; the top margin is 10).
    struct Geometry {
        double xA0, xEnd, u, xA1, xD1, xR0, xR1, yS, W, H;
        QPointF cA, cD, cR;
    };

    explicit ADSRView(Callback callback = {}, QWidget* parent = nullptr);
    explicit ADSRView(platform::Coder, QWidget* parent = nullptr);

    float attackAmount() const { return attack_; }
    float decayAmount() const { return decay_; }
    float sustainLevel() const { return sustain_; }
    float releaseAmount() const { return release_; }
    void setAttackAmount(float v) { attack_ = v; update(); }
    void setDecayAmount(float v) { decay_ = v; update(); }
    void setSustainLevel(float v) { sustain_ = v; update(); }
    void setReleaseAmount(float v) { release_ = v; update(); }

    float dragSlew = 0.005f;
    float attackCurveAmount = 1.0f, decayCurveAmount = 1.0f, releaseCurveAmount = 1.0f;
    bool useGradient = true;
    bool drawControlPoints = false;
    double attackPaddingPercent = 0.06;
    double releasePaddingPercent = 0.01;
    Callback callback;
    std::string currentDragArea;
    QColor attackColor{66, 193, 247}, decayColor{45, 127, 193}, sustainColor{15, 46, 63}, releaseColor{121, 214, 249};
    QColor bgColor = Qt::transparent;
    double curveStrokeWidth = 2.0;
    QColor curveColor = Qt::black;
    QPointF lastPoint;

    void setAllCurves(float curveAmount);
    void setAllColors(const QColor& color);

    static QSizeF intrinsicContentSize() { return {440, 150}; }
    Geometry geometry(QSizeF size) const;
    const QPainterPath& attackTouchAreaPath() const { return attackArea_; }
    const QPainterPath& decaySustainTouchAreaPath() const { return decaySustainArea_; }
    const QPainterPath& releaseTouchAreaPath() const { return releaseArea_; }
    // Rebuilds the touch areas for the current size (drawing does it too).
    void updateTouchAreas();

    void draw(QPainter& painter, const QRectF& rect) override;

protected:
    void touchesBegan(const std::vector<platform::UITouch>& touches) override;
    void touchesMoved(const std::vector<platform::UITouch>& touches) override;

private:
    void setUpEnvelope();
    float attack_ = 0.5f, decay_ = 0.5f, sustain_ = 0.5f, release_ = 0.5f;
    QPainterPath attackArea_, decaySustainArea_, releaseArea_;
};

}  // namespace tessaly
