// The product as a musician installs it: the asset folder exactly as scripts/setup made it (the
// sound set and the factory presets), the application in a real X window (an Xvfb of the test's
// own) playing on a dummy JACK server, fresh settings and an empty preset store; then the plug-in
// in jalv.gtk3 on the same store. Clicks and keys go through the X server (xdotool), as a mouse's
// and a keyboard's do. Screenshots: build/screens/e2e-*.png.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "app/AppEntry.h"
#include "app/pages/RenamePopup.h"
#include "app/pages/RootViewController.h"
#include "host/UserDefaults.h"
#include "instrument/ParameterTable.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/ui/Application.h"
#include "sampler/table/AssetLocations.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/OwnedChild.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Sanitizers.h"
#include "tests/testsupport/host/JackPlayer.h"
#include "tests/app/installed/XWindowSystem.h"
#include "tests/testsupport/platform/ui/EventLoop.h"
#include "widgets/Buttons.h"

namespace {

using namespace std::chrono_literals;
using namespace tessaly;

// Set in main, before anything reads the environment: the installed asset folder and the test's
// own folders for settings and presets.
std::string installedAssets;
std::string scratchHome;
std::string xdisplay;

using testsupport::ui::pump;
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60000ms) {
    return testsupport::ui::eventually(done, limit);
}
void settle(std::chrono::milliseconds d) { testsupport::ui::waitFor(d); }

int run(const std::string& command) { return std::system(("DISPLAY=" + xdisplay + " " + command).c_str()); }

std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(("DISPLAY=" + xdisplay + " " + command).c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A press and release of the mouse at the widget's place on the screen, through the X server.
void click(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
    const QPoint p = widget->mapToGlobal(at.value_or(widget->rect().center()));
    pump();
    EXPECT_EQ(run("xdotool mousemove --sync " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1"), 0);
}

void screenshot(const std::string& name) {
    std::filesystem::create_directories(TESSALY_SCREENS_DIR);
    EXPECT_EQ(run("import -window root -crop 1280x800+0+0 '" + std::string(TESSALY_SCREENS_DIR) + "/e2e-" + name +
                  ".png' >/dev/null 2>&1"),
              0);
}

// Normalised correlation of two takes (1: the same sound).
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class InstalledProduct : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::is_regular_file(installedAssets + "/initPreset.oxalPreset"))
            FAIL() << "no factory presets in " << installedAssets << ": run scripts/setup";
        ASSERT_FALSE(xdisplay.empty()) << "Xvfb did not start";
        signal(SIGPIPE, SIG_IGN);
        const auto started = jack.start("installed");
        if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
        ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
        platform::AVAudioSession::sharedInstance().reset();
        platform::setMIDIBackend(platform::makeJackMIDIBackend());
    }
    void TearDown() override {
        player.reset();
        app.reset();
        for (int i = 0; i < 5; ++i) pump();
        platform::setMIDIBackend(nullptr);
    }

    // Starts the application as `oxal` does, on the installed asset folder, and waits until it plays.
    void startApp() {
        OxalAppOptions o;
        o.defaults = &defaults;
        o.assetRoot = installedAssets;
        o.host.device = vantor::HostEngineOptions::Device::jack;
        o.host.jackClientName = "oxal";
        o.printer = [](const std::string&) {};
        app = std::make_unique<OxalApp>(o);
        app->launch();
        app->window()->resize(1280, 800);
        app->window()->move(0, 0);
        ASSERT_TRUE(eventually([&] {
            return main() && main()->hostEngine() && main()->hostEngine()->isRunning() && root();
        })) << "the application never played";
        settle(300ms);
    }
    MainViewController* main() const { return app ? app->mainScreen().get() : nullptr; }
    AudioUnitViewController* root() const {
        return main() ? dynamic_cast<AudioUnitViewController*>(main()->unitViewController().get()) : nullptr;
    }
    std::string headsup() const { return root()->headerPanel()->displayLabel()->text(); }

    // A MIDI source whose notes the application hears (it connects every source by itself).
    void connectPlayer() {
        player = std::make_unique<testsupport::JackPlayer>("Player", 4800);
        ASSERT_TRUE(player->ok());
        ASSERT_TRUE(eventually([&] {
            for (const auto& n : main()->hostEngine()->midiManager().connectedSourceNames())
                if (n.find("Player") != std::string::npos) return true;
            return false;
        }));
    }
    // One note (middle C, 0.8 s) as the output plays it: the left channel of a 1.2 s take.
    std::vector<float> take() {
        testsupport::JackPlayer recorder("Take" + std::to_string(++takes), 57600);
        if (!recorder.ok() || !recorder.listenTo("oxal")) return {};
        recorder.record();
        if (!eventually([&] { return recorder.recorded() > 0; }, 10000ms)) return {};
        const uint64_t t = recorder.startFrame() + 2048;
        player->schedule(t, {0x90, 60, 100});
        player->schedule(t + 38400, {0x80, 60, 0});
        if (!eventually([&] { return recorder.recordingFull(); }, 20000ms)) return {};
        return recorder.channel(0);
    }

    testsupport::JackTestServer jack;
    testsupport::ScratchDir scratch{"oxal-installed"};
    vantor::UserDefaults defaults{platform::URL::fileURLWithPath(scratch.path("defaults.plist"))};
    std::unique_ptr<OxalApp> app;
    std::unique_ptr<testsupport::JackPlayer> player;
    int takes = 0;
};

