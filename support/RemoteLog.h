#pragma once
// Log lines of four kinds, printed and posted to a chat webhook by a process-wide level. The
// webhook is a setting (empty: nothing is posted); posts go through an outbox kept on disk, so
// the caller never waits and a line that could not be sent yet survives a restart.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace support {

class Outbox;

enum class RvSlackType { silent, logs, slackVerbose, slackErrors, slackWarningsErrors, slackAnalyticsEvents };

std::string rawValue(RvSlackType type);
// Exactly one of the six names, else nothing.
std::optional<RvSlackType> slackTypeFromRawValue(const std::string& text);
// One of the six names, else (also for nothing) "logs".
RvSlackType slackType(const std::optional<std::string>& text);

class RvLogConfig {
public:
    static void set(RvSlackType type, std::string keychainID);
    static RvSlackType type();
    static std::string keychainID();
};

enum class RemoteLogKind { log, warning, error, analyticsEvent };
const char* kindText(RemoteLogKind kind);

// An item's printed form: texts as they are, numbers in decimal, Booleans as true/false,
// nothing as empty text.
struct Printed {
    std::string text;
    Printed(const char* t) : text(t ? t : "") {}
    Printed(std::string t) : text(std::move(t)) {}
    Printed(std::string_view t) : text(t) {}
    Printed(std::nullopt_t) {}
    Printed(const std::optional<std::string>& t) : text(t.value_or("")) {}
    Printed(bool b) : text(b ? "true" : "false") {}
    template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Printed(T value) : text(number(double(value), std::is_integral_v<T>, int64_t(value))) {}

private:
    static std::string number(double value, bool integral, int64_t whole);
};

// The lines as the log functions build them.
std::string logLine(RemoteLogKind kind, const std::string& item, const std::string& function, long line);
std::string errorLine(const std::optional<std::string>& message, const std::optional<std::string>& errorDescription,
                      const std::string& function, long line);

// Takes the level from the settings (the id stays as set) and resumes posting what an earlier
// run left queued. Without this the level stays "logs".
void applyRemoteLogSettings();

// Prints and posts one line by the level.
void dispatchLogLine(const std::string& line, RemoteLogKind kind);

void RvError(const std::optional<std::string>& message, long line, const std::string& function);
void RvError(const std::optional<std::string>& message, std::source_location at = std::source_location::current());
// The error given as its description (nothing when there is no error).
void RvError(const std::optional<std::string>& message, const std::optional<std::string>& error, long line,
             const std::string& function);
void RvWarn(const Printed& item, long line, const std::string& function);
void RvWarn(const Printed& item, std::source_location at = std::source_location::current());
void RvLog(const Printed& item, long line, const std::string& function);
void RvLog(const Printed& item, std::source_location at = std::source_location::current());
void RvLogEvent(const Printed& item, long line, const std::string& function);
void RvLogEvent(const Printed& item, std::source_location at = std::source_location::current());

class SlackMessage {
public:
    SlackMessage();
    ~SlackMessage();
    static std::shared_ptr<SlackMessage> shared();
    static void setShared(std::shared_ptr<SlackMessage> poster);

    // When false, nothing is posted.
    std::atomic<bool> shouldSend{true};

    // Queues one message for the webhook and returns at once; nothing happens without a valid
    // webhook setting.
    void postToSlack(const std::string& message, const std::string& keychainID);
    // Starts sending what an earlier run left queued (when the webhook is set).
    void resume();
    // The posted text: the message in bold, then the application, device and id lines.
    static std::string messageText(const std::string& message, const std::string& keychainID);
    static std::string outboxFile();

    // Tests: waits until the queue is empty.
    bool waitUntilSent(double timeoutSeconds);
    size_t pending();

private:
    Outbox* outbox();
    std::mutex mutex_;
    std::unique_ptr<Outbox> outbox_;
};

}  // namespace support
