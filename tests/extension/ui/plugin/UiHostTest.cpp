// The UI binary in a plain X11 host: it opens with Main shown and bound whichever of UI and
// instance comes first, instances keep their own state, a drag by XTest reaches the host, the
// meters follow the DSP's messages, and closing frees everything an instance made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tests/extension/ui/plugin/LilvDSP.h"
#include "tests/extension/ui/plugin/PlainX11Host.h"
#include "tests/testsupport/platform/ui/XvfbServer.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

using namespace oxal::lv2;
using testsupport::ui::OpenUI;
using testsupport::ui::PlainX11Host;

// Looks the identifier up by a linear search, and its index is what parameterPort takes. An
// unknown identifier fails the test but still returns 0, so the caller goes on with the first
// row's port and later checks may fail too.
size_t rowOf(std::string_view id) {
    for (size_t i = 0; i < oxal::kParameterRows.size(); ++i)
        if (oxal::kParameterRows[i].identifier == id) return i;
    ADD_FAILURE() << "no row " << id;
    return 0;
}

// Gives each test its own host on the X server that the tests share. Closing the host in TearDown
// ends the test's windows, while the server goes on for the next test.
struct UiHostFixture : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use host
        // without checking it.
        ASSERT_TRUE(testsupport::ui::sharedXvfb()) << "Xvfb did not start";
        host = std::make_unique<PlainX11Host>(testsupport::ui::sharedXvfb()->display());
        ASSERT_NE(host->display(), nullptr);
    }
    void TearDown() override { host.reset(); }

    // Opens a UI and pumps the host's events until the UI reports Main shown and bound. It returns
    // null if the UI does not open or has no inspect interface. If the wait runs out, the failure
    // is recorded but the UI is still returned.
    OpenUI* openBound(int x = 0, int y = 0) {
        OpenUI* ui = host->open(x, y);
        if (!ui) {
            ADD_FAILURE() << "the UI did not open";
            return nullptr;
        }
        EXPECT_NE(ui->idle, nullptr) << "no idle interface";
        EXPECT_NE(ui->inspect, nullptr);
        // The wait below calls through inspect, so a missing interface has to end here.
        if (!ui->inspect) return nullptr;
        EXPECT_TRUE(host->pumpUntil([&] { return ui->inspect->mainShownAndBound(ui->handle) == 1; }))
            << "Main never shown and bound";
        return ui;
    }
    // Picks out the plain float writes to one port: format 0 is LV2's float protocol, while
    // messages carry another format. The result is a copy, so it stays as it was when the UI
    // writes more.
    std::vector<testsupport::ui::Write> valueWrites(const OpenUI& ui, uint32_t port) const {
        std::vector<testsupport::ui::Write> r;
        for (const auto& w : ui.writes)
            if (w.format == 0 && w.port == port) r.push_back(w);
        return r;
    }

    std::unique_ptr<PlainX11Host> host;
};

TEST_F(UiHostFixture, OpensEmbeddedWithMainShownAndBoundAsThePlugIn) {
    OpenUI* ui = openBound();
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->inspect->isStandalone(ui->handle), 0);
    // A size that fits a laptop's screen with the host's own bars around it.
    EXPECT_EQ(ui->width, 1024);
    EXPECT_EQ(ui->height, 640);
    // The UI's window is a child of the host's.
    const auto widget = Window(reinterpret_cast<uintptr_t>(suil_instance_get_widget(ui->instance)));
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(host->display(), widget, &root, &parent, &children, &count));
    // Xlib allocates the list of children and leaves it null when there are none.
    if (children) XFree(children);
    EXPECT_EQ(parent, ui->parent);
    // The first message asks the DSP for its texts and sounds.
    ASSERT_FALSE(ui->writes.empty());
    EXPECT_EQ(ui->writes.front().port, kControl);
    EXPECT_EQ(reinterpret_cast<const LV2_Atom_Object*>(ui->writes.front().bytes.data())->body.otype, host->urids().hello);

    // For a look: the host's screen with the pages.
    host->pumpFor(0.5);
    // The picture is for people to look at. The command's result is dropped, so a machine without
    // the import tool still passes.
    std::filesystem::create_directories(TESSALY_SCREENS_DIR);
    const std::string command = "import -display " + testsupport::ui::sharedXvfb()->display() + " -window root -crop 1280x800+0+0 " +
                                TESSALY_SCREENS_DIR + "/plugin-suil.png >/dev/null 2>&1";
    (void)std::system(command.c_str());
}

