#pragma once
// Helper programs we start and own (a dummy JACK server for a try-out or a test).
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// The full path of a program named as on a command line (looked up in PATH unless it holds a
// slash), or empty when there is none.
std::string findProgram(const std::string& name);

// In a forked child before exec (async-signal-safe): the signals a fresh program has. Ours may
// be blocked or ignored (the programs ignore SIGPIPE), both survive exec, and a server started so
// never hears a polite SIGTERM.
void resetSignalsForExec();

// Starts `program` (a path, or a name looked up in PATH) with `args` (args[0] is the name it sees),
// its standard output going nowhere and its standard error appended to `errorLog` (nowhere when
// empty). The child gets SIGTERM when the thread that started it ends, so a crash or an abort of
// ours never leaves it running. Returns its pid, or -1 when it could not be started.
pid_t spawnOwnedChild(const std::string& program, const std::vector<std::string>& args,
                      const std::string& errorLog = {});

// Whether the child has exited (and is reaped).
bool childExited(pid_t pid);

// SIGTERM, up to `grace` to exit, then SIGKILL; always reaps.
void stopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// Our own programs' side: SIGINT and SIGTERM call `handler` (restarting interrupted calls), and
// are unblocked, since a program started with them blocked would otherwise never hear them. Call
// before starting threads: they inherit the mask.
void catchStopSignals(void (*handler)(int));

}  // namespace platform
