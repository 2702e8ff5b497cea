/*
 * Finds, starts, polls and stops child processes, and sets up signal handling for both the child
 * and the calling program. A start resolves the path and builds the argument array before the
 * fork, so the child only adjusts signals and descriptors and then execs. The returned pid belongs
 * to the caller, who must have it reaped through childExited() or stopChild().
 */
#include "platform/foundation/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // An empty entry means the current folder: "/bin::/opt" tries /bin, then ".", then /opt. The
    // <= lets a trailing colon count as such an entry too.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

void resetSignalsForExec() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) signal(sig, SIG_DFL);
}

pid_t spawnOwnedChild(const std::string& program, const std::vector<std::string>& args, const std::string& errorLog) {
    const std::string path = findProgram(program);
    if (path.empty()) return -1;
    // Everything the child needs is made here: between fork and exec only async-signal-safe calls.
    std::vector<std::string> copies = args.empty() ? std::vector<std::string>{program} : args;
    std::vector<char*> argv;
    // The pointers lead into the strings of `copies`, so that vector must stay unchanged until
    // execve.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err = errorLog.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                     : open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Taken before the fork, so the child can tell from a different getppid() that its parent is
    // already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);  // we died before the line above took effect
        resetSignalsForExec();
        if (out >= 0) dup2(out, STDOUT_FILENO);
        if (err >= 0) dup2(err, STDERR_FILENO);
        execve(path.c_str(), argv.data(), environ);
        _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    // A failed exec is not seen here: it shows later as a child that exited with 127.
    return pid < 0 ? -1 : pid;
}

bool childExited(pid_t pid) {
    int status;
    // True at most once per child: after the reaping, waitpid fails with -1, which reads as false.
    return pid > 0 && waitpid(pid, &status, WNOHANG) == pid;
}

void stopChild(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // 0 means the child still runs. The default grace of 3 s allows about 300 polls, 10 ms apart.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void catchStopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&stops, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace platform
