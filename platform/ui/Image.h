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
    bool hasBitmap() const { return !bitmap_.isNull(); }
    double scale() const { return scale_; }
    QSizeF size() const;  // in points
    bool isSymbolImage() const { return symbol_; }
    // The image filled with `colour` wherever it has coverage (alpha scaled by the colour's alpha).
    UIImagePtr withTintColor(const QColor& colour) const;

private:
    QImage bitmap_;
    double scale_ = 1.0;
    bool symbol_ = false;
};

// Where named images are looked up. Default: $TESSALY_ASSET_ROOT/images, else the build's asset folder.
class ImageResources {
public:
    static std::filesystem::path root();
    static void setRoot(std::filesystem::path root);
    // Forgets every loaded image (after the root or the screen scale changes).
    static void clearCache();
};

}  // namespace platform
