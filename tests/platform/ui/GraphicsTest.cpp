/*
 * Paints into small off-screen images and reads single pixels back to check gradients, shadows,
 * layer compositing and image lookup. Most tests start from a transparent canvas, so alpha tells
 * whether a place was painted at all. A painter has to be finished before its image is read. The
 * image root, image cache and main screen scale are shared by the whole process, so the lookup
 * test sets them in order and resets them when done.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "tests/testsupport/Scratch.h"

using namespace platform;

namespace {

// The fill is needed because a new QImage has uninitialised pixels.
QImage canvas(int w, int h, QColor fill = Qt::transparent) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

QPainterPath rectPath(QRectF r) {
    QPainterPath p;
    p.addRect(r);
    return p;
}

}  // namespace

TEST(Gradients, LinearStopsAtItsEndsRadialExtendsBeyondThem) {
    QImage image = canvas(100, 20);
    {
        // The inner scope destroys the painter, which ends painting before the pixels below are
        // read.
        QPainter p(&image);
        fillLinearGradientWithoutExtension(p, rectPath(QRectF(0, 0, 100, 20)), QPointF(30, 10), QPointF(70, 10),
                                           {{0, Qt::red}, {1, Qt::blue}});
    }
    // The gradient's axis runs from x = 30 to x = 70, so x = 10 and x = 90 lie inside the path but
    // outside the gradient and stay transparent.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    EXPECT_EQ(qAlpha(image.pixel(90, 10)), 0);
    // The centre of pixel 31 is 1.5 along an axis of 40, about 4 percent, which leaves red near
    // 245. Pixel 69 is just as close to the blue end.
    EXPECT_GT(image.pixelColor(31, 10).red(), 240);
    EXPECT_GT(image.pixelColor(69, 10).blue(), 240);

    QImage radial = canvas(100, 100);
    {
        QPainter p(&radial);
        fillRadialGradientExtended(p, rectPath(QRectF(0, 0, 100, 100)), QPointF(50, 50), 10, 30,
                                   {{0, Qt::red}, {1, Qt::blue}});
    }
    EXPECT_EQ(radial.pixelColor(50, 50), QColor(Qt::red));   // inside the start circle
    // This point is about 68 from the centre while the end circle has radius 30, so the last
    // colour has to carry on outwards.
    EXPECT_EQ(radial.pixelColor(2, 2), QColor(Qt::blue));    // beyond the end circle
}

TEST(Shadows, FallOutsideTheShapeTowardsTheOffsetIgnoringTheTransform) {
    // Draws the same shape at a given scale and returns the alpha at one device pixel. Offset and
    // blur are multiplied by the scale here because drawShadow does not take them from the
    // painter's transform: at 0.5 they become 1.5 and 5.
    auto alphaAt = [](double scale, QPoint probe) {
        QImage image = canvas(200, 200);
        QPainter p(&image);
        p.scale(scale, scale);
        drawShadow(p, rectPath(QRectF(40, 40, 60, 60)), QPointF(3, 3) * scale, 10 * scale, QColor(0, 0, 0, 77));
        // Ends painting before the pixel is read, since the painter is still in scope at the
        // return.
        p.end();
        return qAlpha(image.pixel(probe));
    };
    // Full size: the shape spans 40...100; the shadow reaches past its bottom right, not its top left.
    EXPECT_GT(alphaAt(1, {104, 104}), alphaAt(1, {36, 36}));
    EXPECT_GT(alphaAt(1, {104, 104}), 0);
    // At half scale the shape spans 20...50 and the offset is halved.
    EXPECT_GT(alphaAt(0.5, {52, 52}), alphaAt(0.5, {18, 18}));
    // At half scale this probe is 54 pixels past the shape's corner, far beyond a blur of 5, so
    // any alpha here would mean the scale was not applied.
    EXPECT_EQ(alphaAt(0.5, {104, 104}), 0);
}

TEST(Shadows, InnerShadowDarkensTheEdgesMoreThanTheCentre) {
    QImage image = canvas(100, 100);
    {
        QPainter p(&image);
        drawInnerShadow(p, rectPath(QRectF(20, 20, 60, 60)), QPointF(0, 0), 6, Qt::black);
    }
    // With no offset the shadow is the same on every side. The first probe is one pixel inside the
    // left edge; the second is 30 pixels from any edge, well past the blur of 6.
    EXPECT_GT(qAlpha(image.pixel(21, 50)), qAlpha(image.pixel(50, 50)));
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);  // nothing outside the shape
}

TEST(Layers, StretchedContentsKeepTheirCorners) {
    // Multiplying by 12 gives every pixel its own colour and stays within range: 20 * 12 = 240. A
    // corner that is shifted or scaled therefore shows up.
    QImage source = canvas(21, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) source.setPixelColor(x, y, QColor(x * 12, y * 12, 100));
    auto layer = CALayer::make();
    layer->frame = QRectF(0, 0, 60, 200);
    layer->contents = UIImage::make(source);
    // In unit coordinates: 0.5 * 21 = 10.5 with a width of 0.42, so the stretched part lies within
    // the middle row and column, index 10. That leaves 10 by 10 corners at indices 0 to 9 and 11
    // to 20.
    layer->contentsCenter = QRectF(0.5, 0.5, 0.02, 0.02);
    QImage out = canvas(60, 200);
    {
        QPainter p(&out);
        layer->render(p);
    }
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(out.pixelColor(x, y), source.pixelColor(x, y));
            // The bottom right corner of the 60 by 200 output, from (50, 190), must match the
            // source from (11, 11), skipping the stretched middle.
            EXPECT_EQ(out.pixelColor(50 + x, 190 + y), source.pixelColor(11 + x, 11 + y));
        }
}

TEST(Layers, DarkenAndLightenFiltersAndRoundedMasks) {
    struct Case {
        QColor key;
        CompositingFilter filter;
        QColor expected;
    };
    // Darken takes the smaller of each channel and lighten the larger, so red over white and red
    // over black both end up red.
    const Case cases[] = {
        {Qt::white, CompositingFilter::darkenBlendMode, Qt::red},
        {Qt::black, CompositingFilter::lightenBlendMode, Qt::red},
        {Qt::white, CompositingFilter::none, Qt::red},
    };
    for (const auto& c : cases) {
        auto key = CALayer::make();
        key->frame = QRectF(0, 0, 40, 40);
        key->backgroundColor = c.key;
        key->cornerRadius = 10;
        key->masksToBounds = true;
        auto highlight = CALayer::make();
        highlight->frame = key->bounds();
        highlight->backgroundColor = QColor(Qt::red);
        highlight->compositingFilter = c.filter;
        key->addSublayer(highlight);
        QImage out = canvas(40, 40);
        {
            QPainter p(&out);
            key->render(p);
        }
        EXPECT_EQ(out.pixelColor(20, 20), c.expected);
        EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0) << "the rounded mask clips the corner";
    }
    // Darken keeps the darker of the two: a dark highlight over a black key stays black.
    auto key = CALayer::make();
    key->frame = QRectF(0, 0, 10, 10);
    key->backgroundColor = QColor(Qt::black);
    auto hl = CALayer::make();
    hl->frame = key->bounds();
    hl->backgroundColor = QColor(Qt::red);
    hl->compositingFilter = CompositingFilter::darkenBlendMode;
    key->addSublayer(hl);
    QImage out = canvas(10, 10);
    {
        QPainter p(&out);
        key->render(p);
    }
    // Per channel the smaller of black's 0 and red's 255 is 0, so the highlight disappears.
    EXPECT_EQ(out.pixelColor(5, 5), QColor(Qt::black));
}

TEST(Layers, TransparencyLayerWithSourceOutCutsTheShapeOutOfWhatIsBelow) {
    QImage out = canvas(50, 50);
    {
        QPainter p(&out);
        TransparencyLayer layer(p);
        layer.painter().fillRect(QRectF(0, 0, 50, 50), Qt::black);
        // Source-out keeps the new paint only where the layer is still empty. The layer is already
        // opaque black, so the blue rectangle leaves nothing and clears its area; outside it the
        // black remains.
        layer.painter().setCompositionMode(QPainter::CompositionMode_SourceOut);
        layer.painter().fillRect(QRectF(10, 10, 30, 30), Qt::blue);
        layer.end();
    }
    EXPECT_EQ(out.pixelColor(2, 2), QColor(Qt::black));
    EXPECT_EQ(qAlpha(out.pixel(25, 25)), 0);
}

TEST(NamedImages, LookupBySuffixScaleAndAbsence) {
    testsupport::ScratchDir dir("tessaly-ui-images");
    // The colours tell which file was used: red for the plain one, blue for the one with twice the
    // pixels. Both stand for a 64 by 32 image.
    canvas(64, 32, Qt::red).save(QString::fromStdString(dir.path("knob_00.png")));
    canvas(128, 64, Qt::blue).save(QString::fromStdString(dir.path("knob_00@2x.png")));
    canvas(10, 10, Qt::green).save(QString::fromStdString(dir.path("only@2x.png")));
    ImageResources::setRoot(dir.root());

    auto one = UIImage::named("knob_00.png");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), QSizeF(64, 32));
    EXPECT_EQ(one->scale(), 1.0);
    EXPECT_EQ(UIImage::named("knob_00.png"), one) << "loaded once";
    EXPECT_TRUE(UIImage::named("knob_00"));
    EXPECT_FALSE(UIImage::named("knob_99.png"));
    EXPECT_FALSE(UIImage::named("../knob_00.png"));
    auto only = UIImage::named("only.png");
    ASSERT_TRUE(only);
    // With just a double-size file present, its 10 pixels count as 5 points even on a screen of
    // scale 1.
    EXPECT_EQ(only->size(), QSizeF(5, 5));

    setMainScreenScale(2);
    // Loaded images are cached, so the cache is emptied whenever the scale changes; otherwise the
    // lookup could return the image chosen for the old scale.
    ImageResources::clearCache();
    auto two = UIImage::named("knob_00.png");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->scale(), 2.0);
    EXPECT_EQ(two->size(), QSizeF(64, 32));
    setMainScreenScale(1);
    ImageResources::clearCache();

    // Drawn at its size the plain bitmap serves; enlarged (a big knob, a fine screen) the finer one.
    auto image = UIImage::named("knob_00.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmapFor(1).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(image->bitmapFor(1.8).pixelColor(0, 0), QColor(Qt::blue));
    // Both views show the same image object. At 64 wide it is drawn at its own size; at 128 it is
    // enlarged by two, which calls for the finer bitmap.
    for (auto [side, colour] : {std::pair{64, QColor(Qt::red)}, std::pair{128, QColor(Qt::blue)}}) {
        UIImageView view(QRectF(0, 0, side, side / 2));
        view.setImage(image);
        QImage drawn(side, side / 2, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        view.render(&drawn);
        EXPECT_EQ(drawn.pixelColor(side / 2, side / 4), colour) << side;
    }
    // Stops later lookups in this process from using the scratch directory.
    ImageResources::setRoot({});
}

TEST(NamedImages, SymbolRectangleTintsAndUnknownSymbolsAreAbsent) {
    auto symbol = UIImage::systemImage("rectangle.fill");
    ASSERT_TRUE(symbol);
    EXPECT_TRUE(symbol->isSymbolImage());
    EXPECT_FALSE(UIImage::systemImage("no.such.symbol"));
    auto tinted = symbol->withTintColor(QColor(0, 255, 0, 77));
    ASSERT_TRUE(tinted);
    // Tinting fixes the colour into the bitmap, so the result no longer counts as a symbol.
    EXPECT_FALSE(tinted->isSymbolImage());
    const QColor centre = tinted->bitmap().pixelColor(20, 12);
    // The tolerance of 2 allows for rounding of the alpha value.
    EXPECT_NEAR(centre.alpha(), 77, 2);
    EXPECT_EQ(qAlpha(tinted->bitmap().pixel(0, 0)), 0);
}

// The interface's images belong to the program: pointing the sound set elsewhere must not move
// them. Checked in a fresh process, where the image root is worked out for the first time.
TEST(ImageResourcesDeathTest, TheSoundAssetRootDoesNotMoveTheImages) {
    // The block runs in a child process, so the changed environment does not reach the other
    // tests. The rfind call at position 0 is a prefix test: a root under /nonexistent exits with 1
    // and fails the expectation.
    EXPECT_EXIT(
        {
            setenv("TESSALY_ASSET_ROOT", "/nonexistent/sound-assets", 1);
            const std::string root = platform::ImageResources::root().string();
            std::fprintf(stderr, "image root %s\n", root.c_str());
            std::exit(root.rfind("/nonexistent", 0) == 0 ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "image root ");
}
