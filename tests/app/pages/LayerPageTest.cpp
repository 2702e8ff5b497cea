// The layer page over the real instrument unit: its bindings, the semitone knobs at the right
// place after changes from elsewhere, the filter link dimming layer 2's filter, the sound titles,
// and a cutoff knob dragged to its minimum taking the highs out of the render; the effects page's
// bindings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "tests/app/pages/PageFixtures.h"
#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "instrument/OxalInstrument.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/units/RenderDriver.h"

using namespace tessaly;

using testsupport::pump;
using testsupport::RootOverInstrument;

namespace {

// Finds the instrument's record for an id. An unknown id throws with its name in the message, so a
// mistyped id fails that test at once instead of passing a null further on.
const AUInstrumentParameter& record(const RootOverInstrument& f, const std::string& id) {
    for (const auto& r : f.conductor->parameters())
        if (r.identifier() == id) return r;
    throw std::runtime_error("no parameter " + id);
}

// A drag from the knob's middle, left pressed until `release`.
void press(QWidget* knob, int upBy) {
    // Screen y grows downwards, so dragging up subtracts. The drag goes halfway and then the full
    // way, and leaves the button down; the caller must end it with release and the same distance.
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    QTest::mouseMove(knob, c - QPoint(0, upBy / 2));
    QTest::mouseMove(knob, c - QPoint(0, upBy));
}
// Lifts at the point where the last move of press ended, so that letting go does not add a further
// drag.
void release(QWidget* knob, int upBy) { QTest::mouseRelease(knob, Qt::LeftButton, {}, knob->rect().center() - QPoint(0, upBy)); }

}  // namespace

TEST(LayerPage, BindsItsTwentyOneControlsToTheirParameters) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    EXPECT_EQ(f.root->visiblePanel(), &page);
    // The order is the page's order within one layer, and the reset values below follow it index
    // by index.
    const char* suffixes[] = {"Volume",         "Semitone",      "Detune",       "Pan",          "FilterCutoff",
                              "FilterResonance", "AttackDuration", "DecayDuration", "SustainLevel", "ReleaseDuration"};
    // Normalised values, not the parameter's own units: 0.5 for the semitones is the middle of -12
    // to 12, so no transposition.
    const float resets[] = {1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 0.5f, 0.5f, 0.3f};
    const auto controls = page.auParameterControls();
    // Stops the test before the loop indexes into a list that is too short.
    ASSERT_EQ(controls.size(), 21u);
    for (size_t i = 0; i < 20; ++i) {
        // The first ten controls belong to layer 1 and the next ten to layer 2. Index 13 gives 13
        // / 10 + 1 = 2 and suffix 3, so "layer2Pan".
        const std::string id = "layer" + std::to_string(i / 10 + 1) + suffixes[i % 10];
        SCOPED_TRACE(id);
        EXPECT_EQ(controls[i].id, id);
        EXPECT_FLOAT_EQ(controls[i].defaultNormalisedValue, resets[i % 10]);
        ASSERT_NE(controls[i].control->parameter(), nullptr);
        // Compares the objects themselves: the control must hold the instrument's own parameter,
        // not one with equal values.
        EXPECT_EQ(controls[i].control->parameter(), record(f, id).parameter());
    }
    EXPECT_EQ(controls[20].id, "layerFilterLinkEnable");
    EXPECT_NE(dynamic_cast<ToggleViewAUv3*>(controls[20].control), nullptr);
    EXPECT_EQ(controls[20].control->parameter(), record(f, "layerFilterLinkEnable").parameter());
}

TEST(LayerPage, SemitoneKnobsShowTheirValueAfterChangesFromElsewhere) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(page.control("layer2Semitone"));
    ASSERT_NE(knob, nullptr);
    const auto& semitone = record(f, "layer2Semitone");
    // The knob shows the place in the range: 6 semitones is (6 + 12) / 24 = 0.75.
    for (auto [semis, expected] : {std::pair{-12.0f, 0.0f}, {0.0f, 0.5f}, {12.0f, 1.0f}, {6.0f, 0.75f}}) {
        // The parameter holds the normalised value, so semitones are converted first. Setting it
        // here goes past the knob, as a change from a host would.
        semitone.parameter()->setValue(semitone.normalisedFromValue(semis));
        // Hands pending parameter changes to the page now, so the knob is read after they have
        // arrived.
        page.deliverParameterUpdates();
        EXPECT_NEAR(knob->value(), expected, 1e-4f) << semis;
    }
}

