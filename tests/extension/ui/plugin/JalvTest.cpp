// End to end in a real host: jalv.gtk3 runs the bundle against a dummy JACK server of the test's
// own under Xvfb, with the pages in its window; notes from a JACK MIDI client are heard in a
// recording of its outputs, and it quits cleanly on an interrupt.
//
// jalv (1.6.6) asks the server to recompute latencies from inside its process callback whenever
// the plug-in's reported latency changes, as it does on jalv's first cycle (from 0 to the
// limiter's look-ahead). A client opened or closed then makes the server wait for that cycle to
// end while the cycle waits for the server, until the client time-out breaks it: 40 s with the
// test server's long one, and a loaded runner ran out of time. So the test watches the graph
// through one client of its own, opened before jalv, and starts other clients only once JACK
// carries the plug-in's latency.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension/Protocol.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/JackClients.h"
#include "tests/extension/ui/plugin/LilvDSP.h"
#include "tests/testsupport/platform/ui/XvfbServer.h"
#include "tests/testsupport/UIHostRecords.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/OwnedChild.h"
#include "tests/testsupport/Sanitizers.h"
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

using testsupport::OwnedChild;

// The test's own JACK client, never activated: ports and their latencies are read from the
// server's shared memory, so watching opens and closes no client.
class JackWatch {
public:
    JackWatch() : client_(platform::openJackClient("watch")) {}
    JackWatch(const JackWatch&) = delete;
    JackWatch& operator=(const JackWatch&) = delete;
    ~JackWatch() { platform::closeJackClient(client_); }

