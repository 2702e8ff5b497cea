/*
 * Converts between QColor and hexadecimal texts or numeric components, and makes, scales and masks
 * bitmaps. Shifting a colour runs through modifiedComponents, which works in degrees and percent,
 * and then colorHSB, which turns those back into the fractions Qt expects. Image sizes are in
 * points and are multiplied by a scale to give pixels. Fitting to a longest side goes from
 * resizedImage through getNewSize to resize.
 */
#include "support/ui/Colours.h"

#include <QFontDatabase>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/View.h"

namespace support {

namespace {
// A pair without a leading digit gives 0: "G1" is 0, while "1G" is 1.
int hexPair(const std::string& s, size_t at) {
    // Reads up to two hexadecimal digits, stopping at the first other character.
    int value = 0, digits = 0;
    for (size_t i = at; i < at + 2 && i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = value * 16 + d;
        ++digits;
    }
    return digits ? value : 0;
}
}  // namespace

QColor colorFromHexString(const std::string& text) {
    std::string s = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // The length is counted in code points, whereas hexPair reads bytes, so the eight-digit case
    // below checks both counts.
    const std::u32string chars = QString::fromStdString(s).toStdU32String();
    if (chars.size() == 3) {
        // Each digit is doubled and an opaque alpha put in front: "F80" becomes "FFFF8800".
        std::string doubled;
        for (char c : s) doubled += std::string(2, c);
        s = "FF" + doubled;
    } else if (chars.size() == 6) {
        s = "FF" + s;
    } else if (chars.size() != 8 || s.size() != 8) {
        return QColor(0, 0, 0, 0);
    }
    // The text holds alpha first, but QColor takes it last, hence the offsets 2, 4, 6 and then 0.
    return QColor(hexPair(s, 2), hexPair(s, 4), hexPair(s, 6), hexPair(s, 0));
}

std::string hexString(const QColor& colour) {
    const QColor c = colour.toRgb();
    // Rounds to the nearest step instead of cutting off: 0.5 gives 127.5, which becomes 128 and
    // prints as "80".
    auto byte = [](double v) { return long(std::lround(v * 255)); };
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02lX%02lX%02lX", byte(c.redF()), byte(c.greenF()), byte(c.blueF()));
    std::string out = buf;
    if (c.alphaF() < 1) {
        std::snprintf(buf, sizeof buf, "%02lX", byte(c.alphaF()));
        out += buf;
    }
    return out;
}

QColor colorRGB(int r, int g, int b, double alpha) {
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), float(std::clamp(alpha, 0.0, 1.0)));
}

QColor colorHSB(double h, double s, double b, double alpha) {
    // A hue beyond one turn wraps, as the platform's colour does.
    double hue = std::fmod(h / 360.0, 1.0);
    // fmod keeps the sign of its argument, so -90 degrees arrives as -0.25 and becomes 0.75 of a
    // turn.
    if (hue < 0) hue += 1;
    return QColor::fromHsvF(float(hue), float(std::clamp(s / 100.0, 0.0, 1.0)), float(std::clamp(b / 100.0, 0.0, 1.0)),
                            float(std::clamp(alpha, 0.0, 1.0)));
}

HSBComponents modifiedComponents(const QColor& colour, double dh, double ds, double db, double da) {
    const QColor hsv = colour.toHsv();
    // Without the rounding to hundredths below, a stored hue of 0.33333 would be 119.9988 degrees
    // and truncate to 119; rounding 11999.88 to 12000 first gives 120.
    const double hue = std::max(0.0, double(hsv.hsvHueF()));  // -1 for greys
    // QColor keeps hues to a hundredth of a degree: read them back at that step before truncating.
    return {std::trunc(std::round(hue * 36000) / 100 + dh), std::trunc(std::clamp(hsv.hsvSaturationF() * 100 + ds, 0.0, 100.0)),
            std::trunc(std::clamp(hsv.valueF() * 100 + db, 0.0, 100.0)), std::clamp(hsv.alphaF() + da, 0.0, 1.0)};
}

QColor modified(const QColor& colour, double dh, double ds, double db, double da) {
    if (!colour.isValid()) return colour;
    // The hue may leave 0 to 360 here because colorHSB wraps it: 350 shifted by 20 gives 370,
    // which ends as 10 degrees.
    const HSBComponents c = modifiedComponents(colour, dh, ds, db, da);
    return colorHSB(c.hueDegrees, c.saturationPercent, c.brightnessPercent, c.alpha);
}

