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
#include <memory>

#include "tests/app/pages/PageFixtures.h"
#include "app/pages/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "platform/ui/Image.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace tessaly;

namespace {

struct LayerFixture {
    LayerFixture() { platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES); }
    ~LayerFixture() { platform::ImageResources::setRoot({}); }
    testsupport::InstrumentAssets assets;
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({assets.root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    std::shared_ptr<AudioUnitViewController> root =
        std::make_shared<AudioUnitViewController>(std::make_shared<InstrumentPagesModel>(unit));

    MorePanelViewController& open() {
        auto* view = root->view();
        view->resize(1280, 800);
        view->show();
        pump();
        root->headerPanel()->moreButton()->touch();
        pump();
        return *root->morePanel();
    }
    static void pump() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    const tessaly::AUInstrumentParameter& record(const std::string& id) const {
        for (const auto& r : conductor->parameters())
            if (r.identifier() == id) return r;
        throw std::runtime_error("no parameter " + id);
    }
};

}  // namespace

TEST(LayerPage, BindsItsTwentyOneControlsToTheirParameters) {
    LayerFixture f;
    auto& page = f.open();
    EXPECT_EQ(f.root->visiblePanel(), &page);
    const char* suffixes[] = {"Volume",         "Semitone",      "Detune",       "Pan",          "FilterCutoff",
                              "FilterResonance", "AttackDuration", "DecayDuration", "SustainLevel", "ReleaseDuration"};
    const float resets[] = {1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 0.5f, 0.5f, 0.3f};
    const auto controls = page.auParameterControls();
    ASSERT_EQ(controls.size(), 21u);
    for (size_t i = 0; i < 20; ++i) {
        const std::string id = "layer" + std::to_string(i / 10 + 1) + suffixes[i % 10];
        SCOPED_TRACE(id);
        EXPECT_EQ(controls[i].id, id);
        EXPECT_FLOAT_EQ(controls[i].defaultNormalisedValue, resets[i % 10]);
        ASSERT_NE(controls[i].control->parameter(), nullptr);
        EXPECT_EQ(controls[i].control->parameter(), f.record(id).parameter());
    }
    EXPECT_EQ(controls[20].id, "layerFilterLinkEnable");
    EXPECT_NE(dynamic_cast<ToggleViewAUv3*>(controls[20].control), nullptr);
    EXPECT_EQ(controls[20].control->parameter(), f.record("layerFilterLinkEnable").parameter());
}

TEST(LayerPage, SemitoneKnobsShowTheirValueAfterChangesFromElsewhere) {
    LayerFixture f;
    auto& page = f.open();
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(page.control("layer2Semitone"));
    ASSERT_NE(knob, nullptr);
    const auto& semitone = f.record("layer2Semitone");
    for (auto [semis, expected] : {std::pair{-12.0f, 0.0f}, {0.0f, 0.5f}, {12.0f, 1.0f}, {6.0f, 0.75f}}) {
        semitone.parameter()->setValue(semitone.normalisedFromValue(semis));
        page.deliverParameterUpdates();
        EXPECT_NEAR(knob->value(), expected, 1e-4f) << semis;
    }
}

TEST(LayerPage, TheFilterLinkDimsLayerTwosFilterKnobs) {
    LayerFixture f;
    auto& page = f.open();
    auto* cutoff = dynamic_cast<platform::UIView*>(page.control("layer2FilterCutoff"));
    auto* rez = dynamic_cast<platform::UIView*>(page.control("layer2FilterResonance"));
    auto link = f.record("layerFilterLinkEnable").parameter();
    for (auto [on, alpha] : {std::pair{1.0f, double(MorePanelViewController::kDimmedAlpha)}, {0.0f, 1.0}}) {
        link->setValue(on);
        page.deliverParameterUpdates();
        for (auto* v : {cutoff, rez}) {
            EXPECT_NEAR(v->layer()->opacity, alpha, 1e-6) << on;
            EXPECT_EQ(v->isUserInteractionEnabled(), on == 0) << on;
        }
    }
}

TEST(LayerPage, SoundButtonsNameBothLayersSounds) {
    LayerFixture f;
    auto& page = f.open();
    EXPECT_EQ(page.soundButton(1)->title, "17: Sine Keys");
    EXPECT_EQ(page.soundButton(2)->title, "17: Sine Keys");
}

TEST(LayerPage, ACutoffKnobAtItsMinimumTakesTheHighsOut) {
    LayerFixture f;
    auto& page = f.open();
    // Layer 1 plays a sawtooth alone.
    std::optional<SFZDefinition> saw;
    for (const auto& sfz : f.conductor->sfzs().sfzs())
        if (sfz.id == testsupport::kSawId) saw = sfz;
    ASSERT_TRUE(saw);
    f.conductor->layer1SoundPicked(*saw);
    f.record("layerMix").parameter()->setValue(0);
    platform::UnitRenderDriver driver(f.unit);
    // Energy of the first difference: what a sawtooth's highs carry.
    auto roughness = [&](int blocks) {
        double sum = 0;
        float last = 0;
        for (int b = 0; b < blocks; ++b) {
            EXPECT_EQ(driver.render(256), platform::noErr);
            const float* left = driver.output().floatChannelData()[0];
            for (uint32_t i = 0; i < driver.output().frameLength(); ++i) {
                sum += double(left[i] - last) * (left[i] - last);
                last = left[i];
            }
        }
        return sum;
    };
    const uint8_t on[3] = {0x90, 69, 100};
    f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    roughness(10);
    const double open = roughness(20);
    ASSERT_GT(open, 0);

    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(page.control("layer1FilterCutoff"));
    ASSERT_NE(knob, nullptr);
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(knob, c + QPoint(-20 * step, 40 * step));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, c + QPoint(-200, 400));
    EXPECT_EQ(f.record("layer1FilterCutoff").parameter()->value(), 0.0f);
    roughness(20);  // the cutoff glides down
    EXPECT_LT(roughness(20), open * 0.05);
}

