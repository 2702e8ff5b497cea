/*
 * Labels that redraw themselves on timers, and a button whose title font follows its size. The
 * glitch label's timer advances a phase and asks for a repaint; drawing then turns that phase and
 * fresh random numbers into offsets for a red, a green and a blue copy of the text, blends them
 * into one image and may lay a thin scanline over it. The time label's tick refreshes the clock
 * text and keeps an opacity animation going until its blink limit. Both labels stop their timers
 * when hidden, and all of this belongs on the GUI thread.
 */
#include "app/pages/AnimatedLabels.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>
#include <random>

#include "platform/ui/Application.h"

namespace tessaly {

namespace {

// The engine is shared because std::function copies its target: copies continue one sequence
// instead of repeating it. The 32-bit output is divided by its maximum, so results run from 0 to 1
// with 1 included, and users that turn them into an index have to clamp.
std::function<double()> systemUniform() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine] { return double((*engine)()) / 4294967295.0; };
}

}  // namespace

GlitchLabel::GlitchLabel(const QRectF& frame, QWidget* parent) : platform::UILabel(frame, parent) { setUpGlitch(); }
GlitchLabel::GlitchLabel(platform::Coder c, QWidget* parent) : platform::UILabel(c, parent) { setUpGlitch(); }
GlitchLabel::~GlitchLabel() { stopTimer(); }

void GlitchLabel::setUpGlitch() {
    random = systemUniform();
    registerInspectable("glitchEnabled", [this](const platform::InspectableValue& v) { glitchEnabled = platform::inspectableBool(v); });
    registerInspectable("drawScanline", [this](const platform::InspectableValue& v) { drawScanline = platform::inspectableBool(v); });
    registerInspectable("fontScale", [this](const platform::InspectableValue& v) { fontScale = platform::inspectableDouble(v); });
    registerInspectable("scaleToWidth", [this](const platform::InspectableValue& v) { scaleToWidth = platform::inspectableBool(v); });
    registerInspectable("isZoomMode", [this](const platform::InspectableValue& v) { isZoomMode = platform::inspectableBool(v); });
}

bool GlitchLabel::isAnimating() const { return timer_ && timer_->isActive(); }

void GlitchLabel::startTimer() {
    // Dropping the old timer first keeps it to one timer per label, however often this is called.
    // The integer division gives an interval of 33 ms.
    stopTimer();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(1000 / 30);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    timer_->start();
}

void GlitchLabel::stopTimer() {
    if (timer_) timer_->stop();
    timer_.reset();
}

void GlitchLabel::setVisible(bool visible) {
    // The base call can run showEvent() or hideEvent() before wantsTimer_ is updated; the start or
    // stop below then settles the final state.
    platform::UILabel::setVisible(visible);
    wantsTimer_ = visible;
    if (visible) startTimer();
    else stopTimer();
}

void GlitchLabel::startAnimating() {
    // The wish is recorded even when the label isn't visible yet, so that showEvent() can start
    // the timer later.
    wantsTimer_ = true;
    if (isVisible())
        startTimer();
    else
        stopTimer();
}

void GlitchLabel::stopAnimating() {
    wantsTimer_ = false;
    stopTimer();
}

void GlitchLabel::hideEvent(QHideEvent* e) {
    // Off screen (the window hidden or the label taken out): nothing to animate.
    stopTimer();
    platform::UILabel::hideEvent(e);
}

void GlitchLabel::showEvent(QShowEvent* e) {
    platform::UILabel::showEvent(e);
    if (wantsTimer_ && !isAnimating()) startTimer();
}

void GlitchLabel::layoutSubviews() {
    platform::UILabel::layoutSubviews();
    if (isZoomMode) return;
    // With fontScale 0.7 and scaleToWidth off, a label 100 high gets a font size of 70. An empty
    // label is skipped, as it would give size 0.
    const double size = fontScale * (scaleToWidth ? bounds().width() : bounds().height());
    if (size > 0) setFont(font(), size);
}

