/*
 * Exercises the colour, image, styling, constraint, animation and size helpers on real Qt widgets
 * and checks exact numbers. Later checks in a test often build on state left by earlier calls,
 * such as the radius that survives a shadow or the resized parent that later layouts measure, so
 * their order matters. Layout is read straight after each call, while animations are polled
 * through the Qt event loop with a 20-second limit.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "platform/ui/Application.h"
#include "support/ui/Colours.h"
#include "support/ui/ViewStyling.h"

using namespace support;
using platform::UIView;

TEST(HexColours, ParseAndPrint) {
    struct Case {
        const char* text;
        QColor expected;
    };
    // Eight digits are read alpha first, so 80 in #80FF0000 becomes alpha 128. A wrong digit count
    // gives transparent black, while a bad digit in a six-digit text gives opaque black.
    const Case cases[] = {{"CCCCCC", QColor(204, 204, 204)}, {"#CCCCCC", QColor(204, 204, 204)},
                          {"#FFF", QColor(255, 255, 255)},   {"#80FF0000", QColor(255, 0, 0, 128)},
                          {"#12345", QColor(0, 0, 0, 0)},    {"", QColor(0, 0, 0, 0)},
                          {"#GG0000", QColor(0, 0, 0)}};
    for (const auto& c : cases) EXPECT_EQ(colorFromHexString(c.text), c.expected) << c.text;
    EXPECT_EQ(hexString(Qt::white), "#FFFFFF");
    // Printing puts alpha last, and leaves it out for opaque colours as in the lines around this
    // one.
    EXPECT_EQ(hexString(QColor::fromRgbF(1, 1, 1, 0.5f)), "#FFFFFF80");
    EXPECT_EQ(hexString(colorRGB(18, 52, 86, 1)), "#123456");
}

TEST(HSBColours, ShiftsTruncateLimitAndLeaveTheHueUnwrapped) {
    const QColor base = colorHSB(350, 50, 50, 1);
    // Hue is a plain sum, 350 + 30 = 380. The others are held to their ranges: 50 + 70 stops at
    // 100, 50 - 80 at 0, and alpha 1 + 0.5 at 1.
    const auto shifted = modifiedComponents(base, 30, 70, -80, 0.5);
    EXPECT_EQ(shifted.hueDegrees, 380);
    EXPECT_EQ(shifted.saturationPercent, 100);
    EXPECT_EQ(shifted.brightnessPercent, 0);
    EXPECT_EQ(shifted.alpha, 1);
    const QColor c = colorHSB(120, 100, 100, 0.25);
    EXPECT_EQ(c.red(), 0);
    EXPECT_EQ(c.green(), 255);
    // 0.25 * 255 = 63.75, which rounds up to 64.
    EXPECT_EQ(c.alpha(), 64);
    // The size is in points and the last argument is the scale, so 4 x 3 at scale 2 makes 8 x 6
    // pixels, with (7, 5) the last one.
    auto image = imageOfColor(Qt::red, QSizeF(4, 3), 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmap().size(), QSize(8, 6));
    EXPECT_EQ(image->size(), QSizeF(4, 3));
    EXPECT_EQ(image->bitmap().pixelColor(7, 5), QColor(Qt::red));
}

TEST(ImageSizes, LongestSideKeepsProportions) {
    auto wide = imageOfColor(Qt::blue, QSizeF(400, 200), 1), small = imageOfColor(Qt::blue, QSizeF(50, 40), 1);
    // The longest side sets the factor: 100 / 400 = 0.25, and 200 * 0.25 = 50. An image already
    // within the limit is not enlarged.
    EXPECT_EQ(getNewSize(wide, 100), QSizeF(100, 50));
    EXPECT_EQ(getNewSize(small, 100), QSizeF(50, 40));
    EXPECT_EQ(resizedImage(small, 100, std::nullopt), small);
    // The limit of 100 is in points, so scale 2 gives 200 x 100 pixels behind a 100 x 50 image.
    auto reduced = resizedImage(wide, 100, 2.0);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->bitmap().size(), QSize(200, 100));
    EXPECT_EQ(reduced->size(), QSizeF(100, 50));
    QImage a(10, 10, QImage::Format_ARGB32_Premultiplied), b(30, 20, QImage::Format_ARGB32_Premultiplied);
    a.fill(Qt::red);
    b.fill(Qt::white);
    EXPECT_EQ(resizeToSameSize(a, b).size(), QSize(30, 20));
    QImage m(10, 10, QImage::Format_ARGB32);
    m.fill(Qt::black);
    // Only column 2 is white: white in the mask keeps the pixel and black makes it transparent. A
    // null mask yields no result.
    for (int y = 0; y < 10; ++y) m.setPixelColor(2, y, Qt::white);
    auto masked = mask(a, m);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->pixelColor(2, 5), QColor(Qt::red));
    EXPECT_EQ(qAlpha(masked->pixel(5, 5)), 0);
    EXPECT_FALSE(mask(a, QImage()));
}

TEST(ViewStyling, RadiiShadowsAndClipping) {
    UIView view(QRectF(0, 0, 80, 40));
    addRadius(view, 8);
    EXPECT_TRUE(view.clipsToBounds());
    addShadow(view, QPointF(0, 2), Qt::black, 0.5f, 4);
    EXPECT_EQ(view.layer()->cornerRadius, 8);
    EXPECT_FALSE(view.clipsToBounds()) << "a shadow turns clipping off";
    addDefaultShadowAndFullRadius(view);
    // A full radius is half the shorter side: 40 / 2 = 20.
    EXPECT_EQ(view.layer()->cornerRadius, 20);
    EXPECT_FALSE(view.clipsToBounds());
    EXPECT_FLOAT_EQ(float(view.layer()->shadowOpacity), 0.4f);
    addRadius(view, 10, 1 | 2);
    // The shadow from the earlier call could otherwise tint the corner pixel that must be fully
    // transparent below.
    view.layer()->shadowOpacity = 0;
    view.setBackgroundColor(QColor(Qt::red));
    // Rendering at scale 2 turns 80 x 40 into 160 x 80 pixels, so row 79 is the bottom edge.
    const QImage shot = asImage(view, 2);
    EXPECT_EQ(shot.size(), QSize(160, 80));
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0) << "a masked corner is round";
    EXPECT_EQ(shot.pixelColor(0, 79), QColor(Qt::red)) << "an unmasked corner stays square";
    addBorder(view, Qt::blue, 2);
    EXPECT_EQ(view.layer()->borderWidth, 2);
}

TEST(ViewStyling, DashedOutlinesAndGradientsAreCountedByName) {
    UIView view(QRectF(0, 0, 60, 30));
    // Removing from a view that has no stroke must leave it untouched.
    removeLineDashedStroke(view);
    EXPECT_TRUE(view.layer()->sublayers().empty());
    addLineDashedStroke(view, std::vector<double>{4, 2}, 5, Qt::white, 1);
    // Strokes pile up, with or without a dash pattern, and a single removal takes them all.
    addLineDashedStroke(view, std::nullopt, 5, Qt::white, 1);
    EXPECT_EQ(view.layer()->sublayers().size(), 2u);
    removeLineDashedStroke(view);
    EXPECT_TRUE(view.layer()->sublayers().empty());
    auto count = [&] {
        int n = 0;
        for (auto& l : view.layer()->sublayers()) n += l->name == "customGradient";
        return n;
    };
    applyGradient(view, {Qt::red, Qt::blue}, true);
    // With a final true the new gradient replaces the one before, so the count stays 1; with false
    // below it is added beside it.
    applyGradient(view, {Qt::red, Qt::blue}, true);
    EXPECT_EQ(count(), 1);
    applyGradient(view, {Qt::red, Qt::blue}, Location::leftToRight, false);
    EXPECT_EQ(count(), 2);
    // A fresh view keeps the gradients stacked above out of the rendered pixels.
    UIView across(QRectF(0, 0, 60, 30));
    applyGradient(across, {Qt::red, Qt::blue}, Location::leftToRight, true);
    const QImage shot = asImage(across, 1);
    EXPECT_GT(shot.pixelColor(2, 15).red(), 200);
    EXPECT_GT(shot.pixelColor(57, 15).blue(), 200);
}

TEST(ViewStyling, UnderlineOnlyTitledButtons) {
    platform::UIButton plain(QRectF(0, 0, 50, 20));
    underlineText(plain);
    EXPECT_FALSE(plain.titleUnderlined);
    plain.title = "Café 🎹";
    underlineText(plain);
    EXPECT_TRUE(plain.titleUnderlined);
}

TEST(Constraints, FollowTheOtherViewAndChangeMultiplierKeepsConstantAndPriority) {
    UIView parent(QRectF(0, 0, 200, 100));
    // Qt holds back the resize event of a hidden widget until it is shown, so the parent is shown
    // before it is resized below.
    parent.show();
    auto* child = new UIView(QRectF(0, 0, 10, 10));
    parent.addSubview(child);
    // An inset of 10 on each side leaves 200 - 20 by 100 - 20, and after the resize 300 - 20 by
    // 120 - 20.
    sameConstraints(*child, parent, 10);
    EXPECT_EQ(child->geometry(), QRect(10, 10, 180, 80));
    parent.resize(300, 120);
    EXPECT_EQ(child->geometry(), QRect(10, 10, 280, 100));

    auto* box = new UIView(QRectF(0, 0, 10, 10));
    parent.addSubview(box);
    makeSize(*box, 40, 20);
    // The parent is now 300 x 120, so the origin is (300 - 40) / 2 = 130 and (120 - 20) / 2 = 50.
    // A view with no parent gets no constraints.
    centerInSuperView(*box);
    EXPECT_EQ(box->geometry(), QRect(130, 50, 40, 20));
    UIView orphan(QRectF(0, 0, 10, 10));
    EXPECT_TRUE(centerInSuperView(orphan).empty());

    auto* bar = new UIView(QRectF(0, 0, 10, 10));
    parent.addSubview(bar);
    auto widthC = std::make_shared<NSLayoutConstraint>(bar, LayoutAttribute::width, &parent, LayoutAttribute::width, 0.5, 4);
    widthC->priority = 750;
    widthC->setActive(true);
    EXPECT_EQ(bar->width(), 154);
    // Width goes from 0.5 * 300 + 4 = 154 to 0.25 * 300 + 4 = 79. The change comes as a new active
    // constraint, and the old one is switched off so the two don't compete.
    auto next = widthC->change(0.25);
    EXPECT_FALSE(widthC->isActive());
    EXPECT_TRUE(next->isActive());
    EXPECT_EQ(next->constant, 4);
    EXPECT_EQ(next->priority, 750);
    EXPECT_EQ(bar->width(), 79);
}

TEST(Constraints, ADestroyedViewTakesItsConstraintsAlong) {
    // Otherwise a later view at the same address would be laid out by them.
    UIView parent(QRectF(0, 0, 200, 100));
    auto* view = new UIView(QRectF(0, 0, 10, 10));
    parent.addSubview(view);
    makeSize(*view, 40, 20);
    ASSERT_EQ(NSLayoutConstraint::constraints(view).size(), 2u);
    // Kept as a lookup key only, as the view no longer exists when it is used.
    const QWidget* gone = view;
    delete view;
    EXPECT_TRUE(NSLayoutConstraint::constraints(const_cast<QWidget*>(gone)).empty());
}

TEST(Animations, BounceAndShowOffReturnToRest) {
    // Records the lowest scale at the moment it is set, since a poll every 10 ms could miss the
    // bottom of the bounce.
    struct Watched : UIView {
        using UIView::UIView;
        double smallest = 1;
        void setScale(double s) override {
            smallest = std::min(smallest, s);
            UIView::setScale(s);
        }
    } view(QRectF(0, 0, 40, 40));
    view.show();
    tapBounce(view);
    // The loop waits for both the dip and the return, because the scale is also 1 before the
    // animation starts. qWait runs the event loop, which lets timers fire meanwhile.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && (view.smallest > 0.85 || view.scale() != 1.0)) QTest::qWait(10);
    const double smallest = view.smallest;
    EXPECT_LE(smallest, 0.85);
    EXPECT_EQ(view.scale(), 1.0);

    platform::UIScrollView scroll(QRectF(0, 0, 100, 100));
    // Content of 400 in a 100 high view can scroll by at most 300, the furthest offset expected
    // below.
    scroll.contentSize = QSizeF(100, 400);
    scroll.show();
    showOff(scroll, ScrollType::vertical, 0.05, 2.0);
    double furthest = 0;
    t.restart();
    while (t.elapsed() < 20000 && (furthest < 300 || scroll.contentOffset() != QPointF(0, 0))) {
        QTest::qWait(10);
        furthest = std::max(furthest, scroll.contentOffset().y());
    }
    EXPECT_EQ(furthest, 300);
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 0));
}

TEST(SizeReading, ReportsNowAndOnEveryChange) {
    UIView view(QRectF(0, 0, 40, 30));
    view.show();
    std::vector<QSizeF> sizes;
    // Passing true reports the current size at once, so 40 x 30 comes before any resize.
    readSize(view, true, [&](QSizeF s) { sizes.push_back(s); });
    view.resize(50, 30);
    EXPECT_EQ(sizes, (std::vector<QSizeF>{{40, 30}, {50, 30}}));
    EXPECT_EQ(environmentSafeAreaInsets().top, 0);
    EXPECT_EQ(SizePreferenceKey::defaultValue(), QSizeF());
}