    bool ok() const { return client_ != nullptr; }
    bool has(const std::string& port) const { return jack_port_by_name(client_, port.c_str()) != nullptr; }
    // The largest latency JACK holds for the port, either way (jalv puts the plug-in's on its
    // outputs' playback side).
    std::optional<jack_nframes_t> latency(const std::string& port) const {
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (!p) return std::nullopt;
        jack_latency_range_t capture{}, playback{};
        jack_port_get_latency_range(p, JackCaptureLatency, &capture);
        jack_port_get_latency_range(p, JackPlaybackLatency, &playback);
        return std::max<jack_nframes_t>(capture.max, playback.max);
    }
    // Fails while either port's client is not yet active.
    bool connect(const std::string& from, const std::string& to) {
        const int result = jack_connect(client_, from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    }
    std::string ports() const {
        std::string list;
        if (const char** names = jack_get_ports(client_, nullptr, nullptr, 0)) {
            for (const char** n = names; *n; ++n) list += std::string(*n) + "\n";
            jack_free(names);
        }
        return list.empty() ? "(no ports)\n" : list;
    }

private:
    jack_client_t* client_;
};

// LV2_PATH set while the test runs, unset on every way out.
struct ScopedLV2Path {
    explicit ScopedLV2Path(const std::string& path) { setenv("LV2_PATH", path.c_str(), 1); }
    ~ScopedLV2Path() { unsetenv("LV2_PATH"); }
};

// The latency in frames the bundle's DSP reports at 48 kHz, run here by lilv.
std::optional<float> reportedLatency() {
    testsupport::ui::URIDMap map;
    testsupport::ui::LilvDSP dsp(&map.feature);
    if (!dsp.ok()) return std::nullopt;
    dsp.run([](const LV2_Atom*) {});
    return dsp.latency();
}

TEST(JalvEndToEnd, PlaysNotesFromJackMidiAndShowsThePages) {
#if defined(TESSALY_ASAN) || defined(TESSALY_TSAN)
    GTEST_SKIP() << "a host built without the sanitizer cannot load the sanitised bundle";
#endif
    for (const char* tool : {"jalv.gtk3", "jack_midiseq", "jack_rec", "sox", "import"})
        ASSERT_FALSE(platform::findProgram(tool).empty()) << tool << " is missing";
    ASSERT_TRUE(testsupport::ui::sharedXvfb());
    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot root{assets.root()};
    const std::string bundle = OXAL_BUNDLE_DIR;
    const ScopedLV2Path lv2Path{std::filesystem::path(bundle).parent_path().parent_path().string() + ":/usr/lib/lv2"};
    const auto latency = reportedLatency();
    ASSERT_TRUE(latency) << "lilv did not load the DSP";
    testsupport::JackTestServer jack;
    ASSERT_EQ(jack.start("jalv"), testsupport::JackTestServer::Start::answering);
    JackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no client of the test's own on the server";
    testsupport::ScratchDir scratch("tessaly-jalv");
    const std::string jalvLog = scratch.path("jalv.log");
    auto jalvSaid = [&] { return commandOutput("cat '" + jalvLog + "' 2>&1"); };

    const std::string name = "oxaljalv" + std::to_string(getpid());
    // jalv quits cleanly on an interrupt.
    OwnedChild jalv("jalv.gtk3",
                    {"jalv.gtk3", "--jack-name", name, "-c", "masterVolume=2", std::string(oxal::lv2::kPluginURI)},
                    SIGINT, jalvLog);
    ASSERT_TRUE(jalv.started());
    const std::string outLeft = name + ":outLeft", outRight = name + ":outRight", control = name + ":control";
    // jalv registers its ports one by one.
    auto registered = [&] { return watch.has(outLeft) && watch.has(outRight) && watch.has(control); };
    ASSERT_TRUE(waitFor([&] { return registered() || jalv.exited(); }, 120) && !jalv.exited())
        << "jalv's ports never appeared (status " << jalv.status() << "); ports:\n"
        << watch.ports() << "its log:\n" << jalvSaid();
    // jalv's first cycle has run and settled the plug-in's latency: no client is started before.
    const auto expected = jack_nframes_t(*latency);
    ASSERT_TRUE(waitFor([&] { return watch.latency(outLeft) == expected || jalv.exited(); }, 120) &&
                !jalv.exited())
        << "JACK never carried the plug-in's latency of " << expected << " frames (it holds "
        << watch.latency(outLeft).value_or(0) << "); jalv's log:\n"
        << jalvSaid();

    // Notes almost without a gap, one every half second (48 kHz): heard in the recording, and the
    // plot moves on the screen. Each loop sends its note again, so one sent before the connection
    // does not matter. One sequencer for the whole test: no client closes while jalv plays.
    OwnedChild seq("jack_midiseq", {"jack_midiseq", "seq", "24000", "0", "57", "22000"}, SIGTERM);
    ASSERT_TRUE(seq.started());
    ASSERT_TRUE(waitFor([&] { return watch.connect("seq:out", control); }, 60)) << watch.ports();

    const std::string recording = scratch.path("heard.wav");
    {
        OwnedChild rec("jack_rec", {"jack_rec", "-f", recording, "-d", "3", "-b", "16", outLeft, outRight},
                       SIGTERM);
        ASSERT_TRUE(rec.started());
        ASSERT_TRUE(waitFor([&] { return rec.exited(); }, 120)) << "the recording never ended";
    }
    EXPECT_GT(rmsOf(recording), 0.001) << "silence in the recording";

    // The window with the pages, for a look.
    std::filesystem::create_directories(TESSALY_SCREENS_DIR);
    EXPECT_EQ(std::system(("import -display " + testsupport::ui::sharedXvfb()->display() + " -window root " +
                           TESSALY_SCREENS_DIR + "/plugin-jalv.png >/dev/null 2>&1")
                              .c_str()),
              0);

    jalv.ask();
    ASSERT_TRUE(waitFor([&] { return jalv.exited(); }, 120)) << "jalv did not quit";
    EXPECT_TRUE(WIFEXITED(jalv.status()) && WEXITSTATUS(jalv.status()) == 0)
        << "status " << jalv.status() << "; its log:\n" << jalvSaid();
}

}  // namespace