TEST_F(InstalledProduct, FactoryPresetsBrowserArrowsSaveRestartAndThePlugin) {
    const std::string saved = "My Installed Sound";
    float savedVolume = 0;
    {
        SCOPED_TRACE("first start");
        startApp();
        // A factory preset is loaded and named on the heads-up line.
        ASSERT_TRUE(eventually([&] { return headsup() == "Loaded: Velvet Keys"; }, 10000ms)) << headsup();
        settle(4500ms);  // the start-up banner fades
        screenshot("start");

        // A click on the line opens the browser with the factory banks.
        click(root()->headerPanel()->displayLabel());
        ASSERT_TRUE(eventually([&] { return root()->visiblePanel() == root()->presetsPanel().get(); }, 10000ms));
        std::vector<std::string> banks;
        for (const auto& c : root()->presetsPanel()->collectionRows()) banks.push_back(c->name());
        for (const char* bank : {"Starter Bank", "Keys", "Pads", "Leads", "Bass", "Plucks", "Textures", "Lo-Fi", "Cinema",
                                 "Ambient", "Oddities", "User Bank"})
            EXPECT_NE(std::find(banks.begin(), banks.end(), bank), banks.end()) << bank;
        screenshot("browser");

        // The right arrow loads the next preset of the bank, and the instrument sounds otherwise.
        connectPlayer();
        const auto before = take();
        ASSERT_FALSE(before.empty());
        click(root()->headerPanel()->rightButton());
        ASSERT_TRUE(eventually([&] { return headsup() == "Loaded: Silk Strings"; }, 10000ms)) << headsup();
        settle(500ms);
        const auto after = take();
        ASSERT_FALSE(after.empty());
        EXPECT_LT(correlation(before, after), 0.9) << "the next preset sounds the same";

        // Save keeps the sound under a new name: typed into the popup, saved with its button.
        const auto volume = root()->model()->parameterTree()->parameter(oxal::row(oxal::Param::masterGain).address);
        ASSERT_TRUE(volume);
        volume->setValue(0.3125f);  // a master volume of 1.25, to know it again
        savedVolume = volume->value();
        click(root()->headerPanel()->saveButton());
        RenamePopupViewController* popup = nullptr;
        ASSERT_TRUE(eventually([&] {
            popup = dynamic_cast<RenamePopupViewController*>(root()->presentedViewController());
            return popup && popup->nameTextField()->isVisible();
        }, 10000ms));
        click(popup->nameTextField());
        EXPECT_EQ(run("xdotool key --clearmodifiers ctrl+a BackSpace"), 0);
        EXPECT_EQ(run("xdotool type --delay 30 '" + saved + "'"), 0);
        ASSERT_TRUE(eventually([&] { return popup->nameTextField()->text().toStdString() == saved; }, 10000ms))
            << popup->nameTextField()->text().toStdString();
        click(popup->saveButton());
        ASSERT_TRUE(eventually([&] { return root()->presentedViewController() == nullptr; }, 10000ms));
        EXPECT_TRUE(eventually([&] { return headsup() == "Loaded: " + saved; }, 10000ms)) << headsup();
        screenshot("saved");
    }
    {
        SCOPED_TRACE("second start");
        player.reset();
        app.reset();
        for (int i = 0; i < 5; ++i) pump();
        startApp();
        // Saved into the bank the browser showed (the factory banks are the user's own copies),
        // listed there after a restart, and a click on its row loads it.
        click(root()->headerPanel()->displayLabel());
        ASSERT_TRUE(eventually([&] { return root()->visiblePanel() == root()->presetsPanel().get(); }, 10000ms));
        auto& page = *root()->presetsPanel();
        ASSERT_TRUE(page.selectedCollection);
        EXPECT_EQ(page.selectedCollection->name(), "Starter Bank");
        int row = -1;
        const auto& rows = page.presetRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->name() == saved) row = int(i);
        ASSERT_EQ(row, int(rows.size()) - 1) << "the saved preset is not last in its bank after a restart";
        page.presetsTableView()->scrollToRow(row, UITableViewScrollPosition::middle, false);
        settle(200ms);
        click(page.presetsTableView()->cellForRow(row));
        ASSERT_TRUE(eventually([&] { return headsup() == "Loaded: " + saved; }, 10000ms)) << headsup();
        const auto volume = root()->model()->parameterTree()->parameter(oxal::row(oxal::Param::masterGain).address);
        EXPECT_NEAR(volume->value(), savedVolume, 1e-4);
        screenshot("restarted");
        player.reset();
        app.reset();
        for (int i = 0; i < 5; ++i) pump();
    }
