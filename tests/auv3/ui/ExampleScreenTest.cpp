// The sample conductor's screen: drawn, its volume slider dragged, and the oscillator's level
// measured offline before and after.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <cmath>
#include <memory>

#include "auv3/ui/example/ExampleStandaloneViewController.h"
#include "platform/audio/Buffer.h"

using namespace tessaly;

namespace {

// Drives the sample screen from both ends and checks the sound as well as the controls. In the
// first test mouse events move the volume slider, its parameter sets the oscillator's amplitude,
// and the level of an offline render confirms the change. In the second the parameter moves first
// and the slider follows once updates are delivered. The level is the root mean square of the
// first channel, with 0 for an empty buffer.
double rms(const platform::AVAudioPCMBuffer& buffer) {
    double sum = 0;
    const float* data = buffer.floatChannelData()[0];
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) sum += double(data[i]) * data[i];
    return buffer.frameLength() ? std::sqrt(sum / buffer.frameLength()) : 0;
}

// A failed render gives -1, which can't pass for a level, as a root mean square is never negative.
double renderedLevel(AudioEngine& engine) {
    auto buffer = engine.render(0.1);
    return buffer ? rms(*buffer) : -1;
}

QImage renderView(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before the widget is drawn over
    // it.
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

}  // namespace

TEST(ExampleScreen, DraggingTheVolumeSliderChangesTheOscillatorsLevel) {
    auto conductor = std::make_shared<ExampleSynthConductor>(false);
    ExampleStandaloneViewController controller(conductor);
    auto* view = controller.view();  // binds (standalone) and starts the conductor
    view->show();
    auto* volume = controller.volumeSlider();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->paramID(), "masterVolume");
    EXPECT_EQ(controller.releaseSlider()->paramID(), "no param set");
    // Shown at the parameter's default: 1 on 0...2.
    EXPECT_FLOAT_EQ(volume->value(), 0.5f);
    EXPECT_FLOAT_EQ(conductor->osc().amplitude(), 1.0f);

    const QImage screen = renderView(*view);
    ASSERT_FALSE(screen.isNull());
    // The filled part of the track (tint colour) reaches about the middle.
    const QPoint centre = volume->mapTo(view, volume->thumbCentre().toPoint());
    // The thumb's centre was mapped to the view because the picture uses the view's coordinates;
    // 30 pixels to its left lies on the filled side.
    const QColor filled = screen.pixelColor(centre.x() - 30, centre.y());
    EXPECT_GT(filled.blue(), 200);
    EXPECT_LT(filled.red(), 120);
    QDir().mkpath(TESSALY_SCREENS_DIR);
    screen.save(QString(TESSALY_SCREENS_DIR) + "/example-standalone.png");

    // Live playback ends before the engine is switched to test rendering.
    conductor->stop();
    ASSERT_NE(conductor->engine().startTest(1), nullptr);
    const double before = renderedLevel(conductor->engine());
    // A sine of amplitude 1 has a root mean square of 1/√2, about 0.707.
    EXPECT_NEAR(before, 1 / std::sqrt(2.0), 0.02);

    // Drag the thumb to a quarter of the track.
    const QPoint from = volume->thumbCentre().toPoint();
    const double r = volume->bounds().height() / 2 - 1;
    // The thumb's centre travels from r to width - r, not from edge to edge. On a slider 200 wide
    // and 30 high, r is 14, the travel is 172 and a quarter lies at x = 57.
    const QPoint to(int(std::lround(r + 0.25 * (volume->width() - 2 * r))), from.y());
    QTest::mousePress(volume, Qt::LeftButton, {}, from);
    QTest::mouseMove(volume, QPoint((from.x() + to.x()) / 2, from.y()));
    QTest::mouseMove(volume, to);
    QTest::mouseRelease(volume, Qt::LeftButton, {}, to);
    EXPECT_NEAR(volume->value(), 0.25f, 0.02f);
    // A quarter of the 0...2 range is 0.5, half the starting amplitude, so the measured level must
    // halve too. The tolerance covers rounding to whole pixels.
    EXPECT_NEAR(conductor->osc().amplitude(), 0.5f, 0.05f);

    const double after = renderedLevel(conductor->engine());
    EXPECT_NEAR(after / before, 0.5, 0.05);
}

TEST(ExampleScreen, AVolumeChangeFromTheHostMovesTheSliderThroughTheMainThread) {
    auto conductor = std::make_shared<ExampleSynthConductor>(false);
    ExampleStandaloneViewController controller(conductor);
    // Called for its effect: building the view also binds the slider.
    controller.view();
    conductor->stop();
    auto parameter = conductor->parameterTree()->parameter("masterVolume");
    ASSERT_NE(parameter, nullptr);
    parameter->setValue(0.75f);
    EXPECT_FLOAT_EQ(controller.volumeSlider()->value(), 0.5f);  // not yet: only the main thread moves it
    // Exactly one update was waiting. After it the slider stands at 0.75, which is 1.5 on the
    // amplitude's 0...2 range.
    EXPECT_EQ(controller.deliverParameterUpdates(), 1u);
    EXPECT_FLOAT_EQ(controller.volumeSlider()->value(), 0.75f);
    EXPECT_FLOAT_EQ(conductor->osc().amplitude(), 1.5f);
}
