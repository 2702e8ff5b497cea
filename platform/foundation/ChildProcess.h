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

}  // namespace platform