void GlitchLabel::tick() {
    phase_ += phaseStep_;
    // Each full cycle swaps the roles of the three colours and draws a new amplitude between
    // amplitudeBase and amplitudeBase + amplitudeRange. The phase restarts at 0, where the sine is
    // 0 too, so the change of amplitude causes no jump.
    if (phase_ > 1) {
        phase_ = 0;
        channel_ = (channel_ + 1) % 3;
        amplitude_ = amplitudeBase + amplitudeRange * random();
    }
    setNeedsDisplay();
}

QImage GlitchLabel::channelsImage(double redX, double greenX, double blueX) const {
    const double scale = platform::mainScreenScale();
    // Sized in device pixels, so text stays sharp on scaled screens: a width of 101 at scale 1.5
    // gives 152 pixels. The minimum of 1 avoids a null image, which can't be painted on.
    const QSize pixels(std::max(1, int(std::ceil(width() * scale))), std::max(1, int(std::ceil(height() * scale))));
    auto textImage = [&](QColor colour) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        if (!text().empty()) {
            QPainter p(&image);
            QFont f = font();
            platform::setFontSize(f, fontSize());
            p.setFont(f);
            p.setPen(colour);
            p.drawText(bounds(), int(textAlignment), QString::fromStdString(text()));
        }
        return image;
    };
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(scale);
    result.fill(Qt::transparent);
    QPainter p(&result);
    const std::pair<QColor, double> copies[] = {{Qt::red, redX}, {Qt::green, greenX}, {Qt::blue, blueX}};
    for (const auto& [colour, x] : copies) {
        // How overlapping copies mix is up to blendMode. The opacity is the one draw() picked for
        // this repaint, so draw() has to set globalAlpha_ before calling here.
        p.setCompositionMode(blendMode);
        p.setOpacity(globalAlpha_);
        p.drawImage(QRectF(x, bounds().y(), width(), height()), textImage(colour));
    }
    return result;
}

