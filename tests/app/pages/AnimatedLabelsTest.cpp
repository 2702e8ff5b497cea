// The glitch label's channel changes and timer, the time label's blink ticks, the scalable title.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <vector>

#include "app/pages/AnimatedLabels.h"
#include "platform/ui/Application.h"

using namespace tessaly;

// Calls the tick by hand, so the result does not hang on real time. After the first change at tick
// 3 the step is 20: 23, 43, 63. The next would be 83, beyond the 70 ticks run here.
TEST(GlitchLabel, ChannelChangesOnTheThirdTickThenEveryTwentieth) {
    GlitchLabel label(QRectF(0, 0, 200, 40));
    // Pinned so the amplitude is the same in each run; with 0.5 it must come to 2.5.
    label.random = [] { return 0.5; };
    std::vector<int> changes;
    int channel = label.channel();
    for (int tick = 1; tick <= 70; ++tick) {
        label.tick();
        if (label.channel() != channel) {
            changes.push_back(tick);
            channel = label.channel();
        }
    }
    EXPECT_EQ(changes, (std::vector<int>{3, 23, 43, 63}));
    EXPECT_EQ(label.channel(), 1);  // 0 -> 1 -> 2 -> 0 -> 1
    EXPECT_DOUBLE_EQ(label.amplitude(), 2.5);
}

TEST(GlitchLabel, ShowingTwiceLeavesOneTimerAndLeavingTheScreenStopsIt) {
    platform::UIView window(QRectF(0, 0, 300, 100));
    // The window takes the label into its widget tree, so the test does not delete it.
    auto* label = new GlitchLabel(QRectF(0, 0, 200, 40));
    window.addSubview(label);
    window.show();
    label->setVisible(true);
    label->setVisible(true);
    EXPECT_TRUE(label->isAnimating());
    // A single hide has to undo both shows.
    label->setVisible(false);
    EXPECT_FALSE(label->isAnimating());
    label->setVisible(true);
    // Only the window is hidden; the label's own visible flag stays set. That is why showing the
    // window again must restart the animation without touching the label.
    window.hide();
    EXPECT_FALSE(label->isAnimating());
    window.show();
    EXPECT_TRUE(label->isAnimating());
}

TEST(GlitchLabel, DrawsPlainlyWhenGlitchingIsOffAndInThreeColoursWhenOn) {
    GlitchLabel label(QRectF(0, 0, 120, 40));
    label.setText("GLITCH");
    label.setFont(platform::systemFont(30, true), 30);
    // A constant takes chance out of the drawing, so both renders can be judged by fixed colour
    // limits.
    label.random = [] { return 0.0; };
    auto render = [&] {
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        // On black, white text and its smoothed edges give only greys, so a tint can come only
        // from the colour channels.
        image.fill(Qt::black);
        label.render(&image);
        return image;
    };
    label.glitchEnabled = false;
    const QImage plain = render();
    label.glitchEnabled = true;
    // Off, so that the red found below comes from the text and not from the line drawn over it.
    label.drawScanline = false;
    const QImage glitched = render();
    bool plainHasColour = false, glitchHasRed = false;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor p = plain.pixelColor(x, y), g = glitched.pixelColor(x, y);
            if (p.red() != p.green() || p.green() != p.blue()) plainHasColour = true;
            // A grey has equal channels and cannot pass both limits: 200, 200, 200 fails on green,
            // while 200, 0, 0 passes.
            if (g.red() > 150 && g.green() < 60) glitchHasRed = true;
        }
    EXPECT_FALSE(plainHasColour);  // white text on black: greys only
    EXPECT_TRUE(glitchHasRed);
}

TEST(TimeLabel, UpdatesOnTicksOneToTenStopsOnElevenAndBlinksAgainAfterARestart) {
    TimeLabel label(QRectF(0, 0, 100, 20));
    // Nothing is connected to this timer here; the ticks are called by hand. It runs only so the
    // test can see the label stop it.
    QTimer owner;
    owner.setInterval(1000);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        owner.start();
        // A restart needs the timer handed over again, because the eleventh tick of the previous
        // round cleared the pointer, and the counter set back to 0.
        label.timer = &owner;
        label.blinkCounter = 0;
        for (int tick = 1; tick <= 10; ++tick) {
            // Emptied before each tick, so text found afterwards was written by that tick.
            label.setText("");
            label.tick();
            platform::MainQueue::pump();
            EXPECT_FALSE(label.text().empty()) << tick;
            EXPECT_TRUE(label.isBlinking()) << tick;
        }
        // This is the eleventh tick: the text must stay empty, since the label stops instead of
        // updating.
        label.setText("");
        label.tick();
        platform::MainQueue::pump();
        EXPECT_TRUE(label.text().empty());
        EXPECT_FALSE(label.isBlinking());
        EXPECT_FALSE(owner.isActive());
        EXPECT_EQ(label.timer, nullptr);
        // Stopping in the middle of a blink must not leave the label half faded.
        EXPECT_DOUBLE_EQ(label.alpha(), 1.0);
    }
}

TEST(TimeLabel, LeavingTheScreenStopsTheTimerAndTheBlink) {
    platform::UIView window(QRectF(0, 0, 200, 60));
    auto* label = new TimeLabel(QRectF(0, 0, 100, 20));
    window.addSubview(label);
    window.show();
    QTimer owner;
    owner.start(1000);
    label->timer = &owner;
    label->tick();
    EXPECT_TRUE(label->isBlinking());
    // The label is mid-blink after one tick, far from its normal end at eleven, so the stop can
    // only come from leaving the screen.
    window.hide();
    EXPECT_FALSE(owner.isActive());
    EXPECT_FALSE(label->isBlinking());
    EXPECT_DOUBLE_EQ(label->alpha(), 1.0);
}

TEST(TimeLabel, TheShortTimeIsTwelveHourWithTheMarker) {
    TimeLabel label;
    const std::string t = label.timeString();
    // Two digits, a colon, two digits, one separator and the marker make eight characters, as in
    // "09:41 AM", so the marker starts at index 6.
    ASSERT_EQ(t.size(), 8u) << t;
    EXPECT_EQ(t[2], ':');
    EXPECT_TRUE(t.substr(6) == "AM" || t.substr(6) == "PM") << t;
    const int hour = std::stoi(t.substr(0, 2));
    // On a twelve-hour clock noon and midnight read 12, so 0 is never right.
    EXPECT_GE(hour, 1);
    EXPECT_LE(hour, 12);
}

TEST(ScalableUIButton, TitleFollowsTheHeightOrTheWidth) {
    ScalableUIButton button(QRectF(0, 0, 120, 40));
    button.title = "OK";
    button.layoutIfNeeded();
    button.layoutSubviews();
    // Nine tenths of the height: 40 gives 36. With scaleToWidth the same share is taken of the
    // width, and 120 gives 108.
    EXPECT_EQ(button.titleFont.pixelSize(), 36);
    button.scaleToWidth = true;
    button.layoutSubviews();
    EXPECT_EQ(button.titleFont.pixelSize(), 108);
}
