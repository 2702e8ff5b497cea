/*
 * Converts between note numbers and names such as C#4, and builds a single key of the keyboard out
 * of layers. A PianoKey stacks a highlight layer and, if wanted, a text label on an image layer,
 * which shows either the up or the down image. Images handed in by the caller come first;
 * makeKeyImage paints those that are absent. The key itself only holds state: its owner sets the
 * flags and swaps the images.
 */
#include "widgets/keyboard/PianoKey.h"

#include <QPainter>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace faro {

namespace {
const char* const sharpNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const flatNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// Hue from the pitch class at saturation 0: a grey of the given brightness.
QColor pitchGrey(int note, double brightness, double alpha) {
    return QColor::fromHsvF(float(((note % 12) + 12) % 12 / 12.0), 0, float(brightness), float(alpha));
}

// Characters, not bytes, as the text's count.
std::u32string chars(const std::string& s) {
    return QString::fromStdString(s).toStdU32String();
}
std::string text(const std::u32string& s) { return QString::fromStdU32String(s).toStdString(); }
}  // namespace

// Bits 0, 2, 4, 5, 7, 9 and 11 of the mask are set, the white keys counted from C. 61 % 12 is 1,
// whose bit is clear, so that key is black. The pc >= 0 test keeps a negative remainder out of the
// shift.
bool isWhitePitchClass(int n) {
    const int pc = n % 12;
    return pc >= 0 && ((0xAB5 >> pc) & 1);
}

// The pitch class is folded into 0...11 so that it can index the tables. 61 gives pitch class 1
// and octave (61 - 1) / 12 - 1 = 4, hence C#4 or Db4.
std::string Note::name(int n, bool preferSharps) {
    const int pc = ((n % 12) + 12) % 12;
    const int octave = (n - n % 12) / 12 - 1;
    return std::string(preferSharps ? sharpNames[pc] : flatNames[pc]) + std::to_string(octave);
}

// The last character, or the last two when there is a minus sign, is cut off to leave the note's
// name. C#4 gives index 1 and octave 4, so 1 + 48 + 12 = 61; C-1 gives 0 - 12 + 12 = 0. An unknown
// name counts as index 0 and an unreadable octave as 0, so an empty string returns 12.
int Note::midiNumber(const std::string& name) {
    const std::u32string t = chars(name);
    const size_t count = t.size();
    std::u32string namePart, octavePart;
    // Text that is too short yields an empty part, which also keeps substr from throwing.
    auto dropLast = [&](size_t k) { return count > k ? t.substr(0, count - k) : std::u32string(); };
    auto dropFirst = [&](size_t k) { return count > k ? t.substr(k) : std::u32string(); };
    if (name.find('-') != std::string::npos) {
        namePart = dropLast(2);
        octavePart = count >= 4 ? dropFirst(2) : dropFirst(1);
    } else {
        namePart = dropLast(1);
        octavePart = count >= 3 ? dropFirst(2) : dropFirst(1);
    }
    long long octave = 0;
    {
        const std::string o = text(octavePart);
        char* end = nullptr;
        // strtoll sets errno on overflow but never clears it, so an older error would make a good
        // number look bad.
        errno = 0;
        const long long v = o.empty() ? 0 : std::strtoll(o.c_str(), &end, 10);
        // The whole part must be a number; huge octaves are kept inside the note range's reach.
        if (!o.empty() && end && *end == 0 && errno == 0 && !std::isspace(static_cast<unsigned char>(o.front())) &&
            std::isdigit(static_cast<unsigned char>(o.back())))
            octave = std::clamp(v, -1000000LL, 1000000LL);
    }
    const std::string n = text(namePart);
    int index = 0;
    bool found = false;
    for (int i = 0; i < 12 && !found; ++i)
        if (n == sharpNames[i]) index = i, found = true;
    for (int i = 0; i < 12 && !found; ++i)
        if (n == flatNames[i]) index = i, found = true;
    return int(index + 12 * octave + 12);
}

// The label is a square half the key's width, centred across it. For a white key 40 wide in a
// layer 200 high, s is 20 and the frame starts at x 10 and y 200 - 20 - 10 = 170; the corner
// radius of 10 rounds the square into a disc.
NoteNameLayer::NoteNameLayer(double layerHeight, const QRectF& keyRect, int noteNumber, const std::string& label) {
    const double w = keyRect.width(), s = w / 2;
    contentsScale = platform::mainScreenScale();
    string = label;
    foregroundColor = Qt::white;
    double margin = 20;
    if (isWhitePitchClass(noteNumber)) {
        backgroundColor = pitchGrey(noteNumber, 0.4, 0.75);
        cornerRadius = s / 2;
        margin = 10;
    }
    font = platform::systemFont(w * 0.25, true);
    fontSize = w * 0.25;
    alignment = Qt::AlignHCenter;
    frame = QRectF(w * 0.25, layerHeight - s - margin, s, s);
    textOffsetY = (s - fontSize) * 0.5 - fontSize / 10;
}

