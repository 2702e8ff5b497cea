// The instrument's pages over the real instrument unit: the main page's bindings, knob drags and
// preset loads reaching both ways, the heads-up line's timing, the meters, the header's tabs, and
// the root letting go of everything it made.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/pages/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "instrument/ParameterTable.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/auv3/MemoryPresetPool.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace tessaly;

namespace {

// A clock and a main queue the test advances by hand.
struct PumpedTime {
    double now = 100;
    std::multimap<double, std::pair<std::weak_ptr<void>, std::function<void()>>> due;
    HeadsupTimings::Clock clock() {
        return [this] { return now; };
    }
    HeadsupTimings::Schedule schedule() {
        return [this](double delay, std::weak_ptr<void> owner, std::function<void()> block) {
            due.emplace(now + delay, std::make_pair(std::move(owner), std::move(block)));
        };
    }
    void advance(double seconds) {
        const double end = now + seconds;
        while (!due.empty() && due.begin()->first <= end) {
            auto it = due.begin();
            now = it->first;
            auto [owner, block] = it->second;
            due.erase(it);
            if (!owner.expired()) block();
        }
        now = end;
    }
};

void pumpMainQueue() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct PagesFixture {
    PagesFixture() {
        platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
    }
    ~PagesFixture() { platform::ImageResources::setRoot({}); }
    testsupport::InstrumentAssets assets;
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({assets.root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    std::shared_ptr<InstrumentPagesModel> model = std::make_shared<InstrumentPagesModel>(unit);
    PumpedTime time;
    std::shared_ptr<AudioUnitViewController> root =
        std::make_shared<AudioUnitViewController>(model, time.clock(), time.schedule());

    platform::UIView* open() {
        auto* view = root->view();
        view->resize(1280, 800);
        view->show();
        pumpMainQueue();
        return view;
    }
    MainPanelViewController& main() { return *root->mainPanel(); }
    // Three user presets: the state as made, then with the reverb mix at 0.9 and at 0.1.
    void addPresets() {
        auto pool = std::make_shared<testsupport::MemoryPresetPool>();
        auto mix = parameter("reverbMix");
        const float made = mix->value();
        pool->add(-1, "Init", *unit->fullState());
        mix->setValue(0.9f);
        pool->add(-2, "Wet", *unit->fullState());
        mix->setValue(0.1f);
        pool->add(-3, "Dry", *unit->fullState());
        mix->setValue(made);
        unit->setPresetsPool(pool);
    }
    std::shared_ptr<platform::AUParameter> parameter(const std::string& id) const {
        for (auto& p : conductor->parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
};

QImage grab(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

}  // namespace

TEST(MainPage, BindsItsTwentyControlsToTheirParametersInOrder) {
    PagesFixture f;
    f.open();
    const std::vector<std::pair<std::string, float>> expected = {
        {"masterVolume", 0.5f}, {"limiterAmount", 0},   {"layerMix", 0.5f},    {"oxalEnable", 0},
        {"oxalDepth", 0},       {"oxalSpeed", 0},       {"oxalNoise", 0},      {"autopanDepth", 0},
        {"autopanRate", 0.3f},  {"tremoloDepth", 0},    {"tremoloRate", 0.3f}, {"monoEnable", 0},
        {"legatoEnable", 0},    {"glideRate", 0},       {"reverbEnable", 0},   {"reverbSize", 0.3f},
        {"reverbLocut", 0},     {"reverbMix", 0.5f},    {"vintageEnable", 0},  {"vintageLofi", 0.3f}};
    const auto controls = f.main().auParameterControls();
    ASSERT_EQ(controls.size(), expected.size());
    std::set<AUParameterUIControl*> distinct;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(controls[i].id, expected[i].first);
        EXPECT_FLOAT_EQ(controls[i].defaultNormalisedValue, expected[i].second);
        ASSERT_NE(controls[i].control, nullptr);
        distinct.insert(controls[i].control);
        auto p = controls[i].control->parameter();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, f.parameter(expected[i].first));
        const bool toggle = expected[i].first.find("Enable") != std::string::npos;
        EXPECT_EQ(dynamic_cast<ToggleViewAUv3*>(controls[i].control) != nullptr, toggle);
    }
    EXPECT_EQ(distinct.size(), expected.size());
    EXPECT_EQ(f.root->visiblePanel(), f.root->mainPanel().get());
}

TEST(MainPage, AKnobDragWritesItsParameterAndAPresetLoadMovesTheKnobs) {
    PagesFixture f;
    f.open();
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(f.main().control("reverbMix"));
    ASSERT_NE(knob, nullptr);
    auto p = f.parameter("reverbMix");
    const float before = p->value();
    EXPECT_FLOAT_EQ(knob->value(), before);
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    QTest::mouseMove(knob, c - QPoint(0, 20));
    QTest::mouseMove(knob, c - QPoint(0, 40));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, c - QPoint(0, 40));
    EXPECT_GT(p->value(), before + 0.1f);
    EXPECT_FLOAT_EQ(p->value(), knob->value());

    // A preset load moves the knob, on the main thread.
    f.addPresets();
    ASSERT_EQ(f.model->presetNames(), (std::vector<std::string>{"Init", "Wet", "Dry"}));
    ASSERT_TRUE(f.model->loadPreset(2));
    EXPECT_NEAR(p->value(), 0.1f, 1e-5f);
    f.main().deliverParameterUpdates();
    EXPECT_NEAR(knob->value(), 0.1f, 1e-5f);
}

TEST(MainPage, DraggingTheVolumeKnobToItsMinimumSilencesTheRender) {
    PagesFixture f;
    f.open();
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(f.main().control("masterVolume"));
    ASSERT_NE(knob, nullptr);
    platform::UnitRenderDriver driver(f.unit);
    auto rms = [&](int blocks) {
        double sum = 0;
        size_t n = 0;
        for (int b = 0; b < blocks; ++b) {
            EXPECT_EQ(driver.render(256), platform::noErr);
            const float* left = driver.output().floatChannelData()[0];
            for (uint32_t i = 0; i < driver.output().frameLength(); ++i, ++n) sum += double(left[i]) * left[i];
        }
        return n ? std::sqrt(sum / double(n)) : 0.0;
    };
    const uint8_t on[3] = {0x90, 69, 100};
    f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    const double loud = rms(40);
    ASSERT_GT(loud, 0.01);

    // Far down and to the left: the knob stops at its minimum.
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(knob, c + QPoint(-20 * step, 40 * step));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, c + QPoint(-200, 400));
    EXPECT_EQ(f.parameter("masterVolume")->value(), 0.0f);
    rms(20);  // the volume glides down
    EXPECT_LT(rms(20), loud * 0.01);
}

TEST(MainPage, MetersSwayWithoutASourceAndReadTheTapsWithOne) {
    PagesFixture f;
    f.open();
    auto& page = f.main();
    page.stopVUMeterTimer();
    page.vuMeterDataSource.reset();
    page.sinI = 0;
    page.meterTick();
    const float first[4] = {0.5f, (std::sin(1.0f) + 1) / 2, (std::sin(2.0f) + 1) / 2, (std::sin(3.0f) + 1) / 2};
    for (int n = 1; n <= 4; ++n) EXPECT_NEAR(page.vuMeter(n)->value(), first[n - 1], 1e-6f) << n;
    page.meterTick();
    EXPECT_NEAR(page.vuMeter(1)->value(), (std::sin(0.333f) + 1) / 2, 1e-6f);
    EXPECT_NEAR(page.sinI, 0.666f, 1e-6f);

    // With the instrument as source and no engine started, no tap exists yet: all zero.
    page.vuMeterDataSource = f.model;
    page.meterTick();
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(page.vuMeter(n)->value(), 0.0f) << n;
}

TEST(MainPage, TheMeterTimerRunsOnceAndOnlyOnScreen) {
    PagesFixture f;
    auto page = std::make_shared<MainPanelViewController>();
    page->view();
    page->startVUMeterTimer();  // not in a window
    EXPECT_FALSE(page->meterTimerRunning());
    page->view()->show();
    page->startVUMeterTimer();
    page->startVUMeterTimer();
    EXPECT_TRUE(page->meterTimerRunning());
    // The immediate fire advanced the phase once per start.
    EXPECT_NEAR(page->sinI, 0.666f, 1e-6f);
    page->stopVUMeterTimer();
    EXPECT_FALSE(page->meterTimerRunning());
}

TEST(Headsup, ParameterTextsRevertToThePresetNameAfterTheLastChange) {
    PagesFixture f;
    f.open();
    auto* line = f.root->headerPanel()->displayLabel();
    const auto preset = f.model->currentPresetName();
    auto& timings = *f.root->headsupTimings();

    struct Step {
        double at;        // seconds from the first change
        const char* text; // a parameter text, or null to only look
        std::string shown;
    };
    const std::string name = preset.value_or("");
    // Changes every second for three seconds keep the text; the name returns 2.1 s after the last.
    const std::vector<Step> steps = {{0, "a", "a"},   {1, "b", "b"},   {2, "c", "c"},
                                     {4.0, nullptr, "c"}, {4.05, nullptr, "c"}, {4.2, nullptr, preset ? name : "c"}};
    const double start = f.time.now;
    for (const auto& s : steps) {
        f.time.advance(start + s.at - f.time.now);
        if (s.text) timings.parameterChanged(s.text);
        pumpMainQueue();
        EXPECT_EQ(line->text(), s.shown) << s.at;
    }
    // "Loaded: " texts schedule nothing.
    const size_t pending = f.time.due.size();
    timings.presetLoaded("Warm");
    pumpMainQueue();
    EXPECT_EQ(line->text(), "Loaded: Warm");
    EXPECT_EQ(f.time.due.size(), pending);
}

TEST(Headsup, OnlyThisInstrumentsTextsReachTheLine) {
    PagesFixture f;
    f.open();
    auto* line = f.root->headerPanel()->displayLabel();
    line->setText("-");
    auto& center = platform::NotificationCenter::defaultCenter();
    const double before = f.root->headsupTimings()->lastDisplayTime();
    // Another conductor's preset, a parameter of nobody's: nothing.
    center.post(kPresetLoadedNotification, {},
                {{"presetName", std::string("Other")}, {"conductorID", platform::UUID().uuidString()}});
    center.post(kParameterUpdatedNotification, {},
                {{"parameterDisplay", std::string("Ghost")}, {"parameterID", platform::UUID().uuidString()}});
    pumpMainQueue();
    EXPECT_EQ(line->text(), "-");
    EXPECT_EQ(f.root->headsupTimings()->lastDisplayTime(), before);

    // A real change of this instrument, made off the main thread, shows its display text.
    std::thread([&] { f.conductor->parameter(oxal::Param::reverbMix).setNormalised(0.25f); }).join();
    pumpMainQueue();
    EXPECT_NE(line->text(), "-");
    EXPECT_EQ(f.time.due.size(), 1u);
}

TEST(Header, TabsAreExclusiveAndTheDisplayLineDeselectsThem) {
    PagesFixture f;
    f.open();
    auto& header = *f.root->headerPanel();
    ASSERT_EQ(header.headerNavButtons().size(), 4u);
    auto selected = [&] {
        std::string s;
        for (auto* b : header.headerNavButtons()) s += b->isSelected() ? b->name : "";
        return s;
    };
    EXPECT_EQ(selected(), "Main");
    header.fxButton()->touch();
    EXPECT_EQ(selected(), "FX");
    header.fxButton()->touch();  // again: stays selected
    EXPECT_EQ(selected(), "FX");
    header.displayLabelTapped();
    EXPECT_EQ(selected(), "");
    header.appNameTapped();
    EXPECT_EQ(selected(), "Main");
}

TEST(Header, EachActionIsOneRequestToItsDelegate) {
    struct Recorder : HeaderVCDelegate {
        std::vector<std::string> calls;
        void showMainPanel() override { calls.push_back("main"); }
        void showMorePanel() override { calls.push_back("more"); }
        void showFXPanel() override { calls.push_back("fx"); }
        void showAboutPanel() override { calls.push_back("about"); }
        void showPresetsPanel() override { calls.push_back("presets"); }
        void loadRandomPreset() override { calls.push_back("random"); }
        void loadPreviousPreset() override { calls.push_back("previous"); }
        void loadNextPreset() override { calls.push_back("next"); }
        void showSavePopup(const std::string& name) override { calls.push_back("save " + name); }
    };
    auto header = std::make_shared<HeaderViewController>();
    header->view();
    header->aboutButton()->touch();  // no delegate: dropped
    auto recorder = std::make_shared<Recorder>();
    header->delegate = recorder;
    header->mainButton()->touch();
    header->moreButton()->touch();
    header->fxButton()->touch();
    header->aboutButton()->touch();
    header->displayLabelTapped();
    header->diceTapped();
    header->leftPresetPressed();
    header->rightPresetPressed();
    header->saveButtonPressed();
    header->currentPresetName = [] { return std::optional<std::string>("Warm Keys"); };
    header->saveButtonPressed();
    header->appNameTapped();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"main", "more", "fx", "about", "presets", "random", "previous",
                                                         "next", "save New Preset", "save Warm Keys"}));
    EXPECT_EQ(header->diceRotation(), 360.0);
}

