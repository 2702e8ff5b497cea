// Parameter-bound controls: the writes a user's move makes, the values pushed in, unbound and
// vanished parameters, degenerate ranges.
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auv3/ui/ParameterControls.h"

using namespace tessaly;
using platform::AUParameter;
using platform::AUParameterTree;

namespace {

// Runs the same checks over controls with different classes and scales. A ControlCase knows how to
// make a control, move it as a user would and read what it shows, and a OneParameter at the other
// end records what reaches the parameter. setup binds the two directly, without a panel. From
// there a user's move must arrive at the parameter normalised to 0...1, while updateUIValue must
// change the control alone. Toggle taps, a real mouse drag and empty scales have tests of their
// own.
struct Written {
    std::vector<float> values;
    std::vector<uint64_t> hostTimes;
};

// A one-parameter tree whose observer records every write.
struct OneParameter {
    // The three observers capture this, so the object must stay where it was built: tests hold it
    // as a local or through a unique_ptr and don't copy or move it.
    OneParameter() {
        parameter = AUParameterTree::createParameter("level", "Level", 7, 0, 1, platform::kAudioUnitParameterUnit_Generic);
        tree = AUParameterTree::createTree({parameter});
        tree->implementorValueObserver = [this](AUParameter*, float v) { written.values.push_back(v); };
        tree->tokenByAddingParameterObserver([this](platform::AUParameterAddress, float) { ++observed; });
        // Automation events come as a pointer and a count, so a batch is read to its end.
        tree->tokenByAddingParameterAutomationObserver([this](size_t n, const platform::AUParameterAutomationEvent* e) {
            for (size_t i = 0; i < n; ++i) written.hostTimes.push_back(e[i].hostTime);
        });
    }
    std::shared_ptr<AUParameter> parameter;
    std::shared_ptr<AUParameterTree> tree;
    Written written;
    int observed = 0;
};

// Every bindable class, made with a 0...10 scale where the class has its own scale.
struct ControlCase {
    const char* name;
    // Works through QWidget so that knobs and sliders, whose setters differ, fit in one table; the
    // functions below cast back to the class that this one made.
    std::function<std::unique_ptr<QWidget>()> make;
    // The user moves the control to the value v of its scale.
    std::function<void(QWidget&, float)> userMoves;
    // The value the control shows on its own scale.
    std::function<float(QWidget&)> shown;
    bool ownScale;  // false: the scale is fixed at 0...1
};

// K needs minimumValue, maximumValue, updateUIDenormalised and value. The casts rely on the widget
// coming from the same case's make.
template <class K>
ControlCase knobCase(const char* name) {
    return {name,
            [] {
                auto k = std::make_unique<K>(QRectF(0, 0, 60, 60));
                k->minimumValue = 0;
                k->maximumValue = 10;
                return std::unique_ptr<QWidget>(std::move(k));
            },
            [](QWidget& w, float v) {
                auto& k = static_cast<K&>(w);
                // The value is set first and the event sent after it, so the write carries the new
                // value. The two calls together must cause exactly one write.
                k.updateUIDenormalised(v);
                k.sendActions(platform::UIControlEvent::valueChanged);
            },
            [](QWidget& w) { return static_cast<K&>(w).value(); }, true};
}

// These sliders get no limits, because their scale is fixed at 0...1; ownScale is therefore false
// and the tests use 1 as the top.
template <class S>
ControlCase colourSliderCase(const char* name) {
    return {name, [] { return std::unique_ptr<QWidget>(std::make_unique<S>(QRectF(0, 0, 30, 120))); },
            [](QWidget& w, float v) {
                auto& s = static_cast<S&>(w);
                s.setCurrentValue(v);
                s.sendActions(platform::UIControlEvent::valueChanged);
            },
            [](QWidget& w) { return static_cast<S&>(w).currentValue(); }, false};
}

std::vector<ControlCase> allControls() {
    return {
        knobCase<KnobAUv3>("KnobAUv3"),
        knobCase<StyleKitKnobAUv3>("StyleKitKnobAUv3"),
        knobCase<ImageKnobAUv3>("ImageKnobAUv3"),
        knobCase<ImageKnobWithNameAndCountAUv3>("ImageKnobWithNameAndCountAUv3"),
        knobCase<ImageStripKnobAUv3>("ImageStripKnobAUv3"),
        colourSliderCase<ColourSliderAUv3>("ColourSliderAUv3"),
        colourSliderCase<BiDirectionalColourSliderAUv3>("BiDirectionalColourSliderAUv3"),
        {"AUParameterSlider",
         [] {
             auto s = std::make_unique<AUParameterSlider>(QRectF(0, 0, 200, 30));
             s->minimumValue = 0;
             s->maximumValue = 10;
             return std::unique_ptr<QWidget>(std::move(s));
         },
         [](QWidget& w, float v) {
             auto& s = static_cast<AUParameterSlider&>(w);
             s.setValue(v);
             s.sendActions(platform::UIControlEvent::valueChanged);
         },
         [](QWidget& w) { return static_cast<AUParameterSlider&>(w).value(); }, true},
    };
}

// The cast is checked at run time and gives null for a widget that is not a bindable control, so
// pass only widgets made by a ControlCase.
AUParameterUIControl& control(QWidget& w) { return *dynamic_cast<AUParameterUIControl*>(&w); }

}  // namespace

