// The instrument's pages over the real instrument unit: the main page's bindings, knob drags and
// preset loads reaching both ways, the heads-up line's timing, the meters, the header's tabs, and
// the root letting go of everything it made.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "instrument/ParameterTable.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/units/RenderDriver.h"
#include "tests/app/pages/PageFixtures.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/platform/ui/WindowClicks.h"

using namespace tessaly;

using testsupport::pump;
using testsupport::RootOverInstrument;

namespace {

// Three user presets after the default one: the reverb mix at 0.9 and at 0.1.
void addPresets(RootOverInstrument& f) {
    // The fixture sets the listed parameters, snapshots the unit's full state and puts the old
    // values back, so these calls leave the live sound unchanged. "Init" lists no changes, so it
    // stores whatever the parameters hold at the moment of the call.
    f.addPreset(-1, "Init", {});
    f.addPreset(-2, "Wet", {{"reverbMix", 0.9f}});
    f.addPreset(-3, "Dry", {{"reverbMix", 0.1f}});
}

}  // namespace

// Walks the page's control list against a table of ids and default values. The order matters
// because both lists are compared index by index, so a control moved on the page needs its row
// moved here too.
TEST(MainPage, BindsItsTwentyControlsToTheirParametersInOrder) {
    RootOverInstrument f;
    f.open();
    const std::vector<std::pair<std::string, float>> expected = {
        {"masterVolume", 0.5f}, {"limiterAmount", 0},   {"layerMix", 0.5f},    {"oxalEnable", 0},
        {"oxalDepth", 0},       {"oxalSpeed", 0},       {"oxalNoise", 0},      {"autopanDepth", 0},
        {"autopanRate", 0.3f},  {"tremoloDepth", 0},    {"tremoloRate", 0.3f}, {"monoEnable", 0},
        {"legatoEnable", 0},    {"glideRate", 0},       {"reverbEnable", 0},   {"reverbSize", 0.3f},
        {"reverbLocut", 0},     {"reverbMix", 0.5f},    {"vintageEnable", 0},  {"vintageLofi", 0.3f}};
    const auto controls = f.main().auParameterControls();
    ASSERT_EQ(controls.size(), expected.size());
    // Collects the control pointers, so that one control listed under two ids makes the set
    // smaller than the table and fails the size check after the loop.
    std::set<AUParameterUIControl*> distinct;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(controls[i].id, expected[i].first);
        EXPECT_FLOAT_EQ(controls[i].defaultNormalisedValue, expected[i].second);
        ASSERT_NE(controls[i].control, nullptr);
        distinct.insert(controls[i].control);
        auto p = controls[i].control->parameter();
        ASSERT_NE(p, nullptr);
        // Compares pointers, not names: the control must hold the very object in the conductor's
        // parameter tree, or a knob could move without the instrument hearing it.
        EXPECT_EQ(p, f.parameter(expected[i].first));
        // The id decides the expected widget type. Five ids contain "Enable" (oxal, mono, legato,
        // reverb, vintage) and must be toggles, and the other fifteen must not be.
        const bool toggle = expected[i].first.find("Enable") != std::string::npos;
        EXPECT_EQ(dynamic_cast<ToggleViewAUv3*>(controls[i].control) != nullptr, toggle);
    }
    EXPECT_EQ(distinct.size(), expected.size());
    EXPECT_EQ(f.root->visiblePanel(), f.root->mainPanel().get());
}

