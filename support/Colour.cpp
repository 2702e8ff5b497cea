/*
 * Converts colours between hexadecimal text, 0 to 255 integers, HSB and the fractional red, green,
 * blue and alpha that Colour stores, and shrinks image sizes. Hue is a fraction of a full turn
 * inside HSBA, while fromHSB and modifiedHSBA take degrees and percentages.
 */
#include "support/Colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace support {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair read as hexadecimal until the first non-digit; no leading digit reads as 0.
int pair(const std::string& text, size_t at) {
    int value = 0;
    for (size_t i = at; i < at + 2; ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

Colour Colour::fromHexString(const std::string& input) {
    std::string text = !input.empty() && input[0] == '#' ? input.substr(1) : input;
    // Short forms grow in two steps: "F80" becomes "FF8800", then "FFFF8800" with opaque alpha in
    // front.
    if (text.size() == 3) text = std::string{text[0], text[0], text[1], text[1], text[2], text[2]};
    if (text.size() == 6) text = "FF" + text;
    // Checking the length here also keeps pair within the text, since it does no bounds check.
    if (text.size() != 8) return Colour{0, 0, 0, 0};
    return Colour{pair(text, 2) / 255.0, pair(text, 4) / 255.0, pair(text, 6) / 255.0, pair(text, 0) / 255.0};
}

Colour Colour::fromRGB(int r, int g, int b, double alpha) { return Colour{r / 255.0, g / 255.0, b / 255.0, alpha}; }

Colour Colour::fromHSB(double hueDegrees, double saturationPercent, double brightnessPercent, double alpha) {
    return fromHSBA({hueDegrees / 360, saturationPercent / 100, brightnessPercent / 100, alpha});
}

Colour Colour::fromHSBA(const HSBA& c) {
    // Hue wraps instead of clamping, so -0.25 becomes 0.75.
    double h = c.hue - std::floor(c.hue);
    double s = std::clamp(c.saturation, 0.0, 1.0);
    double v = std::clamp(c.brightness, 0.0, 1.0);
    double a = std::clamp(c.alpha, 0.0, 1.0);
    double sector = h * 6;
    // A tiny negative hue can round up to exactly 1 after wrapping; the remainder brings sector 6
    // back to 0.
    int i = int(sector) % 6;
    // For hue 30 degrees at full saturation and brightness, sector is 0.5, so t is 0.5 and the
    // result is red 1, green 0.5, blue 0.
    double f = sector - std::floor(sector);
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: return {v, t, p, a};
        case 1: return {q, v, p, a};
        case 2: return {p, v, t, a};
        case 3: return {p, q, v, a};
        case 4: return {t, p, v, a};
        default: return {v, p, q, a};
    }
}

std::string Colour::hexString() const {
    auto byte = [](double v) { return long(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02lX%02lX%02lX", byte(red), byte(green), byte(blue));
    std::string out = buffer;
    // The test uses the unrounded alpha, so 0.999 still appends "FF".
    if (alpha < 1) {
        std::snprintf(buffer, sizeof buffer, "%02lX", byte(alpha));
        out += buffer;
    }
    return out;
}

HSBA Colour::hsba() const {
    double mx = std::max({red, green, blue}), mn = std::min({red, green, blue});
    double d = mx - mn;
    HSBA out{0, mx > 0 ? d / mx : 0, mx, alpha};
    if (d > 0) {
        double h;
        if (mx == red)
            h = std::fmod((green - blue) / d, 6.0);
        else if (mx == green)
            h = (blue - red) / d + 2;
        else
            h = (red - green) / d + 4;
        h /= 6;
        // With red largest and blue above green the hue is negative; red 1, green 0, blue 0.5
        // gives about -0.083, stored as 0.917.
        out.hue = h < 0 ? h + 1 : h;
    }
    return out;
}

HSBA Colour::modifiedHSBA(double additionalHue, double additionalSaturation, double additionalBrightness,
                          double additionalAlpha) const {
    HSBA c = hsba();
    // Hue may leave the 0 to 360 range here; fromHSBA wraps it later. Truncation drops fractions
    // of a degree even when nothing is added.
    double hue = std::trunc(c.hue * 360 + additionalHue);
    double saturation = std::trunc(std::clamp(c.saturation * 100 + additionalSaturation, 0.0, 100.0));
    double brightness = std::trunc(std::clamp(c.brightness * 100 + additionalBrightness, 0.0, 100.0));
    double a = std::clamp(c.alpha + additionalAlpha, 0.0, 1.0);
    return {hue / 360, saturation / 100, brightness / 100, a};
}

ImageSize newSize(ImageSize size, double length) {
    if (length > size.width && length > size.height) return size;
    // The longer side is fitted to length: 400 by 200 with length 100 gives ratio 0.25, hence 100
    // by 50.
    double ratio = size.height < size.width ? length / size.width : length / size.height;
    // A zero size with length 0 divides zero by zero, so the size is returned unchanged.
    if (!std::isfinite(ratio)) return size;
    return {std::trunc(ratio * size.width), std::trunc(ratio * size.height)};
}

}  // namespace support
