#pragma once
// Film-strip knobs: the value shown as one frame of a list of images, loaded as numbered
// images or cut from one strip.
#include <optional>
#include <string>
#include <vector>

#include "widgets/Knob.h"

namespace faro {

class ImageKnob : public Knob {
public:
    explicit ImageKnob(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ImageKnob(platform::Coder, QWidget* parent = nullptr);

    const std::vector<platform::UIImagePtr>& images() const { return images_; }
    void setImages(std::vector<platform::UIImagePtr> images) { images_ = std::move(images); }
    int frameCount() const { return int(images_.size()); }
    // Index of the frame on show; absent before any frame was shown.
    std::optional<int> shownFrame() const { return shownFrame_; }
    platform::UIImageView* imageView() const { return imageView_; }

    void updateUIDenormalised(float value) override;
    void updateUI(float normalised) override;
    void layoutSubviews() override;

protected:
    // Frame choice: n × x truncated, kept inside 0...n - 1.
    void updateImage(float normalised);
    std::vector<platform::UIImagePtr> images_;

private:
    void setupImageView();
    platform::UIImageView* imageView_ = nullptr;
    std::optional<int> shownFrame_;
};

// Numbered images from the image resources: basename + number + "." + extension.
class ImageKnobWithNameAndCount : public ImageKnob {
public:
    explicit ImageKnobWithNameAndCount(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ImageKnobWithNameAndCount(platform::Coder, QWidget* parent = nullptr);

    std::optional<std::string> basename;
    std::string imageExtension = "png";
    int numberOfImages = 0;
    int firstIndex = 0;

    void updateUIDenormalised(float value) override;
    void updateUI(float normalised) override;
    void layoutSubviews() override;
    // The name of image number i under the current settings.
    std::string imageName(int i) const;

private:
    void setUpNamed();
    void generateImageBank();
};

// Frames cut from one strip image, stacked vertically or side by side.
class ImageStripKnob : public ImageKnob {
public:
    explicit ImageStripKnob(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ImageStripKnob(platform::Coder, QWidget* parent = nullptr);

    std::optional<std::string> basename;
    std::string imageExtension = "png";
    double baseWidth = 0;
    double baseHeight = 0;
    bool isVertical = true;
    platform::UIImagePtr imageStrip;

    void updateUIDenormalised(float value) override;
    void updateUI(float normalised) override;
    void layoutSubviews() override;

private:
    void setUpStrip();
    void generateImageBank();
};

}  // namespace faro