// Follows one binding both ways: mouse events on the knob must reach the parameter, then a preset
// load that changes the parameter must reach the knob.
TEST(MainPage, AKnobDragWritesItsParameterAndAPresetLoadMovesTheKnobs) {
    RootOverInstrument f;
    f.open();
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(f.main().control("reverbMix"));
    ASSERT_NE(knob, nullptr);
    auto p = f.parameter("reverbMix");
    const float before = p->value();
    // Opening the page has already brought the parameter's value to the knob, so the drag starts
    // from a known common position.
    EXPECT_FLOAT_EQ(knob->value(), before);
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    // Qt's y axis points down, so subtracting from y drags upwards, which raises the value. The
    // release repeats the last move's position and so adds no further travel.
    QTest::mouseMove(knob, c - QPoint(0, 20));
    QTest::mouseMove(knob, c - QPoint(0, 40));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, c - QPoint(0, 40));
    EXPECT_GT(p->value(), before + 0.1f);
    EXPECT_FLOAT_EQ(p->value(), knob->value());

    // A preset load moves the knob, on the main thread.
    addPresets(f);
    ASSERT_EQ(f.model->presetNames(), (std::vector<std::string>{"Init", "Wet", "Dry"}));
    // The argument is a position in the preset list, not a preset number: index 2 is "Dry", whose
    // stored reverb mix is 0.1.
    ASSERT_TRUE(f.model->loadPreset(2));
    EXPECT_NEAR(p->value(), 0.1f, 1e-5f);
    // The parameter is already at 0.1 here. The knob is read only after this call has delivered
    // the change to the controls, so the check does not depend on pumping the event loop.
    f.main().deliverParameterUpdates();
    EXPECT_NEAR(knob->value(), 0.1f, 1e-5f);
}

// Renders a held note before and after the drag and compares loudness, so it covers the whole way
// from mouse to audio and not just the parameter's value.
TEST(MainPage, DraggingTheVolumeKnobToItsMinimumSilencesTheRender) {
    RootOverInstrument f;
    f.open();
    auto* knob = dynamic_cast<ImageKnobWithNameAndCountAUv3*>(f.main().control("masterVolume"));
    ASSERT_NE(knob, nullptr);
    platform::UnitRenderDriver driver(f.unit);
    // Renders the given number of 256-frame blocks and returns the root mean square of the left
    // channel across all of them. Each call moves the unit on in time, so the order of calls
    // matters. With no frames rendered it returns 0 instead of dividing by zero.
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
    // A MIDI note-on for key 69 at velocity 100 on the first channel. No note-off follows, so
    // later silence cannot be put down to a released key.
    const uint8_t on[3] = {0x90, 69, 100};
    f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    const double loud = rms(40);
    // The last check is relative to this level, so it would mean nothing if the note had not
    // sounded in the first place.
    ASSERT_GT(loud, 0.01);

    // Far down and to the left: the knob stops at its minimum.
    const QPoint c = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, c);
    // Ten moves of 20 left and 40 down end at (-200, 400), the point of the release. The drag goes
    // well past the knob's travel, so the parameter must land on exactly 0 and not merely near it.
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(knob, c + QPoint(-20 * step, 40 * step));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, c + QPoint(-200, 400));
    EXPECT_EQ(f.parameter("masterVolume")->value(), 0.0f);
    rms(20);  // the volume glides down
    // One hundredth of the earlier level is a drop of 40 dB. The 20 blocks rendered just before
    // are thrown away so that the fade itself is not measured.
    EXPECT_LT(rms(20), loud * 0.01);
}

TEST(MainPage, MetersSwayWithoutASourceAndReadTheTapsWithOne) {
    RootOverInstrument f;
    f.open();
    auto& page = f.main();
    // The timer has to be stopped first, because a tick of its own would move the phase between
    // the manual ticks and shift every expected value.
    page.stopVUMeterTimer();
    page.vuMeterDataSource.reset();
    page.sinI = 0;
    page.meterTick();
    // Without a source, meter n shows (sin(phase + n - 1) + 1) / 2, which keeps it between 0 and
    // 1. At phase 0 that gives about 0.5, 0.921, 0.955 and 0.571.
    const float first[4] = {0.5f, (std::sin(1.0f) + 1) / 2, (std::sin(2.0f) + 1) / 2, (std::sin(3.0f) + 1) / 2};
    for (int n = 1; n <= 4; ++n) EXPECT_NEAR(page.vuMeter(n)->value(), first[n - 1], 1e-6f) << n;
    page.meterTick();
    // A tick draws first and then adds 0.333 to the phase. The second tick therefore shows
    // sin(0.333), and the phase stands at 0.666 after it.
    EXPECT_NEAR(page.vuMeter(1)->value(), (std::sin(0.333f) + 1) / 2, 1e-6f);
    EXPECT_NEAR(page.sinI, 0.666f, 1e-6f);

    // With the instrument as source and no engine started, no tap exists yet: all zero.
    page.vuMeterDataSource = f.model;
    page.meterTick();
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(page.vuMeter(n)->value(), 0.0f) << n;
}