// A host that resizes its window tells the pages through their resize interface; they take the
// size (never less than the least they lay out in) and the header's line stretches with them.
TEST_F(UiHostFixture, TheHostsResizingReachesThePagesBothWays) {
    OpenUI* ui = openBound();
    ASSERT_TRUE(ui);
    const auto* resize = static_cast<const LV2UI_Resize*>(suil_instance_extension_data(ui->instance, LV2_UI__resize));
    ASSERT_NE(resize, nullptr) << "no resize interface for hosts";
    const auto widget = Window(reinterpret_cast<uintptr_t>(suil_instance_get_widget(ui->instance)));
    // Asks the X server for the window's size instead of the UI, so a size that the UI merely
    // noted down would not pass.
    auto size = [&] {
        Window root;
        int x, y;
        unsigned w = 0, h = 0, border, depth;
        XGetGeometry(host->display(), widget, &root, &x, &y, &w, &h, &border, &depth);
        return std::pair{int(w), int(h)};
    };
    // The last case falls below the least size in both directions: 640x400 is asked for and
    // 960x600 is what the window gets. The other two are taken as asked.
    for (auto [asked, got] : {std::pair{std::pair{1366, 700}, std::pair{1366, 700}},
                              std::pair{std::pair{2048, 1280}, std::pair{2048, 1280}},
                              std::pair{std::pair{640, 400}, std::pair{960, 600}}}) {
        // Zero is LV2's answer for success. The window itself follows while events are pumped, so
        // its size is polled rather than read at once.
        EXPECT_EQ(resize->ui_resize(ui->handle, asked.first, asked.second), 0);
        EXPECT_TRUE(host->pumpUntil([&] { return size() == got; }))
            << "asked " << asked.first << "x" << asked.second << ", the window is " << size().first << "x" << size().second;
    }
}

TEST_F(UiHostFixture, AHostWithoutAURIDMapIsRefusedCleanly) {
    EXPECT_EQ(host->open(0, 0, false), nullptr);
    // The binary still opens for a host that offers one.
    EXPECT_NE(openBound(), nullptr);
}

TEST_F(UiHostFixture, EitherOrderOfInstanceAndUIEndsBoundToTheHostsValues) {
    const uint32_t mix = parameterPort(rowOf("reverbMix"));
    const uint32_t volume = parameterPort(rowOf("masterVolume"));
    // Each pass opens a new UI, so the second order starts without values left by the first.
    for (bool instanceFirst : {true, false}) {
        SCOPED_TRACE(instanceFirst ? "instance first" : "UI first");
        // Opened directly rather than through openBound, which would pump events until Main is
        // bound and leave no moment to send values before that.
        OpenUI* ui = host->open();
        ASSERT_TRUE(ui && ui->inspect);
        // A running instance: the host sends the ports' values as the UI opens, before any event
        // is pumped. An instance made later sends them once the UI is up.
        if (instanceFirst) {
            host->sendValue(ui, mix, 0.8f);
            host->sendValue(ui, volume, 1.0f);
        }
        ASSERT_TRUE(host->pumpUntil([&] { return ui->inspect->mainShownAndBound(ui->handle) == 1; }));
        if (!instanceFirst) {
            host->sendValue(ui, mix, 0.8f);
            host->sendValue(ui, volume, 1.0f);
        }
        ASSERT_TRUE(host->pumpUntil([&] { return std::fabs(ui->inspect->controlValue(ui->handle, "reverbMix") - 0.8f) < 1e-4f; }));
        // The control holds a normalised value while the port carries the real one: 1.0 on a port
        // that goes up to 4.0 reads back as 0.25. The reverb mix reads back as the 0.8 that was
        // sent.
        EXPECT_NEAR(ui->inspect->controlValue(ui->handle, "masterVolume"), 0.25f, 1e-4f);
        // A value from the host must not come back as a write, or the host would take it for an
        // edit by the user.
        EXPECT_TRUE(valueWrites(*ui, mix).empty()) << "the host's values are not written back";
        EXPECT_TRUE(valueWrites(*ui, volume).empty());
        host->close(ui);
    }
}

