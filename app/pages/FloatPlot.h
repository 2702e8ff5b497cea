#pragma once
// The waveform plot: every frame it asks its callback for the newest samples, resamples them
// linearly to its own sample count and paints them with QPainter when they changed. It reads only inside the
// buffers it is given; an empty buffer keeps the last picture, and non-finite samples plot as 0.
#include <QColor>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace tessaly {

// How the samples are drawn.
struct FragmentBuilder {
    QColor foregroundColor = QColor::fromRgbF(1, 1, 1, 1);
    QColor backgroundColor = QColor::fromRgbF(1, 1, 1, 0);
    // Around the middle line (a wave) rather than up from the bottom.
    bool isCentered = true;
    bool isFilled = true;
    // Bars of magnitudes (a spectrum) rather than a wave.
    bool isFFT = false;
};

class FloatPlot : public platform::UIView {
public:
    using DataCallback = std::function<std::vector<float>()>;
    static constexpr int kFrameIntervalMs = 16;
    // While the picture stays the same it is looked at only as often as the meters move.
    static constexpr int kStillIntervalMs = 83;

    FloatPlot(const QRectF& frame, DataCallback dataCallback, FragmentBuilder builder = {}, int bufferSampleCount = 512);
    ~FloatPlot() override;

    int bufferSampleCount() const { return int(waveform_.size()); }
    // The resampled samples the picture shows.
    const std::vector<float>& waveform() const { return waveform_; }
    const FragmentBuilder& builder() const { return builder_; }

    // Resamples `count` samples at `data` into `out` (its size is the target count); nothing for
    // no samples, every point the one sample for one.
    static void resample(const float* data, size_t count, std::vector<float>& out);
    void updateTexture(const std::vector<float>& samples);
    // One frame: the callback's samples, then a repaint when they changed the picture. The frame
    // timer calls it while shown.
    void drawFrame();
    bool isRunning() const { return frameTimer_.isActive(); }
    int frameInterval() const { return frameTimer_.interval(); }

    void draw(QPainter& painter, const QRectF& rect) override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    DataCallback dataCallback_;
    FragmentBuilder builder_;
    std::vector<float> waveform_;
    QTimer frameTimer_;
};

}  // namespace tessaly
