#pragma once
// Where the plug-in's binaries say what they refused and why: the host's log (log:log), so a
// line reaches the host's log window, or standard error when the host offers no log. Never
// called on the render thread (a host's log may lock or write).
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>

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

}  // namespace oxal::lv2
