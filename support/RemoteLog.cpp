/*
 * Turns log calls into marked text lines, prints them and posts some of them to a Slack webhook.
 * The Rv functions build a line with logLine or errorLine and pass it to dispatchLogLine, where
 * the configured level decides whether the line's kind is posted. A posted line goes through the
 * shared SlackMessage into an Outbox, whose thread does the network work, so the logging caller
 * does not wait for it. Level and keychain ID sit behind configMutex, the shared poster behind
 * sharedMutex. applyRemoteLogSettings takes over the stored level and restarts leftover messages.
 */
#include "support/RemoteLog.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/OSLog.h"
#include "support/AppInfo.h"
#include "support/Folders.h"
#include "support/Http.h"
#include "support/Outbox.h"
#include "support/Settings.h"

namespace support {
namespace {

std::mutex configMutex;
RvSlackType configType = RvSlackType::logs;
std::string configKeychainID = "UNK";

// Indexed by the integer value of RvSlackType, so the order must match that enum. A new entry also
// needs the loop limit in slackTypeFromRawValue raised.
const char* const typeNames[] = {"silent", "logs", "slackVerbose", "slackErrors", "slackWarningsErrors",
                                 "slackAnalyticsEvents"};

std::string marker(RemoteLogKind kind) {
    switch (kind) {
        case RemoteLogKind::error: return "### \U0001F534 - ";
        case RemoteLogKind::warning: return "### \U0001F7E0 - ";
        case RemoteLogKind::log: return "### \U0001F7E1 - ";
        case RemoteLogKind::analyticsEvent: break;
    }
    // Reached by analytics events; the switch has no default so that compilers can warn when a new
    // kind is not handled.
    return "### \U0001F7E3 - ";
}

std::mutex sharedMutex;
// Callers hold sharedMutex while they use the returned reference.
std::shared_ptr<SlackMessage>& sharedPoster() {
    static std::shared_ptr<SlackMessage> poster;
    return poster;
}

}  // namespace

std::string rawValue(RvSlackType type) { return typeNames[int(type)]; }

std::optional<RvSlackType> slackTypeFromRawValue(const std::string& text) {
    for (int i = 0; i < 6; ++i)
        if (text == typeNames[i]) return RvSlackType(i);
    return std::nullopt;
}

// A missing text and an unknown one both give the logs level. The comparison is exact, so "Logs"
// is unknown as well.
RvSlackType slackType(const std::optional<std::string>& text) {
    return text ? slackTypeFromRawValue(*text).value_or(RvSlackType::logs) : RvSlackType::logs;
}

void RvLogConfig::set(RvSlackType type, std::string keychainID) {
    std::lock_guard lock(configMutex);
    configType = type;
    configKeychainID = std::move(keychainID);
}

RvSlackType RvLogConfig::type() {
    std::lock_guard lock(configMutex);
    return configType;
}

std::string RvLogConfig::keychainID() {
    std::lock_guard lock(configMutex);
    return configKeychainID;
}

const char* kindText(RemoteLogKind kind) {
    switch (kind) {
        case RemoteLogKind::log: return "log";
        case RemoteLogKind::warning: return "warning";
        case RemoteLogKind::error: return "error";
        case RemoteLogKind::analyticsEvent: break;
    }
    return "analyticsEvent";
}

// Integers are printed from whole, because a double cannot hold every 64-bit integer exactly.
// Whole doubles below 1e15 keep one decimal, so 3 gives "3.0", while 1e15 gives "1e+15". For 0.25,
// one digit gives "0.2", which reads back differently, and two digits give "0.25". NaN never
// compares equal, so it runs through all precisions and still prints as text.
std::string Printed::number(double value, bool integral, int64_t whole) {
    if (integral) return std::to_string(whole);
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        char b[48];
        std::snprintf(b, sizeof b, "%.1f", value);
        return b;
    }
    char b[48];
    std::snprintf(b, sizeof b, "%.17g", value);
    // Shortest text that reads back as the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(b, sizeof b, "%.*g", precision, value);
        if (std::strtod(b, nullptr) == value) break;
    }
    return b;
}

