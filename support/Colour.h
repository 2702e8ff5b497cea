#pragma once
// Colour arithmetic without a toolkit: hexadecimal texts, hue-saturation-brightness shifts and
// proportional image sizes. The UI layer turns these into its own colour and image types.
#include <optional>
#include <string>

namespace support {

struct HSBA {
    double hue = 0;         // 0...1 for one turn (may lie outside after a shift)
    double saturation = 0;  // 0...1
    double brightness = 0;  // 0...1
    double alpha = 1;
};

struct Colour {
    double red = 0, green = 0, blue = 0, alpha = 1;  // 0...1 each, sRGB

    // "#RGB", "RRGGBB", "#AARRGGBB" and the like; any other digit count gives transparent black.
    static Colour fromHexString(const std::string& text);
    // Components 0...255, alpha 0...1.
    static Colour fromRGB(int r, int g, int b, double alpha);
    // Hue in degrees, saturation and brightness in percent.
    static Colour fromHSB(double hueDegrees, double saturationPercent, double brightnessPercent, double alpha);
    static Colour fromHSBA(const HSBA& hsba);

    // "#RRGGBB", with "AA" appended when alpha is below 1.
    std::string hexString() const;
    HSBA hsba() const;
    // The shifted components: hue in degrees truncated (neither wrapped nor limited),
    // saturation and brightness in percent limited to 0...100 then truncated, alpha limited to 0...1.
    HSBA modifiedHSBA(double additionalHue, double additionalSaturation, double additionalBrightness,
                      double additionalAlpha) const;
    Colour modified(double additionalHue, double additionalSaturation, double additionalBrightness,
                    double additionalAlpha) const {
        return fromHSBA(modifiedHSBA(additionalHue, additionalSaturation, additionalBrightness, additionalAlpha));
    }

    bool operator==(const Colour&) const = default;
};

struct ImageSize {
    double width = 0, height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size whose longer side is `length`, keeping the proportions (whole numbers, truncated);
// the size itself when the length exceeds both sides.
ImageSize newSize(ImageSize size, double longestLength);

}  // namespace support
