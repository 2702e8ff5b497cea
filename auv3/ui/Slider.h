#pragma once
// A horizontal slider: a track, a filled part up to the value and a round thumb. Dragging or
// tapping the track moves the value and reports value-changed; values set from code report nothing.
#include "platform/ui/View.h"

namespace tessaly {

class UISlider : public platform::UIControl {
public:
    explicit UISlider(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit UISlider(platform::Coder, QWidget* parent = nullptr);

    float minimumValue = 0;
    float maximumValue = 1;
    QColor minimumTrackTintColor{66, 193, 247};
    QColor maximumTrackTintColor{65, 70, 77};
    QColor thumbTintColor = Qt::white;

    float value() const { return value_; }
    // Clamped to the range; NaN is taken as the minimum. Animation is not drawn: the value lands at once.
    void setValue(float value, bool animated = false);
    // Where the thumb's centre is drawn for the current value.
    QPointF thumbCentre() const;

    bool beginTracking(const platform::UITouch& touch) override;
    bool continueTracking(const platform::UITouch& touch) override;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    void setUpSlider();
    void moveTo(double x);
    double thumbRadius() const;
    float value_ = 0.5f;
};

}  // namespace tessaly