TEST(MainPage, LiveLevelsShowThreeTimesTheMainTapAndTwiceTheLayers) {
    // The root of this fixture is never opened. Constructing it points the image resources at the
    // drawn images, and the page under test is made separately with a stub as its source.
    RootOverInstrument f;
    auto page = std::make_shared<MainPanelViewController>();
    page->view();
    auto source = std::make_shared<testsupport::StubPagesModel>();
    page->vuMeterDataSource = source;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        MeterLevels in;
        float shown[4];
    };
    // The first two levels are the main tap and are tripled, the last two are the layers and are
    // doubled: 0.1, 0.2, 0.3, 0.4 show as 0.3, 0.6, 0.6, 0.8. In the last row the NaN levels show
    // 0 while their neighbours keep their own values.
    const std::vector<Case> cases = {
        {{0.1f, 0.2f, 0.3f, 0.4f}, {0.3f, 0.6f, 0.6f, 0.8f}},
        {{0.25f, 0.05f, 0.45f, 0.1f}, {0.75f, 0.15f, 0.9f, 0.2f}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{nan, 0.1f, nan, 0.2f}, {0, 0.3f, 0, 0.4f}},  // a broken level shows nothing
    };
    for (const auto& c : cases) {
        source->levels = c.in;
        page->meterTick();
        for (int n = 1; n <= 4; ++n) EXPECT_NEAR(page->vuMeter(n)->value(), c.shown[n - 1], 1e-6f) << n;
    }
}

