#pragma once
// The frame of the contact-sheet programs: PROGRAM ASSET_IMAGES OUTPUT_FOLDER, with the named
// images read from ASSET_IMAGES and each sheet written at 1x and 2x as NAME.png and NAME@2x.png.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Image.h"

namespace platform {

// Saves a sheet drawn at `scale` and prints where; false (said on stderr) when it cannot be written.
inline bool saveContactSheet(const QImage& image, const QString& dir, const std::string& name, double scale) {
    const QString file = dir + "/" + QString::fromStdString(name) + (scale == 2 ? "@2x" : "") + ".png";
    if (!image.save(file)) {
        std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

// Runs `write` for each scale into the output folder; the program's exit status.
inline int contactSheetMain(int argc, char** argv, const std::function<bool(const QString& dir, double scale)>& write) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ASSET_IMAGES OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    ensureApplication(true);
    ImageResources::setRoot(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    bool ok = true;
    for (double scale : {1.0, 2.0}) {
        setMainScreenScale(scale);
        ImageResources::clearCache();
        ok &= write(out, scale);
    }
    return ok ? 0 : 1;
}

}  // namespace platform