std::string logLine(RemoteLogKind kind, const std::string& item, const std::string& function, long line) {
    return marker(kind) + item + " - in " + function + " at " + std::to_string(line);
}

// The description appears twice, and its absence shows differently: empty after the colon, "nil"
// in the paragraph below. A missing message leaves the line starting with the colon after the
// marker.
std::string errorLine(const std::optional<std::string>& message, const std::optional<std::string>& errorDescription,
                      const std::string& function, long line) {
    return marker(RemoteLogKind::error) + message.value_or("") + ": " + errorDescription.value_or("") + " \n\n " +
           (errorDescription ? *errorDescription : std::string("nil")) + " \n\n - in " + function + " at " +
           std::to_string(line);
}

// The keychain ID is read and set again because set() replaces both values. The level is set
// before resume() starts the outbox.
void applyRemoteLogSettings() {
    RvLogConfig::set(slackType(SupportSettings::current().remoteLogLevel), RvLogConfig::keychainID());
    SlackMessage::shared()->resume();
}

void dispatchLogLine(const std::string& line, RemoteLogKind kind) {
    // For example, a warning at level slackErrors is printed but not posted, while at
    // slackWarningsErrors it is both.
    bool post = false;
    switch (RvLogConfig::type()) {
        case RvSlackType::silent:
        case RvSlackType::logs: return;
        case RvSlackType::slackVerbose: post = true; break;
        case RvSlackType::slackErrors: post = kind == RemoteLogKind::error; break;
        case RvSlackType::slackWarningsErrors:
            post = kind == RemoteLogKind::error || kind == RemoteLogKind::warning;
            break;
        case RvSlackType::slackAnalyticsEvents: post = kind == RemoteLogKind::analyticsEvent; break;
    }
    platform::print(line);
    if (post) SlackMessage::shared()->postToSlack(line, RvLogConfig::keychainID());
}

void RvError(const std::optional<std::string>& message, long line, const std::string& function) {
    dispatchLogLine(logLine(RemoteLogKind::error, message.value_or(""), function, line), RemoteLogKind::error);
}
void RvError(const std::optional<std::string>& message, std::source_location at) {
    // The source_location overloads just unpack line and function name and forward, so the line
    // format is decided in one place.
    RvError(message, long(at.line()), platform::bareFunctionName(at.function_name()));
}
void RvError(const std::optional<std::string>& message, const std::optional<std::string>& error, long line,
             const std::string& function) {
    dispatchLogLine(errorLine(message, error, function, line), RemoteLogKind::error);
}
void RvWarn(const Printed& item, long line, const std::string& function) {
    dispatchLogLine(logLine(RemoteLogKind::warning, item.text, function, line), RemoteLogKind::warning);
}
void RvWarn(const Printed& item, std::source_location at) {
    RvWarn(item, long(at.line()), platform::bareFunctionName(at.function_name()));
}
void RvLog(const Printed& item, long line, const std::string& function) {
    dispatchLogLine(logLine(RemoteLogKind::log, item.text, function, line), RemoteLogKind::log);
}
void RvLog(const Printed& item, std::source_location at) {
    RvLog(item, long(at.line()), platform::bareFunctionName(at.function_name()));
}
void RvLogEvent(const Printed& item, long line, const std::string& function) {
    dispatchLogLine(logLine(RemoteLogKind::analyticsEvent, item.text, function, line), RemoteLogKind::analyticsEvent);
}
void RvLogEvent(const Printed& item, std::source_location at) {
    RvLogEvent(item, long(at.line()), platform::bareFunctionName(at.function_name()));
}

SlackMessage::SlackMessage() = default;
SlackMessage::~SlackMessage() = default;

// Created on first use under the lock, so simultaneous first callers get the same poster. After
// setShared(nullptr) the next call creates a new one.
std::shared_ptr<SlackMessage> SlackMessage::shared() {
    std::lock_guard lock(sharedMutex);
    auto& poster = sharedPoster();
    if (!poster) poster = std::make_shared<SlackMessage>();
    return poster;
}

