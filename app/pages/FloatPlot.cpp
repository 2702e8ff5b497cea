/*
 * Keeps a fixed-size list of samples and paints it as bars or as a line with an optional fill.
 * While the widget is shown a timer runs drawFrame, which takes new samples from the callback,
 * resamples them into waveform_ and asks for a repaint only if something changed. Painting reads
 * waveform_ alone, so the callback is not run from draw.
 */
#include "app/pages/FloatPlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tessaly {

// At least one sample is kept whatever count is asked for. The timer is only set up here;
// showEvent starts it.
FloatPlot::FloatPlot(const QRectF& frame, DataCallback dataCallback, FragmentBuilder builder, int bufferSampleCount)
    : platform::UIView(frame),
      dataCallback_(std::move(dataCallback)),
      builder_(builder),
      waveform_(size_t(std::max(1, bufferSampleCount)), 0.0f) {
    // Touches go to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    frameTimer_.setInterval(kFrameIntervalMs);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { drawFrame(); });
}

FloatPlot::~FloatPlot() = default;

// The position is i / n of the way to the last sample: {0, 10, 20} into four points gives
// positions 0, 0.5, 1, 1.5 and values 0, 5, 10, 15.
void FloatPlot::resample(const float* data, size_t count, std::vector<float>& out) {
    if (count == 0 || !data || out.empty()) return;
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    // Handled apart because count - 2 below would wrap around for a single sample.
    if (count == 1) {
        std::fill(out.begin(), out.end(), finite(data[0]));
        return;
    }
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) {
        const float x = (float(i) / float(n)) * float(count - 1);
        // Rounding must not step past the last pair.
        const size_t k = std::min(size_t(x), count - 2);
        const float f = x - float(k);
        // Both neighbours are cleaned before blending, since one NaN or infinity would otherwise
        // spoil the finite one too.
        out[i] = finite((1 - f) * finite(data[k]) + f * finite(data[k + 1]));
    }
}

void FloatPlot::updateTexture(const std::vector<float>& samples) { resample(samples.data(), samples.size(), waveform_); }

void FloatPlot::drawFrame() {
    if (!dataCallback_) return;
    // The comparison can settle because resample stores only finite values; a stored NaN would
    // differ from itself on every frame.
    const std::vector<float> before = waveform_;
    updateTexture(dataCallback_());
    // The same picture again (silence, a stopped tap) is not painted again.
    const bool changed = waveform_ != before;
    if (changed) update();
    const int interval = changed ? kFrameIntervalMs : kStillIntervalMs;
    // Changing the interval of a running QTimer restarts it, so it is set only when it differs.
    // After a still spell, new movement can wait one long interval.
    if (frameTimer_.interval() != interval) frameTimer_.setInterval(interval);
}

void FloatPlot::showEvent(QShowEvent* e) {
    platform::UIView::showEvent(e);
    frameTimer_.start();
}

void FloatPlot::hideEvent(QHideEvent* e) {
    frameTimer_.stop();
    platform::UIView::hideEvent(e);
}

void FloatPlot::draw(QPainter& painter, const QRectF& rect) {
    const QRectF r = bounds();
    if (builder_.backgroundColor.alpha() > 0) painter.fillRect(rect, builder_.backgroundColor);
    const size_t n = waveform_.size();
    if (n == 0 || r.width() <= 0 || r.height() <= 0) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = r.width(), h = r.height();
    auto xAt = [&](size_t i) { return n == 1 ? w / 2 : double(i) * w / double(n - 1); };
    auto level = [](float v) { return std::clamp(double(v), -1.0, 1.0); };
    if (builder_.isFFT) {
        // Magnitudes as bars up from the bottom.
        const double barW = std::max(1.0, w / double(n));
        for (size_t i = 0; i < n; ++i) {
            const double m = std::fabs(level(waveform_[i])) * h;
            painter.fillRect(QRectF(double(i) * w / double(n), h - m, barW, m), builder_.foregroundColor);
        }
        return;
    }
    // In a height of 100, a centred 0.5 is drawn at y = 25 and -0.5 at 75; uncentred, 0.5 is drawn
    // at 50.
    const double base = builder_.isCentered ? h / 2 : h;
    const double scale = builder_.isCentered ? h / 2 : h;
    auto yAt = [&](size_t i) { return base - level(waveform_[i]) * scale; };
    QPainterPath line;
    line.moveTo(xAt(0), yAt(0));
    for (size_t i = 1; i < n; ++i) line.lineTo(xAt(i), yAt(i));
    // The area is closed along the base line and painted first, so the full-strength line stays on
    // top of it.
    if (builder_.isFilled) {
        QPainterPath area = line;
        area.lineTo(xAt(n - 1), base);
        area.lineTo(xAt(0), base);
        area.closeSubpath();
        QColor fill = builder_.foregroundColor;
        fill.setAlphaF(fill.alphaF() * 0.45f);
        painter.fillPath(area, fill);
    }
    painter.setPen(QPen(builder_.foregroundColor, 1.5));
    painter.drawPath(line);
}

}  // namespace tessaly