platform::UIImagePtr makeKeyImage(bool isBlack, bool isDown, int noteNumber, QSizeF size, double r) {
    const double scale = platform::mainScreenScale();
    const int W = int(std::lround(size.width() * scale)), H = int(std::lround(size.height() * scale));
    // Callers must be ready for null: it is returned when a side rounds to zero pixels or exceeds
    // 16384.
    if (W <= 0 || H <= 0 || W > 1 << 14 || H > 1 << 14) return nullptr;
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (isBlack) {
        const QColor c1 = QColor::fromRgbF(0, 0, 0, 0.951f), c2 = QColor::fromRgbF(0.379f, 0.379f, 0.379f, 1);
        const QGradientStops stops{{0.11, c1}, {1.0, c2}};
        p.fillRect(image.rect(), c1);
        QPainterPath body;
        // Pressing moves the edge between the top face and the front strip down. With H at 100 the
        // body ends at 86 when up and 91 when down, and the front starts at 87.5 or 92.5. The
        // lowered front would reach 105, so the image's edge cuts it off.
        body.addRoundedRect(QRectF(0.15 * W, 0, 0.7 * W, (isDown ? 0.91 : 0.86) * H), r, r);
        platform::fillLinearGradientWithoutExtension(p, body, body.boundingRect().topLeft() + QPointF(0.35 * W, 0),
                                                     QPointF(0.5 * W, body.boundingRect().bottom()), stops);
        QPainterPath front;
        front.addRoundedRect(QRectF(0.15 * W, (isDown ? 0.925 : 0.875) * H, 0.7 * W, 0.125 * H), r, r);
        const QRectF fb = front.boundingRect();
        // This gradient runs from bottom to top, opposite to the body's, so both parts are palest
        // where they meet.
        platform::fillLinearGradientWithoutExtension(p, front, QPointF(0.5 * W, fb.bottom()), QPointF(0.5 * W, fb.top()),
                                                     stops);
    } else {
        const QColor c1 = QColor::fromRgbF(1, 1, 1, 0);
        QColor c2 = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.2f);
        if (isDown) {
            c2 = pitchGrey(noteNumber, 0.4, 0.75);
            p.fillRect(image.rect(), pitchGrey(noteNumber, 0.4, 0.3));
        }
        QPainterPath all;
        all.addRect(image.rect());
        platform::fillRadialGradientExtended(p, all, QPointF(W / 2.0, H / 2.0), 0.01 * H, 0.6 * H, {{0.1, c1}, {1.0, c2}});
    }
    // The painter has to let go of the image before the image is moved into the result.
    p.end();
    return platform::UIImage::make(std::move(image), scale);
}

PianoKey::PianoKey(QColor colour, PianoKeyType type_, bool showNotes, int note, const std::optional<std::string>& label,
                   const PianoKeyImages& images, const QRectF& frame, double r, QSizeF blackKeySize)
    : type(type_), imageLayer(platform::CALayer::make()), highlightLayer(platform::CALayer::make()), noteNumber(note) {
    imageLayer->contentsCenter = QRectF(0.5, 0.5, 0.02, 0.02);
    // Grown upward so the top corners hide above the keyboard's clipped edge; 1-point insets leave a 2-point gap.
    const QRectF grown(frame.x(), frame.y() - 2 * r, frame.width(), frame.height() + 2 * r);
    imageLayer->frame = grown.adjusted(1, 0, -1, 0);
    imageLayer->opaque = true;
    imageLayer->backgroundColor = colour;
    imageLayer->cornerRadius = r;
    imageLayer->masksToBounds = true;
    highlightLayer->frame = imageLayer->bounds();
    imageLayer->addSublayer(highlightLayer);
    if (type == PianoKeyType::white) {
        upImage = images.whiteUp ? images.whiteUp : makeKeyImage(false, false, note, {21, 21}, r);
        downImage = images.whiteDown ? images.whiteDown : makeKeyImage(false, true, note, {21, 21}, r);
    } else {
        upImage = images.blackUp ? images.blackUp : makeKeyImage(true, false, note, blackKeySize, r);
        downImage = images.blackDown ? images.blackDown : makeKeyImage(true, true, note, blackKeySize, r);
        // A black key size of zero, as in a view without width, gives no bitmap; an empty image
        // keeps both pointers non-null.
        if (!upImage) upImage = std::make_shared<platform::UIImage>();
        if (!downImage) downImage = std::make_shared<platform::UIImage>();
    }
    showImage(upImage);
    // Darken keeps the darker value of each channel, so a highlight shows on white; lighten does
    // the same for black.
    highlightLayer->compositingFilter = type == PianoKeyType::white ? platform::CompositingFilter::darkenBlendMode
                                                                     : platform::CompositingFilter::lightenBlendMode;
    if (label && showNotes) {
        const double h = imageLayer->frame.height();
        // A black key's label is placed as if the layer were shorter: a height of 100 counts as
        // 80.
        noteLayer = std::make_shared<NoteNameLayer>(type == PianoKeyType::white ? h : h / 1.25, grown, note, *label);
        imageLayer->addSublayer(noteLayer);
    }
}

}  // namespace faro