TEST(BoundControls, UserMovesWriteTheNormalisedValueAndPushedValuesShowOnTheControlsScale) {
    for (const auto& c : allControls()) {
        SCOPED_TRACE(c.name);
        OneParameter p;
        auto w = c.make();
        control(*w).setup(p.parameter, 42, 0.5f);
        // Scales the test values to the control: a quarter is 2.5 on a 0...10 knob and 0.25 on a
        // colour slider, and both must be written as 0.25.
        const float top = c.ownScale ? 10 : 1;
        c.userMoves(*w, 0.25f * top);
        ASSERT_EQ(p.written.values.size(), 1u);
        EXPECT_FLOAT_EQ(p.written.values[0], 0.25f);
        // Stamped now, not at host time 0 (the colour sliders included).
        ASSERT_EQ(p.written.hostTimes.size(), 1u);
        EXPECT_GT(p.written.hostTimes[0], 0u);
        // The control writes under the token 42 given to setup, which is not the counting
        // observer's own, so that observer must hear the write.
        EXPECT_EQ(p.observed, 1);

        // Goes the other way, from normalised to the control's scale: 0.75 shows as 7.5 where the
        // top is 10.
        control(*w).updateUIValue(0.75f);
        EXPECT_FLOAT_EQ(c.shown(*w), 0.75f * top);
        // Showing never writes back.
        EXPECT_EQ(p.written.values.size(), 1u);
        EXPECT_FLOAT_EQ(p.parameter->value(), 0.25f);

        // Takes a value on the control's scale, so 5 of 10 reaches the parameter as 0.5.
        control(*w).setAUParameterValue(0.5f * top);
        EXPECT_FLOAT_EQ(p.parameter->value(), 0.5f);
        EXPECT_EQ(control(*w).paramID(), "level");
        EXPECT_EQ(control(*w).paramAddress(), std::optional<platform::AUParameterAddress>(7));
    }
}

TEST(BoundControls, AnImageKnobGivenAQuarterShowsTwoAndAHalfOnItsTenPointScale) {
    ImageKnobAUv3 knob(QRectF(0, 0, 60, 60));
    knob.minimumValue = 0;
    knob.maximumValue = 10;
    knob.updateUIValue(0.25f);
    EXPECT_FLOAT_EQ(knob.value(), 2.5f);
}