TEST(LayerPage, IsWrittenForALookAndKeepsItsKnobsInside) {
    LayerFixture f;
    auto& page = f.open();
    auto* view = f.root->view();
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-layer.png"}, std::tuple{1024, 640, "pages-layer-small.png"}}) {
        view->resize(w, h);
        LayerFixture::pump();
        EXPECT_TRUE(pagetests::saveScreen(*view, file));
        // The page shown is the one on top: a point of its strip is not covered by another page.
        const QPoint probe = page.soundButton(1)->mapTo(view, QPoint(4, 4));
        EXPECT_EQ(view->childAt(probe), page.soundButton(1)) << w;
        for (const auto& d : page.auParameterControls()) {
            auto* widget = dynamic_cast<QWidget*>(d.control);
            const QRect r(widget->mapTo(view, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << d.id << " at " << w << "x" << h;
        }
    }
}

TEST(EffectsPage, BindsItsTwentyControlsInOrderAndIsWrittenForALook) {
    LayerFixture f;
    f.open();
    f.root->headerPanel()->fxButton()->touch();
    LayerFixture::pump();
    auto& page = *f.root->fxPanel();
    EXPECT_EQ(f.root->visiblePanel(), &page);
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
        EXPECT_EQ(controls[i].control->parameter(), f.record(expected[i].first).parameter());
        const bool toggle = expected[i].first.find("Enable") != std::string::npos ||
                            expected[i].first == "delayTempoSync";
        EXPECT_EQ(dynamic_cast<ToggleViewAUv3*>(controls[i].control) != nullptr, toggle);
    }
    auto* view = f.root->view();
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-effects.png"}, std::tuple{1024, 640, "pages-effects-small.png"}}) {
        view->resize(w, h);
        LayerFixture::pump();
        EXPECT_TRUE(pagetests::saveScreen(*view, file));
        for (const auto& d : controls) {
            auto* widget = dynamic_cast<QWidget*>(d.control);
            const QRect r(widget->mapTo(view, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << d.id << " at " << w << "x" << h;
        }
    }
}
