/*
 * Shows a knob's position as one frame out of a bank of images. ImageKnob clamps the value, picks
 * the frame and passes the value on to the base knob; its two subclasses differ in how they fill
 * the bank, from numbered image files or by cutting up a single strip. They try to fill it at
 * construction and again on each layout and update, so names and sizes that arrive later still
 * take effect while the bank is empty. Once it holds a frame, it is not built again.
 */
#include "widgets/ImageKnob.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "platform/foundation/Console.h"
#include "platform/ui/Application.h"

namespace faro {

using platform::InspectableValue;

ImageKnob::ImageKnob(const QRectF& frame, QWidget* parent) : Knob(frame, parent) {
    imageView_ = new platform::UIImageView(bounds(), this);
    setupImageView();
}

ImageKnob::ImageKnob(platform::Coder c, QWidget* parent) : Knob(c, parent) {
    // Starts empty, since setupImageView gives the view the knob's bounds straight afterwards.
    imageView_ = new platform::UIImageView(QRectF(), this);
    setupImageView();
}

void ImageKnob::setupImageView() {
    imageView_->translatesAutoresizingMaskIntoConstraints = false;
    imageView_->contentMode = platform::UIViewContentMode::scaleAspectFit;
    imageView_->setFrame(bounds());
    imageView_->show();
}

void ImageKnob::layoutSubviews() { imageView_->setFrame(bounds()); }

void ImageKnob::updateImage(float x) {
    const int n = frameCount();
    if (n == 0) return;
    const float product = float(n) * x;
    // Out-of-range products are kept inside before the conversion (which is undefined beyond int).
    int f = !(product > 0) ? 0 : product >= float(n) ? n : int(product);
    if (f > n - 1) f = n - 1;
    if (f < 0) f = 0;
    shownFrame_ = f;
    imageView_->setImage(images_[size_t(f)]);
}

void ImageKnob::updateUIDenormalised(float value) {
    // Comes first because the clamp and the division below need a minimum that lies under the
    // maximum.
    requireOrderedRange();
    // NaN falls back to the value the knob already holds, so it cannot reach the base knob from
    // the argument.
    double v = std::isnan(value) ? knobValue_ : double(value);
    if (v < minimumValue) v = minimumValue;
    if (v > maximumValue) v = maximumValue;
    // Turns the value into a fraction of the range: from -12 to 12, a value of 6 gives 18 / 24 =
    // 0.75, which is frame 48 of 64.
    updateImage(float((v - minimumValue) / (maximumValue - minimumValue)));
    baseUpdateUI(float(v));
}

// Takes a fraction of the range rather than a value: 0.25 on a range of 0 to 200 becomes 50.
void ImageKnob::updateUI(float x) {
    updateUIDenormalised(float(minimumValue + (maximumValue - minimumValue) * double(x)));
}

// Numbered images

ImageKnobWithNameAndCount::ImageKnobWithNameAndCount(const QRectF& frame, QWidget* parent) : ImageKnob(frame, parent) {
    setUpNamed();
    generateImageBank();
}

ImageKnobWithNameAndCount::ImageKnobWithNameAndCount(platform::Coder c, QWidget* parent) : ImageKnob(c, parent) {
    setUpNamed();
    generateImageBank();
}

void ImageKnobWithNameAndCount::setUpNamed() {
    registerInspectable("basename", [this](const InspectableValue& v) { basename = platform::inspectableString(v); });
    registerInspectable("imageExtension",
                        [this](const InspectableValue& v) { imageExtension = platform::inspectableString(v); });
    registerInspectable("numberOfImages",
                        [this](const InspectableValue& v) { numberOfImages = int(platform::inspectableDouble(v)); });
    registerInspectable("firstIndex", [this](const InspectableValue& v) { firstIndex = int(platform::inspectableDouble(v)); });
}

// The padding follows the number of images, not the index. With 64 images, basename "knob" and
// extension "png", index 7 gives "knob07.png"; with 100 images it gives "knob007.png".
std::string ImageKnobWithNameAndCount::imageName(int i) const {
    const char* format = numberOfImages <= 9 ? "%01d" : numberOfImages <= 99 ? "%02d" : "%03d";
    char number[32];
    std::snprintf(number, sizeof number, format, i);
    return basename.value_or("") + number + "." + imageExtension;
}

// Files that are not found are left out and the rest close up, so 60 found out of 64 spread over
// the knob's whole range. If none is found the bank stays empty, and the next layout or update
// tries again.
void ImageKnobWithNameAndCount::generateImageBank() {
    if (numberOfImages <= 0 || !images_.empty()) return;
    if (numberOfImages > 999)
        platform::fatalError("more than 1000 images not supported (you asked for " + std::to_string(numberOfImages) + ")");
    std::vector<platform::UIImagePtr> found;
    std::string firstMissing;
    // The 64-bit counter keeps the end of the loop from overflowing when firstIndex is close to
    // the int limit.
    for (long long i = firstIndex; i < (long long)firstIndex + numberOfImages; ++i) {
        const std::string name = imageName(int(i));
        if (auto image = platform::UIImage::named(name))
            found.push_back(std::move(image));
        else if (firstMissing.empty())
            firstMissing = name;
    }
    // One report per image family and process: every knob of a page shares its strip.
    static std::set<std::string> reported;
    // insert().second is true only the first time a family is added, so repeated attempts at an
    // empty bank do not fill the log.
    if (!firstMissing.empty() && reported.insert(basename.value_or("") + "." + imageExtension).second) {
        platform::print("error: could not add image " + firstMissing + " to array (looked in " +
                        platform::ImageResources::root().string() + ")");
        platform::print("error: numberOfImages (" + std::to_string(numberOfImages) + ") does not match found images found (" +
                        std::to_string(found.size()) + ")");
    }
    images_ = std::move(found);
    // The call must name ImageKnob. This class's own version calls generateImageBank again, and
    // with no images found the two would call each other without end.
    ImageKnob::updateUIDenormalised(value());
}

void ImageKnobWithNameAndCount::updateUIDenormalised(float v) {
    requireOrderedRange();
    generateImageBank();
    ImageKnob::updateUIDenormalised(v);
}

// Calls the ImageKnob version directly, because the range check and the attempt to fill the bank
// have already been made here.
void ImageKnobWithNameAndCount::updateUI(float x) {
    requireOrderedRange();
    generateImageBank();
    ImageKnob::updateUIDenormalised(float(minimumValue + (maximumValue - minimumValue) * double(x)));
}

void ImageKnobWithNameAndCount::layoutSubviews() {
    generateImageBank();
    ImageKnob::layoutSubviews();
}

// Strips

ImageStripKnob::ImageStripKnob(const QRectF& frame, QWidget* parent) : ImageKnob(frame, parent) {
    setUpStrip();
    generateImageBank();
}

ImageStripKnob::ImageStripKnob(platform::Coder c, QWidget* parent) : ImageKnob(c, parent) {
    setUpStrip();
    generateImageBank();
}

void ImageStripKnob::setUpStrip() {
    registerInspectable("basename", [this](const InspectableValue& v) { basename = platform::inspectableString(v); });
    registerInspectable("imageExtension",
                        [this](const InspectableValue& v) { imageExtension = platform::inspectableString(v); });
    registerInspectable("baseWidth", [this](const InspectableValue& v) { baseWidth = platform::inspectableDouble(v); });
    registerInspectable("baseHeight", [this](const InspectableValue& v) { baseHeight = platform::inspectableDouble(v); });
    registerInspectable("isVertical", [this](const InspectableValue& v) { isVertical = platform::inspectableBool(v); });
}

void ImageStripKnob::generateImageBank() {
    // Written as !(x > 0) so that a NaN size is refused along with zero and negative ones.
    if (!(baseWidth > 0) || !(baseHeight > 0) || !images_.empty()) return;
    // A basename takes precedence over an imageStrip assigned directly. Without a basename or a
    // strip the bank stays empty until a later call finds one.
    if (basename) {
        const std::string name = *basename + "." + imageExtension;
        auto strip = platform::UIImage::named(name);
        if (!strip) platform::fatalError("could not find an image named " + name);
        imageStrip = strip;
    }
    if (!imageStrip) return;
    const QSizeF size = imageStrip->size();
    const QImage& bitmap = imageStrip->bitmap();
    // Only whole frames count: a vertical strip 6430 points high with a baseHeight of 64 gives
    // 100, and the rest is dropped.
    double count = std::trunc(isVertical ? size.height() / baseHeight : size.width() / baseWidth);
    // No frame is thinner than a pixel, so a huge count from a tiny base cannot make more cuts than that.
    count = std::min(count, double(isVertical ? bitmap.height() : bitmap.width()));
    std::vector<platform::UIImagePtr> frames;
    for (int i = 0; i < int(count); ++i) {
        const QRectF cut = isVertical ? QRectF(0, baseHeight * i, baseWidth, baseHeight)
                                      : QRectF(baseWidth * i, 0, baseWidth, baseHeight);
        // The cut is in points: on a strip drawn at 2x it covers twice the pixels, or a 2x strip
        // would show a quarter of each frame.
        const double k = imageStrip->scale();
        // At scale 2, frame 3 of a vertical strip with 64 by 64 frames starts at 192 points, so it
        // is cut at pixel row 384 and measures 128 by 128 pixels.
        const QRectF cutPx(cut.x() * k, cut.y() * k, cut.width() * k, cut.height() * k);
        // Fractional edges grow outwards to whole pixels, which could pass the edge of the bitmap,
        // so the cut is limited to it. A cut with nothing left adds no frame.
        const QRect px = cutPx.toAlignedRect().intersected(bitmap.rect());
        if (bitmap.isNull() || px.isEmpty()) continue;
        frames.push_back(platform::UIImage::make(bitmap.copy(px), k));
    }
    images_ = std::move(frames);
    // Names ImageKnob for the same reason as in the numbered knob: if no frame could be cut, this
    // class's own version would come back here endlessly.
    ImageKnob::updateUIDenormalised(value());
}

void ImageStripKnob::updateUIDenormalised(float v) {
    requireOrderedRange();
    generateImageBank();
    ImageKnob::updateUIDenormalised(v);
}

void ImageStripKnob::updateUI(float x) {
    requireOrderedRange();
    generateImageBank();
    ImageKnob::updateUIDenormalised(float(minimumValue + (maximumValue - minimumValue) * double(x)));
}

void ImageStripKnob::layoutSubviews() {
    // Gives a strip or frame size set after construction its chance to fill the bank without
    // waiting for a change of value.
    generateImageBank();
    ImageKnob::layoutSubviews();
}

}  // namespace faro