#if defined(TESSALY_ASAN) || defined(TESSALY_TSAN)
    std::printf("the plug-in's half is left out: a host built without the sanitizer cannot load the sanitised bundle\n");
    return;
#endif
    {
        SCOPED_TRACE("the plug-in in jalv.gtk3 on the same store");
        const std::string log = scratch.path("jalv.log");
        const std::string name = "oxaljalv" + std::to_string(getpid());
        setenv("LV2_PATH", (std::string(OXAL_LV2_DIR) + ":/usr/lib/lv2").c_str(), 1);
        // The pages print what they show: the heads-up line and the browser's rows.
        setenv("TESSALY_VERBOSE", "1", 1);
        // Its standard output joins the log (a child's own goes nowhere).
        testsupport::OwnedChild jalv("sh", {"sh", "-c", "exec jalv.gtk3 --jack-name " + name +
                                                          " --print-controls urn:tessaly:oxal:aumu:oxsy:Tyqz 1>&2"},
                                     SIGINT, log);
        unsetenv("TESSALY_VERBOSE");
        ASSERT_TRUE(jalv.started());
        auto said = [&] {
            std::ifstream in(log);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // The pages' window inside jalv's.
        ASSERT_TRUE(eventually([&] { return said().find("browser shows ") != std::string::npos || jalv.exited(); }, 120000ms) &&
                    !jalv.exited())
            << said();
        // Where the pages' window (shown inside jalv's) is on the screen, once it is there, has
        // drawn its pages and keeps its place (the host may resize it after showing it).
        int x = 0, y = 0, w = 0;
        std::string geometry, window, colours;
        auto locate = [&] {
            window = output("xdotool search --onlyvisible --name '^Oxal Synth$' 2>/dev/null | tail -n 1");
            window.erase(window.find_last_not_of("\n") + 1);
            if (window.empty()) return std::string();
            geometry = output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
            std::smatch m;
            if (std::regex_search(geometry, m, std::regex("X=(-?\\d+)"))) x = std::stoi(m[1]);
            if (std::regex_search(geometry, m, std::regex("Y=(-?\\d+)"))) y = std::stoi(m[1]);
            if (std::regex_search(geometry, m, std::regex("WIDTH=(\\d+)"))) w = std::stoi(m[1]);
            return w > 0 ? geometry : std::string();
        };
        auto settled = [&] {
            const std::string before = locate();
            if (before.empty()) return false;
            colours = output("import -window " + window + " png:- 2>/dev/null | identify -format %k - 2>/dev/null");
            if (std::atoi(colours.c_str()) < 16) return false;  // not drawn yet
            settle(500ms);
            return locate() == before;
        };
        ASSERT_TRUE(eventually(settled, 90000ms)) << "no drawn window of the pages (" << window << ", " << colours << " colours); "
                                                          << geometry << said();
        // The header's row, laid out from the right for the arrows and from the left for the line.
        auto clickAt = [&](int px) {
            const int rowY = y + int(HeaderViewController::kHeight) / 2;
            EXPECT_EQ(run("xdotool mousemove --sync " + std::to_string(x + px) + " " + std::to_string(rowY) + " click 1"), 0);
        };
        auto count = [](const std::string& text, const std::string& what) {
            size_t n = 0;
            for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
            return n;
        };
        // The line opens the browser: the plug-in lists the preset the application saved...
        const std::string listing = "browser shows Starter Bank: ";
        const size_t listedBefore = count(said(), listing);
        clickAt(600);
        ASSERT_TRUE(eventually([&] {
            const auto text = said();
            return count(text, listing) > listedBefore && text.find(saved, text.rfind(listing)) != std::string::npos;
        }, 30000ms)) << "the plug-in's browser never listed " << saved << "; jalv said:\n" << said();
        screenshot("plugin-browser");
        // ...and the left arrow, with nothing loaded yet, loads the bank's last preset: that one.
        clickAt(w - 316);
        ASSERT_TRUE(eventually([&] { return said().find("heads-up: Loaded: " + saved) != std::string::npos; }, 30000ms))
            << said();
        screenshot("plugin-loaded");
        jalv.ask();
        EXPECT_TRUE(eventually([&] { return jalv.exited(); }, 60000ms));
    }
}

