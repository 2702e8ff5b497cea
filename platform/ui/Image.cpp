/*
 * Named images are resolved against one asset root, loaded as a plain and an "@2x" file, and kept
 * in a map by name until the root changes or the cache is cleared. The screen scale decides which
 * of the two becomes the image, and a plain one carries its finer twin for enlarged drawing.
 * Tinted copies and the built-in symbol are made in memory and bypass the map.
 */
#include "platform/ui/Image.h"

#include <QPainter>
#include <cstdlib>
#include <map>

#include "platform/ui/Application.h"

namespace platform {

// A scale of zero or less becomes 1, which keeps the divisions in size() valid.
UIImage::UIImage(QImage bitmap, double scale, bool symbol)
    : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1.0), symbol_(symbol) {}

QSizeF UIImage::size() const {
    return QSizeF(bitmap_.width() / scale_, bitmap_.height() / scale_);
}

// Paints on a converted copy, so the shared original keeps its colours. The result no longer
// counts as a symbol image.
UIImagePtr UIImage::withTintColor(const QColor& colour) const {
    if (bitmap_.isNull()) return nullptr;
    QImage tinted = bitmap_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&tinted);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), colour);
    p.end();
    return std::make_shared<UIImage>(std::move(tinted), scale_, false);
}

namespace {

// The interface's images travel with the program, not with the sound set: beside the program
// (the build folder's assets/images next to app/, or an installed share/tessaly/images), else
// where this build wrote them.
std::filesystem::path& rootPath() {
    // The search runs once, on first use. The error_code overloads turn a failed lookup into the
    // next fallback instead of an exception.
    static std::filesystem::path path = [] {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            for (const auto& candidate : {exe.parent_path().parent_path() / "assets" / "images",
                                          exe.parent_path().parent_path() / "share" / "tessaly" / "images"})
                if (std::filesystem::is_directory(candidate, error)) return candidate;
#ifdef TESSALY_BUILD_ASSETS
        return std::filesystem::path(TESSALY_BUILD_ASSETS) / "images";
#else
        return std::filesystem::path("assets/images");
#endif
    }();
    return path;
}

std::map<std::string, UIImagePtr>& cache() {
    static std::map<std::string, UIImagePtr> images;
    return images;
}

// A missing file and one Qt cannot decode both give null.
UIImagePtr load(const std::filesystem::path& file, double scale) {
    QImage image;
    if (!std::filesystem::is_regular_file(file) || !image.load(QString::fromStdString(file.string())))
        return nullptr;
    return UIImage::make(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), scale);
}

}  // namespace

std::filesystem::path ImageResources::root() { return rootPath(); }
void ImageResources::setRoot(std::filesystem::path root) {
    rootPath() = std::move(root);
    // Entries are keyed by name alone, so images from the old root would otherwise still be
    // returned.
    clearCache();
}
void ImageResources::clearCache() { cache().clear(); }

const QImage& UIImage::bitmapFor(double pixelsPerPoint) const {
    // The 5% margin keeps the plain bitmap when the scale is only slightly above its own: for a
    // scale of 1, drawing at 1.04 uses it and 1.5 uses the finer one.
    return !finer_.isNull() && pixelsPerPoint > scale_ * 1.05 ? finer_ : bitmap_;
}

UIImagePtr loadNamed(const std::string& name) {
    std::filesystem::path file(name);
    std::string ext = file.has_extension() ? file.extension().string() : ".png";
    std::string stem = file.has_extension() ? file.stem().string() : name;
    const auto dir = ImageResources::root();
    auto plain = load(dir / (stem + ext), 1), fine = load(dir / (stem + "@2x" + ext), 2);
    // The screen's own scale first, then the other; the fine one is kept for enlarged drawing.
    UIImagePtr found = mainScreenScale() >= 2 && fine ? fine : plain ? plain : fine;
    // Only a chosen plain image gets the finer variant; when the fine one was chosen it is already
    // the main bitmap.
    if (found && found == plain && fine) {
        found->finer_ = fine->bitmap_;
        found->finerScale_ = 2;
    }
    return found;
}

UIImagePtr UIImage::named(const std::string& name) {
    // A slash is refused, so names refer to files directly in the root.
    if (name.empty() || name.find('/') != std::string::npos) return nullptr;
    auto& images = cache();
    if (auto it = images.find(name); it != images.end()) return it->second;
    UIImagePtr found = loadNamed(name);
    // Misses are not stored, so a later call looks on disk again.
    if (found) images[name] = found;
    return found;
}

UIImagePtr UIImage::systemImage(const std::string& name) {
    if (name != "rectangle.fill") return nullptr;
    // Built once and shared by later calls; clearCache() does not affect it. The 40 by 24 pixels
    // at scale 2 measure 20 by 12 points, with a margin of one point around the shape.
    static UIImagePtr rect = [] {
        // A filled rounded rectangle on transparent, like the system symbol.
        QImage image(40, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(2, 2, 36, 20), 4, 4);
        p.end();
        return std::make_shared<UIImage>(image, 2.0, true);
    }();
    return rect;
}

}  // namespace platform