TEST(LayerPage, AKnobUnderTheFingerIsNotMovedByTheHostOrAPreset) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    f.addPreset(-1, "Init", {});
    // Presets are loaded by their place in the list, not by their number: this one is index 1.
    f.addPreset(-2, "Wide", {{"layer1Pan", 0.9f}});
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(page.control("layer1Pan"));
    ASSERT_NE(knob, nullptr);
    auto pan = record(f, "layer1Pan").parameter();
    struct Case {
        const char* from;
        std::function<void()> change;
        float after;  // the value once the finger lifted
    };
    const std::vector<Case> cases = {
        {"the host", [&] { pan->setValue(0.1f); }, 0.1f},
        {"a preset", [&] { ASSERT_TRUE(f.model->loadPreset(1)); }, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        press(knob, 40);
        ASSERT_TRUE(knob->isTracking());
        // Read after the drag and before the outside change, this is the value the knob must still
        // show while it is held.
        const float dragged = knob->value();
        c.change();
        page.deliverParameterUpdates();
        EXPECT_FLOAT_EQ(knob->value(), dragged);
        release(knob, 40);
        // Lifted, the knob follows again.
        pan->setValue(c.after);
        page.deliverParameterUpdates();
        EXPECT_NEAR(knob->value(), c.after, 1e-5f);
    }
}

