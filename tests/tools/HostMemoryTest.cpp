// oxal_host as a user runs it, on a dummy JACK server of the test's own: what it prints, and its
// resident memory staying flat while it plays (the instrument's level taps deliver through the
// main queue, which the program runs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ChildProcess.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/Sanitizers.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

using namespace std::chrono_literals;

// Resident set size in kB, or -1 once the process is gone.
long residentKB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Sets up what the host reads from its environment: the server, the test's asset root and
// scratch folders for its settings and presets.
struct HostEnvironment {
    HostEnvironment() {
        setenv("TESSALY_ASSET_ROOT", assets.root().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home.path("data").c_str(), 1);
        setenv("TESSALY_MIDI_BACKEND", "jack", 1);
        setenv("TESSALY_AUDIO_DEVICE", "jack", 1);
    }
    testsupport::InstrumentAssets assets;
    testsupport::ScratchDir home{"tessaly-host-home"};
};

// Everything the host prints (both streams) until it says how to stop it, then Ctrl-C.
std::vector<std::string> printedUntilReady(const std::vector<std::string>& arguments) {
    std::string command = "exec " + std::string(OXAL_HOST_PROGRAM);
    for (const auto& a : arguments) command += " " + a;
    // The shell prints its pid first; exec keeps it for the host.
    FILE* pipe = popen(("sh -c 'echo $$; " + command + " 2>&1'").c_str(), "r");
    std::vector<std::string> lines;
    if (!pipe) return lines;
    char buffer[4096];
    pid_t pid = -1;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (pid < 0) {
            pid = pid_t(std::strtol(line.c_str(), nullptr, 10));
            continue;
        }
        lines.push_back(line);
        if (line == "Ctrl-C stops." && pid > 0) kill(pid, SIGINT);
    }
    pclose(pipe);
    return lines;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

// Runs the host for `warmUp`, then watches its resident memory for `span`: the most it grows
// over the first reading, in kB (-1 when the host did not stay up).
long growthKB(std::chrono::seconds warmUp, std::chrono::seconds span, std::chrono::seconds every) {
#if defined(TESSALY_ASAN)
    // AddressSanitizer keeps freed memory in quarantine: resident memory grows with any churn.
    (void)warmUp, (void)span, (void)every;
    return -3;
#endif
    testsupport::JackTestServer server;
    // Real-time scheduling where the system grants it: the ten minutes must not depend on how
    // busy the machine is (a starved client is dropped by the server, and the host with it).
    const auto started = server.start("tools", 256, testsupport::JackTestServer::Scheduling::realtime);
    if (started == testsupport::JackTestServer::Start::missing) return -2;
    EXPECT_EQ(started, testsupport::JackTestServer::Start::answering);
    HostEnvironment environment;
    const pid_t host = platform::spawnOwnedChild(OXAL_HOST_PROGRAM, {"oxal_host", "--period", "256"});
    EXPECT_GT(host, 0);
    if (host <= 0) return -1;
    std::this_thread::sleep_for(warmUp);
    const long first = residentKB(host);
    long most = first;
    for (auto waited = 0s; waited < span && most >= 0; waited += every) {
        std::this_thread::sleep_for(every);
        const long now = residentKB(host);
        if (now < 0 || platform::childExited(host)) return -1;
        most = std::max(most, now);
    }
    platform::stopChild(host);
    return first < 0 ? -1 : most - first;
}

}  // namespace

// About 1.2 MB a second of audio piled up before: 20 s show it plainly.
TEST(HostMemory, TheMainQueueDoesNotGrowWhileTheHostPlays) {
    const long growth = growthKB(8s, 20s, 2s);
    if (growth == -2) GTEST_SKIP() << "jackd is not installed";
    if (growth == -3) GTEST_SKIP() << "resident memory says nothing under AddressSanitizer";
    ASSERT_GE(growth, 0) << "the host did not keep running";
    EXPECT_LT(growth, 5 * 1024) << "resident memory grew by " << growth << " kB";
}

TEST(HostMemory, ResidentMemoryStaysFlatForTenMinutes) {
    const long growth = growthKB(15s, 600s, 10s);
    if (growth == -2) GTEST_SKIP() << "jackd is not installed";
    if (growth == -3) GTEST_SKIP() << "resident memory says nothing under AddressSanitizer";
    ASSERT_GE(growth, 0) << "the host did not keep running";
    EXPECT_LT(growth, 5 * 1024) << "resident memory grew by " << growth << " kB";
}

// A newcomer sees the device, the MIDI input port and its sources, and how to stop; the
// framework's log and the MIDI setup lines only with --verbose. Each layer loads its sound once.
TEST(HostOutput, PrintsItsPortsAndLogsTheRestOnlyWhenAsked) {
    testsupport::JackTestServer server;
    // Real-time scheduling where the system grants it: the ten minutes must not depend on how
    // busy the machine is (a starved client is dropped by the server, and the host with it).
    const auto started = server.start("tools", 256, testsupport::JackTestServer::Scheduling::realtime);
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
    HostEnvironment environment;

    const auto plain = printedUntilReady({"--period", "256"});
    std::string all;
    for (const auto& l : plain) all += l + "\n";
    EXPECT_EQ(countContaining(plain, "Playing on JACK at 48000 Hz"), 1u) << all;
    EXPECT_EQ(countContaining(plain, "MIDI input: oxal_host:MIDIManager Input"), 1u) << all;
    EXPECT_EQ(countContaining(plain, "No MIDI source yet"), 1u) << all;
    EXPECT_EQ(countContaining(plain, "MIDI from every source"), 0u) << all;
    EXPECT_EQ(countContaining(plain, "midiSetupChanged"), 0u) << all;
    EXPECT_EQ(countContaining(plain, "midi notif"), 0u) << all;
    EXPECT_EQ(countContaining(plain, "info:"), 0u) << all;

    const auto verbose = printedUntilReady({"--period", "256", "--verbose"});
    all.clear();
    for (const auto& l : verbose) all += l + "\n";
    EXPECT_GE(countContaining(verbose, "midiSetupChanged"), 1u) << all;
    // The test's sounds have one region each: two layers and the hiss, each loaded once.
    EXPECT_EQ(countContaining(verbose, "loadSFZ"), 3u) << all;
    EXPECT_EQ(countContaining(verbose, "0x"), 0u) << "no raw addresses\n" << all;
}