QImage GlitchLabel::scanlineImage(const QImage& channels) const {
    const double scale = platform::mainScreenScale();
    const int H = height(), W = width();
    QImage result(QSize(std::max(1, int(W * scale)), std::max(1, int(H * scale))), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(scale);
    result.fill(Qt::transparent);
    if (H <= 0 || W <= 0 || channels.isNull()) return result;
    // The row copied and the height it is painted at are drawn independently, so the line usually
    // shows text from elsewhere. The clamp covers a random value of exactly 1: with H = 40, index
    // 40 becomes 39.
    const int k = std::min(H - 1, int(H * random()));
    const double y = H * random();
    // The source row read at whole points, each non-zero component taken full.
    const QImage source = channels.convertToFormat(QImage::Format_ARGB32);
    // Points become pixels here: at a ratio of 2, row 19 reads pixel row 38.
    const int row = std::min(source.height() - 1, int(k * channels.devicePixelRatio()));
    QPainter p(&result);
    for (int i = 0; i < W; ++i) {
        const int col = std::min(source.width() - 1, int(i * channels.devicePixelRatio()));
        const QRgb px = source.pixel(col, row);
        const QColor c(qRed(px) ? 255 : 0, qGreen(px) ? 255 : 0, qBlue(px) ? 255 : 0, qAlpha(px) ? 255 : 0);
        p.fillRect(QRectF(i, y, 1, 0.5), c);
    }
    return result;
}

void GlitchLabel::draw(QPainter& painter, const QRectF& rect) {
    if (!glitchEnabled) {
        platform::UILabel::draw(painter, rect);
        return;
    }
    // A sine over the phase swings the offset both ways: amplitude 2 at phase 0.25 gives 2, at
    // phase 0.75 gives -2.
    double o = amplitude_ * std::sin(2 * M_PI * phase_);
    // An occasional jolt: with a threshold of 0.9 about one repaint in ten has its offset
    // multiplied by glitchAmplitude.
    if (random() >= glitchThreshold) o *= glitchAmplitude;
    const double x0 = std::trunc(bounds().x());
    globalAlpha_ = alphaMin + (1 - alphaMin) * random();
    // One colour stays put while the others move apart by equal amounts. With x0 = 0 and o = 2,
    // channel 0 puts red at 0, green at 2 and blue at -2; channel 1 holds blue still, and channel
    // 2 green.
    double r = x0, g = x0 + o, b = x0 - o;
    if (channel_ == 1) r = x0 + o, g = x0 - o, b = x0;
    else if (channel_ == 2) r = x0 - o, g = x0, b = x0 + o;
    const QImage channels = channelsImage(r, g, b);
    painter.drawImage(bounds(), channels);
    if (drawScanline) painter.drawImage(bounds(), scanlineImage(channels));
}

TimeLabel::TimeLabel(const QRectF& frame, QWidget* parent) : platform::UILabel(frame, parent) {}
TimeLabel::TimeLabel(platform::Coder c, QWidget* parent) : platform::UILabel(c, parent) {}
TimeLabel::~TimeLabel() = default;

bool TimeLabel::isBlinking() const { return blink_ && blink_->state() == QAbstractAnimation::Running; }

std::string TimeLabel::timeString() const {
    const QDateTime now = QDateTime::currentDateTime();
    // The full form follows the user's locale, while the short one is fixed to English, so 15:07
    // reads "03:07 PM" everywhere.
    if (showFullTime) return QLocale().toString(now, "MMM d, yyyy, h:mm:ss AP").toStdString();
    return QLocale(QLocale::English).toString(now.time(), "hh:mm AP").toStdString();
}

void TimeLabel::updateTime() {
    const std::string text = timeString();
    // The label may be deleted before the queued block runs; the QPointer is null by then and the
    // text is dropped.
    QPointer<TimeLabel> weak(this);
    platform::MainQueue::async([weak, text] {
        if (weak) weak->setText(text);
    });
}

void TimeLabel::stopBlinking() {
    if (blink_) blink_->stop();
    // Stopping leaves the opacity wherever the blink had got to, so it is put back to full.
    layer()->opacity = 1.0;
    update();
}

void TimeLabel::tick() {
    blinkCounter += 1;
    // The count goes up before the test, so with a limit of 3 two ticks update the text and the
    // third ends the blinking. blinkCounter is not reset here.
    if (blinkCounter >= blinkLimit) {
        if (timer) timer->stop();
        timer = nullptr;
        stopBlinking();
        return;
    }
    updateTime();
    // Made on the first tick and kept, so later ticks can restart the same animation after
    // stopBlinking().
    if (!blink_) {
        // Full to 0.1 in half a second and back, repeating.
        blink_ = std::make_unique<QVariantAnimation>();
        blink_->setDuration(1000);
        blink_->setStartValue(1.0);
        blink_->setKeyValueAt(0.5, 0.1);
        blink_->setEndValue(1.0);
        blink_->setLoopCount(-1);
        QObject::connect(blink_.get(), &QVariantAnimation::valueChanged, [this](const QVariant& v) {
            layer()->opacity = v.toDouble();
            update();
        });
    }
    if (blink_->state() != QAbstractAnimation::Running) blink_->start();
}

void TimeLabel::hideEvent(QHideEvent* e) {
    if (timer) timer->stop();
    stopBlinking();
    platform::UILabel::hideEvent(e);
}

void ScalableUIButton::layoutSubviews() {
    platform::UIButton::layoutSubviews();
    // The title's size follows the button's width or height; a button without extent keeps its
    // present font size.
    const double size = fontScale * (scaleToWidth ? bounds().width() : bounds().height());
    if (size > 0) platform::setFontSize(titleFont, size);
}

}  // namespace tessaly