// Reads the phase as a count of ticks: each one adds 0.333, so the final value tells which starts
// really fired. No events are pumped in between, so the timer's later ticks do not join in.
TEST(MainPage, TheMeterTimerRunsOnceAndOnlyOnScreen) {
    RootOverInstrument f;
    auto page = std::make_shared<MainPanelViewController>();
    page->view();
    // This start must not fire either. Had it ticked, the phase checked below would be 0.999 and
    // not 0.666.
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

TEST(Headsup, ABurstOfTextsRevertsToThePresetNameOnlyWhenThereIsOne) {
    // Five changes a second apart keep the text; 2.1 s after the last one the preset's name
    // returns. Without a current preset there is no name to return to and the text stays.
    struct Look {
        double at;  // seconds from the first change
        std::string shown;
    };
    struct Case {
        bool preset;
        std::vector<Look> looks;
    };
    // Texts a to e arrive at 0, 1, 2, 3 and 4 seconds, and each schedules a revert 2.1 s later.
    // The one from "a" falls due at 2.1, finds the newer "c" and leaves it, hence the look at
    // 2.15. The last is due at 6.1, so "e" still stands at 6.05 and the two cases part at 6.15.
    const std::vector<Look> burst = {{0.5, "a"}, {1.5, "b"}, {2.15, "c"}, {2.5, "c"}, {3.15, "d"},
                                     {4.15, "e"}, {5.15, "e"}, {6.05, "e"}};
    auto with = [&](std::vector<Look> tail) {
        auto looks = burst;
        looks.insert(looks.end(), tail.begin(), tail.end());
        return looks;
    };
    const std::vector<Case> cases = {{true, with({{6.15, "Init"}, {9.0, "Init"}})},
                                     {false, with({{6.15, "e"}, {9.0, "e"}})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset ? "with the default preset" : "without a preset");
        RootOverInstrument f;
        f.open();
        if (c.preset) f.loadDefaultPreset();
        // Confirms the setup before relying on it, since the presence of a current preset is the
        // only difference between the two cases.
        ASSERT_EQ(f.model->currentPresetName().has_value(), c.preset);
        auto* line = f.root->headerPanel()->displayLabel();
        auto& timings = *f.root->headsupTimings();
        f.time.advance(10);  // whatever the load scheduled is over
        // The clock does not start at zero and has already been advanced, so the times in the
        // table are taken relative to this moment.
        const double start = f.time.now;
        size_t next = 0;
        const char* texts[] = {"a", "b", "c", "d", "e"};
        for (const auto& look : c.looks) {
            // Sends each text due by the time of this look, moving the clock to its exact second
            // first. Jumping straight to the look would give the texts a wrong time and run the
            // reverts out of step with them.
            while (next < 5 && start + double(next) <= start + look.at) {
                f.time.advance(start + double(next) - f.time.now);
                timings.parameterChanged(texts[next++]);
            }
            f.time.advance(start + look.at - f.time.now);
            pump();
            EXPECT_EQ(line->text(), look.shown) << look.at;
        }
        // "Loaded: " texts schedule nothing and so never revert.
        const size_t pending = f.time.due.size();
        timings.presetLoaded("Warm");
        pump();
        EXPECT_EQ(line->text(), "Loaded: Warm");
        EXPECT_EQ(f.time.due.size(), pending);
        f.time.advance(5);
        EXPECT_EQ(line->text(), "Loaded: Warm");
        // A load sets every parameter before it says so: the reverts their texts scheduled find
        // the line newer and leave it; the next knob's text reverts as usual.
        timings.parameterChanged("Reverb Mix: 25%");
        timings.presetLoaded("Warm");
        f.time.advance(2.2);
        pump();
        EXPECT_EQ(line->text(), "Loaded: Warm");
        timings.parameterChanged("z");
        f.time.advance(2.2);
        pump();
        // The same 2.2 s wait that left "Loaded: Warm" alone now brings a revert, because "z" is
        // still the newest text when its time comes.
        EXPECT_EQ(line->text(), c.preset ? "Init" : "z");
    }
}

TEST(Headsup, OnlyThisInstrumentsTextsReachTheLine) {
    RootOverInstrument f;
    f.open();
    auto* line = f.root->headerPanel()->displayLabel();
    // A marker that no notification here carries, so that any write to the line can be seen.
    line->setText("-");
    auto& center = platform::NotificationCenter::defaultCenter();
    // The text alone would not show that the timings object had reacted. An unchanged display time
    // proves that the foreign notifications left it untouched too.
    const double before = f.root->headsupTimings()->lastDisplayTime();
    // Another conductor's preset, a parameter of nobody's: nothing.
    center.post(kPresetLoadedNotification, {},
                {{"presetName", std::string("Other")}, {"conductorID", platform::UUID().uuidString()}});
    center.post(kParameterUpdatedNotification, {},
                {{"parameterDisplay", std::string("Ghost")}, {"parameterID", platform::UUID().uuidString()}});
    pump();
    EXPECT_EQ(line->text(), "-");
    EXPECT_EQ(f.root->headsupTimings()->lastDisplayTime(), before);

    // This instrument's preset, loaded or only announced, shows "Loaded: ".
    f.loadDefaultPreset();
    EXPECT_EQ(line->text(), "Loaded: Init");
    center.post(kPresetLoadedNotification, {},
                {{"presetName", std::string("Mine")}, {"conductorID", f.conductor->conductorID().uuidString()}});
    pump();
    EXPECT_EQ(line->text(), "Loaded: Mine");
    // Drops the reverts scheduled so far, so the count at the end of the test belongs to the one
    // parameter change that follows.
    f.time.due.clear();

    // A real change of this instrument, made off the main thread, shows its display text.
    std::thread([&] { f.conductor->parameter(oxal::Param::reverbMix).setNormalised(0.25f); }).join();
    pump();
    EXPECT_NE(line->text(), "-");
    EXPECT_EQ(f.time.due.size(), 1u);
}

TEST(Header, TabsAreExclusiveAndTheDisplayLineDeselectsThem) {
    RootOverInstrument f;
    f.open();
    auto& header = *f.root->headerPanel();
    ASSERT_EQ(header.headerNavButtons().size(), 4u);
    // Joins the names of all selected tabs. Two tabs selected at once would give a longer string,
    // so comparing with a single name also checks that the tabs exclude each other.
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

// Records each delegate call as a word in one list, so a missing, doubled or misplaced request
// shows up in a single comparison.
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
    // The header keeps only a weak pointer to its delegate, so this local must stay alive for as
    // long as the requests are to be recorded.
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
    // No function for the current preset's name has been set yet, so the popup is offered "New
    // Preset". The second press, after one is set, offers the name it returns.
    header->saveButtonPressed();
    header->currentPresetName = [] { return std::optional<std::string>("Warm Keys"); };
    header->saveButtonPressed();
    // Adds nothing to the list: the tap on the application's name sends the delegate no request
    // here, so eleven actions leave ten entries.
    header->appNameTapped();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"main", "more", "fx", "about", "presets", "random", "previous",
                                                         "next", "save New Preset", "save Warm Keys"}));
    EXPECT_EQ(header->diceRotation(), 360.0);
}

