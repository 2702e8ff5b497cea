/*
 * Turns a category, a log type, a location and already joined item text into one line and hands it
 * to the platform log. writeLog takes the log object from osLog and the text from formatLogLine.
 * addressString stands apart and only formats a pointer value.
 */
#include "engine/Log.h"

#include <cstdio>

namespace tessaly {

const platform::OSLog& osLog(LogCategory category) {
    // Function-local statics: made once, safely under concurrent first use.
    static const platform::OSLog general(kLogSubsystem, "general");
    static const platform::OSLog settings(kLogSubsystem, "settings");
    static const platform::OSLog midi(kLogSubsystem, "midi");
    static const platform::OSLog fileHandling(kLogSubsystem, "fileHandling");
    switch (category) {
        case LogCategory::settings: return settings;
        case LogCategory::midi: return midi;
        case LogCategory::fileHandling: return fileHandling;
        case LogCategory::general: break;
    }
    return general;
}

LogLocation LogLocation::from(const std::source_location& location) {
    return LogLocation{location.file_name(), platform::bareFunctionName(location.function_name()), int(location.line())};
}

static std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    // A path without a slash is its own last component; "a/b.cpp" gives "b.cpp".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string formatLogLine(const LogLocation& location, const std::string& items) {
    std::string file = lastComponent(location.file);
    std::string where = file + ":" + location.function + ":" + std::to_string(location.line);
    return where + ":" + items + " (" + where + ")";
}

void writeLog(LogCategory category, platform::OSLogType type, const LogLocation& location, const std::string& items) {
    platform::os_log(type, osLog(category), formatLogLine(location, items));
}

std::string addressString(uintptr_t address) {
    // The platform prints "%018p" as 0x plus zero-padded hex digits.
    char buffer[40];
    // The cast makes the argument match %llx whatever type uintptr_t is; 255 becomes
    // 0x00000000000000ff.
    std::snprintf(buffer, sizeof buffer, "0x%016llx", static_cast<unsigned long long>(address));
    return buffer;
}

}  // namespace tessaly