TEST_F(UiHostFixture, TwoInstancesOpenAndCloseThreeTimesKeepingTheirOwnLinesAndFreeingAll) {
    // Repeating the round shows that closing leaves nothing behind that disturbs the next opening
    // or keeps the live count above zero.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        OpenUI* a = openBound(0, 0);
        OpenUI* b = openBound(100, 100);
        ASSERT_TRUE(a && b);
        // Each instance gets something different, a text for a and a value for b, so a leak in
        // either direction shows in the other one.
        host->sendMessage(a, textMessage(host->urids(), int32_t(TextKind::presetLoaded), "Only In A"));
        host->sendValue(b, parameterPort(rowOf("reverbMix")), 0.9f);
        ASSERT_TRUE(host->pumpUntil([&] { return a->headsup() == "Loaded: Only In A"; }));
        EXPECT_NEAR(b->inspect->controlValue(b->handle, "reverbMix"), 0.9f, 1e-4f);
        EXPECT_NE(b->headsup(), "Loaded: Only In A");
        EXPECT_NEAR(a->inspect->controlValue(a->handle, "reverbMix"), oxal::row(oxal::Param::reverbMix).normalisedDefault, 1e-4f)
            << "a value sent to one instance stays there";
        EXPECT_EQ(a->inspect->isStandalone(a->handle), 0);
        // Taken from the host and not from a or b, because the last count is read after both are
        // closed.
        const auto* inspect = host->inspect();
        // Shows that the counter counts at all. Without this, the zero after closing would prove
        // little.
        EXPECT_GT(inspect->liveObjects(), 0);
        host->close(b);
        host->close(a);
        EXPECT_EQ(inspect->liveObjects(), 0) << "a closed UI freed its root, pages and model";
    }
}