platform::UIImagePtr imageOfColor(const QColor& colour, QSizeF size, double scale) {
    // Written as a negation so that NaN also falls back to 1.
    if (!(scale > 0)) scale = 1;
    const QSize px(std::max(0, int(std::ceil(size.width() * scale))), std::max(0, int(std::ceil(size.height() * scale))));
    // Neither pixel side may exceed 32768; beyond that, or with an empty size, the result is null.
    if (px.isEmpty() || px.width() > 1 << 15 || px.height() > 1 << 15) return nullptr;
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return platform::UIImage::make(std::move(image), scale);
}

QFont roundedFont(double size, QFont::Weight weight) {
    // The family list is searched on the first call and the answer kept, so a font loaded later
    // does not change the choice.
    static const bool hasRounded = QFontDatabase::families().contains("M+ 1c", Qt::CaseInsensitive);
    QFont font = hasRounded ? QFont("M+ 1c") : platform::systemFont(size);
    platform::setFontSize(font, size);
    font.setWeight(weight);
    return font;
}

platform::UIImagePtr resize(const platform::UIImagePtr& image, QSizeF size, std::optional<double> scale,
                            QPainter::RenderHint quality) {
    if (!image || !image->hasBitmap()) return nullptr;
    const double k = scale.value_or(image->scale());
    const QSize px(int(std::ceil(size.width() * k)), int(std::ceil(size.height() * k)));
    if (px.isEmpty() || px.width() > 1 << 15 || px.height() > 1 << 15) return nullptr;
    QImage out(px, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(quality);
    // The bitmap is stretched over the whole target; keeping the proportions is up to the caller.
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(px)), image->bitmap());
    // The painter has to let go of the bitmap before it is moved into the result.
    p.end();
    return platform::UIImage::make(std::move(out), k);
}

QSizeF getNewSize(const platform::UIImagePtr& image, double length) {
    const QSizeF s = image ? image->size() : QSizeF();
    // A missing image has an invalid size, which is handed back as it is by one of these two
    // checks; the second also prevents a division by zero.
    if (length > s.width() && length > s.height()) return s;
    if (s.isEmpty()) return s;
    // The longer side sets the ratio: 1000 x 333 fitted to 500 gives 0.5, so 500 x 166 after
    // truncation.
    const double ratio = s.height() < s.width() ? length / s.width() : length / s.height();
    return QSizeF(std::trunc(ratio * s.width()), std::trunc(ratio * s.height()));
}

platform::UIImagePtr resizedImage(const platform::UIImagePtr& image, double longestLength, std::optional<double> scale,
                                  QPainter::RenderHint quality) {
    if (!image) return nullptr;
    const QSizeF s = image->size();
    // An image that already fits is returned as the same object, and the requested scale is then
    // not applied.
    if (longestLength < std::max(s.width(), s.height())) return resize(image, getNewSize(image, longestLength), scale, quality);
    return image;
}

QImage resizeToSameSize(const QImage& image, const QImage& other) { return resizeToSameSize(image, QSizeF(other.size())); }

QImage resizeToSameSize(const QImage& image, QSizeF size) {
    if (image.isNull() || size.isEmpty()) return QImage();
    return image.scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage createCGImage(const QImage& image) { return image.isNull() ? QImage() : image.copy(); }

std::optional<QImage> mask(const QImage& image, const QImage& maskImage) {
    if (image.isNull() || maskImage.isNull()) return std::nullopt;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The mask is read without premultiplied alpha, so that its alpha enters the product below
    // just once.
    const QImage m = maskImage.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const auto* ml = y < m.height() ? reinterpret_cast<const QRgb*>(m.constScanLine(y)) : nullptr;
        for (int x = 0; x < out.width(); ++x) {
            // Outside the mask counts as dark.
            const int k = (ml && x < m.width()) ? qGray(ml[x]) * qAlpha(ml[x]) / 255 : 0;
            const QRgb p = line[x];
            // Colour and alpha shrink by the same factor because the format is premultiplied:
            // under an opaque mask grey of 128, opaque white becomes 128 in each of the four
            // channels.
            line[x] = qRgba(qRed(p) * k / 255, qGreen(p) * k / 255, qBlue(p) * k / 255, qAlpha(p) * k / 255);
        }
    }
    return out;
}

}  // namespace support