TEST(BoundControls, UnboundAndVanishedParametersTakeNoWrites) {
    for (const auto& c : allControls()) {
        SCOPED_TRACE(c.name);
        auto w = c.make();
        // Neither a parameter nor a token: moves and direct writes must simply go nowhere.
        control(*w).setup(nullptr, std::nullopt, 0);
        c.userMoves(*w, 0.5f);
        control(*w).setAUParameterValue(0.5f);
        EXPECT_EQ(control(*w).paramID(), "no param set");
        EXPECT_EQ(control(*w).paramAddress(), std::nullopt);

        // Bound, then the parameter goes with its tree: the control keeps what it shows.
        auto p = std::make_unique<OneParameter>();
        control(*w).setup(p->parameter, 1, 0);
        control(*w).updateUIValue(0.5f);
        const float shown = c.shown(*w);
        // A weak pointer shows whether the control keeps the parameter alive. If it held a strong
        // reference, the parameter would survive the reset and the assertion below would fail.
        std::weak_ptr<AUParameter> gone = p->parameter;
        p.reset();
        ASSERT_TRUE(gone.expired());
        // Moves the control to the value it already shows, so the later check would reveal a
        // change from elsewhere, such as a jump to 0 once the parameter has gone.
        c.userMoves(*w, shown);
        control(*w).setAUParameterValue(shown);
        EXPECT_FLOAT_EQ(c.shown(*w), shown);
        EXPECT_EQ(control(*w).paramID(), "no param set");
    }
}

TEST(BoundControls, EmptyOrNonFiniteScalesNeitherCrashNorWrite) {
    OneParameter p;
    KnobAUv3 knob(QRectF(0, 0, 60, 60));
    // With equal limits the span is 0, and normalising 3 would be 0 divided by 0, a NaN that must
    // not reach the parameter.
    knob.minimumValue = 3;
    knob.maximumValue = 3;
    knob.setup(p.parameter, 1, 0);
    knob.updateUIValue(0.5f);
    knob.setAUParameterValue(3);
    AUParameterSlider slider(QRectF(0, 0, 100, 20));
    slider.setup(p.parameter, 1, 0);
    // NaN is tried in both directions: it must not be written to the parameter, nor stay behind as
    // the slider's value.
    slider.setAUParameterValue(std::nanf(""));
    slider.updateUIValue(std::nanf(""));
    EXPECT_TRUE(p.written.values.empty());
    EXPECT_TRUE(std::isfinite(slider.value()));
}

TEST(BoundControls, AToggleShowsAnyPositiveValuePressedAndATapWritesOneOrZero) {
    OneParameter p;
    ToggleViewAUv3 toggle(QRectF(0, 0, 40, 40));
    toggle.setup(p.parameter, 9, 0);
    // The last row leaves the toggle released, which the taps below depend on: the first writes 1,
    // the second 0.
    const std::vector<std::pair<float, bool>> shows{{0.3f, true}, {0.0f, false}, {1.0f, true}, {-0.5f, false}};
    for (auto [n, pressed] : shows) {
        toggle.updateUIValue(n);
        EXPECT_EQ(toggle.isPressed(), pressed) << n;
    }
    EXPECT_TRUE(p.written.values.empty());
    // Pushed values must not look like a touch in progress.
    EXPECT_FALSE(toggle.isTracking());
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(p.written.values, (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(p.observed, 2);
}

TEST(BoundControls, AKnobDraggedByTheUserWritesAsItMoves) {
    OneParameter p;
    KnobAUv3 knob(QRectF(0, 0, 80, 80));
    knob.minimumValue = 0;
    knob.maximumValue = 10;
    knob.setup(p.parameter, 5, 0);
    knob.show();
    // Qt's y axis points down, so going from y 60 to y 20 is an upward drag, which must raise the
    // value.
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(40, 60));
    QTest::mouseMove(&knob, QPoint(40, 20));
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_FALSE(p.written.values.empty());
    // Compares the last write alone, since the number of writes depends on how the drag is split
    // into moves. Dividing by 10 brings the knob's value to the parameter's 0...1.
    EXPECT_FLOAT_EQ(p.written.values.back(), knob.value() / 10);
    EXPECT_GT(knob.value(), 0);
}
