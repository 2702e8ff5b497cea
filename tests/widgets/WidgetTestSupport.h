#pragma once
// Rendering widgets into images, solid frames on disk, and drags.
#include <QImage>
#include <QTest>
#include <QWidget>
#include <string>

#include "tests/testsupport/Scratch.h"

namespace testsupport::widgets {

inline QImage renderWidget(QWidget& w, double dpr = 1) {
    QImage image(QSize(int(w.width() * dpr), int(w.height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QImage solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

// A distinct colour per frame index.
inline QColor frameColour(int i) { return QColor((i * 37) % 256, (i * 91) % 256, 200); }

inline void writePng(const testsupport::ScratchDir& dir, const std::string& name, const QImage& image) {
    image.save(QString::fromStdString(dir.path(name)));
}

// Presses at `from`, moves through each step, releases at the last point.
inline void drag(QWidget* w, QPoint from, std::initializer_list<QPoint> steps) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QPoint last = from;
    for (QPoint p : steps) {
        QTest::mouseMove(w, p);
        last = p;
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, last);
}

inline bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace testsupport::widgets