// Clicked as a person clicks it: through the window, anywhere in the line's frame, with text or without.
TEST(Header, AClickAnywhereOnTheDisplayLineOpensTheBrowser) {
    struct Recorder : HeaderVCDelegate {
        int presets = 0;
        void showMainPanel() override {}
        void showMorePanel() override {}
        void showFXPanel() override {}
        void showAboutPanel() override {}
        void showPresetsPanel() override { ++presets; }
        void loadRandomPreset() override {}
        void loadPreviousPreset() override {}
        void loadNextPreset() override {}
        void showSavePopup(const std::string&) override {}
    };
    auto header = std::make_shared<HeaderViewController>();
    auto* view = header->view();
    view->resize(1280, int(HeaderViewController::kHeight));
    view->show();
    auto recorder = std::make_shared<Recorder>();
    header->delegate = recorder;
    auto* label = header->displayLabel();
    // The label sits inside a larger frame. Clicks near the frame's edges must work as well as
    // clicks on the text, so the cases below aim at both widgets.
    auto* frame = label->superview();
    ASSERT_NE(frame, nullptr);
    const QRectF inFrame = frame->rect();
    const struct {
        const char* text;
        QWidget* widget;
        QPointF at;
    } cases[] = {
        {"Loaded: Velvet Keys", label, QRectF(label->rect()).center()},
        {"", label, QRectF(label->rect()).center()},
        {"", frame, QPointF(2, inFrame.height() / 2)},
        {"Loaded: Velvet Keys", frame, QPointF(inFrame.width() - 2, 2)},
    };
    int expected = 0;
    for (const auto& c : cases) {
        label->setText(c.text);
        testsupport::clickThroughWindow(c.widget, c.at);
        // The expected count grows by one per click, so a click that is lost fails, and so does
        // one handled by both the label and its frame.
        EXPECT_EQ(recorder->presets, ++expected) << "'" << c.text << "' at " << c.at.x() << "," << c.at.y();
    }
}

TEST(Header, PresetArrowsWrapAndTheDiceLoadsOne) {
    RootOverInstrument f;
    f.open();
    auto& header = *f.root->headerPanel();
    addPresets(f);
    const auto names = f.model->presetNames();
    ASSERT_FALSE(names.empty());
    // Starts on the last of the three presets, index 2. The right arrow must then wrap to 0 and
    // the left arrow back to 2.
    ASSERT_TRUE(f.model->loadPreset(names.size() - 1));
    header.rightPresetPressed();
    EXPECT_EQ(f.model->currentPresetIndex(), std::optional<size_t>(0));
    header.leftPresetPressed();
    EXPECT_EQ(f.model->currentPresetIndex(), std::optional<size_t>(names.size() - 1));
    header.diceTapped();
    // The dice may pick any preset, so the test asks only that one is current afterwards.
    EXPECT_TRUE(f.model->currentPresetIndex().has_value());
}

