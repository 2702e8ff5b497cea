// End to end in a real host: jalv.gtk3 runs the bundle against a dummy JACK server of the test's
// own under Xvfb, with the pages in its window; notes from a JACK MIDI client are heard in a
// recording of its outputs, and it quits cleanly on an interrupt.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "extension/Protocol.h"
#include "platform/foundation/ChildProcess.h"
#include "tests/extension/ui/plugin/XvfbServer.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Asks `done` until it holds (once: reaping a child answers only once) or the time is up.
bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The RMS level sox reads from a sound file (negative when it cannot).
double rmsOf(const std::string& file) {
    const auto text = commandOutput("sox '" + file + "' -n stat 2>&1");
    const auto at = text.find("RMS     amplitude:");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + 18);
}

// Off until its hang is found: one full CI run in three, jalv.gtk3 spun without its ports
// appearing until the test's time ran out (it passes when run on its own).
TEST(JalvEndToEnd, DISABLED_PlaysNotesFromJackMidiAndShowsThePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a host built without the sanitizer cannot load the sanitised bundle";
#endif
    for (const char* tool : {"jalv.gtk3", "jack_midiseq", "jack_rec", "jack_lsp", "jack_connect", "sox", "import"})
        ASSERT_FALSE(platform::findProgram(tool).empty()) << tool << " is missing";
    ASSERT_TRUE(uitest::sharedXvfb());
    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot root{assets.root()};
    testsupport::JackTestServer jack;
    ASSERT_EQ(jack.start("jalv"), testsupport::JackTestServer::Start::answering);
    const std::string bundle = OXAL_BUNDLE_DIR;
    const std::string lv2Path = std::filesystem::path(bundle).parent_path().parent_path().string() + ":/usr/lib/lv2";
    setenv("LV2_PATH", lv2Path.c_str(), 1);
    testsupport::ScratchDir scratch("tessaly-jalv");
    const std::string jalvLog = scratch.path("jalv.log");

    const std::string name = "oxaljalv" + std::to_string(getpid());
    const pid_t jalv = platform::spawnOwnedChild(
        "jalv.gtk3", {"jalv.gtk3", "--jack-name", name, "-c", "masterVolume=2", std::string(oxal::lv2::kPluginURI)},
        jalvLog);
    ASSERT_GT(jalv, 0);
    auto ports = [&] { return commandOutput("jack_lsp 2>/dev/null"); };
    ASSERT_TRUE(waitFor([&] { return ports().find(name + ":outLeft") != std::string::npos; }, 120))
        << "jalv's ports never appeared; its log:\n" << commandOutput("cat '" + jalvLog + "'");
    ASSERT_NE(ports().find(name + ":control"), std::string::npos) << ports();

    // A note every half second (48 kHz), held for a quarter.
    const pid_t seq = platform::spawnOwnedChild("jack_midiseq", {"jack_midiseq", "seq", "24000", "0", "60", "12000"});
    ASSERT_GT(seq, 0);
    ASSERT_TRUE(waitFor([&] { return ports().find("seq:out") != std::string::npos; }, 60)) << ports();
    ASSERT_EQ(std::system(("jack_connect seq:out " + name + ":control").c_str()), 0);

    const std::string recording = scratch.path("heard.wav");
    const pid_t rec = platform::spawnOwnedChild(
        "jack_rec", {"jack_rec", "-f", recording, "-d", "3", "-b", "16", name + ":outLeft", name + ":outRight"});
    ASSERT_GT(rec, 0);
    EXPECT_TRUE(waitFor([&] { return platform::childExited(rec); }, 120)) << "the recording never ended";
    const double rms = rmsOf(recording);
    EXPECT_GT(rms, 0.001) << "silence in the recording";

    // The window with the pages, for a look, while notes sound almost without a gap (the plot then
    // moves): each loop sends its note again, so one sent before the connection does not matter.
    platform::stopChild(seq);
    const pid_t hold = platform::spawnOwnedChild("jack_midiseq", {"jack_midiseq", "hold", "24000", "0", "57", "22000"});
    ASSERT_GT(hold, 0);
    ASSERT_TRUE(waitFor([&] { return ports().find("hold:out") != std::string::npos; }, 60)) << ports();
    ASSERT_EQ(std::system(("jack_connect hold:out " + name + ":control").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::filesystem::create_directories(TESSALY_SCREENS_DIR);
    EXPECT_EQ(std::system(("import -display " + uitest::sharedXvfb()->display() + " -window root " +
                           TESSALY_SCREENS_DIR + "/plugin-jalv.png >/dev/null 2>&1")
                              .c_str()),
              0);

    platform::stopChild(hold);
    kill(jalv, SIGINT);
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return waitpid(jalv, &status, WNOHANG) == jalv; }, 60)) << "jalv did not quit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; its log:\n"
                                                              << commandOutput("cat '" + jalvLog + "'");
    unsetenv("LV2_PATH");
}

}  // namespace
