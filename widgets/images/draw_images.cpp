// Draws every named image of the interface at 1x and @2x: knob frames and strip, key images for
// both keyboard looks, button and stepper states, meter LEDs and the page backgrounds.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/ui/Application.h"

namespace {

// Generates artwork in code: main makes the output folder, then hands save() a name, a size in
// points and a drawing function for one image after another. save() runs that function on a 1x and
// a 2x bitmap, so the draw functions work in points and know nothing of pixels. They keep no state
// beyond the painter they are given and take shared colours from the palette below. A failed write
// is reported and remembered, but the remaining images are still attempted.
const QColor accent(63, 118, 137);
const QColor text(187, 187, 187);
const QColor face(48, 48, 48);
const QColor faceOn(65, 65, 65);
const QColor border(34, 34, 34);
const QColor page(40, 40, 40);

using Painter = std::function<void(QPainter&, QSizeF)>;

bool save(const QString& dir, const std::string& name, QSizeF points, const Painter& paint) {
    for (int scale : {1, 2}) {
        QImage image(QSize(int(points.width() * scale), int(points.height() * scale)), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, and rounded shapes leave their corners
        // unpainted, so it is cleared first.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        paint(p, points);
        p.end();
        const QString file = dir + "/" + QString::fromStdString(name) + (scale == 2 ? "@2x" : "") + ".png";
        if (!image.save(file)) {
            std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
            return false;
        }
    }
    return true;
}

// A knob face: dark disc, value arc in the accent colour from the minimum, a light pointer.
void drawKnob(QPainter& p, QSizeF size, double x) {
    const double d = std::min(size.width(), size.height());
    const QPointF c(size.width() / 2, size.height() / 2);
    // x = 0 points to 225 degrees (lower left), 0.5 to 225 - 135 = 90 (straight up) and 1 to -45
    // (lower right); the negative sweep runs clockwise.
    const double start = 225, sweep = -270;  // degrees, counter-clockwise from 3 o'clock
    // The 3-point margin leaves room for half the pen: at d = 64, r is 29 and the pen 4.48 wide,
    // so the ring reaches 31.24 of the 32 available.
    const double r = d * 0.5 - 3;
    // Track and value arc.
    QPen track(QColor(24, 24, 24), d * 0.07, Qt::SolidLine, Qt::RoundCap);
    p.setPen(track);
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt takes arc angles in sixteenths of a degree.
    p.drawArc(ring, int(start * 16), int(sweep * 16));
    // At the minimum only the dark track shows; the next knob frame, 1/63 or about 0.016, is well
    // over this limit.
    if (x > 0.001) {
        QPen arc(accent.lighter(125), d * 0.07, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.drawArc(ring, int(start * 16), int(sweep * x * 16));
    }
    // Body with a soft bottom shade.
    const double br = r - d * 0.09;
    QRadialGradient g(c - QPointF(br * 0.3, br * 0.4), br * 1.4);
    g.setColorAt(0, QColor(78, 78, 82));
    g.setColorAt(1, QColor(30, 30, 32));
    p.setPen(QPen(border, 1.5));
    p.setBrush(g);
    p.drawEllipse(c, br, br);
    // Pointer.
    const double a = qDegreesToRadians(start + sweep * x);
    // Screen y grows downwards, so the sine is negated to keep angles counter-clockwise, as
    // drawArc has them.
    const QPointF dir(std::cos(a), -std::sin(a));
    p.setPen(QPen(text, d * 0.06, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + dir * br * 0.25, c + dir * br * 0.85);
}

// The top colour holds down to 85 percent of the height, or 95 when pressed, before the gradient
// moves towards bottom. down wins over black: a pressed black key gets the accent strip, not the
// grey bar.
void drawKey(QPainter& p, QSizeF s, QColor top, QColor bottom, bool down, bool black) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, top);
    g.setColorAt(down ? 0.95 : 0.85, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(QRectF(QPointF(0, 0), s));
    if (down) {
        // A pressed key shows the accent along its front edge.
        p.fillRect(QRectF(0, s.height() * 0.9, s.width(), s.height() * 0.1), accent);
    } else if (black) {
        p.fillRect(QRectF(s.width() * 0.2, s.height() * 0.84, s.width() * 0.6, s.height() * 0.06), QColor(90, 90, 90));
    }
}

// glyph is UTF-8 text, or null for a plain button. It is drawn at half the button's height, so 16
// on a 32-point stepper before the painter's scale applies.
void drawButton(QPainter& p, QSizeF s, bool on, const char* glyph) {
    QPainterPath path;
    // The 0.75 inset is half the 1.5-point outline, which keeps the off state's stroke within the
    // image.
    path.addRoundedRect(QRectF(0.75, 0.75, s.width() - 1.5, s.height() - 1.5), 5, 5);
    p.fillPath(path, on ? faceOn : face);
    p.strokePath(path, QPen(on ? accent : border, on ? 2 : 1.5));
    if (glyph) {
        QFont f("DejaVu Sans");
        f.setPixelSize(int(s.height() * 0.5));
        f.setBold(true);
        p.setFont(f);
        p.setPen(on ? Qt::white : text);
        p.drawText(QRectF(QPointF(0, 0), s), Qt::AlignCenter, glyph);
    }
}

void drawLed(QPainter& p, QSizeF s, bool on) {
    QPainterPath path;
    path.addRoundedRect(QRectF(1, 1, s.width() - 2, s.height() - 2), 2, 2);
    p.fillPath(path, on ? accent.lighter(140) : QColor(36, 44, 48));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // The stepper glyphs use QFont, which needs the application object, so this comes before the
    // first save().
    platform::ensureApplication(true);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // mkpath creates missing parents and also succeeds when the folder is already there, so the
    // tool can be run again on the same folder.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    // &= does not short-circuit, so later images are still drawn after a failure; ok only decides
    // the exit code.
    bool ok = true;
    const QSizeF knob(64, 64);
    for (int i = 0; i < 64; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "knob_%02d", i);
        // Dividing by 63, not 64, puts the last of the 64 frames at exactly 1. The names run from
        // knob_00 to knob_63.
        ok &= save(dir, name, knob, [i](QPainter& p, QSizeF s) { drawKnob(p, s, i / 63.0); });
    }
    // The 64 frames stacked downwards in one 64 by 4096 point image, minimum at the top. The
    // painter's save() and restore() undo each translation, so the offsets do not add up.
    ok &= save(dir, "knob_strip", QSizeF(64, 64 * 64), [](QPainter& p, QSizeF) {
        for (int i = 0; i < 64; ++i) {
            p.save();
            p.translate(0, 64 * i);
            drawKnob(p, QSizeF(64, 64), i / 63.0);
            p.restore();
        }
    });
    ok &= save(dir, "knob_ring", QSizeF(150, 150), [](QPainter& p, QSizeF) {
        p.setPen(QPen(text, 1.5));
        for (int t = 0; t <= 10; ++t) {
            // Eleven ticks from 211 to -32 degrees, drawn between radius 62 and 70 around the
            // centre of the 150-point square.
            const double a = qDegreesToRadians(211 - 24.3 * t);
            const QPointF dir(std::cos(a), -std::sin(a));
            p.drawLine(QPointF(75, 75) + dir * 62, QPointF(75, 75) + dir * 70);
        }
    });
    // Keys, light and dark looks; the key layer stretches only their middle.
    const QSizeF white(21, 84), black(21, 60);
    ok &= save(dir, "white_key_up", white, [](QPainter& p, QSizeF s) { drawKey(p, s, QColor(250, 246, 234), QColor(205, 200, 186), false, false); });
    ok &= save(dir, "white_key_down", white, [](QPainter& p, QSizeF s) { drawKey(p, s, QColor(226, 222, 210), QColor(190, 186, 172), true, false); });
    ok &= save(dir, "black_key_up", black, [](QPainter& p, QSizeF s) { drawKey(p, s, QColor(26, 26, 28), QColor(60, 60, 64), false, true); });
    ok &= save(dir, "black_key_down", black, [](QPainter& p, QSizeF s) { drawKey(p, s, QColor(40, 40, 44), QColor(20, 20, 22), true, true); });
    ok &= save(dir, "white_key_up_dark", white, [](QPainter& p, QSizeF s) { drawKey(p, s, face, QColor(30, 30, 30), false, false); });
    ok &= save(dir, "white_key_down_dark", white, [](QPainter& p, QSizeF s) { drawKey(p, s, faceOn, QColor(36, 36, 36), true, false); });
    ok &= save(dir, "black_key_up_dark", black, [](QPainter& p, QSizeF s) { drawKey(p, s, QColor(20, 20, 20), QColor(44, 44, 44), false, true); });
    ok &= save(dir, "black_key_down_dark", black, [](QPainter& p, QSizeF s) { drawKey(p, s, QColor(32, 32, 32), QColor(14, 14, 14), true, true); });
    // Buttons and the stepper.
    const QSizeF button(64, 32), step(32, 32);
    ok &= save(dir, "button_off", button, [](QPainter& p, QSizeF s) { drawButton(p, s, false, nullptr); });
    ok &= save(dir, "button_on", button, [](QPainter& p, QSizeF s) { drawButton(p, s, true, nullptr); });
    ok &= save(dir, "buttonbg1", button, [](QPainter& p, QSizeF s) { drawButton(p, s, false, nullptr); });
    ok &= save(dir, "buttonbg2", button, [](QPainter& p, QSizeF s) { drawButton(p, s, true, nullptr); });
    ok &= save(dir, "stepper_up_off", step, [](QPainter& p, QSizeF s) { drawButton(p, s, false, "+"); });
    ok &= save(dir, "stepper_up_on", step, [](QPainter& p, QSizeF s) { drawButton(p, s, true, "+"); });
    ok &= save(dir, "stepper_down_off", step, [](QPainter& p, QSizeF s) { drawButton(p, s, false, "\u2212"); });
    ok &= save(dir, "stepper_down_on", step, [](QPainter& p, QSizeF s) { drawButton(p, s, true, "\u2212"); });
    ok &= save(dir, "bluetoothIcon", QSizeF(24, 24), [](QPainter& p, QSizeF) {
        QPainterPath rune;
        rune.moveTo(7, 7);
        rune.lineTo(17, 16);
        rune.lineTo(12, 21);
        rune.lineTo(12, 3);
        rune.lineTo(17, 8);
        rune.lineTo(7, 17);
        p.strokePath(rune, QPen(text, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    });
    ok &= save(dir, "led_on", QSizeF(20, 8), [](QPainter& p, QSizeF s) { drawLed(p, s, true); });
    ok &= save(dir, "led_off", QSizeF(20, 8), [](QPainter& p, QSizeF s) { drawLed(p, s, false); });
    // Backgrounds.
    ok &= save(dir, "vcr-back", QSizeF(320, 240), [](QPainter& p, QSizeF s) {
        p.fillRect(QRectF(QPointF(0, 0), s), page);
        p.setPen(QPen(QColor(52, 52, 56), 1));
        // Starting at 0.5 centres the 1-point line on whole pixel rows at both scales, so
        // antialiasing does not blur it.
        for (double y = 0.5; y < s.height(); y += 3) p.drawLine(QPointF(0, y), QPointF(s.width(), y));
    });
    ok &= save(dir, "review_icon", QSizeF(60, 60), [](QPainter& p, QSizeF s) {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), s), 12, 12);
        p.fillPath(path, accent);
        drawKnob(p, s, 0.7);
    });
    return ok ? 0 : 1;
}