TEST(Root, AfterLoadMainIsShownOverTheMoreAndPresetsPages) {
    RootOverInstrument f;
    f.open();
    auto* body = f.root->bodyView();
    const std::vector<platform::UIViewController*> children = [&] {
        std::vector<platform::UIViewController*> out;
        for (const auto& c : f.root->children()) out.push_back(c.get());
        return out;
    }();
    auto made = [&](platform::UIViewController* page) {
        return std::find(children.begin(), children.end(), page) != children.end();
    };
    EXPECT_EQ(f.root->visiblePanel(), f.root->mainPanel().get());
    const std::vector<platform::UIViewController*> pages = {f.root->morePanel().get(), f.root->presetsPanel().get(),
                                                            f.root->mainPanel().get()};
    for (auto* page : pages) {
        EXPECT_TRUE(made(page));
        EXPECT_EQ(page->view()->parentWidget(), body);
    }
    // Main is the one on top: the body's middle is its.
    const QPoint middle = body->rect().center();
    // childAt returns the deepest widget at the point, perhaps a knob or label. Climbing until the
    // parent is the body gives the page that owns it, and a null result ends the climb.
    QWidget* hit = body->childAt(middle);
    while (hit && hit->parentWidget() != body) hit = hit->parentWidget();
    EXPECT_EQ(hit, f.root->mainPanel()->view());
    // The header and those three; the other pages wait for their first use.
    EXPECT_EQ(children.size(), 4u);
}

TEST(Root, SeguesOutsideItsListArePrintedAndTheHeaderSegueKeepsOnlyAHeader) {
    RootOverInstrument f;
    f.open();
    const auto header = f.root->headerPanel();
    ASSERT_NE(header, nullptr);
    struct Case {
        std::string identifier;
        bool headerDestination;
        std::vector<std::string> printed;
    };
    // None of these touch the header, whatever they carry.
    const std::vector<Case> unchanged = {
        {"keyboardSegue", true, {"no matching segue found for keyboardSegue"}},
        {"", true, {"no matching segue found for n/a"}},
        {"mainPanelSegue", true, {}},
        {"morePanelSegue", false, {}},
        {"presetsPanelSegue", true, {}},
    };
    for (const auto& c : unchanged) {
        // A fresh console for each case, so the lines compared below come from this one segue.
        platform::CapturingConsole console;
        UIStoryboardSegue segue{c.identifier, f.root.get(),
                                c.headerDestination ? std::make_shared<HeaderViewController>()
                                                    : std::make_shared<platform::UIViewController>()};
        f.root->prepare(segue);
        EXPECT_EQ(console.lines(), c.printed) << c.identifier;
        EXPECT_EQ(f.root->headerPanel(), header) << c.identifier;
    }
    // The header segue takes a header as the header (its requests come to the root) and
    // anything else as none.
    auto fresh = std::make_shared<HeaderViewController>();
    UIStoryboardSegue toHeader{"headerSegue", f.root.get(), fresh};
    f.root->prepare(toHeader);
    EXPECT_EQ(f.root->headerPanel(), fresh);
    // The delegate is compared through the root's delegate base, because with several base classes
    // the raw addresses need not be equal.
    EXPECT_EQ(fresh->delegate.lock().get(), static_cast<HeaderVCDelegate*>(f.root.get()));
    UIStoryboardSegue toOther{"headerSegue", f.root.get(), std::make_shared<platform::UIViewController>()};
    f.root->prepare(toOther);
    EXPECT_EQ(f.root->headerPanel(), nullptr);
}

TEST(Root, TheUnitsAllocationHandsItTheStoreOnTheMainQueueAndNothingWithoutOne) {
    // A new fixture for each pass, so the pool and store of one case cannot leak into the other.
    for (bool withStore : {false, true}) {
        SCOPED_TRACE(withStore ? "with a store" : "without a store");
        RootOverInstrument f;
        f.open();
        testsupport::ScratchDir container{"pages-container"};
        // Builds an initial preset file from the unit's own state with a name and number added. It
        // is written into the assets before the store is set up, because the store is given their
        // bundle as one of its locations.
        auto init = *f.unit->fullStateForDocument();
        init["name"] = platform::PlistValue(std::string("Init"));
        init["preset-number"] = platform::PlistValue(int64_t(0));
        platform::writePropertyList(platform::PlistValue(init), platform::URL(f.assets.path("initPreset.oxalPreset")));
        PresetStoreLocations locations;  // no container: no store
        if (withStore) locations = {platform::URL(container.root().string()), "group.test.pages", f.assets.bundle()};
        {
            platform::CapturingConsole console;
            f.root->setUpBankStore(locations);
        }
        const auto store = f.root->localPresetBanks();
        ASSERT_EQ(store != nullptr, withStore);
        // A unit that had no pool yet, allocated from the host's own thread.
        f.model->setPresetStore(nullptr);
        // The thread is joined but the main queue has not been pumped, so the pool must still be
        // null on the next line. Only the pump afterwards may hand over the store.
        std::thread([&] { f.unit->allocateRenderResources(); }).join();
        EXPECT_EQ(f.unit->presetsPool(), nullptr);  // nothing ran on the host's thread
        pump();
        if (withStore)
            EXPECT_EQ(f.unit->presetsPool(), store);
        else
            EXPECT_EQ(f.unit->presetsPool(), nullptr);
        EXPECT_EQ(f.root->presetsPanel()->presetsDataSource != nullptr, withStore);
        EXPECT_EQ(f.root->presetsPanel()->banksDataSource != nullptr, withStore);
        f.unit->deallocateRenderResources();
    }
}

