// The host's drawing and view helpers: the dot, the gradient, an image at an alpha, button
// images from the interface images, grid cells, and a child controller's view.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/Layout.h"
#include "app/ViewHelpers.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;

namespace {

// Interface images from a scratch folder while the object lives.
struct ScratchImages {
    testsupport::ScratchDir dir;
    ScratchImages() {
        QImage red(8, 4, QImage::Format_ARGB32);
        red.fill(Qt::red);
        red.save(QString::fromStdString(dir.path("red.png")));
        // This file exists but cannot be decoded, which is a different failure from a name with no
        // file.
        dir.write("broken.png", "not an image");
        platform::ImageResources::setRoot(dir.root());
        // The cache is cleared after the root changes, or a name loaded earlier could still give
        // the picture from the old folder.
        platform::ImageResources::clearCache();
    }
    ~ScratchImages() {
        // The root moves back in the destructor's body, which runs before the scratch folder
        // member is destroyed.
        platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
        platform::ImageResources::clearCache();
    }
};

}  // namespace

TEST(ViewHelpers, ADotIsARadiusSixDiscAndLeavesThePainterAsItWas) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    // The pen and brush get colours the dot does not use, so a change left behind by drawDot()
    // would show.
    p.setPen(Qt::green);
    p.setBrush(Qt::blue);
    drawDot(p, QPointF(20, 20), Qt::white);
    EXPECT_EQ(p.pen().color(), QColor(Qt::green));
    EXPECT_EQ(p.brush().color(), QColor(Qt::blue));
    p.end();
    // These points lie at most 4 from the centre, well inside the radius of 6 and clear of its
    // softened edge.
    for (auto [x, y] : {std::pair{20, 20}, {16, 20}, {20, 24}}) EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::white)) << x;
    // The first two points lie 8 from the centre. The last is about 8.5 away, yet a square of half
    // width 6 would cover it, so it tells a disc from a square.
    for (auto [x, y] : {std::pair{20, 28}, {12, 20}, {14, 14}}) EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::black)) << x;
}

TEST(ViewHelpers, TheGradientRunsFromTheFirstColourToTheSecond) {
    const auto g = gradientFromColors(Qt::red, Qt::blue, QPointF(0, 5), QPointF(10, 5));
    ASSERT_EQ(g.stops().size(), 2);
    EXPECT_EQ(g.stops()[0], (QGradientStop{0.0, QColor(Qt::red)}));
    EXPECT_EQ(g.stops()[1], (QGradientStop{1.0, QColor(Qt::blue)}));
    EXPECT_EQ(g.start(), QPointF(0, 5));
    EXPECT_EQ(g.finalStop(), QPointF(10, 5));
}

TEST(ViewHelpers, AnImageAtAnAlphaKeepsItsSizeAndScale) {
    QImage red(6, 6, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // Six pixels at scale 2 make an image 3 units wide. The result must keep both numbers, not 3
    // pixels or scale 1.
    const platform::UIImage source(red, 2.0);
    const auto half = imageWithAlpha(source, 0.5);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->bitmap().size(), red.size());
    EXPECT_EQ(half->scale(), 2.0);
    // Alpha has 8 bits here, so 0.5 becomes 127 or 128 of 255, within the tolerance of 0.01.
    EXPECT_NEAR(half->bitmap().pixelColor(3, 3).alphaF(), 0.5, 0.01);
    // An alpha of 0 still gives an image, fully transparent, and not an empty result.
    EXPECT_EQ(imageWithAlpha(source, 0)->bitmap().pixelColor(3, 3).alpha(), 0);
}