TEST_F(UiHostFixture, AKnobDragByXTestReachesTheHostAsOneGesture) {
    OpenUI* ui = openBound();
    ASSERT_TRUE(ui);
    int x = 0, y = 0;
    ASSERT_EQ(ui->inspect->controlCentre(ui->handle, "masterVolume", &x, &y), 1);
    // Drops the messages sent while opening, so the writes counted below come from the drag.
    ui->writes.clear();
    // XTest moves the pointer of the whole screen, so the knob's centre has to be turned from the
    // UI's coordinates into the screen's.
    auto [sx, sy] = host->onScreen(ui, x, y);
    Display* d = host->display();
    // The pointer arrives first with no button down, and the pumping lets the UI see it over the
    // knob before the press. The -1 means the screen the pointer is on.
    XTestFakeMotionEvent(d, -1, sx, sy, 0);
    // Xlib buffers requests, so without a flush the server might not see the motion before the
    // host starts waiting.
    XFlush(d);
    host->pumpFor(0.2);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    host->pumpFor(0.2);
    // Screen y grows downwards, so twelve steps of 5 pixels drag the knob 60 pixels up. Pumping
    // between the steps lets the UI take them as separate motions.
    for (int step = 1; step <= 12; ++step) {
        XTestFakeMotionEvent(d, -1, sx, sy - 5 * step, 0);
        XFlush(d);
        host->pumpFor(0.05);
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    const uint32_t port = parameterPort(rowOf("masterVolume"));
    ASSERT_TRUE(host->pumpUntil([&] { return !valueWrites(*ui, port).empty(); })) << "the drag wrote nothing";
    // The last write is the value the knob came to rest on. The wait above makes sure there is
    // one.
    const float sent = valueWrites(*ui, port).back().value();
    EXPECT_GT(sent, 2.0f) << "dragging up raises the volume from its default";
    EXPECT_LE(sent, 4.0f);
    // One gesture around the values: touch, then the gesture message, ended once the knob is still.
    ASSERT_TRUE(host->pumpUntil([&] { return ui->touches.size() >= 2; }));
    EXPECT_EQ(ui->touches.front().port, port);
    EXPECT_TRUE(ui->touches.front().grabbed);
    EXPECT_FALSE(ui->touches.back().grabbed);
    // Two gesture messages make one gesture, its begin and its end. More would mean that the drag
    // was split up. The port is tested first because a write to a parameter port holds a bare
    // float, too short to be read as an atom object.
    size_t gestures = 0;
    for (const auto& w : ui->writes)
        if (w.port == kControl &&
            reinterpret_cast<const LV2_Atom_Object*>(w.bytes.data())->body.otype == host->urids().gesture)
            ++gestures;
    EXPECT_EQ(gestures, 2u);
}

TEST_F(UiHostFixture, MetersDrawTheDSPsLevels) {
    OpenUI* ui = openBound();
    ASSERT_TRUE(ui);
    // The four levels are main left and right, then the layers. With the page's factors, 0.2 and
    // 0.1 become 0.6 and 0.3, and 0.3 and 0.05 become 0.6 and 0.1.
    host->sendMessage(ui, metersMessage(host->urids(), {0.2f, 0.1f, 0.3f, 0.05f}));
    // The page draws main levels at three times and layer levels at twice the value.
    ASSERT_TRUE(host->pumpUntil([&] { return std::fabs(ui->inspect->meterValue(ui->handle, 1) - 0.6f) < 1e-4f; }));
    EXPECT_NEAR(ui->inspect->meterValue(ui->handle, 2), 0.3f, 1e-4f);
    EXPECT_NEAR(ui->inspect->meterValue(ui->handle, 3), 0.6f, 1e-4f);
    EXPECT_NEAR(ui->inspect->meterValue(ui->handle, 4), 0.1f, 1e-4f);
    // Garbage on the notify port changes nothing.
    const std::vector<uint8_t> junk(40, 0xab);
    host->sendMessage(ui, junk);
    // There is no event to wait for when nothing should change, so the host runs for a fixed time
    // before the meter is read again.
    host->pumpFor(0.3);
    EXPECT_NEAR(ui->inspect->meterValue(ui->handle, 1), 0.6f, 1e-4f);
}

// A UI and the DSP wired as a host wires them: the UI's writes reach the DSP's ports before each
// block, the DSP's messages reach the UI after it.
constexpr float kInstanceMix = 0.7f, kUIMix = 0.2f;

// Holds references to the host and the DSP, so both must outlive it. While ui is null, step runs
// the DSP alone.
struct Wiring {
    PlainX11Host& host;
    testsupport::ui::LilvDSP& dsp;
    OpenUI* ui = nullptr;
    // Index of the first write the DSP has not had yet. It belongs to the current UI's list, so
    // attach sets it back to 0.
    size_t forwarded = 0;
    double lastRMS = 0;

    // As a host does when a UI opens: every control port's present value.
    void attach(OpenUI* opened) {
        // Starting at 0 also hands over what the UI wrote while it opened, such as its first
        // message to the DSP, at the next step.
        ui = opened;
        forwarded = 0;
        for (uint32_t port = kFirstParameter; port < kPortCount; ++port) host.sendValue(ui, port, dsp.control(port));
    }
    // One turn of the host: new UI writes go in, the DSP runs a block, its messages go to the UI,
    // and then the UI handles its events. A change in the UI is thus heard in the next block.
    void step() {
        if (ui) {
            for (; forwarded < ui->writes.size(); ++forwarded) {
                const auto& w = ui->writes[forwarded];
                dsp.fromUI(w.port, uint32_t(w.bytes.size()), w.format, w.bytes.data());
            }
        }
        // An atom's size leaves out its header, so the header is added to get the length of the
        // whole message.
        lastRMS = dsp.run([&](const LV2_Atom* atom) {
            if (ui)
                suil_instance_port_event(ui->instance, kNotify, uint32_t(sizeof(LV2_Atom) + atom->size),
                                         host.urids().atomEventTransfer, atom);
        });
        host.pumpOnce();
    }
    // Checks the condition once more after the loop, so one met by the last step counts even when
    // the time has just run out.
    bool stepUntil(const std::function<bool()>& done, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) step();
        return done();
    }
    // Runs the given number of blocks and averages their levels, which evens out the wave's place
    // within single blocks. The count must be above zero.
    double meanRMS(int blocks) {
        double sum = 0;
        for (int i = 0; i < blocks; ++i) {
            step();
            sum += lastRMS;
        }
        return sum / blocks;
    }
};

struct WithDSPFixture : UiHostFixture {
    void SetUp() override {
        UiHostFixture::SetUp();
        // lilv finds bundles through LV2_PATH, so it is set before the DSP is made. The path
        // starts two levels above the bundle directory.
        const std::string lv2Path =
            std::filesystem::path(OXAL_BUNDLE_DIR).parent_path().parent_path().string() + ":/usr/lib/lv2";
        setenv("LV2_PATH", lv2Path.c_str(), 1);
        // The DSP gets the host's own URID map, so a number in its messages means the same to the
        // UI.
        dsp = std::make_unique<testsupport::ui::LilvDSP>(&host->map().feature);
        ASSERT_TRUE(dsp->ok()) << "lilv did not load the DSP";
        wiring = std::make_unique<Wiring>(Wiring{*host, *dsp});
    }
    // Taken down in reverse: the wiring refers to the DSP and the host, and the DSP was given the
    // host's map.
    void TearDown() override {
        wiring.reset();
        dsp.reset();
        UiHostFixture::TearDown();
    }
    // Members are made in the order they are declared, and assetRoot reads assets.root(), so
    // assets has to stay above it.
    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot assetRoot{assets.root()};
    std::unique_ptr<testsupport::ui::LilvDSP> dsp;
    std::unique_ptr<Wiring> wiring;
};

