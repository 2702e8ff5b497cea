/*
 * Wraps each message in a record and hands it to the installed sink, or prints it to standard
 * error when there is none. One mutex guards the sink, its calls and the captured records. It is
 * not recursive and is held while a sink runs, so a sink must not log or replace the sink itself.
 */
#include "platform/foundation/OSLog.h"

#include <cstdio>
#include <memory>

namespace platform {

namespace {
std::mutex sinkMutex;
// Built on first use, so code that logs during static initialisation finds a constructed sink.
// Callers hold sinkMutex.
OSLogSink& sinkStorage() {
    static OSLogSink sink;
    return sink;
}
}  // namespace

const char* osLogTypeName(OSLogType type) {
    switch (type) {
        case OSLogType::info: return "info";
        case OSLogType::debug: return "debug";
        case OSLogType::error: return "error";
        case OSLogType::fault: return "fault";
        case OSLogType::defaultType: return "default";
    }
    return "default";
}

std::string bareFunctionName(const char* signature) {
    std::string s = signature ? signature : "";
    // clang writes "(anonymous namespace)::f()" where GCC writes "{anonymous}::f()": that
    // parenthesis is not the parameter list's.
    const std::string anonymous = "(anonymous namespace)";
    // The replacement has no parentheses, so the search cannot match it again and the loop ends.
    for (size_t at; (at = s.find(anonymous)) != std::string::npos;) s.replace(at, anonymous.size(), "{anonymous}");
    const std::string head = s.substr(0, s.find('('));
    // Cuts after the last scope mark, space, * or &: "void ns::Type::name" leaves "name", and
    // "char *f" leaves "f".
    const size_t cut = head.find_last_of(": *&");
    const std::string name = cut == std::string::npos ? head : head.substr(cut + 1);
    return name.empty() ? s : name + "()";
}

void os_log(OSLogType type, const OSLog& log, const std::string& message) {
    OSLogRecord record{log.subsystem(), log.category(), type, message};
    std::lock_guard lock(sinkMutex);
    if (auto& sink = sinkStorage()) {
        sink(record);
        return;
    }
    std::fprintf(stderr, "[%s:%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(),
                 osLogTypeName(type), message.c_str());
}

void setOSLogSink(OSLogSink sink) {
    std::lock_guard lock(sinkMutex);
    sinkStorage() = std::move(sink);
}

CapturingLogSink::CapturingLogSink() {
    // Sinks run under the log's own lock, which also guards the records: a lock of the sink's own
    // would be taken inside the log's, a second lock order for every caller that logs.
    setOSLogSink([this](const OSLogRecord& record) { records_.push_back(record); });
}

// Replacing the sink takes the log's lock, so a call in progress finishes before records_ is
// destroyed and later messages no longer reach it.
CapturingLogSink::~CapturingLogSink() { setOSLogSink({}); }

std::vector<OSLogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(sinkMutex);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages() const {
    std::lock_guard lock(sinkMutex);
    std::vector<std::string> out;
    for (const auto& record : records_) out.push_back(record.message);
    return out;
}

bool CapturingLogSink::contains(const std::string& text) const { return count(text) > 0; }

// Counts records, not occurrences: a message holding the text twice adds one, and an empty text
// matches every record.
size_t CapturingLogSink::count(const std::string& text) const {
    std::lock_guard lock(sinkMutex);
    size_t n = 0;
    for (const auto& record : records_)
        if (record.message.find(text) != std::string::npos) ++n;
    return n;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(sinkMutex);
    records_.clear();
}

}  // namespace platform
