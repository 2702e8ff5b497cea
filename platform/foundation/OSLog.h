#pragma once
// The unified system log: one log object per (subsystem, category), messages of type
// info, error or fault. Written to standard error unless a sink is installed.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class OSLogType { info, debug, error, fault, defaultType };

const char* osLogTypeName(OSLogType type);

class OSLog {
public:
    OSLog(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

struct OSLogRecord {
    std::string subsystem;
    std::string category;
    OSLogType type;
    std::string message;
};

using OSLogSink = std::function<void(const OSLogRecord&)>;

// "name()" from a compiler's function signature ("void ns::Type::name(int) const"), as log lines
// print it; GCC's and clang's spellings of anonymous namespaces read alike.
std::string bareFunctionName(const char* signature);

// Writes one message (already formatted) to the log.
void os_log(OSLogType type, const OSLog& log, const std::string& message);

// Replaces the destination of all log messages; an empty sink restores standard error.
void setOSLogSink(OSLogSink sink);

// Captures log records while alive (tests assert exact texts and categories).
class CapturingLogSink {
public:
    CapturingLogSink();
    ~CapturingLogSink();
    CapturingLogSink(const CapturingLogSink&) = delete;
    CapturingLogSink& operator=(const CapturingLogSink&) = delete;

    std::vector<OSLogRecord> records() const;
    std::vector<std::string> messages() const;
    // True when some message contains `text`.
    bool contains(const std::string& text) const;
    size_t count(const std::string& text) const;
    void clear();

private:
    std::vector<OSLogRecord> records_;
};

}  // namespace platform