TEST(ViewHelpers, ButtonImagesComeFromTheInterfaceImagesAndAMissingOneChangesNothing) {
    ScratchImages images;
    platform::UIButton button(QRectF(0, 0, 100, 40));
    setButtonImage(button, "red.png", 10, 4);
    ASSERT_TRUE(button.imageView()->image());
    EXPECT_EQ(button.imageView()->contentMode, platform::UIViewContentMode::scaleAspectFit);
    EXPECT_EQ(button.imageEdgeInsets(), QMarginsF(10, 4, 10, 4));
    // The button is never shown, so its layout is run by hand before the frame is read.
    button.layoutSubviews();
    // The insets come off both sides: 100 - 2 x 10 = 80 wide and 40 - 2 x 4 = 32 high.
    EXPECT_EQ(button.imageView()->frame(), QRectF(10, 4, 80, 32));
    const auto shown = button.imageView()->image();
    for (const char* name : {"missing.png", "broken.png"}) {
        // The call passes insets of 0, so the check for 10 and 4 below proves that a failed load
        // leaves the insets alone as well as the image.
        setButtonImage(button, name, 0, 0);
        setButtonBGImage(button, name, platform::UIControlState::normal);
        EXPECT_EQ(button.imageView()->image(), shown) << name;
        EXPECT_EQ(button.imageEdgeInsets(), QMarginsF(10, 4, 10, 4)) << name;
        EXPECT_FALSE(button.backgroundImage(platform::UIControlState::normal)) << name;
    }
    // A background by state; a state without one shows the normal state's.
    setButtonBGImage(button, "red.png", platform::UIControlState::selected);
    // A background set for the selected state must not leak into the normal one.
    EXPECT_FALSE(button.backgroundImage(platform::UIControlState::normal));
    EXPECT_TRUE(button.backgroundImage(platform::UIControlState::selected));
    EXPECT_EQ(button.state(), platform::UIControlState::normal);
    button.setSelected(true);
    EXPECT_EQ(button.state(), platform::UIControlState::selected);
    // The button is still selected here, so this also shows that disabled wins over selected.
    button.setEnabled(false);
    EXPECT_EQ(button.state(), platform::UIControlState::disabled);
}

TEST(ViewHelpers, DivisionsPlaceAViewInItsGridCell) {
    struct Case {
        double xDivisions, yDivisions, xStep, yStep, xSqueezing, ySqueezing;
        QRectF frame;
    };
    const QRectF container(0, 0, 300, 200);
    const Case cases[] = {
        {1, 1, 0, 0, 1, 1, QRectF(0, 0, 300, 200)},
        {3, 2, 0, 0, 1, 1, QRectF(0, 0, 100, 100)},
        {3, 2, 2, 1, 1, 1, QRectF(200, 100, 100, 100)},
        {3, 2, 1, 0, 0.5, 1, QRectF(125, 0, 50, 100)},
        {4, 1, 3, 0, 1, 0.5, QRectF(225, 50, 75, 100)},
    };
    for (const auto& c : cases) {
        // Steps count cells from zero, and squeezing shrinks a view about the centre of its cell.
        // In the fourth case the cell is 100 wide at x 100; halved to 50 it moves in by 25, to x
        // 125. In the last case the cell is 75 x 200 at x 225; halved in height it starts at y 50.
        const QRectF f = divisionFrame(container, c.xDivisions, c.yDivisions, c.xStep, c.yStep, c.xSqueezing, c.ySqueezing);
        EXPECT_NEAR(f.x(), c.frame.x(), 1e-9) << c.xDivisions << " " << c.xStep;
        EXPECT_NEAR(f.y(), c.frame.y(), 1e-9) << c.yDivisions << " " << c.yStep;
        EXPECT_NEAR(f.width(), c.frame.width(), 1e-9);
        EXPECT_NEAR(f.height(), c.frame.height(), 1e-9);
    }
}

TEST(ViewHelpers, AChildControllersViewGoesIntoTheParentsView) {
    auto parent = std::make_shared<platform::UIViewController>();
    auto child = std::make_shared<platform::UIViewController>();
    addAndSetView(*parent, child);
    // Both links are checked: the widget sits in the parent's view, and the controller is listed
    // among the parent's children.
    EXPECT_EQ(child->view()->parentWidget(), parent->view());
    EXPECT_EQ(child->parent(), parent.get());
    ASSERT_EQ(parent->children().size(), 1u);
    EXPECT_EQ(parent->children()[0], child);
}
