// The envelope view: its drawing geometry and drag editing.
#include <gtest/gtest.h>

#include <QTest>

#include "app/ADSRView.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;

// Checks the envelope view in two ways: the coordinates it computes for a 440 by 150 size, and the
// amounts that simulated mouse drags leave behind. The drag tests run on a fixture holding a shown
// view, whose callback appends each reported set of four amounts to a list. A press, a run of
// moves and a release go in through QTest, and the results are read from the view's getters and
// that list.
TEST(ADSRView, GeometryAtThePreferredSize) {
    ADSRView view;
    const auto g = view.geometry({440, 150});
    struct Case {
        const char* name;
        double got, want;
    };
    // At an amount of 0.5 each stage spans half of u, 62: 26 + 62 = 88 for the attack, 88 + 62 =
    // 150 for the decay and 312 + 62 = 374 for the release.
    for (const Case& c : {Case{"xA0", g.xA0, 26}, {"xEnd", g.xEnd, 436}, {"u", g.u, 124}, {"xA1", g.xA1, 88},
                          {"xD1", g.xD1, 150}, {"xR0", g.xR0, 312}, {"xR1", g.xR1, 374}, {"yS", g.yS, 80}})
        EXPECT_DOUBLE_EQ(c.got, c.want) << c.name;
    view.setAllCurves(0);  // no bend: every control point lies on its straight line
    const auto s = view.geometry({440, 150});
    EXPECT_DOUBLE_EQ(s.cA.x(), (s.xA0 + s.xA1) / 2);
    EXPECT_DOUBLE_EQ(s.cR.y(), (s.H + s.yS) / 2);
}

namespace {

struct DragFixture {
    QWidget window;
    // The window is the parent and deletes the view, so the reference lasts as long as the
    // fixture.
    ADSRView& view = *new ADSRView(ADSRView::Callback(), &window);
    std::vector<std::array<float, 4>> reported;
    DragFixture() {
        view.callback = [this](float a, float d, float s, float r) { reported.push_back({a, d, s, r}); };
        window.resize(440, 150);
        view.setFrame(QRectF(0, 0, 440, 150));
        window.show();
        view.updateTouchAreas();
    }
    void drag(QPoint from, QPoint by, int steps = 10) {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        // Multiplying before dividing keeps the steps even: 100 pixels in 20 steps moves 5 at a
        // time, and the last step lands on the release point.
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(&view, from + by * i / steps);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, from + by);
    }
};

}  // namespace

TEST(ADSRView, DragsChangeTheStageUnderTheFirstTouch) {
    {
        DragFixture f;
        f.drag({200, 100}, {0, -20});  // up in the decay-sustain area
        EXPECT_EQ(f.view.currentDragArea, "ds");
        EXPECT_NEAR(f.view.sustainLevel(), 0.6f, 1e-4);
        EXPECT_FLOAT_EQ(f.view.decayAmount(), 0.5f);
        ASSERT_FALSE(f.reported.empty());
        EXPECT_NEAR(f.reported.back()[2], 0.6f, 1e-4);
    }
    {
        DragFixture f;
        f.drag({50, 100}, {100, 0}, 20);  // right in the attack area: 0.5 + 100 x 0.005
        EXPECT_EQ(f.view.currentDragArea, "a");
        EXPECT_NEAR(f.view.attackAmount(), 1.0f, 1e-5);
        // The same fixture carries on from 1.0, where another 60 x 0.005 would give 1.3.
        f.drag({50, 100}, {60, 0}, 20);  // and never beyond 1
        EXPECT_EQ(f.view.attackAmount(), 1.0f);
    }
    {
        DragFixture f;
        f.drag({50, 100}, {0, -10});  // up in the attack area lengthens the attack too
        EXPECT_NEAR(f.view.attackAmount(), 0.55f, 1e-4);
    }
    {
        DragFixture f;
        f.drag({340, 140}, {-10, 0});  // the release
        EXPECT_EQ(f.view.currentDragArea, "r");
        EXPECT_NEAR(f.view.releaseAmount(), 0.45f, 1e-4);
        // Starts from the 0.45 the last drag left: 0.45 + 10 x 0.005 = 0.5.
        f.drag({5, 5}, {10, 0});  // outside every area: still the release
        EXPECT_EQ(f.view.currentDragArea, "r");
        EXPECT_NEAR(f.view.releaseAmount(), 0.5f, 1e-4);
    }
}
