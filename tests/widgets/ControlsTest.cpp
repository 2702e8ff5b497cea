/*
 * Drives the widgets with synthetic mouse events and with values set from code, then checks them
 * through their state and geometry and by rendering them into an image whose pixels are read.
 * Frames have round sizes, so that expected positions can be worked out by hand. Tests call
 * layoutSubviews directly where segments, fonts or button colours must be current without waiting
 * for the event loop. Meter tests that depend on time replace the clock, and console output is
 * captured by an object created before the drawing or click that prints. The last test edits the
 * process-wide bundle and has to clear its keys again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <cmath>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/BorderedView.h"
#include "widgets/Buttons.h"
#include "widgets/ColourSlider.h"
#include "widgets/Labels.h"
#include "widgets/Stepper.h"
#include "widgets/VUMeter.h"

using namespace faro;
using namespace testsupport::widgets;
using platform::UIControlEvent;

TEST(ColourSliders, VerticalDragsMoveTheValueAndClampAtTheEnds) {
    ColourSlider slider(QRectF(0, 0, 40, 200));
    slider.show();
    slider.setCurrentValue(0.25f);
    int events = 0;
    slider.addTarget(UIControlEvent::valueChanged, [&] { ++events; });
    // Counted from the bottom, y 150 of 200 is 0.25, the value already set. The move to y 100 adds
    // 50 / 200 and gives 0.5. Press and release report no event, which leaves three events for the
    // three moves.
    QTest::mousePress(&slider, Qt::LeftButton, {}, {20, 150});
    QTest::mouseMove(&slider, {90, 100});  // a quarter of the height up; sideways ignored
    EXPECT_NEAR(slider.currentValue(), 0.5f, 1e-6);
    QTest::mouseMove(&slider, {20, -300});
    EXPECT_FLOAT_EQ(slider.currentValue(), 1.0f);
    QTest::mouseMove(&slider, {20, -310});
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, {20, -310});
    EXPECT_FLOAT_EQ(slider.currentValue(), 1.0f);
    EXPECT_EQ(events, 3) << "one event per move, even when held at an end";
    slider.setCurrentValue(0.4f);
    EXPECT_EQ(events, 3) << "values set from code report nothing";

    // With a height of 0, the drag distance over the height would be 50 / 0, and an infinite or
    // NaN value would then spread into the drawing.
    ColourSlider flat(QRectF(0, 0, 40, 0));
    flat.show();
    QTest::mousePress(&flat, Qt::LeftButton, {}, {20, 0});
    QTest::mouseMove(&flat, {20, -50});
    QTest::mouseRelease(&flat, Qt::LeftButton, {}, {20, -50});
    EXPECT_TRUE(std::isfinite(flat.currentValue()));
}

TEST(ColourSliders, BarsCoverWhatTheValueSays) {
    struct Case {
        bool bidirectional;
        float value;
        QRectF bar;
    };
    // The plain bar grows from the bottom: 0.25 of 200 is 50 high, so its top is at 150. Values
    // above 1 fill the track; negative ones and NaN draw no bar. The two-way bar grows from the
    // middle, y 100: 0.75 reaches 0.25 * 200 = 50 up. It is at least 3 high, so 0.51, only 2
    // points from the middle, still shows 3, and NaN is drawn like 0.
    const Case cases[] = {
        {false, 0.25f, {0, 150, 40, 50}}, {false, 1.5f, {0, 0, 40, 200}}, {false, -0.5f, {}},
        {false, NAN, {}},                  {true, 0.75f, {0, 50, 40, 50}}, {true, 0.5f, {0, 100, 40, 3}},
        {true, 0.51f, {0, 98, 40, 3}},     {true, 0, {0, 100, 40, 100}},   {true, NAN, {0, 100, 40, 100}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ColourSliderBase> slider;
        if (c.bidirectional)
            slider = std::make_unique<BiDirectionalColourSlider>(QRectF(0, 0, 40, 200));
        else
            slider = std::make_unique<ColourSlider>(QRectF(0, 0, 40, 200));
        slider->setTintColor(QColor(Qt::red));
        slider->setSliderBackgroundColour(Qt::black);
        slider->setCurrentValue(c.value);
        slider->show();
        const QRectF bar = slider->barRect();
        EXPECT_NEAR(bar.top(), c.bar.top(), 0.01) << c.value;
        EXPECT_NEAR(bar.height(), c.bar.height(), 0.01) << c.value;
        // Created just before the render, so the first captured line belongs to this drawing and
        // not to the earlier show.
        platform::CapturingConsole console;
        const QImage shot = renderWidget(*slider);
        for (int y = 0; y < 200; y += 7) {
            // Rows within half a pixel of a bar's edge are checked as neither bar nor background,
            // since their colour depends on rounding. For 0.51 the bar starts at 98, so row 98,
            // which the steps of 7 do hit, is skipped.
            const bool inBar = !c.bar.isEmpty() && y >= c.bar.top() + 0.5 && y < c.bar.bottom() - 0.5;
            const bool outside = c.bar.isEmpty() || y < c.bar.top() - 0.5 || y >= c.bar.bottom() + 0.5;
            if (inBar) {
                EXPECT_EQ(shot.pixelColor(20, y), QColor(Qt::red)) << c.value << " y " << y;
            }
            if (outside) {
                EXPECT_EQ(shot.pixelColor(20, y), QColor(Qt::black)) << c.value << " y " << y;
            }
        }
        // The two-way slider prints its value when it draws. NaN is left out of this check.
        if (c.bidirectional && !std::isnan(c.value)) {
            EXPECT_EQ(console.lines().front(), "drawing slider for " + shortestDecimal(c.value));
        }
    }
}

TEST(LevelMeters, ThresholdsLightSegmentsFromTheBottom) {
    struct Case {
        unsigned leds;
        float value;
        int lit;
    };
    // Thresholds are i / (n + 1), and a level must exceed one to light its LED. Three LEDs have
    // 0.25, 0.5 and 0.75: a level of 0.5 passes only the first, 0.75 passes two and 0.76 all
    // three. Nine LEDs have 0.1 to 0.9. NaN exceeds nothing, so it lights none.
    const Case cases[] = {{3, 0.5f, 1}, {3, 0.75f, 2}, {3, 0.76f, 3}, {3, 1.5f, 3}, {3, -1, 0},
                          {9, 0.05f, 0}, {9, 0.15f, 1}, {9, 0.95f, 9}, {9, NAN, 0}};
    for (const auto& c : cases) {
        RepeatedImageVUMeter meter(QRectF(0, 0, 20, 100));
        meter.setNumberOfLEDs(c.leds);
        meter.show();
        meter.layoutSubviews();
        meter.setValue(c.value);
        ASSERT_EQ(meter.segmentCount(), int(c.leds));
        int lit = 0;
        for (int i = 0; i < meter.segmentCount(); ++i) lit += meter.isLit(i);
        EXPECT_EQ(lit, c.lit) << c.leds << " LEDs at " << c.value;
    }
}

TEST(LevelMeters, SegmentGeometryAndWhatIsDrawn) {
    RepeatedImageVUMeter meter(QRectF(0, 0, 20, 100));
    meter.setTintColor(QColor(Qt::green));
    meter.setNumberOfLEDs(10);
    meter.show();
    meter.layoutSubviews();
    // Segment 0 is the bottom one. Tops go up in steps of 10.375, so segment 9 starts at 93 - 9 *
    // 10.375 = -0.375, slightly above the view. Segment 0 ends at 100.3, slightly below it.
    EXPECT_NEAR(meter.segmentRect(0).top(), 93, 1e-9);
    EXPECT_NEAR(meter.segmentRect(0).height(), 7.3, 1e-9);
    EXPECT_NEAR(meter.segmentRect(9).top(), -0.375, 1e-9);
    EXPECT_NEAR(meter.segmentRect(0).top() - meter.segmentRect(1).top(), 10.375, 1e-9);

    meter.setValue(0.5f);  // 10 LEDs: thresholds 1/11 ... 10/11, so five are lit
    const QImage shot = renderWidget(meter);
    // Row 96 lies in segment 0 (93 to 100.3) and row 4 in segment 9 (-0.375 to 6.925), both clear
    // of the gaps.
    const QColor bottom = shot.pixelColor(10, 96), top = shot.pixelColor(10, 4);
    EXPECT_GT(bottom.green(), 200) << "a lit segment in full tint";
    // Even full green at 0.3 over black comes to about 77, so 100 separates an unlit segment from
    // a lit one.
    EXPECT_LT(top.green(), 100) << "an unlit one at 0.3 over black";
    EXPECT_EQ(top.alpha(), 255) << "the resize is opaque";

    // A single LED has no neighbour to be spaced from, and dividing by the n - 1 gaps between
    // segments would be a division by zero. Tops must stay finite and inside the view.
    for (unsigned n : {1u, 2u}) {
        RepeatedImageVUMeter few(QRectF(0, 0, 20, 100));
        few.setNumberOfLEDs(n);
        few.show();
        few.layoutSubviews();
        for (int i = 0; i < few.segmentCount(); ++i) {
            EXPECT_TRUE(std::isfinite(few.segmentRect(i).top()));
            EXPECT_GE(few.segmentRect(i).top(), 0);
        }
    }
    // A meter whose LED count was never set must lay out without segments, just like one set to 0.
    RepeatedImageVUMeter untouched(QRectF(0, 0, 20, 100));
    untouched.show();
    untouched.layoutSubviews();
    EXPECT_EQ(untouched.segmentCount(), 0);
    RepeatedImageVUMeter none(QRectF(0, 0, 20, 100));
    none.setNumberOfLEDs(0);
    none.layoutSubviews();
    EXPECT_EQ(none.segmentCount(), 0);
}

namespace {

// Compares each colour channel on its own, leaving room for rounding in blending. Alpha is not
// compared, so a test that cares about transparency has to check it separately.
bool closeTo(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Gives "#rrggbb" for failure messages; alpha is dropped.
std::string colourName(QColor c) { return c.name().toStdString(); }

}  // namespace

// A zone goes by the level at which an LED lights, not by the signal. With 40 LEDs the thresholds
// are i / 41: -16 dBFS is an amplitude of 0.158, which passes 6 / 41 = 0.146, about -16.7 dBFS,
// and that LED must be amber.
TEST(LevelMeters, EachLEDShowsTheColourOfItsLevelZone) {
    const QColor accent(63, 118, 137), amber(0xD9, 0xA4, 0x41), red(0xD9, 0x53, 0x4F);
    struct Case {
        float fullScale;
        double dBFS;  // the level shown; the highest LED it lights is checked
        QColor expected;
    };
    const Case cases[] = {
        {1, -24, accent}, {1, -19, accent}, {1, -16, amber}, {1, -7, amber},
        {1, -4, red},     {1, -0.5, red},
        // A page that scales its levels by 3: the same signal keeps its zone.
        {3, -24, accent}, {3, -12, amber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dBFS) + " dBFS, full scale " + std::to_string(c.fullScale));
        RepeatedImageVUMeter meter(QRectF(0, 0, 20, 400));
        meter.setTintColor(accent);
        meter.setFullScaleValue(c.fullScale);
        meter.setNumberOfLEDs(40);
        meter.show();
        meter.layoutSubviews();
        // Turns decibels into amplitude and scales it as the page would: -12 dBFS is 0.251, so
        // with a full scale of 3 the meter is given about 0.754.
        meter.setValue(c.fullScale * float(std::pow(10.0, c.dBFS / 20)));
        // Keeps the last lit index, which is the highest LED; -1 means that none is lit.
        int top = -1;
        for (int i = 0; i < meter.segmentCount(); ++i)
            if (meter.isLit(i)) top = i;
        ASSERT_GE(top, 0);
        // The highest lit LED must have its own level at or below the one shown. The slack covers
        // rounding in the float value.
        EXPECT_LE(meter.segmentDecibels(top), c.dBFS + 1e-6);
        const QImage shot = renderWidget(meter);
        // Read at the segment's centre, because the peak tick runs across the top of this same
        // segment and would hide the zone's colour there.
        const QColor led = shot.pixelColor(meter.segmentRect(top).center().toPoint());
        EXPECT_TRUE(closeTo(led, c.expected)) << colourName(led) << " instead of " << colourName(c.expected);
    }
}

namespace {
// A shown meter of ten LEDs (thresholds 1/11 ... 10/11) on a clock the test moves.
struct ClockedMeter {
    // In seconds, and declared before the meter so that it outlives the meter's clock, which reads
    // it.
    double now = 100;
    RepeatedImageVUMeter meter{QRectF(0, 0, 20, 110)};
    ClockedMeter() {
        // The clock captures this, so a ClockedMeter must not be copied or moved. It is set before
        // any level arrives, so no real time gets into the peak's hold.
        meter.setClock([this] { return now; });
        meter.setNumberOfLEDs(10);
        meter.show();
        meter.layoutSubviews();
    }
};
}  // namespace

TEST(LevelMeters, ThePeakTickHoldsThenFallsBackToTheLevel) {
    ClockedMeter clocked;
    // A reference to the fixture's own field: assigning to it moves the meter's clock.
    double& now = clocked.now;
    RepeatedImageVUMeter& meter = clocked.meter;
    EXPECT_EQ(meter.peakSegment(), -1) << "no tick before any level";
    EXPECT_TRUE(meter.peakTickRect().isEmpty());

    // 0.8 lies between 8 / 11 and 9 / 11, so the tick sits on the eighth segment, index 7.
    meter.setValue(0.8f);  // lights eight LEDs
    struct Step {
        double at;
        float value;
        int tick;
    };
    // The hold lasts 1.5 seconds. Set at 100, the peak starts to fall at 101.5 and by 102 has
    // reached 0.8 - 0.25 = 0.55, just above 6 / 11, hence index 5. The peak of 0.4 set at 105.2
    // holds until 106.7 and is at 0.25 by 107, between 2 / 11 and 3 / 11, hence index 1.
    const Step steps[] = {
        {100.5, 0.1f, 7},     // the level dropped, the tick holds
        {101.4, 0.1f, 7},     // still within the hold
        {102.0, 0.1f, 5},     // half a second falling at 0.5 per second: 0.55
        {105.0, 0.1f, 0},     // fallen back to the level itself
        {105.1, NAN, 0},      // a NaN level moves nothing
        {105.2, 0.4f, 3},     // a new peak takes the tick at once
        {107.0, 0.2f, 1},     // and falls from there after its own hold
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        // The clock moves before the level is given, since the tick's fall is worked out for the
        // time at which setValue runs.
        now = s.at;
        meter.setValue(s.value);
        EXPECT_EQ(meter.peakSegment(), s.tick);
    }

    // The tick is drawn in the text colour across the top of its segment, over an unlit LED.
    now = 110;
    // Both levels arrive at the same moment: the second puts the LEDs out while the tick, still in
    // its hold, stays on segment 7.
    meter.setValue(0.8f);
    meter.setValue(0);
    const QRectF tick = meter.peakTickRect();
    EXPECT_EQ(tick.top(), meter.segmentRect(7).top());
    const QImage shot = renderWidget(meter);
    // Half a point below the tick's top edge aims at the tick itself. The segment's centre,
    // checked afterwards, must not have the text colour, so the tick is a line and not a filled
    // segment.
    const QColor drawn = shot.pixelColor(QPointF(tick.center().x(), tick.top() + 0.5).toPoint());
    EXPECT_TRUE(closeTo(drawn, QColor(0xBB, 0xBB, 0xBB))) << colourName(drawn);
    EXPECT_FALSE(closeTo(shot.pixelColor(meter.segmentRect(7).center().toPoint()), QColor(0xBB, 0xBB, 0xBB)));
}

namespace {
// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    // Returning false passes the event on, so the watched widget still paints and behaves as it
    // would without the counter.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};
}  // namespace

TEST(LevelMeters, RepaintOnlyWhenTheLitSegmentsOrTheTickMove) {
    ClockedMeter clocked;
    double& now = clocked.now;
    RepeatedImageVUMeter& meter = clocked.meter;
    // Only an exposed window is sent paint events. The first ones are then processed before the
    // counter is installed, or they would be counted against the first step.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    QCoreApplication::processEvents();
    PaintCounter counter;
    meter.installEventFilter(&counter);
    struct Step {
        double at;
        float value;
        bool repaints;
    };
    // Thresholds are i / 11, so 0.5 and 0.52 both light five LEDs (5 / 11 = 0.455, 6 / 11 = 0.545)
    // and 0.3 lights three. The peak of 0.52 from 100.2 holds until 101.7; by 103 it could have
    // fallen 0.65, so the tick has come down to the level.
    const Step steps[] = {
        {100.0, 0.0f, false},  // what is drawn already
        {100.1, 0.5f, true},   // five LEDs light
        {100.2, 0.52f, false},  // the same five, the tick on the same segment
        {100.3, 0.3f, true},   // three LEDs, the tick holds on the fifth
        {100.4, 0.3f, false},
        {103.0, 0.3f, true},   // the tick has fallen back to the level
        {103.1, NAN, true},    // no level lights nothing
        {103.2, NAN, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        now = s.at;
        const int before = counter.paints;
        meter.setValue(s.value);
        // A repaint request is only queued, so the event loop must run before counting. Qt may
        // merge or split paints, which is why the check asks whether there were any and not how
        // many.
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints > before, s.repaints);
    }
    meter.removeEventFilter(&counter);
}

TEST(ImageResizing, SizesAspectsAndErrorsPerTechnique) {
    // Fully transparent, so that an opaque pixel in a result can only come from the resizing
    // technique.
    const QImage source = solid(100, 100, QColor(255, 0, 0, 0));
    struct Case {
        ResizeTechnique t;
        QSize expected;
    };
    // The same 50 by 80 request gives three shapes from a square source: coreImage keeps the
    // proportions and fits inside, imageIO keeps them and makes the square as large as the longer
    // side, and the other three stretch to the exact size.
    const Case cases[] = {{ResizeTechnique::coreImage, {50, 50}},
                          {ResizeTechnique::imageIO, {80, 80}},
                          {ResizeTechnique::coreGraphics, {50, 80}},
                          {ResizeTechnique::accelerate, {50, 80}},
                          {ResizeTechnique::uiKit, {50, 80}}};
    for (const auto& c : cases) EXPECT_EQ(resizedBitmap(source, QSizeF(50, 80), c.t).size(), c.expected) << int(c.t);
    EXPECT_EQ(qAlpha(resizedBitmap(source, QSizeF(50, 80), ResizeTechnique::uiKit).pixel(5, 5)), 255);
    EXPECT_EQ(resizedBitmap(source, QSizeF(50, 80), ResizeTechnique::coreGraphics).size(), QSize(50, 80));
    // An empty source and a target without width both throw; no empty image is returned.
    EXPECT_THROW(resizedBitmap(QImage(), QSizeF(5, 5), ResizeTechnique::coreImage), CGImageError);
    EXPECT_THROW(resizedBitmap(source, QSizeF(0, 5), ResizeTechnique::coreGraphics), CGImageError);

    auto image = platform::UIImage::make(solid(100, 50, Qt::blue));
    // A plain number is a budget in pixels, not a size. 100 by 50 is exactly 5000, so nothing is
    // resized. With 1250, a quarter of that, each side shrinks by the square root, a half, to 50
    // by 25.
    EXPECT_EQ(resizedImage(image, 5000.0, ResizeTechnique::coreGraphics), image) << "within budget: the same object";
    EXPECT_EQ(resizedImage(image, 1250.0, ResizeTechnique::coreGraphics)->bitmap().size(), QSize(50, 25));
    EXPECT_EQ(resizedBitmap(image->bitmap(), 1250.0, ResizeTechnique::accelerate).size(), QSize(50, 25));
    // A null image object throws a different type from an empty bitmap, so callers that handle
    // both have to catch both.
    EXPECT_THROW(resizedImage(platform::UIImagePtr(), QSizeF(5, 5), ResizeTechnique::uiKit), UIImageError);
}

TEST(BorderedViews, EdgesTheirColoursAndWidths) {
    // The options are separate bits joined by OR: 9 is 8 + 1, one bit for each of the two edges.
    EXPECT_EQ((BorderedViewDrawOptions{BorderedViewDrawOptions::left, BorderedViewDrawOptions::top}).rawValue, 9u);
    BorderedView plain(QRectF(0, 0, 60, 40));
    plain.show();
    QImage shot = renderWidget(plain);
    const QColor blue = platform::SystemColor::blue();
    EXPECT_EQ(shot.pixelColor(0, 20), blue);
    // The line is 3 wide and centred on the view's edge, so it covers pixel 0 and half of pixel 1.
    // Pixel 1 is full blue all the same: the edge is not blended.
    EXPECT_EQ(shot.pixelColor(1, 20), blue) << "1.5 of the 3 points lie inside";
    EXPECT_NE(shot.pixelColor(2, 20), blue);
    EXPECT_EQ(shot.pixelColor(59, 20), blue);
    EXPECT_EQ(shot.pixelColor(30, 0), blue);
    EXPECT_EQ(shot.pixelColor(30, 39), blue);

    // Only the top colour is changed, so the bottom must keep the default blue, and the left edge,
    // not among the options, must stay transparent.
    BorderedView some(QRectF(0, 0, 60, 40));
    some.borderDrawOptions = {BorderedViewDrawOptions::top, BorderedViewDrawOptions::bottom};
    some.topBorderColor = QColor(Qt::red);
    some.show();
    shot = renderWidget(some);
    EXPECT_EQ(shot.pixelColor(30, 0), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(30, 39), blue);
    EXPECT_EQ(qAlpha(shot.pixel(0, 20)), 0);

    // A partial redraw strokes the redrawn rectangle (20, 10, 20, 20), rendered at the image's origin.
    QImage part(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the last check needs the middle to be transparent
    // unless something painted it.
    part.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise fill the middle.
    // The region's corner lands on the image's origin, so image pixel (19, 10) is view point (39,
    // 20), far from the view's own border.
    plain.render(&part, QPoint(), QRegion(20, 10, 20, 20), QWidget::DrawChildren);
    EXPECT_EQ(part.pixelColor(19, 10), blue) << "its right edge, inside the view";
    EXPECT_EQ(part.pixelColor(10, 19), blue) << "its bottom edge";
    EXPECT_EQ(qAlpha(part.pixel(10, 10)), 0);
}

TEST(MomentaryButtons, CallbackOrderAndLooks) {
    MomentaryButton button(QRectF(0, 0, 40, 40));
    button.show();
    std::vector<std::string> log;
    button.callback = [&](bool v) { log.push_back(std::string("cb ") + (v ? "1" : "0")); };
    button.secondaryCallback = [&](bool v) {
        log.push_back(std::string("second ") + (v ? "1" : "0"));
        // Records the look while the callbacks run. The log shows that the colour changes after
        // both of them: a press still reads "off look" and a release still "on look".
        log.push_back(button.backgroundColor() == button.onColor ? "on look" : "off look");
    };
    QTest::mousePress(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_EQ(button.backgroundColor(), button.onColor);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_EQ(log, (std::vector<std::string>{"cb 1", "second 1", "off look", "cb 0", "second 0", "on look"}));
    EXPECT_EQ(renderWidget(button).pixelColor(20, 20), button.offColor);

    // The first callback takes the state back to off during the press. The second must receive the
    // state as it is by then, false, and not the value the press began with. secondSaw starts as
    // true so that only a call can make it false.
    button.callback = [&](bool) { button.updateUIState(false); };
    bool secondSaw = true;
    button.secondaryCallback = [&](bool v) { secondSaw = v; };
    QTest::mousePress(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_FALSE(secondSaw);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {20, 20});

    int calls = 0;
    button.callback = [&](bool) { ++calls; };
    // Setting the state from code changes what isPressed reports without running a callback, so
    // code that mirrors outside state into the button cannot set off a loop.
    button.updateUIState(true);
    EXPECT_EQ(calls, 0) << "a pushed state runs no callback";
    EXPECT_TRUE(button.isPressed());
}

TEST(MomentaryButtons, ACancelledTouchReleasesTheButton) {
    MomentaryButton button(QRectF(0, 0, 40, 40));
    button.show();
    std::vector<bool> states;
    button.callback = [&](bool v) { states.push_back(v); };
    QTest::mousePress(&button, Qt::LeftButton, {}, {20, 20});
    // Hiding the button in mid-press means that no release will reach it. It has to report false
    // by itself, exactly once, or whatever it triggered would stay on.
    button.hide();
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(button.isPressed());
}

TEST(ToggleButtons, ShowTheNewStateBeforeCallbacksAndIgnoreTouchUp) {
    ToggleButton toggle(QRectF(0, 0, 40, 40));
    toggle.show();
    std::vector<std::string> log;
    // Unlike the momentary button, the toggle already has its new state when the callback runs.
    // Two clicks give two entries, so the release adds none.
    toggle.callback = [&](bool v) { log.push_back(std::string(v ? "on" : "off") + (toggle.isPressed() == v ? " shown" : "")); };
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, {20, 20});
    EXPECT_TRUE(toggle.isPressed());
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, {20, 20});
    EXPECT_FALSE(toggle.isPressed());
    EXPECT_EQ(log, (std::vector<std::string>{"on shown", "off shown"}));
}

TEST(ToggleSwitches, OnAndOffReadAtAGlance) {
    ToggleSwitch toggle(QRectF(0, 0, 56, 28));
    toggle.show();
    QImage shots[2];
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        // Clicks only when the switch is not yet in the wanted state, so the loop does not depend
        // on the state it starts in.
        if (on != toggle.isPressed()) QTest::mouseClick(&toggle, Qt::LeftButton, {}, {28, 14});
        ASSERT_EQ(toggle.isPressed(), on);
        const QRectF track = toggle.trackRect(), thumb = toggle.thumbRect();
        EXPECT_TRUE(track.contains(thumb));
        // The thumb sits at the right when on, at the left when off.
        EXPECT_EQ(thumb.center().x() > track.center().x(), on);
        const QImage shot = renderWidget(toggle);
        shots[on] = shot;
        const QPoint thumbMiddle = thumb.center().toPoint();
        // The thumb's centre mirrored about the track's: twice the track's centre minus the
        // thumb's. That point shows the bare track on whichever side the thumb is not.
        const QPoint otherSide(int(2 * track.center().x() - thumb.center().x()), thumbMiddle.y());
        EXPECT_TRUE(closeTo(shot.pixelColor(thumbMiddle), on ? toggle.thumbOnColour : toggle.thumbOffColour))
            << colourName(shot.pixelColor(thumbMiddle));
        EXPECT_TRUE(closeTo(shot.pixelColor(otherSide), on ? toggle.trackOnColour : toggle.trackOffColour))
            << colourName(shot.pixelColor(otherSide));
    }
    EXPECT_NE(shots[0], shots[1]);
    // Nothing of the plain toggle's look is left behind the switch.
    EXPECT_EQ(toggle.backgroundColor()->alpha(), 0);
    // The image's corner lies outside what the switch draws, so it must stay transparent even when
    // on.
    EXPECT_EQ(shots[1].pixelColor(0, 0).alpha(), 0);
}

TEST(MultiStageButtons, CycleStagesAndReportMissingLooks) {
    MultiStageButton button(QRectF(0, 0, 40, 40));
    button.show();
    std::vector<int> stages;
    button.multiStageCallback = [&](int s) { stages.push_back(s); };
    std::vector<QColor> looks;
    // Each click moves on one stage and the third wraps to 0, which is also why the green of stage
    // 0 comes last among the looks.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, {20, 20});
        looks.push_back(*button.backgroundColor());
    }
    EXPECT_EQ(stages, (std::vector<int>{1, 2, 0}));
    namespace SystemColor = platform::SystemColor;
    EXPECT_EQ(looks, (std::vector<QColor>{SystemColor::yellow(), SystemColor::red(), SystemColor::green()}));

    platform::CapturingConsole console;
    // Two colours for three stages. From stage 0, the first click shows gray at stage 1; the
    // second reaches stage 2, which has no colour, so a message is printed and the gray stays.
    button.stageBGColours = {Qt::white, Qt::gray};
    QTest::mouseClick(&button, Qt::LeftButton, {}, {20, 20});
    QTest::mouseClick(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_EQ(console.lines().back(),
              "cannot set stage to 2, thats greater than images (0) or colours (2) available stages");
    EXPECT_EQ(*button.backgroundColor(), QColor(Qt::gray));

    // Once set, these two take over from the stage colours: the highlight shows while the button
    // is held and the off colour after release, whatever the stage.
    button.offColour = QColor(Qt::darkBlue);
    button.highlightColour = QColor(Qt::cyan);
    QTest::mousePress(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_EQ(*button.backgroundColor(), QColor(Qt::cyan));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_EQ(*button.backgroundColor(), QColor(Qt::darkBlue));

    // The next stage is taken modulo the number of stages, so a count of 0 or less must leave the
    // stage at 0.
    for (int stagesSet : {0, -2}) {
        button.numberOfStages = stagesSet;
        button.stageValue = 0;
        QTest::mouseClick(&button, Qt::LeftButton, {}, {20, 20});
        EXPECT_EQ(button.stageValue, 0) << "no modulo by zero";
    }
}

TEST(Stepper, WidthsFromTheFrameAndBorder) {
    // The width does not divide by three: each button gets 34 and the label the remaining 32. The
    // up button sits at the right end, at 100 - 34 = 66.
    StepperButtons plain(QRectF(0, 0, 100, 30));
    EXPECT_EQ(plain.usableWidth(), 100);
    EXPECT_EQ(plain.buttonWidth(), 34);
    EXPECT_EQ(plain.labelWidth(), 32);
    plain.show();
    plain.layoutSubviews();
    EXPECT_EQ(plain.upButton()->frame().x(), 66);
    // The 1.5 border takes one whole point from the width, and the remaining 99 divides evenly
    // into 33 for each part.
    StepperButtons bordered(QRectF(0, 0, 100, 30));
    bordered.layer()->borderWidth = 1.5;
    EXPECT_EQ(bordered.usableWidth(), 99);
    EXPECT_EQ(bordered.buttonWidth(), 33);
    EXPECT_EQ(bordered.labelWidth(), 33);
}

TEST(Stepper, StepsStayInsideMinusThreeToThree) {
    struct Recorder : StepperDelegate {
        std::vector<int> values;
        void stepperValueChanged(StepperButtons&, int v) override { values.push_back(v); }
    };
    StepperButtons stepper(QRectF(0, 0, 100, 30));
    stepper.show();
    auto rec = std::make_shared<Recorder>();
    stepper.delegate = rec;
    EXPECT_EQ(stepper.textLabel()->text(), "0");
    auto press = [](MomentaryButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, {5, 5}); };
    // The fourth press is already at the upper limit: the value stays 3 but the delegate is told
    // again. Going down, six presses lead from 3 to -3 and the seventh repeats -3.
    for (int i = 0; i < 4; ++i) press(stepper.upButton());
    EXPECT_EQ(rec->values, (std::vector<int>{1, 2, 3, 3}));
    for (int i = 0; i < 7; ++i) press(stepper.dnButton());
    EXPECT_EQ(rec->values.back(), -3);
    EXPECT_EQ(rec->values[rec->values.size() - 2], -3);
    EXPECT_EQ(stepper.textLabel()->text(), "-3");
    // Without a delegate the stepper must still step and update its label, here from -3 to -2.
    stepper.delegate.reset();
    press(stepper.upButton());
    EXPECT_EQ(stepper.textLabel()->text(), "-2");

    stepper.buttonOnColor = Qt::red;
    EXPECT_NE(stepper.upButton()->onColor, QColor(Qt::red)) << "only after the next layout";
    stepper.layoutSubviews();
    EXPECT_EQ(stepper.upButton()->onColor, QColor(Qt::red));
}

TEST(Labels, ScaledFontsAndVersionTexts) {
    ScaledLabel tall(QRectF(0, 0, 200, 30));
    tall.show();
    tall.layoutSubviews();
    // The font size is 0.8 of the frame's height, 0.8 * 30 = 24, or of its width once scaleToWidth
    // is set, 0.8 * 200 = 160. A change of the flag is followed by a layout.
    EXPECT_FLOAT_EQ(tall.fontSize(), 24);
    tall.scaleToWidth = true;
    tall.layoutSubviews();
    EXPECT_FLOAT_EQ(tall.fontSize(), 160);

    // The main bundle is shared by the whole process, so keys set here would reach other tests.
    // They are removed at the start to test the missing case and again at the end.
    auto& bundle = platform::Bundle::main();
    bundle.removeObject("CFBundleVersion");
    bundle.removeObject("CFBundleShortVersionString");
    VersionLabel missing(QRectF(0, 0, 200, 30));
    EXPECT_EQ(missing.textLabel()->text(), "n/a");
    missing.setShowBuild(true);
    EXPECT_EQ(missing.textLabel()->text(), "n/a-n/a");

    bundle.setObject("CFBundleVersion", std::string("7"));
    bundle.setObject("CFBundleShortVersionString", std::string("1.2"));
    VersionLabel label(QRectF(0, 0, 200, 30));
    EXPECT_EQ(label.textLabel()->text(), "1.2");
    label.setShowVersionText(true);
    label.setShowBuild(true);
    EXPECT_EQ(label.textLabel()->text(), "Version: 1.2-7");
    // A known face is kept and the text is sized to 22. An unknown name is not kept: the label
    // uses another face at size 17, and its text stays the same.
    label.setFontName("DejaVu Sans Mono");
    EXPECT_EQ(label.textLabel()->font().family(), "DejaVu Sans Mono");
    EXPECT_FLOAT_EQ(label.textLabel()->fontSize(), 22);
    label.setFontName("NoSuchFace");
    EXPECT_EQ(label.textLabel()->text(), "Version: 1.2-7");
    EXPECT_NE(label.textLabel()->font().family(), "NoSuchFace");
    EXPECT_FLOAT_EQ(label.textLabel()->fontSize(), 17);
    bundle.removeObject("CFBundleVersion");
    bundle.removeObject("CFBundleShortVersionString");
}