void SlackMessage::setShared(std::shared_ptr<SlackMessage> poster) {
    std::lock_guard lock(sharedMutex);
    sharedPoster() = std::move(poster);
}

std::string SlackMessage::outboxFile() { return Folders::state() + "/remote-log/outbox.jsonl"; }

// The asterisks and underscores are Slack's marks for bold and italic text.
std::string SlackMessage::messageText(const std::string& message, const std::string& keychainID) {
    return "*" + message + "*\n\n_App: " + appName() + " " + versionAndBuild() + "_ \n_Device: " + deviceModel() +
           "_\n_KeychainID: " + keychainID + "_";
}

// The lock ensures that one SlackMessage creates a single Outbox; two working on the same file
// would overwrite each other's bodies. The pointer stays valid as long as this object lives.
Outbox* SlackMessage::outbox() {
    std::lock_guard lock(mutex_);
    if (!outbox_) {
        // The retry pauses are read once, when the outbox is created. The webhook and its time-out
        // are read again for each send, so a change to them reaches messages already waiting.
        SupportSettings settings = SupportSettings::current();
        Outbox::Options options;
        options.firstRetrySeconds = settings.outboxFirstRetrySeconds;
        options.maximumRetrySeconds = settings.outboxMaximumRetrySeconds;
        outbox_ = std::make_unique<Outbox>(
            outboxFile(),
            [](const std::string& body, const std::atomic<bool>& cancel) {
                SupportSettings s = SupportSettings::current();
                // The webhook was unset meanwhile: keep the message for a run that has one.
                if (!isValidHttpURL(s.remoteLogWebhookURL)) return Outbox::Outcome::retry;
                HttpResponse response;
                const Outbox::Outcome outcome =
                    postJSONForOutbox(s.remoteLogWebhookURL, body, s.remoteLogTimeoutSeconds, cancel, &response);
                if (!response.error.empty()) {
                    // A send cut short by shutdown is not reported. These results go straight to
                    // print(): logging them with RvError could queue a new message for each failed
                    // one.
                    if (!cancel) platform::print("## Error posting to slack: " + response.error);
                } else {
                    platform::print("## Slack response code: " + std::to_string(response.status));
                }
                return outcome;
            },
            options);
    }
    return outbox_.get();
}

void SlackMessage::postToSlack(const std::string& message, const std::string& keychainID) {
    if (!shouldSend) return;
    // Without a usable webhook the message is discarded here and never queued, unlike messages
    // already in the outbox, which wait for one.
    if (!isValidHttpURL(SupportSettings::current().remoteLogWebhookURL)) return;
    std::string body;
    try {
        // dump() throws on invalid UTF-8. The catch drops that message so that a log call does not
        // throw into its caller for this reason.
        body = nlohmann::json{{"text", messageText(message, keychainID)}}.dump();
    } catch (const std::exception& e) {
        platform::print(std::string("## Error posting to slack: ") + e.what());
        return;
    }
    outbox()->enqueue(std::move(body));
}

void SlackMessage::resume() {
    if (!shouldSend || !isValidHttpURL(SupportSettings::current().remoteLogWebhookURL)) return;
    // Creating the outbox is enough: it loads the file of an earlier run and its thread begins to
    // send.
    outbox();
}

bool SlackMessage::waitUntilSent(double timeoutSeconds) {
    Outbox* box;
    {
        // The lock covers just the pointer read; held during the wait, it would block other
        // threads that post messages. Without an outbox there is nothing to wait for and the
        // result is true.
        std::lock_guard lock(mutex_);
        box = outbox_.get();
    }
    return !box || box->waitUntilEmpty(timeoutSeconds);
}

// Does not create the outbox, so bodies left in the file by an earlier run are not counted until
// postToSlack or resume has opened it.
size_t SlackMessage::pending() {
    std::lock_guard lock(mutex_);
    return outbox_ ? outbox_->pending() : 0;
}

}  // namespace support
