#pragma once
// Images with a scale (points = pixels / scale), named lookup in the asset root with "@2x"
// variants, symbol images and tinting.
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class UIImage;
using UIImagePtr = std::shared_ptr<UIImage>;

class UIImage {
public:
    UIImage() = default;
    UIImage(QImage bitmap, double scale = 1.0, bool symbol = false);

    // Looks the name up in the asset root ("knob_00.png" or "knob_00"); absent when missing.
    // Loaded images are kept, so the same name gives the same object.
    static UIImagePtr named(const std::string& name);
    static UIImagePtr make(QImage bitmap, double scale = 1.0) {
        return std::make_shared<UIImage>(std::move(bitmap), scale);
    }
    // The built-in symbol images ("rectangle.fill"); absent for an unknown name.
    static UIImagePtr systemImage(const std::string& name);

    const QImage& bitmap() const { return bitmap_; }
    // The sharpest bitmap for drawing at `pixelsPerPoint` device pixels per point: the finer
    // variant a named image was found with ("@2x" beside the plain one) once the plain one would be
    // enlarged, else the plain one.
    const QImage& bitmapFor(double pixelsPerPoint) const;
    bool hasBitmap() const { return !bitmap_.isNull(); }
    double scale() const { return scale_; }
    QSizeF size() const;  // in points
    bool isSymbolImage() const { return symbol_; }
    // The image filled with `colour` wherever it has coverage (alpha scaled by the colour's alpha).
    UIImagePtr withTintColor(const QColor& colour) const;

private:
    friend UIImagePtr loadNamed(const std::string& name);
    QImage bitmap_;
    double scale_ = 1.0;
    bool symbol_ = false;
    QImage finer_;  // a variant of higher scale, when there is one
    double finerScale_ = 0;
};

// Where named images are looked up. Default: beside the program (its build's or installed images).
class ImageResources {
public:
    static std::filesystem::path root();
    static void setRoot(std::filesystem::path root);
    // Forgets every loaded image (after the root or the screen scale changes).
    static void clearCache();
};

}  // namespace platform