// Closing the window, as a window manager does, and a polite signal both stop the audio and end
// the program with success.
TEST_F(InstalledProduct, ClosingTheWindowOrASignalEndsTheProgramCleanly) {
    for (const std::string how : {"close", "TERM", "INT"}) {
        SCOPED_TRACE(how);
        const std::string log = scratch.path("oxal-" + how + ".log");
        pid_t pid = platform::spawnOwnedChild(OXAL_APP_PROGRAM, {OXAL_APP_PROGRAM}, log);
        ASSERT_GT(pid, 0);
        std::string window;
        ASSERT_TRUE(eventually([&] {
            window = output("xdotool search --name '^Oxal$' 2>/dev/null | head -n 1");
            return !window.empty();
        }, 60000ms));
        ASSERT_TRUE(eventually([&] { return output("jack_lsp 2>/dev/null").find("oxal:out_1") != std::string::npos; }, 60000ms))
            << "it never played";
        if (how == "close") {
            EXPECT_TRUE(testsupport::installed::askWindowToClose(xdisplay, std::stoul(window)));
        } else {
            kill(pid, how == "TERM" ? SIGTERM : SIGINT);
        }
        int status = -1;
        if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000ms)) {
            // Where it hangs, for whoever reads the failure.
            const std::string stacks = output("gdb -p " + std::to_string(pid) +
                                              " -batch -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(Thread|#)'");
            std::ifstream in(log);
            FAIL() << "still running; it said:\n" << std::string(std::istreambuf_iterator<char>(in), {}) << stacks;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(output("jack_lsp 2>/dev/null").find("oxal:"), std::string::npos) << "its JACK client stayed";
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The asset folder scripts/setup made, found as the programs find it, before the home moves.
    installedAssets = tessaly::AssetLocations::assetRoot();
    setenv("TESSALY_ASSET_ROOT", installedAssets.c_str(), 1);
    char pattern[] = "/tmp/oxal-installed-home-XXXXXX";
    if (const char* home = mkdtemp(pattern)) scratchHome = home;
    setenv("XDG_DATA_HOME", (scratchHome + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratchHome + "/config").c_str(), 1);
    xdisplay = testsupport::installed::startXServer();
    if (!xdisplay.empty()) setenv("DISPLAY", xdisplay.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    platform::ensureApplication(false);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    if (!scratchHome.empty()) std::filesystem::remove_all(scratchHome, ignored);
    return status;
}