TEST(LayerPage, TheFilterLinkDimsLayerTwosFilterKnobsHoweverItIsSet) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    f.addPreset(-1, "Init", {});
    f.addPreset(-2, "Linked", {{"layerFilterLinkEnable", 1}});
    auto* cutoff = dynamic_cast<platform::UIView*>(page.control("layer2FilterCutoff"));
    auto* rez = dynamic_cast<platform::UIView*>(page.control("layer2FilterResonance"));
    auto* toggle = dynamic_cast<QWidget*>(page.control("layerFilterLinkEnable"));
    ASSERT_NE(toggle, nullptr);
    auto link = record(f, "layerFilterLinkEnable").parameter();
    // One tap flips the switch, so the same function serves for on and for off.
    auto tap = [&] { QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center()); };
    auto loadPreset = [&](size_t index) {
        ASSERT_TRUE(f.model->loadPreset(index));
        page.deliverParameterUpdates();
    };
    auto set = [&](float v) {
        link->setValue(v);
        page.deliverParameterUpdates();
    };
    struct Case {
        const char* how;
        std::function<void()> on, off;
    };
    // Each case must start with the link off and leave it off. The tap depends on this, because it
    // flips whatever state it finds.
    const std::vector<Case> cases = {
        {"the host", [&] { set(1); }, [&] { set(0); }},
        {"a tap", tap, tap},
        {"a preset", [&] { loadPreset(1); }, [&] { loadPreset(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        for (bool on : {true, false}) {
            (on ? c.on : c.off)();
            pump();
            EXPECT_EQ(link->value(), on ? 1.0f : 0.0f);
            for (auto* v : {cutoff, rez}) {
                // Opacity is checked on the layer as a double while the constant is converted from
                // its own type, hence the small tolerance.
                EXPECT_NEAR(v->layer()->opacity, on ? double(MorePanelViewController::kDimmedAlpha) : 1.0, 1e-6) << on;
                // The dimmed knobs must also refuse touches, and both effects have to go when the
                // link is off.
                EXPECT_EQ(v->isUserInteractionEnabled(), !on) << on;
            }
        }
    }
}

TEST(LayerPage, SoundButtonsAreRetitledOnlyWhenBothLayersHaveASound) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    struct Case {
        std::optional<int64_t> layer1, layer2;  // none: the layer holds no sound
        const char* title1;
        const char* title2;
    };
    // The rows run in order and each builds on the titles left by the one before. Row 2 changes
    // layer 1 to sound 3 but empties layer 2, so both titles stay at 17; row 3 fills both and they
    // change together.
    const std::vector<Case> cases = {
        {17, 17, "17: Sine Keys", "17: Sine Keys"},
        {3, std::nullopt, "17: Sine Keys", "17: Sine Keys"},  // only one has: the titles stay
        {3, 5, "3: Saw Pad", "5: Sine Packed"},
        {std::nullopt, 17, "3: Saw Pad", "5: Sine Packed"},
    };
    // Reached directly so that a layer can be emptied below by clearing its loaded sound.
    auto& layers = f.conductor->oxalInstrument().samplers->sampleLayers;
    for (const auto& c : cases) {
        for (int layer : {1, 2}) {
            const auto& id = layer == 1 ? c.layer1 : c.layer2;
            if (id)
                ASSERT_TRUE(f.model->setLayerSound(layer, *id));
            else
                layers[size_t(layer - 1)]->loadedSFZ.reset();
        }
        // Clearing a layer by hand announces nothing, so the notification is posted here to make
        // the page look at both layers again.
        platform::NotificationCenter::defaultCenter().post(oxal::kSoundsLoadedNotification);
        pump();
        EXPECT_EQ(page.soundButton(1)->title, c.title1);
        EXPECT_EQ(page.soundButton(2)->title, c.title2);
    }
}

TEST(LayerPage, ACutoffKnobAtItsMinimumTakesTheHighsOut) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    // Layer 1 plays a sawtooth alone.
    std::optional<SFZDefinition> saw;
    for (const auto& sfz : f.conductor->sfzs().sfzs())
        if (sfz.id == testsupport::kSawId) saw = sfz;
    ASSERT_TRUE(saw);
    f.conductor->layer1SoundPicked(*saw);
    record(f, "layerMix").parameter()->setValue(0);
    platform::UnitRenderDriver driver(f.unit);
    // Energy of the first difference: what a sawtooth's highs carry.
    auto roughness = [&](int blocks) {
        // Sums the squared steps between neighbouring samples. Samples 0, 1, 0 give 2, while the
        // slower 0, 0.5, 1 gives 0.5, so fast movement weighs most. Each call starts from 0, which
        // counts the first sample as a step.
        double sum = 0;
        float last = 0;
        for (int b = 0; b < blocks; ++b) {
            // Rendering also moves the instrument's time on, which is why some calls below ignore
            // the sum.
            EXPECT_EQ(driver.render(256), platform::noErr);
            const float* left = driver.output().floatChannelData()[0];
            for (uint32_t i = 0; i < driver.output().frameLength(); ++i) {
                sum += double(left[i] - last) * (left[i] - last);
                last = left[i];
            }
        }
        return sum;
    };
    // A MIDI note-on on the first channel: note 69, velocity 100. No note-off follows, so the note
    // sounds through both measurements.
    const uint8_t on[3] = {0x90, 69, 100};
    f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    // Ten blocks, 2560 frames, let the start of the note pass before measuring.
    roughness(10);
    // Measured over 20 blocks, the same length as the last measurement, so the two sums can be
    // compared directly.
    const double open = roughness(20);
    // Silence would give 0 and make the comparison at the end meaningless.
    ASSERT_GT(open, 0);

    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(page.control("layer1FilterCutoff"));
    ASSERT_NE(knob, nullptr);
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    // Ten steps to the left and down, ending 200 and 400 pixels from the middle. The pull goes on
    // well past the knob, and the value must stop at exactly 0.
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(knob, c + QPoint(-20 * step, 40 * step));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, c + QPoint(-200, 400));
    EXPECT_EQ(record(f, "layer1FilterCutoff").parameter()->value(), 0.0f);
    roughness(20);  // the cutoff glides down
    // Less than a twentieth of the open filter's sum may remain.
    EXPECT_LT(roughness(20), open * 0.05);
}

TEST(LayerPage, IsWrittenForALookAndKeepsItsKnobsInside) {
    RootOverInstrument f;
    auto& page = f.openLayers();
    f.loadDefaultPreset();
    auto* view = f.root->view();
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-layer.png"}, std::tuple{1024, 640, "pages-layer-small.png"}}) {
        view->resize(w, h);
        pump();
        EXPECT_TRUE(testsupport::saveScreen(*view, file));
        // The page shown is the one on top: a point of its strip is not covered by another page.
        const QPoint probe = page.soundButton(1)->mapTo(view, QPoint(4, 4));
        // childAt gives the topmost visible widget at the point, so a page lying over this one
        // would answer with a widget of its own.
        EXPECT_EQ(view->childAt(probe), page.soundButton(1)) << w;
        for (const auto& d : page.auParameterControls()) {
            auto* widget = dynamic_cast<QWidget*>(d.control);
            const QRect r(widget->mapTo(view, QPoint(0, 0)), widget->size());
            // The knob's whole rectangle must lie in the window, not just its corner.
            EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << d.id << " at " << w << "x" << h;
        }
    }
}