TEST(PagesModel, TheUnitsCallsReachTheObserverOnTheMainQueueWhileTheHandleLives) {
    RootOverInstrument f;  // not opened: the root does not observe the unit
    f.addPreset(-1, "Init", {});
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::string> heard;
    bool offMain = false;
    // Makes a callback that logs its word and remembers whether it ever ran off the main thread.
    // The word is captured by value because the parameter is gone once this function returns,
    // while the log and the flag are shared by reference.
    auto note = [&](const char* what) {
        return [&, what] {
            heard.push_back(what);
            offMain = offMain || std::this_thread::get_id() != mainThread;
        };
    };
    // The observation lasts only as long as this handle, so it has to be kept and not discarded.
    auto handle = f.model->observeUnit({note("allocated"), note("presets")});
    // The host's own thread allocates and saves a preset.
    std::thread([&] {
        f.unit->allocateRenderResources();
        f.unit->saveUserPreset({-5, "Fresh"});
    }).join();
    // Both calls have finished on the other thread by now. Nothing may be heard until the main
    // queue is pumped, and then in the order the calls were made.
    EXPECT_TRUE(heard.empty());
    pump();
    EXPECT_EQ(heard, (std::vector<std::string>{"allocated", "presets"}));
    EXPECT_FALSE(offMain);
    f.unit->deallocateRenderResources();
    // Without the handle the unit holds nothing of it and tells nobody.
    handle.reset();
    EXPECT_EQ(f.unit->delegate(), nullptr);
    EXPECT_EQ(f.unit->presetsUpdatedDelegate, nullptr);
    f.unit->allocateRenderResources();
    pump();
    // The second allocation must add nothing, so the log still holds just the two entries from
    // before the reset.
    EXPECT_EQ(heard.size(), 2u);
    f.unit->deallocateRenderResources();
}

TEST(Root, ClosingTheRootFreesItsPagesAndHeader) {
    RootOverInstrument f;
    f.open();
    // Showing the visible page again adds no second child.
    const size_t children = f.root->children().size();
    f.root->showPanel(f.root->mainPanel());
    EXPECT_EQ(f.root->children().size(), children);
    EXPECT_EQ(f.root->visiblePanel(), f.root->mainPanel().get());
    // Weak pointers, so that the test itself does not keep these objects alive past the reset of
    // the root.
    std::weak_ptr<MainPanelViewController> page = f.root->mainPanel();
    std::weak_ptr<HeaderViewController> header = f.root->headerPanel();
    std::weak_ptr<HeadsupTimings> timings = f.root->headsupTimings();
    // The queued block is still held by the test's clock when the root goes. It must not own the
    // timings object, or that object would outlive the root and the expiry check would fail.
    f.root->headsupTimings()->parameterChanged("x");  // a revert still pending
    f.root.reset();
    EXPECT_TRUE(page.expired());
    EXPECT_TRUE(header.expired());
    EXPECT_TRUE(timings.expired());
    // Five seconds pass the revert's due time of 2.1 s. The clock finds the owner expired and
    // drops the block without calling it.
    f.time.advance(5);  // the pending revert finds nothing
    pump();
}

