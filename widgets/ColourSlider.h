#pragma once
// Vertical level sliders drawn as flat bars: one fills from the bottom, the other grows up or
// down from the middle. Vertical drags change the value; a value set from code reports nothing.
#include <QPointer>

#include "platform/ui/View.h"

namespace faro {

class ColourSliderBase : public platform::UIControl {
public:
    float defaultValue = 0;
    float currentValue() const { return currentValue_; }
    void setCurrentValue(float v);  // stored unclamped, redrawn at once
    float minValue() const { return float(minimumValue_); }
    float maxValue() const { return float(maximumValue_); }
    QColor sliderBackgroundColour() const { return background_; }
    void setSliderBackgroundColour(QColor c);
    const platform::CALayerPtr& trackLayer() const { return track_; }
    // The bar as the track draws it (in the track's coordinates); empty when nothing shows.
    virtual QRectF barRect() const = 0;
    // The track's drawing: background over the layer's rounded bounds, then the bar in the tint colour.
    void trackLayerDraw(QPainter& painter, const platform::CALayer& track) const;

    bool beginTracking(const platform::UITouch& touch) override;
    bool continueTracking(const platform::UITouch& touch) override;
    void layoutSubviews() override { refreshTrack(); }

protected:
    ColourSliderBase(const QRectF& frame, float initial);
    ColourSliderBase(platform::Coder, float initial);
    virtual void trackWillDraw() const {}
    // The value as drawing uses it: NaN shows as the minimum.
    float drawnValue() const;

private:
    void setupViews();
    void refreshTrack();
    float currentValue_;
    double minimumValue_ = 0;
    double maximumValue_ = 1;
    QColor background_ = platform::SystemColor::background();
    platform::CALayerPtr track_;
    QPointF previousLocation_;
};

class ColourSlider : public ColourSliderBase {
public:
    explicit ColourSlider(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ColourSlider(platform::Coder, QWidget* parent = nullptr);
    QRectF barRect() const override;
};

class BiDirectionalColourSlider : public ColourSliderBase {
public:
    explicit BiDirectionalColourSlider(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit BiDirectionalColourSlider(platform::Coder, QWidget* parent = nullptr);
    QRectF barRect() const override;

protected:
    void trackWillDraw() const override;
};

}  // namespace faro
