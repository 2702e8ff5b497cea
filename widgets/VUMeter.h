#pragma once
// Level meters as a column of LED segments, lit by comparing the value with each segment's
// threshold, and the image resizing the segment images go through.
#include <QImage>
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

class SegmentedVUMeter : public platform::UIView {
public:
    explicit SegmentedVUMeter(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit SegmentedVUMeter(platform::Coder, QWidget* parent = nullptr);

    double spacingInPx = 3;
    float value() const { return value_; }
    void setValue(float v) { value_ = v; setNeedsDisplay(); }

    void layoutSubviews() override;
    void draw(QPainter& painter, const QRectF& rect) override;

    // Segment i's rectangle and whether it is lit, as drawing uses them (n = cached images).
    int segmentCount() const { return int(cachedOn_.size()); }
    QRectF segmentRect(int i) const;
    bool isLit(int i) const;

protected:
    void setOnImages(std::optional<std::vector<platform::UIImagePtr>> images) { onImages_ = std::move(images); }
    void setOffImages(std::optional<std::vector<platform::UIImagePtr>> images) { offImages_ = std::move(images); }

private:
    void setUpMeter();
    float value_ = 0;
    std::optional<std::vector<platform::UIImagePtr>> onImages_, offImages_;
    std::vector<platform::UIImagePtr> cachedOn_, cachedOff_;
};

// One on-image and one off-image repeated for every LED; tinted rectangles when none is given.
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

private:
    void setUpRepeated();
    void updateOnImages();
    void updateOffImages();
    unsigned leds_ = 9;
    platform::UIImagePtr on_, off_;
};

}  // namespace faro