// The plug-in's window is whatever size its host gives: every page lays out inside it, from
// three quarters of the usual size to twice it, with nothing outside the window.
TEST(Root, EveryPageFitsEverySizeFromThreeQuartersToTwice) {
    RootOverInstrument f;
    auto* view = f.openForALook();
    // Through the header's tabs, as a musician goes there (the tab shows where the page is).
    auto header = f.root->headerPanel();
    const std::vector<std::tuple<const char*, HeaderNavButton*, platform::UIViewController*>> pages = {
        {"main", header->mainButton(), f.root->mainPanel().get()},
        {"more", header->moreButton(), f.root->morePanel().get()},
        {"fx", header->fxButton(), f.root->fxPanel().get()},
        {"about", header->aboutButton(), f.root->aboutPanel().get()},
    };
    // The plug-in's sizes, and the application's page area above its keyboard (width x 0.327) at its
    // smallest window and its usual one.
    for (auto [w, h] : {std::pair{960, 600}, std::pair{1024, 640}, std::pair{1366, 700}, std::pair{2560, 1600},
                        std::pair{1024, 335}, std::pair{1280, 419}}) {
        // The two flat sizes follow from the 0.327 ratio: 1024 x 0.327 is 334.8, rounded to 335,
        // and 1280 x 0.327 is 418.6, rounded to 419.
        view->resize(w, h);
        for (const auto& [name, tab, panel] : pages) {
            testsupport::clickThroughWindow(tab);
            pump();
            auto* page = f.root->visiblePanel();
            const std::string where = std::string(name) + " at " + std::to_string(w) + "x" + std::to_string(h);
            // Stops the test at once if the tab opened a different page, since the layout checks
            // below would then be reported under the wrong name.
            ASSERT_EQ(page, panel) << where;
            for (auto* other : header->headerNavButtons()) EXPECT_EQ(other->isSelected(), other == tab) << where;
            EXPECT_TRUE(testsupport::saveScreen(*view, "pages-" + std::string(name) + "-" + std::to_string(w) + "x" +
                                                           std::to_string(h) + ".png"));
            for (auto* child : page->view()->findChildren<QWidget*>()) {
                // Widgets that are hidden or have no area draw nothing, so their positions do not
                // count against the page.
                if (!child->isVisibleTo(view) || child->width() == 0 || child->height() == 0) continue;
                // Inside scrolling lists, rows may sit below the fold: only the list itself must fit.
                if (dynamic_cast<UITableView*>(child->parentWidget()) || child->parentWidget()->inherits("QScrollArea")) continue;
                // A child's position is relative to its own parent, so it is mapped to the window
                // before the comparison. The rectangle must lie wholly inside, not just overlap.
                const QRect r(child->mapTo(view, QPoint(0, 0)), child->size());
                EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << where << ": a " << typeid(*child).name() << " at "
                                                             << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            }
        }
    }
}

TEST(Root, WritesTheMainPageForALook) {
    RootOverInstrument f;
    auto* view = f.openForALook();
    // With the timer stopped and one tick made by hand, the meters hold still while the pictures
    // at both sizes and densities are drawn.
    f.main().stopVUMeterTimer();
    f.main().meterTick();
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-main.png"}, std::tuple{1024, 640, "pages-main-small.png"}}) {
        view->resize(w, h);
        pump();
        EXPECT_TRUE(testsupport::saveScreen(*view, file));
        // Every control lies inside the window.
        for (const auto& d : f.main().auParameterControls()) {
            // The list holds controls by their parameter interface, so the cast is needed to get
            // at the widget's geometry. A control that is no widget would fail here.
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
    pump();
    EXPECT_TRUE(testsupport::saveScreen(*header.view(), "pages-header-loaded.png"));
    timings.parameterChanged("Reverb Mix: 50%");
    // Opening the presets deselects the tabs but leaves the knob's text on the line, so this one
    // picture shows both states.
    header.displayLabelTapped();
    pump();
    EXPECT_TRUE(testsupport::saveScreen(*header.view(), "pages-header-parameter.png"));
}
