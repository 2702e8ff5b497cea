#pragma once
// Where the plug-in's binaries say what they refused and why: the host's log (log:log), so a
// line reaches the host's log window, or standard error when the host offers no log. Never
// called on the render thread (a host's log may lock or write).
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>

#include <exception>
#include <string>

namespace oxal::lv2 {

class HostLog {
public:
    // Standard error.
    HostLog() = default;
    // The host's log when `features` carry log:log and urid:map.
    explicit HostLog(const LV2_Feature* const* features);

    // Each call writes one line, "oxal: " before the text and a line break after it.
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void note(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    bool toHost() const { return logger_.log != nullptr; }

private:
    void write(LV2_URID type, const char* format, va_list arguments) const;
    LV2_Log_Logger logger_{};
};

// What a log line says of something thrown: a platform error's own text, not its debugger form.
std::string reasonOf(const std::exception& error);

// Runs an entry point's body (what a host calls: instantiate, activate, state, worker, the UI's
// calls) so that nothing thrown leaves it into the host: a throw (a failure, an error, no
// memory) becomes one error line, "<doing>: <reason>". Returns false when the body threw.
template <typename Body>
bool runGuarded(const HostLog& log, const char* doing, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        log.error("%s: %s", doing, reasonOf(error).c_str());
    } catch (...) {
        log.error("%s: an unknown error", doing);
    }
    return false;
}

// The binary's own failures (platform::failure) throw from now on instead of ending the
// process, which is the host's. Each binary calls it as the host first asks for its descriptor.
void throwFailuresInThisBinary();

}  // namespace oxal::lv2
