#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/foundation/ChildProcess.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Waits for `pid` (a child of the caller) for up to `limit`; its wait status, or -1.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

}  // namespace

TEST(ChildProcess, ProgramsAreFoundOnThePathOrByTheirPath) {
    EXPECT_FALSE(findProgram("sh").empty());
    EXPECT_EQ(findProgram("/bin/sh"), "/bin/sh");
    EXPECT_EQ(findProgram("tessaly-no-such-program"), "");
    EXPECT_EQ(findProgram("/nonexistent/sh"), "");
    EXPECT_EQ(spawnOwnedChild("tessaly-no-such-program", {}), -1);
}

// A process that aborts takes its helper with it: the helper is not left behind, holding what it
// holds (a JACK server's slot, say).
TEST(ChildProcess, TheChildGoesWhenItsStarterAborts) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t reaper = fork();
    ASSERT_GE(reaper, 0);
    if (reaper == 0) {
        // Orphans come to this process, so it can see how the helper ended.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t starter = fork();
        if (starter == 0) {
            pid_t helper = spawnOwnedChild("sleep", {"sleep", "30"});
            (void)!write(pipeFds[1], &helper, sizeof helper);
            signal(SIGABRT, SIG_DFL);
            abort();
        }
        pid_t helper = -1;
        if (read(pipeFds[0], &helper, sizeof helper) != sizeof helper || helper <= 0) _exit(2);
        waitFor(starter, 5000ms);
        if (waitFor(helper, 5000ms) == -1) {
            kill(helper, SIGKILL);
            _exit(3);
        }
        // Ended long before its 30 s: by the signal, or at once when the starter was gone first.
        _exit(0);
    }
    const int status = waitFor(reaper, 15000ms);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not started, 3: left running";
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(ChildProcess, StopEndsAChildThatIgnoresTheRequest) {
    const pid_t polite = spawnOwnedChild("sleep", {"sleep", "30"});
    ASSERT_GT(polite, 0);
    EXPECT_FALSE(childExited(polite));
    stopChild(polite, 2000ms);
    EXPECT_NE(kill(polite, 0), 0);  // reaped: the pid is gone

    const pid_t stubborn = spawnOwnedChild("sh", {"sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"});
    ASSERT_GT(stubborn, 0);
    std::this_thread::sleep_for(100ms);  // let the shell set its trap
    const auto start = std::chrono::steady_clock::now();
    stopChild(stubborn, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(kill(stubborn, 0), 0);
}

// Signals blocked or ignored here (the programs ignore SIGPIPE; a launcher may block SIGTERM)
// survive exec: a helper must start with a fresh program's, or a polite stop never reaches it.
TEST(ChildProcess, AHelperStartsWithNoSignalBlockedOrIgnored) {
    char dir[] = "/tmp/tessaly-child-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/status";
    std::thread starter([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
        const pid_t pid = spawnOwnedChild("sh", {"sh", "-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status >&2"}, log);
        sigaction(SIGPIPE, &before, nullptr);
        ASSERT_GT(pid, 0);
        EXPECT_NE(waitFor(pid, 10000ms), -1);
    });
    starter.join();
    std::string text;
    if (FILE* f = fopen(log.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, f)) text += buffer;
        fclose(f);
    }
    unlink(log.c_str());
    rmdir(dir);
    auto mask = [&](const char* name) {
        const auto at = text.find(name);
        return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + std::strlen(name)), nullptr, 16);
    };
    const auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(mask("SigBlk:") & bit(SIGTERM), 0u) << text;
    EXPECT_EQ(mask("SigIgn:") & (bit(SIGPIPE) | bit(SIGTERM) | bit(SIGINT)), 0u) << text;
}