TEST(Header, PresetArrowsWrapAndTheDiceLoadsOne) {
    PagesFixture f;
    f.open();
    auto& header = *f.root->headerPanel();
    f.addPresets();
    const auto names = f.model->presetNames();
    ASSERT_FALSE(names.empty());
    ASSERT_TRUE(f.model->loadPreset(names.size() - 1));
    header.rightPresetPressed();
    EXPECT_EQ(f.model->currentPresetIndex(), std::optional<size_t>(0));
    header.leftPresetPressed();
    EXPECT_EQ(f.model->currentPresetIndex(), std::optional<size_t>(names.size() - 1));
    header.diceTapped();
    EXPECT_TRUE(f.model->currentPresetIndex().has_value());
}

TEST(Root, ClosingTheRootFreesItsPagesAndHeader) {
    PagesFixture f;
    f.open();
    // Showing the visible page again adds no second child.
    const size_t children = f.root->children().size();
    f.root->showPanel(f.root->mainPanel());
    EXPECT_EQ(f.root->children().size(), children);
    EXPECT_EQ(f.root->visiblePanel(), f.root->mainPanel().get());
    std::weak_ptr<MainPanelViewController> page = f.root->mainPanel();
    std::weak_ptr<HeaderViewController> header = f.root->headerPanel();
    std::weak_ptr<HeadsupTimings> timings = f.root->headsupTimings();
    f.root->headsupTimings()->parameterChanged("x");  // a revert still pending
    f.root.reset();
    EXPECT_TRUE(page.expired());
    EXPECT_TRUE(header.expired());
    EXPECT_TRUE(timings.expired());
    f.time.advance(5);  // the pending revert finds nothing
    pumpMainQueue();
}