TEST(EffectsPage, AnIdTheTreeLacksLeavesOnlyThatControlUnbound) {
    RootOverInstrument f;
    auto page = std::make_shared<FXPanelViewController>();
    // Called for its effect; the view has to exist before the page's controls are asked for.
    page->view();
    const auto controls = page->auParameterControls();
    ASSERT_EQ(controls.size(), 20u);
    for (const char* missing : {"phaserEnable", "delayTime", "harmonicFilterReleaseDuration"}) {
        SCOPED_TRACE(missing);
        std::vector<std::shared_ptr<platform::AUParameterNode>> children;
        // Builds a tree with all ids but one, so 19 parameters for 20 controls.
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].id != missing)
                children.push_back(platform::AUParameterTree::createParameter(
                    controls[i].id, controls[i].id, i, 0, 1, platform::kAudioUnitParameterUnit_Generic));
        auto tree = platform::AUParameterTree::createTree(children);
        ASSERT_NE(tree, nullptr);
        // The same page is connected three times, so connecting must also undo earlier bindings:
        // delayTime is bound in the first round and must be null in the second.
        page->connectParametersToUI(tree);
        for (const auto& d : controls) {
            if (d.id == missing)
                EXPECT_EQ(d.control->parameter(), nullptr);
            else
                EXPECT_EQ(d.control->parameter(), tree->parameter(d.id)) << d.id;
        }
    }
}

TEST(EffectsPage, BindsItsTwentyControlsInOrderAndIsWrittenForALook) {
    RootOverInstrument f;
    f.openLayers();
    f.loadDefaultPreset();
    f.root->headerPanel()->fxButton()->touch();
    pump();
    auto& page = *f.root->fxPanel();
    EXPECT_EQ(f.root->visiblePanel(), &page);
    // The order here is the order the page must list its controls in, each with its normalised
    // reset value.
    const std::vector<std::pair<std::string, float>> expected = {
        {"phaserEnable", 0},
        {"phaserSpeed", 0.3f},
        {"phaserFeedback", 0.3f},
        {"phaserNotch", 0.5f},
        {"delayEnable", 0},
        {"delayTime", 0.3f},
        {"delayFeedback", 0.5f},
        {"delayMix", 0.5f},
        {"delayTempoSync", 0},
        {"heatEnable", 0},
        {"heatFire", 0.5f},
        {"harmonicFilterEnable", 0},
        {"harmonicFilterCutoff", 0},
        {"harmonicFilterResonance", 0},
        {"harmonicFilterStrength", 0},
        {"harmonicFilterKeyTrack", 0},
        {"harmonicFilterAttackDuration", 0},
        {"harmonicFilterDecayDuration", 0},
        {"harmonicFilterSustainLevel", 0},
        {"harmonicFilterReleaseDuration", 0}};
    const auto controls = page.auParameterControls();
    ASSERT_EQ(controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(controls[i].id, expected[i].first);
        EXPECT_FLOAT_EQ(controls[i].defaultNormalisedValue, expected[i].second);
        ASSERT_NE(controls[i].control->parameter(), nullptr);
        EXPECT_EQ(controls[i].control->parameter(), record(f, expected[i].first).parameter());
        // delayTempoSync is the one switch whose id lacks "Enable".
        const bool toggle = expected[i].first.find("Enable") != std::string::npos ||
                            expected[i].first == "delayTempoSync";
        // Works both ways: a switch must be a toggle view, and a knob must not be one.
        EXPECT_EQ(dynamic_cast<ToggleViewAUv3*>(controls[i].control) != nullptr, toggle);
    }
    auto* view = f.root->view();
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-effects.png"}, std::tuple{1024, 640, "pages-effects-small.png"}}) {
        view->resize(w, h);
        pump();
        EXPECT_TRUE(testsupport::saveScreen(*view, file));
        for (const auto& d : controls) {
            auto* widget = dynamic_cast<QWidget*>(d.control);
            const QRect r(widget->mapTo(view, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << d.id << " at " << w << "x" << h;
        }
    }
}
