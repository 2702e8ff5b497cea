#pragma once
// A dummy JACK server of the program's own for a try-out without audio hardware: started under a
// name of its own (which this process's clients then use), stopped when the object goes, and
// taken down with the process even when that crashes.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantor {

class TryOutJackServer {
public:
    // False when jackd is missing or never answered (within about ten seconds).
    bool start(const std::string& tag, uint32_t period = 256, uint32_t rate = 48000);
    ~TryOutJackServer();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// Whether a JACK server answers, without JACK's own complaints when none does.
bool jackServerAnswers();

}  // namespace vantor