TEST_F(WithDSPFixture, EitherOrderEndsBoundToTheDSPsValuesAndDrawsItsMeters) {
    const uint32_t mix = parameterPort(rowOf("reverbMix"));
    for (bool instanceFirst : {true, false}) {
        SCOPED_TRACE(instanceFirst ? "instance first" : "UI first");
        // Written straight to the port, as a host would. The two passes share one DSP and use
        // different values, so the second cannot pass on what the first left behind.
        dsp->fromUI(mix, sizeof(float), 0, instanceFirst ? &kInstanceMix : &kUIMix);
        OpenUI* ui = nullptr;
        if (instanceFirst) {
            for (int i = 0; i < 20; ++i) wiring->step();  // the DSP runs before the UI exists
            ui = openBound();
            ASSERT_TRUE(ui);
            wiring->attach(ui);
        } else {
            ui = openBound();
            ASSERT_TRUE(ui);
            wiring->attach(ui);  // the DSP's first blocks come after the UI
        }
        const float expected = instanceFirst ? 0.7f : 0.2f;
        ASSERT_TRUE(wiring->stepUntil([&] { return std::fabs(ui->inspect->controlValue(ui->handle, "reverbMix") - expected) < 1e-4f; }));
        EXPECT_EQ(ui->inspect->mainShownAndBound(ui->handle), 1);
        // A sounding note, number 69 or A at 440 Hz, gives the DSP a level to report.
        dsp->noteOn(69);
        EXPECT_TRUE(wiring->stepUntil([&] { return ui->inspect->meterValue(ui->handle, 1) > 0.001f; }))
            << "no meter drawn from the DSP's levels";
        host->close(ui);
        // The UI is gone, so the wiring must not keep a pointer that a later step would follow.
        wiring->ui = nullptr;
    }
}

TEST_F(WithDSPFixture, AKnobDragByXTestReachesTheDSP) {
    OpenUI* ui = openBound();
    ASSERT_TRUE(ui);
    wiring->attach(ui);
    dsp->noteOn(69);
    // These blocks are thrown away, since the rising attack would make the level before the drag
    // too low and the comparison too easy.
    wiring->meanRMS(40);  // past the attack
    const double before = wiring->meanRMS(40);
    ASSERT_GT(before, 0.0) << "the DSP plays nothing";
    const uint32_t port = parameterPort(rowOf("masterVolume"));
    // Pins the starting point that the limits below rest on.
    ASSERT_FLOAT_EQ(dsp->control(port), 2.0f);

    int x = 0, y = 0;
    ASSERT_EQ(ui->inspect->controlCentre(ui->handle, "masterVolume", &x, &y), 1);
    auto [sx, sy] = host->onScreen(ui, x, y);
    Display* d = host->display();
    // Takes the place of plain pumping here, because the DSP receives the UI's writes in step.
    auto stepFor = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) wiring->step();
    };
    XTestFakeMotionEvent(d, -1, sx, sy, 0);
    XFlush(d);
    stepFor(20);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    stepFor(20);
    // Twelve steps of 6 pixels make 72 pixels upwards, with eight blocks run after each.
    for (int i = 1; i <= 12; ++i) {
        XTestFakeMotionEvent(d, -1, sx, sy - 6 * i, 0);
        XFlush(d);
        stepFor(8);
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    ASSERT_TRUE(wiring->stepUntil([&] { return dsp->control(port) > 2.5f; })) << "the DSP never saw the drag";
    EXPECT_LE(dsp->control(port), 4.0f);
    const double after = wiring->meanRMS(40);
    // The port went from 2.0 to above 2.5, at least 1.25 times as much, so asking for 1.2 times
    // the level leaves a little room.
    EXPECT_GT(after, before * 1.2) << "louder after the volume went up";
}

}  // namespace