TEST(Root, WritesTheMainPageForALook) {
    PagesFixture f;
    QDir().mkpath(TESSALY_SCREENS_DIR);
    auto* view = f.open();
    f.main().stopVUMeterTimer();
    f.main().meterTick();
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-main.png"}, std::tuple{1024, 640, "pages-main-small.png"}}) {
        view->resize(w, h);
        pumpMainQueue();
        const QImage image = grab(*view);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString(TESSALY_SCREENS_DIR) + "/" + file));
        // Every control lies inside the window.
        for (const auto& d : f.main().auParameterControls()) {
            auto* widget = dynamic_cast<QWidget*>(d.control);
            ASSERT_NE(widget, nullptr);
            const QRect r(widget->mapTo(view, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << d.id << " at " << w << "x" << h;
        }
    }
    // The header's states: a preset just loaded, a knob's text, and no tab while the presets show.
    view->resize(1280, 800);
    auto& header = *f.root->headerPanel();
    auto& timings = *f.root->headsupTimings();
    timings.presetLoaded("Init");
    pumpMainQueue();
    EXPECT_TRUE(grab(*header.view()).save(QString(TESSALY_SCREENS_DIR) + "/pages-header-loaded.png"));
    timings.parameterChanged("Reverb Mix: 50%");
    header.displayLabelTapped();
    pumpMainQueue();
    EXPECT_TRUE(grab(*header.view()).save(QString(TESSALY_SCREENS_DIR) + "/pages-header-parameter.png"));
}
