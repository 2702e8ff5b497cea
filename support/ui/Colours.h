#pragma once
// Colours from and to hexadecimal texts, from components, shifted in hue, saturation and
// brightness; images filled with a colour, resized, fitted to a longest side, blended with a mask.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <optional>
#include <string>

#include "platform/ui/Image.h"

namespace support {

// "#RGB", "RRGGBB", "#AARRGGBB"; any other digit count gives transparent black.
QColor colorFromHexString(const std::string& text);
// "#RRGGBB", with the alpha appended ("AA") when it is below 1.
std::string hexString(const QColor& colour);
QColor colorRGB(int r, int g, int b, double alpha);
QColor colorHSB(double hueDegrees, double saturationPercent, double brightnessPercent, double alpha);
// The shifted components: hue in degrees truncated (neither wrapped nor limited), saturation and
// brightness in percent limited to 0...100 and truncated, alpha limited to 0...1.
struct HSBComponents {
    double hueDegrees, saturationPercent, brightnessPercent, alpha;
};
HSBComponents modifiedComponents(const QColor& colour, double additionalHue, double additionalSaturation,
                                 double additionalBrightness, double additionalAlpha);
QColor modified(const QColor& colour, double additionalHue, double additionalSaturation, double additionalBrightness,
                double additionalAlpha);
platform::UIImagePtr imageOfColor(const QColor& colour, QSizeF size, double scale);

// The rounded face when installed, else the system face, at the size and weight.
QFont roundedFont(double size, QFont::Weight weight);

// The image drawn into the whole target size at the given scale (the image's own when absent).
platform::UIImagePtr resize(const platform::UIImagePtr& image, QSizeF size, std::optional<double> scale,
                            QPainter::RenderHint quality = QPainter::SmoothPixmapTransform);
// The size whose longer side is `length`, keeping the proportions (unchanged when already smaller).
QSizeF getNewSize(const platform::UIImagePtr& image, double length);
platform::UIImagePtr resizedImage(const platform::UIImagePtr& image, double longestLength, std::optional<double> scale,
                                  QPainter::RenderHint quality = QPainter::SmoothPixmapTransform);

// Bitmap filters.
QImage resizeToSameSize(const QImage& image, const QImage& other);
QImage resizeToSameSize(const QImage& image, QSizeF size);
QImage createCGImage(const QImage& image);  // a copy of the rendered pixels; null for a null image
// The image where the mask is bright, transparent where it is dark; absent when either is empty.
std::optional<QImage> mask(const QImage& image, const QImage& maskImage);

}  // namespace support
