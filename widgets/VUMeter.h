#pragma once
// Level meters as a column of LED segments, lit by comparing the value with each segment's
// threshold, with level zones and a peak-hold tick, and the image resizing the segment images
// go through.
#include <QColor>
#include <QImage>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/ui/View.h"
#include "widgets/StyleKitKnob.h"

namespace faro {

enum class ResizeTechnique { uiKit = 0, coreImage = 1, coreGraphics = 2, imageIO = 3, accelerate = 4 };

struct CGImageError : std::runtime_error {
    enum Code { imageResizingFailed = 0, cgContextCreationFailed = 1, pngDataCreationFailed = 2 } code;
    explicit CGImageError(Code c) : std::runtime_error("CGImage.Error " + std::to_string(int(c))), code(c) {}
};
struct UIImageError : std::runtime_error {
    enum Code { cgImageCreationFailed = 0, imageResizingFailed = 1 } code;
    explicit UIImageError(Code c) : std::runtime_error("UIImage.Error " + std::to_string(int(c))), code(c) {}
};

// Bitmaps: a new bitmap of the technique's size, or one of the errors above.
QImage resizedBitmap(const QImage& bitmap, QSizeF size, ResizeTechnique technique);
QImage resizedBitmap(const QImage& bitmap, double maxPixels, ResizeTechnique technique);
// Images: a new image (scale 1), or the image itself when it is within the pixel budget.
platform::UIImagePtr resizedImage(const platform::UIImagePtr& image, QSizeF size, ResizeTechnique technique);
platform::UIImagePtr resizedImage(const platform::UIImagePtr& image, double maxPixels, ResizeTechnique technique);

// Where a level sits: below -18 dBFS, from -18 to -6, above -6.
enum class LevelZone { normal, warning, over };
LevelZone levelZone(double decibels);
QColor warningLevelColour();  // amber
QColor overLevelColour();     // red

class SegmentedVUMeter : public platform::UIView {
public:
    // Seconds on a steady clock; tests hand in their own.
    using Clock = std::function<double()>;

    explicit SegmentedVUMeter(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit SegmentedVUMeter(platform::Coder, QWidget* parent = nullptr);

    double spacingInPx = 3;
    float value() const { return value_; }
    void setValue(float v);

    // The value that means 0 dBFS: a page that scales its levels up says so, and the zones
    // stay true to the signal.
    float fullScaleValue() const { return fullScale_; }
    void setFullScaleValue(float v);
    // The level in dBFS at which segment i lights.
    double segmentDecibels(int i) const { return thresholdDecibels(i, segmentCount()); }
    LevelZone segmentZone(int i) const { return levelZone(segmentDecibels(i)); }

    // The highest value seen, kept for peakHoldSeconds, then falling by peakFallPerSecond
    // (in value units), never below the present value.
    double peakHoldSeconds = 1.5;
    double peakFallPerSecond = 0.5;
    QColor peakTickColour{0xBB, 0xBB, 0xBB};
    void setClock(Clock clock) { clock_ = std::move(clock); }
    float heldPeak() const;
    // The segment the tick marks (the highest the held peak lights), or -1.
    int peakSegment() const;
    QRectF peakTickRect() const;

    void layoutSubviews() override;
    void draw(QPainter& painter, const QRectF& rect) override;

    // Segment i's rectangle and whether it is lit, as drawing uses them (n = cached images).
    int segmentCount() const { return int(cachedOn_.size()); }
    QRectF segmentRect(int i) const;
    bool isLit(int i) const;
    // How many segments are lit (they light from the bottom up).
    int litCount() const;

protected:
    void setOnImages(std::optional<std::vector<platform::UIImagePtr>> images) { onImages_ = std::move(images); }
    void setOffImages(std::optional<std::vector<platform::UIImagePtr>> images) { offImages_ = std::move(images); }
    virtual void fullScaleChanged() {}
    // Segment i of n lights above (i + 1) / (n + 1); in dBFS against the full-scale value.
    static double threshold(int i, int n);
    double thresholdDecibels(int i, int n) const;

private:
    void setUpMeter();
    float value_ = 0;
    float fullScale_ = 1;
    float peak_ = 0;
    double peakTime_ = 0;
    // What the last drawing showed: a value that lights the same segments and tick repaints nothing.
    int shownLit_ = -1;
    int shownPeak_ = -2;
    Clock clock_;
    std::optional<std::vector<platform::UIImagePtr>> onImages_, offImages_;
    std::vector<platform::UIImagePtr> cachedOn_, cachedOff_;
};

// One on-image and one off-image repeated for every LED; tinted rectangles when none is given.
// LEDs in the warning and over zones show the on-image tinted amber and red.
class RepeatedImageVUMeter : public SegmentedVUMeter {
public:
    explicit RepeatedImageVUMeter(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit RepeatedImageVUMeter(platform::Coder, QWidget* parent = nullptr);

    unsigned numberOfLEDs() const { return leds_; }
    void setNumberOfLEDs(unsigned n);
    const platform::UIImagePtr& ledOnImage() const { return on_; }
    void setLedOnImage(platform::UIImagePtr image);
    const platform::UIImagePtr& ledOffImage() const { return off_; }
    void setLedOffImage(platform::UIImagePtr image);

    platform::UIImagePtr ledImage(const platform::UIImagePtr& from, double alpha) const;

protected:
    void fullScaleChanged() override { updateOnImages(); }

private:
    void setUpRepeated();
    void updateOnImages();
    void updateOffImages();
    unsigned leds_ = 9;
    platform::UIImagePtr on_, off_;
};

}  // namespace faro
