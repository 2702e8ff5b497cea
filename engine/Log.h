#pragma once
// The framework's one logging call. Usage:
//   Log("text", value, optionalValue);
//   Log("🛑 Error:", error, LogCategory::settings, OSLogType::error);
// A LogCategory or platform::OSLogType among the items selects the category or type
// instead of being printed. The caller's file, function and line are recorded.
#include <atomic>
#include <source_location>
#include <string>
#include <type_traits>

#include "engine/Describe.h"
#include "platform/foundation/OSLog.h"

namespace tessaly {

enum class LogCategory { general, settings, midi, fileHandling };

// While false, Log writes nothing. `Settings::enableLogging` names the same flag.
inline std::atomic<bool> logEnabled{true};

// The platform log object of a category, made once on first use.
const platform::OSLog& osLog(LogCategory category);
inline constexpr const char* kLogSubsystem = "io.tessaly.framework";

// Where a log line comes from.
struct LogLocation {
    std::string file;      // full path; the last path component is printed
    std::string function;  // printed as given
    int line = 0;
    static LogLocation from(const std::source_location& location);
};

// Builds and writes one line: "file:function:line:items" with the format "%s (%s:%s:%d)".
void writeLog(LogCategory category, platform::OSLogType type, const LogLocation& location, const std::string& items);
// The text of the line as it reaches the platform log.
std::string formatLogLine(const LogLocation& location, const std::string& items);

namespace detail {
struct LogParts {
    LogCategory category = LogCategory::general;
    platform::OSLogType type = platform::OSLogType::info;
    std::string text;
    bool first = true;
    const LogLocation* location = nullptr;
    template <typename T>
    void add(const T& item) {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, LogCategory>) {
            category = item;
        } else if constexpr (std::is_same_v<D, platform::OSLogType>) {
            type = item;
        } else if constexpr (std::is_same_v<D, LogLocation>) {
            location = &item;
        } else {
            if (!first) text += ' ';
            first = false;
            text += describe(item);
        }
    }
};
}  // namespace detail

template <typename... Items>
struct Log {
    Log(const Items&... items, const std::source_location& location = std::source_location::current()) {
        if (!logEnabled.load(std::memory_order_relaxed)) return;
        detail::LogParts parts;
        (parts.add(items), ...);
        if (parts.location)
            writeLog(parts.category, parts.type, *parts.location, parts.text);
        else
            writeLog(parts.category, parts.type, LogLocation::from(location), parts.text);
    }
};
template <typename... Items>
Log(const Items&...) -> Log<Items...>;

// The platform's %p text padded with zeros to 18 characters ("0x" + 16 hex digits on 64 bits).
std::string addressString(uintptr_t address);

}  // namespace tessaly
