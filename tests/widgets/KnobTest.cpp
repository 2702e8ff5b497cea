/*
 * Drives the knobs with simulated mouse input, pushed values and interface attributes, then checks
 * the value, the events sent, the chosen frame or the rendered pixels. Most tests set a knob's
 * fields first and then push a value, since the push applies the range and builds the frames.
 * Frames are solid colours derived from their number, so a single pixel tells which one was drawn.
 * Tests that load images by name share one image root. Settings that must end the program run
 * inside death tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Console.h"
#include "platform/ui/Image.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/ImageKnob.h"
#include "widgets/Knob.h"
#include "widgets/StyleKitKnob.h"

using namespace faro;
using namespace testsupport::widgets;
using platform::UIControlEvent;

namespace {

// The handler captures this, so a counter must stay at its address and the knob must send nothing
// once the counter is gone. Declaring it after the starting value is set keeps the setup out of
// the count.
struct EventCount {
    int n = 0;
    explicit EventCount(Knob& k) { k.addTarget(UIControlEvent::valueChanged, [this] { ++n; }); }
};

std::vector<platform::UIImagePtr> solidFrames(int n) {
    std::vector<platform::UIImagePtr> frames;
    for (int i = 0; i < n; ++i) frames.push_back(platform::UIImage::make(solid(8, 8, frameColour(i))));
    return frames;
}

}  // namespace

TEST(KnobDrag, FollowsTheSensitivityOverTheWholeRange) {
    struct Case {
        double min, max;
        float start;
        QPoint to;
        float expected;
    };
    // Up and right count as positive and are added, then multiplied by 0.005 and the width of the
    // range. In the last case 100 px down gives -0.5 of a width of 2, which takes 0 to -1.
    const Case cases[] = {
        {0, 1, 0.2f, {50, 50}, 0.7f},      // 100 px up × 0.005
        {0, 100, 20, {50, 50}, 70},        // same share of a wider range
        {0, 1, 0.2f, {60, 160}, 0.2f},     // right and down cancel
        {-1, 1, 0, {50, 250}, -1},         // held at the lower end
    };
    for (const auto& c : cases) {
        Knob knob(QRectF(0, 0, 100, 100));
        knob.minimumValue = c.min;
        knob.maximumValue = c.max;
        // Pushed after the limits are set, because a push is clamped to the range: 20 would not
        // survive a range of 0 to 1.
        knob.updateUIDenormalised(c.start);
        knob.show();
        EventCount events(knob);
        drag(&knob, {50, 150}, {c.to});
        // The tolerance grows with the range: 0.0001 for a width of 1, 0.01 for a width of 100.
        EXPECT_NEAR(knob.value(), c.expected, 1e-4 * (c.max - c.min)) << c.min << "..." << c.max;
        EXPECT_EQ(events.n, 1) << "one event per move";
    }
}

TEST(KnobDrag, MovementPastAnEndIsDiscarded) {
    Knob knob(QRectF(0, 0, 100, 100));
    knob.updateUIDenormalised(0.5f);
    knob.show();
    EventCount events(knob);
    QTest::mousePress(&knob, Qt::LeftButton, {}, {50, 350});
    // 300 px × 0.005 is 1.5, which would take 0.5 to 2.0; the value stops at 1.
    QTest::mouseMove(&knob, {50, 50});  // 300 up
    EXPECT_FLOAT_EQ(knob.value(), 1.0f);
    QTest::mouseMove(&knob, {50, 60});  // 10 back down
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, {50, 60});
    // The way back counts from the end itself: 1 - 10 × 0.005 = 0.95. Had the overshoot been kept,
    // the value would still be held at 1. The two events belong to the two moves; press and
    // release add none.
    EXPECT_NEAR(knob.value(), 0.95f, 1e-5);
    EXPECT_EQ(events.n, 2);
}

TEST(KnobPush, PushedValuesAreClampedAndSendNothing) {
    Knob knob(QRectF(0, 0, 50, 50));
    knob.minimumValue = 0;
    knob.maximumValue = 100;
    EventCount events(knob);
    // updateUI takes a share of the range and updateUIDenormalised a value within it, so 1.5 here
    // means past the end, while 25 further down reads back as a share of 0.25.
    knob.updateUI(1.5f);
    EXPECT_FLOAT_EQ(knob.value(), 100);
    knob.updateUI(-0.2f);
    EXPECT_FLOAT_EQ(knob.value(), 0);
    knob.updateUIDenormalised(250);
    EXPECT_FLOAT_EQ(knob.value(), 100);
    knob.updateUIDenormalised(25);
    EXPECT_FLOAT_EQ(knob.normalisedValue(), 0.25f);
    knob.refreshKnobPosition();
    // Non-finite pushes: NaN keeps the value, infinities go to the ends.
    knob.updateUIDenormalised(std::nanf(""));
    EXPECT_FLOAT_EQ(knob.value(), 25);
    knob.updateUI(std::nanf(""));
    EXPECT_FLOAT_EQ(knob.value(), 25);
    knob.updateUIDenormalised(INFINITY);
    EXPECT_FLOAT_EQ(knob.value(), 100);
    knob.updateUIDenormalised(-INFINITY);
    EXPECT_FLOAT_EQ(knob.value(), 0);
    EXPECT_EQ(events.n, 0);
    // Unlike the pushes above, setToValue and resetToDefault each send an event.
    knob.setToValue(40);
    EXPECT_EQ(events.n, 1);
    knob.defaultValue = 500;  // outside the range: shown clamped
    knob.resetToDefault();
    EXPECT_FLOAT_EQ(knob.value(), 100);
    EXPECT_EQ(events.n, 2);
}

TEST(KnobDoubleTap, ResetsOnlyKnobsFromInterfaceFilesWithOneEvent) {
    auto tapTwice = [](Knob& k) {
        for (int i = 0; i < 2; ++i) QTest::mouseClick(&k, Qt::LeftButton, {}, {20, 20});
    };
    Knob coded(QRectF(0, 0, 50, 50));
    coded.show();
    coded.defaultValue = 0.3f;
    coded.updateUIDenormalised(0.8f);
    EventCount codedEvents(coded);
    tapTwice(coded);
    EXPECT_FLOAT_EQ(coded.value(), 0.8f);
    EXPECT_EQ(codedEvents.n, 0);

    // The maximum of 2 from the file lets 1.5 be pushed unclamped, so the double tap has a visible
    // distance to fall back to 0.3.
    auto fromFile = platform::instantiateFromInterface<Knob>({{"defaultValue", 0.3}, {"maximumValue", 2.0}});
    fromFile->resize(50, 50);
    fromFile->show();
    EXPECT_FLOAT_EQ(fromFile->value(), 0.0f) << "values from the file arrive after creation";
    fromFile->updateUIDenormalised(1.5f);
    EventCount events(*fromFile);
    tapTwice(*fromFile);
    EXPECT_FLOAT_EQ(fromFile->value(), 0.3f);
    EXPECT_EQ(events.n, 1);
}

TEST(KnobDeathTest, RangeWithoutWidthEndsTheProgram) {
    // EXPECT_DEATH runs the block in a child process and matches its error output against a
    // regular expression, hence the escaped brackets and dots. Equal limits are refused just like
    // reversed ones.
    EXPECT_DEATH(
        {
            Knob knob(QRectF(0, 0, 10, 10));
            knob.minimumValue = 1;
            knob.maximumValue = 1;
            knob.updateUIDenormalised(0.5f);
        },
        "UpperLimit \\(1\\.0\\) must be greater than lowerLimit 1\\.0");
    EXPECT_DEATH(
        {
            ImageKnob knob(QRectF(0, 0, 10, 10));
            knob.minimumValue = 2;
            knob.maximumValue = 0.5;
            knob.updateUI(0.5f);
        },
        "UpperLimit \\(0\\.5\\) must be greater than lowerLimit 2\\.0");
}

TEST(ImageKnobFrames, EachFrameCoversAnEqualShare) {
    struct Case {
        int frames;
        float value;
        int expected;
    };
    // The frame is the value times the frame count, rounded down and held at the last index: 0.099
    // × 10 gives 0, 0.95 × 10 gives 9, 101 × 0.5 = 50.5 gives 50, and 1 × 10 would be 10 but stays
    // at 9.
    const Case cases[] = {{10, 0, 0}, {10, 0.099f, 0}, {10, 0.1f, 1}, {10, 0.95f, 9}, {10, 1, 9}, {101, 0.5f, 50}};
    for (const auto& c : cases) {
        ImageKnob knob(QRectF(0, 0, 40, 40));
        knob.setImages(solidFrames(c.frames));
        knob.updateUIDenormalised(c.value);
        // The shown frame is optional and empty without images, so it's tested before being
        // dereferenced.
        ASSERT_TRUE(knob.shownFrame());
        EXPECT_EQ(*knob.shownFrame(), c.expected) << c.frames << " frames at " << c.value;
    }
    ImageKnob knob(QRectF(0, 0, 40, 40));
    knob.setImages(solidFrames(10));
    knob.updateUI(1.2f);
    EXPECT_EQ(*knob.shownFrame(), 9);
    EXPECT_FLOAT_EQ(knob.value(), 1.0f);
    // NaN has no defined conversion to an integer index, so it must leave the earlier frame in
    // place.
    knob.updateUIDenormalised(std::nanf(""));
    EXPECT_EQ(*knob.shownFrame(), 9);
}

TEST(ImageKnobFrames, TheChosenFrameIsWhatIsDrawn) {
    ImageKnob knob(QRectF(0, 0, 40, 40));
    knob.setImages(solidFrames(10));
    knob.show();
    for (float v : {0.0f, 0.55f, 1.0f}) {
        knob.updateUIDenormalised(v);
        const QImage shot = renderWidget(knob);
        EXPECT_EQ(shot.pixelColor(20, 20), frameColour(*knob.shownFrame())) << v;
    }
}

TEST(NumberedImages, NamesFollowTheCountsDigits) {
    struct Case {
        int count, first;
        std::string firstName, lastName;
    };
    // The zero padding is as wide as the count written out: 64 gives two digits, 100 gives three.
    // The last index is first + count - 1, so 64 images from 0 end at 63.
    const Case cases[] = {{64, 0, "knob_00.png", "knob_63.png"},
                          {9, 1, "knob_1.png", "knob_9.png"},
                          {100, 1, "knob_001.png", "knob_100.png"},
                          {10, 1, "knob_01.png", "knob_10.png"}};
    for (const auto& c : cases) {
        ImageKnobWithNameAndCount knob(QRectF(0, 0, 10, 10));
        knob.basename = "knob_";
        knob.numberOfImages = c.count;
        knob.firstIndex = c.first;
        EXPECT_EQ(knob.imageName(c.first), c.firstName);
        EXPECT_EQ(knob.imageName(c.first + c.count - 1), c.lastName);
    }
}

TEST(NumberedImages, MissingImagesAreReportedAndSkipped) {
    testsupport::ScratchDir dir("tessaly-knob-images");
    // Leaves gaps at 2, 5 and 9, so 7 of 10 files exist. Names carry two digits because the count
    // is 10.
    for (int i = 1; i <= 10; ++i)
        if (i != 2 && i != 5 && i != 9) writePng(dir, "dial" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png", solid(8, 8, frameColour(i)));
    platform::ImageResources::setRoot(dir.root());
    platform::CapturingConsole console;
    auto knob = platform::instantiateFromInterface<ImageKnobWithNameAndCount>(
        {{"basename", std::string("dial")}, {"numberOfImages", 10.0}, {"firstIndex", 1.0}});
    EXPECT_EQ(knob->frameCount(), 0) << "built at the first layout, not at creation";
    knob->resize(30, 30);
    // Showing the knob brings the first layout, by which time the attributes from the file have
    // been applied.
    knob->show();
    EXPECT_EQ(knob->frameCount(), 7);
    // One report for the family, naming the first missing frame and where it was looked for.
    EXPECT_EQ(console.count("error: could not add image dial"), 1u);
    EXPECT_TRUE(console.contains("error: could not add image dial02.png to array (looked in " + dir.root().string() + ")"));
    // The total comes after the report of the missing image, hence the check on the last line.
    EXPECT_EQ(console.lines().back(), "error: numberOfImages (10) does not match found images found (7)");
    // A second knob of the same strip says nothing more.
    console.clear();
    auto twin = platform::instantiateFromInterface<ImageKnobWithNameAndCount>(
        {{"basename", std::string("dial")}, {"numberOfImages", 10.0}, {"firstIndex", 1.0}});
    // A push builds the frames as well, so the twin doesn't have to be shown.
    twin->updateUIDenormalised(0.5f);
    EXPECT_EQ(twin->frameCount(), 7);
    EXPECT_TRUE(console.lines().empty());
    knob->updateUIDenormalised(1.0f);
    // Frames are numbered by position among the images found: seven of them end at index 6, though
    // that one came from dial10.
    EXPECT_EQ(*knob->shownFrame(), 6);
    // Built once: a new basename changes nothing.
    knob->basename = "other";
    knob->updateUI(0.0f);
    EXPECT_EQ(knob->frameCount(), 7);
    // Frame 0 is dial01, which was painted with colour 1.
    EXPECT_EQ(renderWidget(*knob).pixelColor(15, 15), frameColour(1));

    console.clear();
    // A different basename is a new family and gets its own single report, even though all four
    // images are missing.
    ImageKnobWithNameAndCount none(QRectF(0, 0, 10, 10));
    none.basename = "absent_";
    none.numberOfImages = 4;
    none.updateUIDenormalised(0.5f);
    EXPECT_EQ(none.frameCount(), 0);
    EXPECT_EQ(console.count("could not add image absent_"), 1u);
    EXPECT_FALSE(none.shownFrame());
    platform::ImageResources::setRoot({});
}

TEST(NumberedImagesDeathTest, AThousandImagesEndTheProgram) {
    // A count of exactly 1000 is already refused.
    EXPECT_DEATH(
        {
            ImageKnobWithNameAndCount knob(QRectF(0, 0, 10, 10));
            knob.numberOfImages = 1000;
            knob.updateUIDenormalised(0.5f);
        },
        "more than 1000 images not supported \\(you asked for 1000\\)");
}

TEST(StripKnob, CutsFramesAlongTheStripClampedToTheBitmap) {
    struct Case {
        QSize pixels;
        double scale;
        double baseW, baseH;
        bool vertical;
        int frames;
        QSize firstFrame;
    };
    // The number of frames is the strip's length divided by the cut, rounded down: 6400 / 64 =
    // 100, and at 2x 12800 / (64 × 2) = 100. A remainder is dropped, so 100 px cut by 60 gives one
    // frame. Clamping applies across the strip; a cut longer than the strip, 65 against 64, gives
    // none.
    const Case cases[] = {
        {{64, 6400}, 1, 64, 64, true, 100, {64, 64}},
        {{64, 6400}, 1, 64, 64, false, 1, {64, 64}},
        {{64, 6400}, 1, 80, 64, true, 100, {64, 64}},    // cuts wider than the strip are clamped to it
        {{128, 12800}, 2, 64, 64, true, 100, {128, 128}},  // a 2x strip is cut in its own pixels
        {{64, 100}, 1, 64, 60, true, 1, {64, 60}},
        {{64, 64}, 1, 64, 65, true, 0, {}},
    };
    for (const auto& c : cases) {
        ImageStripKnob knob(QRectF(0, 0, 20, 20));
        knob.imageStrip = platform::UIImage::make(solid(c.pixels.width(), c.pixels.height(), Qt::red), c.scale);
        knob.baseWidth = c.baseW;
        knob.baseHeight = c.baseH;
        knob.isVertical = c.vertical;
        knob.updateUIDenormalised(0.0f);
        ASSERT_EQ(knob.frameCount(), c.frames) << c.pixels.height() << (c.vertical ? " vertical" : " horizontal");
        // With no frames there is no first image to index.
        if (c.frames) {
            EXPECT_EQ(knob.images()[0]->bitmap().size(), c.firstFrame);
        }
    }
}

TEST(StripKnobDeathTest, AMissingNamedStripEndsTheProgram) {
    // The root is changed inside the block, so the change stays in the child process and needs no
    // reset. A missing strip is fatal, whereas missing numbered images are skipped.
    EXPECT_DEATH(
        {
            platform::ImageResources::setRoot("/nonexistent");
            ImageStripKnob knob(QRectF(0, 0, 20, 20));
            knob.basename = "strip";
            knob.baseWidth = knob.baseHeight = 10;
            knob.updateUIDenormalised(0.0f);
        },
        "could not find an image named strip.png");
}

TEST(Resizing, RectanglesLandWhereTheBehaviourSays) {
    const QRectF design(0, 0, 150, 150);
    struct Case {
        ResizingBehavior b;
        QRectF target, expected;
    };
    // Fit takes the smaller ratio, min(2, 1) = 1, and centres: (300 - 150) / 2 = 75. Fill takes
    // the larger, 2, so y is (150 - 300) / 2 = -75. Center keeps the size: the target's middle 35
    // minus 75 is -40. An empty target returns the design rectangle.
    const Case cases[] = {
        {ResizingBehavior::aspectFit, {0, 0, 300, 150}, {75, 0, 150, 150}},
        {ResizingBehavior::aspectFill, {0, 0, 300, 150}, {0, -75, 300, 300}},
        {ResizingBehavior::stretch, {0, 0, 300, 150}, {0, 0, 300, 150}},
        {ResizingBehavior::center, {10, 10, 50, 50}, {-40, -40, 150, 150}},
        {ResizingBehavior::aspectFit, {}, design},
    };
    for (const auto& c : cases) EXPECT_EQ(applyResizing(c.b, design, c.target), c.expected);
}

namespace {
// The colour on the indicator's axis at radius 35 of a knob drawn in a 150 × 150 square.
QColor axisColour(const QImage& shot, double degrees, QPointF centre = {75, 75}, double scale = 1) {
    const double a = degrees * M_PI / 180;
    // Angles run counterclockwise but image y grows downwards, so the sine is negated: 90 degrees
    // lands at (75, 40), straight above the centre.
    const QPointF p = centre + QPointF(std::cos(a), -std::sin(a)) * 35 * scale;
    return shot.pixelColor(p.toPoint());
}
}  // namespace

TEST(VectorKnob, IndicatorPointsAlongTheSweep) {
    StyleKitKnob knob(QRectF(0, 0, 150, 150));
    knob.show();
    const QColor indicator(66, 193, 247);
    struct Case {
        double min, max;
        float value;
        double angle;
    };
    // The sweep runs clockwise from 211 to -32 degrees, 243 in all. A value of 25 in 0 to 100 is a
    // quarter of it: 211 - 60.75 = 150.25.
    const Case cases[] = {{0, 1, 0, 211}, {0, 1, 0.5f, 89.5}, {0, 1, 1, -32}, {0, 100, 25, 150.25}};
    for (const auto& c : cases) {
        knob.minimumValue = c.min;
        knob.maximumValue = c.max;
        knob.updateUIDenormalised(c.value);
        const QImage shot = renderWidget(knob);
        EXPECT_TRUE(near(axisColour(shot, c.angle), indicator, 40)) << c.value << " at " << c.angle;
        // A quarter turn to either side must look different, or a ring filled with the indicator's
        // colour would pass too.
        EXPECT_FALSE(near(axisColour(shot, c.angle + 90), indicator, 60)) << c.value;
        EXPECT_FALSE(near(axisColour(shot, c.angle - 90), indicator, 60)) << c.value;
    }
}

TEST(VectorKnob, FitsWideBoundsAndScalesDownWithItsShadows) {
    StyleKitKnob wide(QRectF(0, 0, 300, 150));
    wide.show();
    wide.updateUIDenormalised(0.5f);
    const QImage shot = renderWidget(wide);
    // The 150-wide drawing is centred in 300, covering x from 75 to 225, so x = 20 stays
    // transparent and the indicator's centre moves to 150.
    EXPECT_EQ(qAlpha(shot.pixel(20, 75)), 0) << "nothing left of the centred canvas";
    EXPECT_EQ(qAlpha(shot.pixel(150, 75)), 255);
    EXPECT_TRUE(near(axisColour(shot, 89.5, {150, 75}), QColor(66, 193, 247), 40));

    StyleKitKnob big(QRectF(0, 0, 150, 150)), small(QRectF(0, 0, 75, 75));
    big.show();
    small.show();
    big.updateUIDenormalised(0.3f);
    small.updateUIDenormalised(0.3f);
    const QImage reduced = renderWidget(big).scaled(75, 75, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage half = renderWidget(small);
    // Sums the alpha and green differences per pixel and compares their average with 12, on
    // channels of 0 to 255. Some difference is expected, since smooth reduction and direct drawing
    // blend edges differently.
    double diff = 0;
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 75; ++x) {
            const QColor a = reduced.pixelColor(x, y), b = half.pixelColor(x, y);
            diff += std::abs(a.alpha() - b.alpha()) + std::abs(a.green() - b.green());
        }
    EXPECT_LT(diff / (75 * 75), 12.0) << "the half-size knob is the full one scaled, shadows included";
}

TEST(VectorKnob, RingImageStaysAboveTheCut) {
    StyleKitKnob knob(QRectF(0, 0, 150, 150));
    knob.show();
    knob.outerRingIndicatorImage = platform::UIImage::make(solid(150, 150, Qt::green));
    const QImage shot = renderWidget(knob);
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::green));
    // Down the left side the image is still there at y = 112 and nothing is drawn at 140, so the
    // cut lies between the two.
    EXPECT_EQ(shot.pixelColor(5, 112), QColor(Qt::green));
    EXPECT_NE(shot.pixelColor(75, 120), QColor(Qt::green));
    EXPECT_EQ(qAlpha(shot.pixel(2, 140)), 0);
}
