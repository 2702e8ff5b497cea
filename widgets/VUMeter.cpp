/*
 * Resizes bitmaps by a choice of techniques and draws level meters as a column of segments, each
 * with an on and an off image. Layout resizes the images to the segment size and caches them, and
 * draw picks from the two caches by comparing the value with each segment's threshold. A new value
 * asks for a redraw only when the lit count or the peak segment differs from what was last drawn.
 * RepeatedImageVUMeter builds both image lists from a single LED image, coloured by level.
 */
#include "widgets/VUMeter.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace faro {

using platform::UIImage;
using platform::UIImagePtr;

namespace {

QImage draw(const QImage& source, QSize px, bool opaque) {
    QImage out(px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled first. On the black fill, transparent
    // parts of the source blend into black.
    out.fill(opaque ? Qt::black : Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(px)), source);
    return out;
}

}  // namespace

QImage resizedBitmap(const QImage& bitmap, QSizeF size, ResizeTechnique technique) {
    if (bitmap.isNull()) throw CGImageError(CGImageError::imageResizingFailed);
    switch (technique) {
        case ResizeTechnique::uiKit: {
            // Handing over to resizedImage does not loop, because that function draws the uiKit
            // case itself. Its failures are UIImageError, unlike the CGImageError thrown by the
            // other cases here.
            auto image = resizedImage(UIImage::make(bitmap), size, technique);
            return image->bitmap();
        }
        case ResizeTechnique::coreImage: {
            // Lanczos at one scale for both axes: the height follows the width's factor.
            const double k = size.width() / bitmap.width();
            // A 200 by 100 bitmap asked for width 50 has k 0.25 and comes out 50 by 25, whatever
            // height was requested.
            const QSize px(int(std::lround(bitmap.width() * k)), int(std::lround(bitmap.height() * k)));
            if (!(k > 0) || px.isEmpty()) throw CGImageError(CGImageError::imageResizingFailed);
            return bitmap.scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        case ResizeTechnique::coreGraphics: {
            const QSize px(int(size.width()), int(size.height()));
            // Fractions are cut off, so 99.9 gives 99 pixels, and each side must lie between 1 and
            // 32768. The negated tests also turn NaN away.
            if (!(size.width() >= 1) || !(size.height() >= 1) || px.width() > 1 << 15 || px.height() > 1 << 15)
                throw CGImageError(CGImageError::cgContextCreationFailed);
            return draw(bitmap, px, false);
        }
        case ResizeTechnique::imageIO: {
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            if (!bitmap.save(&buffer, "PNG")) throw CGImageError(CGImageError::pngDataCreationFailed);
            buffer.close();
            // Reopening puts the buffer back at its start, where the reader has to begin.
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "PNG");
            const double longest = std::max(size.width(), size.height());
            if (!(longest >= 1)) throw CGImageError(CGImageError::imageResizingFailed);
            // The longer side of the bitmap is fitted to the longer side of the request, keeping
            // the proportions: 200 by 100 asked for 50 by 80 has k 0.4 and gives 80 by 40. The
            // lower limit of 1 below keeps a very thin image from losing a side.
            const double k = longest / std::max(bitmap.width(), bitmap.height());
            reader.setScaledSize(QSize(std::max(1, int(std::lround(bitmap.width() * k))),
                                       std::max(1, int(std::lround(bitmap.height() * k)))));
            QImage thumb = reader.read();
            if (thumb.isNull()) throw CGImageError(CGImageError::imageResizingFailed);
            return thumb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        case ResizeTechnique::accelerate: {
            const QSize px(int(size.width()), int(size.height()));
            if (!(size.width() >= 1) || !(size.height() >= 1) || px.width() > 1 << 15 || px.height() > 1 << 15)
                throw CGImageError(CGImageError::imageResizingFailed);
            // Scaling premultiplied pixels keeps the hidden colour of transparent areas from
            // bleeding into visible edges.
            return bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // Reached only by a technique value without a case above, since each case returns or throws.
    throw CGImageError(CGImageError::imageResizingFailed);
}

QImage resizedBitmap(const QImage& bitmap, double maxPixels, ResizeTechnique technique) {
    const double area = double(bitmap.width()) * bitmap.height();
    if (maxPixels >= area) return bitmap;
    // The square root spreads the reduction over both sides: 400 by 100 with a limit of 10000
    // pixels has r 0.5 and asks for 200 by 50. Truncating keeps the requested area within the
    // limit, and a bitmap already within it is never enlarged.
    const double r = std::sqrt(std::max(0.0, maxPixels) / area);
    return resizedBitmap(bitmap, QSizeF(std::trunc(r * bitmap.width()), std::trunc(r * bitmap.height())), technique);
}

UIImagePtr resizedImage(const UIImagePtr& image, QSizeF size, ResizeTechnique technique) {
    if (!image || !image->hasBitmap()) throw UIImageError(UIImageError::cgImageCreationFailed);
    if (technique == ResizeTechnique::uiKit) {
        // An opaque context at scale 1: transparent parts come out black.
        const QSize px(int(std::ceil(size.width())), int(std::ceil(size.height())));
        if (!(size.width() > 0) || !(size.height() > 0) || px.width() > 1 << 15 || px.height() > 1 << 15)
            throw UIImageError(UIImageError::imageResizingFailed);
        // The size was rounded up to whole pixels, so 10.2 gives 11. Scale 1 makes one point equal
        // one pixel.
        return UIImage::make(draw(image->bitmap(), px, true), 1.0);
    }
    return UIImage::make(resizedBitmap(image->bitmap(), size, technique), 1.0);
}

UIImagePtr resizedImage(const UIImagePtr& image, double maxPixels, ResizeTechnique technique) {
    if (!image) throw UIImageError(UIImageError::cgImageCreationFailed);
    const QSizeF s = image->size();
    const double area = s.width() * s.height();
    // An image within the limit is returned as the same object, not a copy; a NaN limit ends here
    // too. The area is taken from size(), not from the bitmap's pixel count.
    if (!(maxPixels < area)) return image;
    const double r = std::sqrt(std::max(0.0, maxPixels) / area);
    return resizedImage(image, QSizeF(r * s.width(), r * s.height()), technique);
}

LevelZone levelZone(double decibels) {
    // Both borders belong to the warning zone: exactly -6 and exactly -18 are warnings. NaN fails
    // both tests and counts as normal.
    if (decibels > -6) return LevelZone::over;
    if (decibels >= -18) return LevelZone::warning;
    return LevelZone::normal;
}
QColor warningLevelColour() { return QColor(0xD9, 0xA4, 0x41); }
QColor overLevelColour() { return QColor(0xD9, 0x53, 0x4F); }

SegmentedVUMeter::SegmentedVUMeter(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUpMeter(); }
SegmentedVUMeter::SegmentedVUMeter(platform::Coder c, QWidget* parent) : UIView(c, parent) { setUpMeter(); }

void SegmentedVUMeter::setUpMeter() {
    // A steady clock only moves forward, so changing the system time cannot stretch or cut short
    // the peak hold.
    clock_ = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    registerInspectable("spacingInPx", [this](const platform::InspectableValue& v) { spacingInPx = platform::inspectableDouble(v); });
    registerInspectable("fullScaleValue", [this](const platform::InspectableValue& v) {
        setFullScaleValue(float(platform::inspectableDouble(v)));
    });
}

void SegmentedVUMeter::setValue(float v) {
    // Stored first because heldPeak takes the current value into account. The test below then
    // passes when v is not negative and has reached the falling peak; an equal level restarts the
    // hold.
    value_ = v;
    // Only finite levels reach the peak, so it never sticks at NaN or infinity.
    if (std::isfinite(v) && v >= heldPeak()) {
        peak_ = v;
        peakTime_ = clock_();
    }
    // Even an unchanged level can need a redraw, as the peak may have dropped a segment since the
    // last one.
    if (litCount() != shownLit_ || peakSegment() != shownPeak_) setNeedsDisplay();
}

void SegmentedVUMeter::setFullScaleValue(float v) {
    // The scale is a divisor inside a logarithm, so zero, negative and non-finite values are
    // ignored and the old scale stays. It is stored before fullScaleChanged runs, so code there
    // sees the new one.
    if (!(v > 0) || !std::isfinite(v)) return;
    fullScale_ = v;
    fullScaleChanged();
    setNeedsDisplay();
}

// Splits 0 to 1 into n + 1 steps, leaving out both ends: four segments have thresholds 0.2, 0.4,
// 0.6 and 0.8. A level of 0 therefore lights nothing, and the top segment lights before 1.
double SegmentedVUMeter::threshold(int i, int n) { return double(i + 1) / double(n + 1); }

double SegmentedVUMeter::thresholdDecibels(int i, int n) const {
    return 20 * std::log10(threshold(i, n) / double(fullScale_));
}

float SegmentedVUMeter::heldPeak() const {
    // Seconds since the hold ran out, negative while it lasts. The fall is worked out from the
    // clock at each call and nothing is stored, so the result does not depend on how often it is
    // asked for. It never drops below the current level or 0.
    const double falling = clock_() - peakTime_ - peakHoldSeconds;
    double peak = peak_;
    if (falling > 0) peak -= peakFallPerSecond * falling;
    const double now = std::isfinite(value_) ? double(value_) : 0.0;
    return float(std::max({peak, now, 0.0}));
}

int SegmentedVUMeter::peakSegment() const {
    const int n = segmentCount();
    const double peak = heldPeak();
    int lit = 0;
    while (lit < n && peak > threshold(lit, n)) ++lit;
    // Index of the highest segment the peak has passed, or -1 for none. With four segments a peak
    // of 0.5 passes 0.2 and 0.4, giving 1.
    return lit - 1;
}

QRectF SegmentedVUMeter::peakTickRect() const {
    const int i = peakSegment();
    if (i < 0) return {};
    const QRectF r = segmentRect(i);
    // A line along the segment's upper edge, at most 2 points high and never higher than the
    // segment.
    return QRectF(r.left(), r.top(), r.width(), std::min(2.0, r.height()));
}

void SegmentedVUMeter::layoutSubviews() {
    if (!onImages_ || !offImages_) return;
    const int n = int(onImages_->size());
    if (n == 0) return;
    const double W = frame().width(), H = frame().height(), s = spacingInPx;
    // The gaps come off the height before it is shared out: height 100, spacing 2 and 5 segments
    // give (100 - 8) / 5 = 18.4 points each.
    const QSizeF segment(W, (H - s * (n - 1)) / n);
    auto resizeAll = [&](const std::vector<UIImagePtr>& images) {
        std::vector<UIImagePtr> out;
        for (const auto& image : images) {
            try {
                // An image that cannot be resized is left out, which shortens its list.
                out.push_back(resizedImage(image, segment, ResizeTechnique::uiKit));
            } catch (const std::exception&) {
            }
        }
        return out;
    };
    auto on = resizeAll(*onImages_), off = resizeAll(*offImages_);
    // draw uses one index for both caches, so they are replaced together and only when their
    // lengths agree; otherwise the earlier images stay in use.
    if (!on.empty() && !off.empty() && on.size() == off.size()) {
        cachedOn_ = std::move(on);
        cachedOff_ = std::move(off);
    }
}

QRectF SegmentedVUMeter::segmentRect(int i) const {
    const int n = segmentCount();
    const double H = bounds().height(), W = bounds().width(), s = spacingInPx;
    const double h = (H - (n - 1) * s) / n;
    // With one or two segments the general step divides by zero: they stack at one segment plus a gap.
    const double d = n > 2 ? (H - 2 * (H / n - s / 2)) / (n - 2) : h + s;
    // Segment 0 lies at the bottom and each further one sits d higher. With height 100, 5 segments
    // and no spacing, h and d are both 20, so segment 0 starts at y 80 and segment 4 at y 0.
    return QRectF(0, H - H / n + s - i * d, W, h);
}

bool SegmentedVUMeter::isLit(int i) const {
    const int n = segmentCount();
    return double(value_) > threshold(i, n);  // NaN lights nothing
}

int SegmentedVUMeter::litCount() const {
    const int n = segmentCount();
    int lit = 0;
    while (lit < n && isLit(lit)) ++lit;
    return lit;
}

void SegmentedVUMeter::draw(QPainter& painter, const QRectF&) {
    const int n = segmentCount();
    // Records what this pass shows; setValue compares against it to decide on the next redraw.
    shownLit_ = litCount();
    shownPeak_ = peakSegment();
    for (int i = 0; i < n; ++i) {
        const QRectF r = segmentRect(i);
        if (!std::isfinite(r.y()) || !std::isfinite(r.height())) continue;
        const auto& image = isLit(i) ? cachedOn_[size_t(i)] : cachedOff_[size_t(i)];
        if (!image || !image->hasBitmap()) continue;
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
        // Drawn bottom-up, as the drawing system stores bitmaps: vertically mirrored.
        painter.translate(r.left(), r.bottom());
        painter.scale(1, -1);
        painter.drawImage(QRectF(0, 0, r.width(), r.height()), image->bitmap());
        painter.restore();
    }
    // Painted after the segments, so the tick lies on top of them.
    const QRectF tick = peakTickRect();
    if (!tick.isEmpty() && std::isfinite(tick.y())) painter.fillRect(tick, peakTickColour);
}

RepeatedImageVUMeter::RepeatedImageVUMeter(const QRectF& frame, QWidget* parent) : SegmentedVUMeter(frame, parent) {
    setUpRepeated();
}
RepeatedImageVUMeter::RepeatedImageVUMeter(platform::Coder c, QWidget* parent) : SegmentedVUMeter(c, parent) {
    setUpRepeated();
}

void RepeatedImageVUMeter::setUpRepeated() {
    registerInspectable("numberOfLEDs", [this](const platform::InspectableValue& v) {
        // Converting a negative double to unsigned is undefined, so the number is clamped before
        // the cast.
        setNumberOfLEDs(unsigned(std::clamp(platform::inspectableDouble(v), 0.0, 4096.0)));
    });
    registerInspectable("ledOnImage", [this](const platform::InspectableValue& v) { setLedOnImage(platform::inspectableImage(v)); });
    registerInspectable("ledOffImage", [this](const platform::InspectableValue& v) { setLedOffImage(platform::inspectableImage(v)); });
}

void RepeatedImageVUMeter::setNumberOfLEDs(unsigned n) {
    leds_ = n;
    // Both lists are rebuilt so that their lengths match, which layoutSubviews requires before it
    // replaces the cached images.
    updateOnImages();
    updateOffImages();
}
void RepeatedImageVUMeter::setLedOnImage(UIImagePtr image) {
    on_ = std::move(image);
    updateOnImages();
}
void RepeatedImageVUMeter::setLedOffImage(UIImagePtr image) {
    off_ = std::move(image);
    updateOffImages();
}

UIImagePtr RepeatedImageVUMeter::ledImage(const UIImagePtr& from, double alpha) const {
    // An ordinary image is used as it is and a symbol takes the view's tint. With no image, or if
    // tinting fails, a filled rectangle symbol stands in, and alpha matters only there: 1.0 for
    // lit and 0.3 for unlit. The result can be null.
    if (from && !from->isSymbolImage()) return from;
    if (from) {
        if (auto tinted = from->withTintColor(tintColor())) return tinted;
    }
    auto symbol = UIImage::systemImage("rectangle.fill");
    if (!symbol) return nullptr;
    QColor tint = tintColor();
    tint.setAlphaF(alpha);
    return symbol->withTintColor(tint);
}

void RepeatedImageVUMeter::updateOnImages() {
    auto image = ledImage(on_, 1.0);
    if (!image) return;
    // The same LED shape in the zone's colour: tinting keeps its outline and coverage.
    UIImagePtr warning = image->withTintColor(warningLevelColour()), over = image->withTintColor(overLevelColour());
    std::vector<UIImagePtr> images;
    images.reserve(leds_);
    for (unsigned i = 0; i < leds_; ++i) {
        // The colour depends on the segment's own threshold, not on the current level. With 9 LEDs
        // and full scale 1, LED 0 at 0.1 is -20 dB and normal, LEDs 1 to 4 run from -14 to -6.02
        // dB and are warnings, and LEDs 5 to 8 are over.
        switch (levelZone(thresholdDecibels(int(i), int(leds_)))) {
            case LevelZone::normal: images.push_back(image); break;
            case LevelZone::warning: images.push_back(warning ? warning : image); break;
            case LevelZone::over: images.push_back(over ? over : image); break;
        }
    }
    setOnImages(std::move(images));
    setNeedsLayout();  // the segments are resized from these at the next layout
}
void RepeatedImageVUMeter::updateOffImages() {
    // All entries share one image, as unlit LEDs have no zone colours. Without an image the
    // previous list stays.
    if (auto image = ledImage(off_, 0.3)) setOffImages(std::vector<UIImagePtr>(leds_, image));
}

}  // namespace faro
