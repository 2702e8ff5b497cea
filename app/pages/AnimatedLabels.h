#pragma once
// The glitching title label (three colour-separated copies that jitter, flicker and are crossed
// by a scan line, 30 frames a second while shown), the blinking clock label and a button whose
// title follows its height.
//
// Timers stop whenever a label leaves the screen (hidden, or its window hidden or gone).
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/View.h"

class QTimer;
class QVariantAnimation;

namespace tessaly {

class GlitchLabel : public platform::UILabel {
public:
    explicit GlitchLabel(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit GlitchLabel(platform::Coder, QWidget* parent = nullptr);
    ~GlitchLabel() override;

    double amplitudeBase = 2.0;
    double amplitudeRange = 1.0;
    double glitchAmplitude = 10.0;
    double glitchThreshold = 0.9;
    double alphaMin = 0.8;
    bool glitchEnabled = true;
    bool drawScanline = true;
    QPainter::CompositionMode blendMode = QPainter::CompositionMode_Lighten;
    bool isZoomMode = false;
    double fontScale = 0.9;
    bool scaleToWidth = false;

    int channel() const { return channel_; }
    double amplitude() const { return amplitude_; }
    double phase() const { return phase_; }
    bool isAnimating() const;

    // Showing starts a fresh 1/30 s timer (replacing a running one); hiding stops it.
    void setVisible(bool visible) override;
    // The same for an owner that keeps the label shown: a fresh timer (from the next show when
    // off screen), or none until asked again.
    void startAnimating();
    void stopAnimating();
    void layoutSubviews() override;
    void draw(QPainter& painter, const QRectF& rect) override;
    // The timer's action: advances the phase, changes channel when it passes 1.
    void tick();

    QImage channelsImage(double redX, double greenX, double blueX) const;
    QImage scanlineImage(const QImage& channels) const;

    // Uniform in 0...1 (a 32-bit draw over 2^32 - 1); replaceable for tests.
    std::function<double()> random;

protected:
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void setUpGlitch();
    void startTimer();
    void stopTimer();
    int channel_ = 0;
    double amplitude_ = 2.5;
    double phase_ = 0.9;
    double phaseStep_ = 0.05;
    double globalAlpha_ = 0.8;
    std::unique_ptr<QTimer> timer_;
    bool wantsTimer_ = false;
};

class TimeLabel : public platform::UILabel {
public:
    explicit TimeLabel(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit TimeLabel(platform::Coder, QWidget* parent = nullptr);
    ~TimeLabel() override;

    bool showFullTime = false;
    int blinkLimit = 11;
    int blinkCounter = 0;
    // The owner's one-second timer (the owner keeps it; the label stops it when the blink ends
    // or the label leaves the screen).
    QTimer* timer = nullptr;

    // The owner's timer action.
    void tick();
    // Sets the text for now through the main queue.
    void updateTime();
    std::string timeString() const;
    bool isBlinking() const;
    double alpha() const { return layer()->opacity; }

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void stopBlinking();
    std::unique_ptr<QVariantAnimation> blink_;
};

class ScalableUIButton : public platform::UIButton {
public:
    using platform::UIButton::UIButton;
    double fontScale = 0.9;
    bool scaleToWidth = false;
    void layoutSubviews() override;
};

}  // namespace tessaly
