/*
 * Turns app activity into named events with parameters; the local logger keeps them in memory,
 * appends them to a JSON-lines file and, with an endpoint set, queues them for posting.
 * startSession tells first install, reinstall and plain start apart from two state files and sets
 * the id that later events carry. The start-up flows run it first, then chain the address lookup,
 * a pause and the tracking question. Network steps run on a private queue and are counted by
 * beginWork and endWork. mutex_ guards the fields; sendMutex_ keeps the logger's defaults and its
 * events in step and is taken before mutex_.
 */
#include "support/Analytics.h"

#include <arpa/inet.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UUID.h"
#include "support/AppInfo.h"
#include "support/Folders.h"
#include "support/Http.h"
#include "support/Outbox.h"
#include "support/RemoteLog.h"
#include "support/Settings.h"
#include "support/Text.h"

namespace support {
namespace {

// A sink file above 8 * 1,048,576 = 8,388,608 bytes is moved aside before the next line is
// written.
constexpr size_t maximumSinkBytes = size_t(8) << 20;

// Strings come out quoted and escaped, and bytes that are not UTF-8 are replaced instead of making
// dump throw. The double is the last case left, so a new alternative in AnalyticsValue needs its
// own branch before it.
std::string describeValue(const AnalyticsValue& value) {
    if (auto s = std::get_if<std::string>(&value)) return nlohmann::json(*s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    return Printed(std::get<double>(value)).text;
}

nlohmann::json toJSON(const AnalyticsParameters& parameters) {
    nlohmann::json out = nlohmann::json::object();
    // The visit assigns the held alternative itself, so numbers and booleans stay JSON numbers and
    // booleans and do not become text.
    for (const auto& [key, value] : parameters) std::visit([&](const auto& v) { out[key] = v; }, value);
    return out;
}

Outbox::Outcome postJSON(const std::string& body, const std::atomic<bool>& cancel) {
    SupportSettings s = SupportSettings::current();
    // The settings are read again for each post. If the endpoint has gone or is malformed, the
    // answer is retry, so the line counts neither as delivered nor as refused.
    if (!isValidHttpURL(s.analyticsEndpointURL)) return Outbox::Outcome::retry;
    return postJSONForOutbox(s.analyticsEndpointURL, body, s.remoteLogTimeoutSeconds, cancel);
}

std::string safeFileStem(const std::string& text) {
    std::string out;
    // The cast is needed because isalnum is undefined for negative char values. "my app/1" becomes
    // "my_app_1".
    for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    // Leaves room for the endings callers add, such as ".ids.json", below the usual limit of 255
    // bytes for a file name.
    if (out.size() > 200) out.resize(200);
    if (out == "." || out == "..") out = "_";
    return out;
}

std::string bundleIdentifier() { return platform::Bundle::main().string("CFBundleIdentifier").value_or(""); }

std::string localeRegion() {
    // The first variable that is set and not empty decides, in the POSIX order of precedence, even
    // if it names no region. "de_AT.UTF-8" is cut to "de_AT" and gives "AT"; "C" in LC_ALL gives
    // an empty string without LANG being consulted.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string v = value;
        v = v.substr(0, v.find_first_of(".@"));
        size_t underscore = v.find('_');
        return underscore == std::string::npos ? "" : v.substr(underscore + 1);
    }
    return "";
}

std::string preferredLanguage() {
    auto languages = Localizer::main().preferredLanguages();
    if (languages.empty()) return "";
    std::string first = languages.front();
    // Language tags use hyphens: "en_US" becomes "en-US".
    for (char& c : first)
        if (c == '_') c = '-';
    return first;
}

}  // namespace

std::string describe(const AnalyticsParameters& parameters) {
    // An empty set prints as "[:]", a filled one in the form ["cp_code": 404].
    if (parameters.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [key, value] : parameters) {
        if (!first) out += ", ";
        first = false;
        out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": " + describeValue(value);
    }
    return out + "]";
}

// ---- local logger

LocalEventLogger::LocalEventLogger(std::string sinkFile)
    : sink_(sinkFile.empty() ? Folders::state() + "/analytics/events.jsonl" : std::move(sinkFile)) {
    // The outbox is made only if the endpoint is valid at this moment. A logger built without one
    // stays local for its whole life, even if the setting changes later. The outbox file sits
    // beside the sink, in the same folder.
    if (isValidHttpURL(SupportSettings::current().analyticsEndpointURL)) {
        SupportSettings s = SupportSettings::current();
        outbox_ = std::make_unique<Outbox>(std::filesystem::path(sink_).replace_filename("outbox.jsonl").string(), postJSON,
                                           Outbox::Options{1000, s.outboxFirstRetrySeconds, s.outboxMaximumRetrySeconds});
    }
}

LocalEventLogger::~LocalEventLogger() = default;

std::string LocalEventLogger::toJSONLine(const LoggedEvent& event, const std::string& time) {
    nlohmann::json line{{"time", time}, {"name", event.name}, {"parameters", toJSON(event.parameters)}, {"userID", event.userID}};
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [k, v] : event.userProperties) properties[k] = v;
    line["userProperties"] = properties;
    // Without indentation dump writes no line breaks, and those inside strings are escaped, so
    // each event takes exactly one line of the file.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void LocalEventLogger::logEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters) {
    LoggedEvent event;
    {
        std::lock_guard lock(mutex_);
        event.name = name;
        // Defaults go in first and the caller's parameters overwrite them: with defaults a = 1, b
        // = 2 and a parameter b = 3, the event holds a = 1 and b = 3.
        event.parameters = defaults_;
        if (parameters)
            for (const auto& [k, v] : *parameters) event.parameters[k] = v;
        event.userID = userID_;
        event.userProperties = properties_;
        events_.push_back(event);
        // Bounds the memory held by a long-running process: the 10001st event pushes out the
        // oldest.
        if (events_.size() > 10000) events_.erase(events_.begin());
    }
    // Formatted from the local copy outside the lock, so other callers do not wait for the JSON
    // work.
    std::string line = toJSONLine(event, formatDate(std::chrono::system_clock::now(), "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"));
    {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(sink_).parent_path(), ec);
        auto size = std::filesystem::file_size(sink_, ec);
        // A missing file sets ec and skips the move. The rename replaces an earlier ".1" file, so
        // at most one older file is kept beside the current one.
        if (!ec && size > maximumSinkBytes) std::filesystem::rename(sink_, sink_ + ".1", ec);
        std::ofstream(sink_, std::ios::app | std::ios::binary) << line << '\n';
    }
    if (outbox_) outbox_->enqueue(line);
}

void LocalEventLogger::setDefaultEventParameters(const std::optional<AnalyticsParameters>& parameters) {
    std::lock_guard lock(mutex_);
    // Replaces the whole set instead of merging into it; passing no value clears it.
    defaults_ = parameters.value_or(AnalyticsParameters{});
}

void LocalEventLogger::setUserID(const std::string& id) {
    std::lock_guard lock(mutex_);
    userID_ = id;
}

void LocalEventLogger::setUserProperty(const std::string& value, const std::string& name) {
    std::lock_guard lock(mutex_);
    properties_[name] = value;
}

std::vector<LoggedEvent> LocalEventLogger::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> LocalEventLogger::eventNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
}

AnalyticsParameters LocalEventLogger::defaultEventParameters() const {
    std::lock_guard lock(mutex_);
    return defaults_;
}

std::string LocalEventLogger::userID() const {
    std::lock_guard lock(mutex_);
    return userID_;
}

std::map<std::string, std::string> LocalEventLogger::userProperties() const {
    std::lock_guard lock(mutex_);
    return properties_;
}

// Without an outbox nothing waits to be posted, so the answer is true at once.
bool LocalEventLogger::waitUntilPosted(double timeoutSeconds) { return !outbox_ || outbox_->waitUntilEmpty(timeoutSeconds); }

// ---- names

namespace {
// The order must match the enumerators of StandardEventsNames: rawValue indexes this table by the
// enum's number, and standardEventFromRawValue casts the index back. A new name also needs the
// loop bound of 6 raised.
const char* const standardNames[] = {"ce_app_did_enter_background", "ce_app_will_enter_foreground", "ce_app_will_terminate",
                                     "ce_splashscreen_did_appear", "ce_splash_move_to_home", "ce_splash_continue_tap"};
// The same rule ties this table to InstallState and to the bound of 3 in installStateFromRawValue.
const char* const installNames[] = {"firstInstall", "reinstall", "installed"};
}  // namespace

std::string rawValue(StandardEventsNames name) { return standardNames[int(name)]; }
std::optional<StandardEventsNames> standardEventFromRawValue(const std::string& text) {
    for (int i = 0; i < 6; ++i)
        if (text == standardNames[i]) return StandardEventsNames(i);
    return std::nullopt;
}
std::string rawValue(InstallState state) { return installNames[int(state)]; }
std::optional<InstallState> installStateFromRawValue(const std::string& text) {
    for (int i = 0; i < 3; ++i)
        if (text == installNames[i]) return InstallState(i);
    return std::nullopt;
}

// ---- attribution answer

std::optional<AAAttributionModel> AAAttributionModel::decode(const std::string& text, std::string* error) {
    const std::string wrong = "The data couldn't be read because it isn't in the correct format.";
    auto fail = [&] {
        if (error) *error = wrong;
        return std::optional<AAAttributionModel>{};
    };
    // With exceptions turned off, malformed text yields a discarded value. That is no object
    // either, so the next line covers both cases.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return fail();
    AAAttributionModel m;
    bool ok = true;
    // A missing member and an explicit null both leave the field unset. A wrong type clears ok,
    // and one such member refuses the whole answer; a number written as 1.0 is a floating-point
    // value and is refused too.
    auto integerMember = [&](const char* key, std::optional<int64_t>& into) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) return;
        // Tested before the signed case because is_number_integer is also true for unsigned
        // numbers: 9223372036854775808 is one above INT64_MAX and would otherwise wrap to a
        // negative id.
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX))
            ok = false;
        else if (it->is_number_integer())
            into = it->get<int64_t>();
        else
            ok = false;
    };
    auto textMember = [&](const char* key, std::optional<std::string>& into) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) return;
        if (it->is_string())
            into = it->get<std::string>();
        else
            ok = false;
    };
    if (auto it = json.find("attribution"); it != json.end() && !it->is_null()) {
        if (it->is_boolean())
            m.attribution = it->get<bool>();
        else
            ok = false;
    }
    integerMember("campaignId", m.campaignID);
    textMember("clickDate", m.clickDate);
    integerMember("adGroupId", m.adGroupID);
    textMember("countryOrRegion", m.countryOrRegion);
    integerMember("keywordId", m.keywordID);
    integerMember("adId", m.adID);
    if (!ok) return fail();
    return m;
}

std::string AAAttributionModel::encode() const {
    nlohmann::json j = nlohmann::json::object();
    if (attribution) j["attribution"] = *attribution;
    if (campaignID) j["campaignId"] = *campaignID;
    if (clickDate) j["clickDate"] = *clickDate;
    if (adGroupID) j["adGroupId"] = *adGroupID;
    if (countryOrRegion) j["countryOrRegion"] = *countryOrRegion;
    if (keywordID) j["keywordId"] = *keywordID;
    if (adID) j["adId"] = *adID;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> ipAddressFromBody(const std::string& body) {
    size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    size_t last = body.find_last_not_of(" \t\r\n");
    std::string text = body.substr(first, last - first + 1);
    // 45 characters is the longest text form of an IPv6 address, the one with an embedded IPv4
    // part; anything longer, such as an HTML page, is refused without parsing.
    if (text.size() > 45) return std::nullopt;
    // Holds the 16 bytes of an IPv6 address. Only the verdict of inet_pton is used; the trimmed
    // text is what gets returned.
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1) return text;
    return std::nullopt;
}

std::string formatLocalDate(std::chrono::system_clock::time_point date, const std::string& format, const std::string&) {
    // The patterns used here have no names in them, so every locale writes them alike.
    return formatDate(date, format);
}

// ---- the module

RvDataAnalytics& RvDataAnalytics::shared() {
    static RvDataAnalytics* instance = new RvDataAnalytics();  // lives until the process ends
    return *instance;
}

RvDataAnalytics::RvDataAnalytics(Options options)
    : logger_(options.logger ? options.logger : std::make_shared<LocalEventLogger>()),
      tokens_(std::move(options.tokens)),
      tracking_(std::move(options.tracking)) {
    std::string stem = safeFileStem(bundleIdentifier() + ".RvAnalytics");
    suite_ = std::make_unique<StateStore>(options.suiteFile.empty() ? Folders::config() + "/" + stem + ".json"
                                                                    : options.suiteFile);
    keychain_ = std::make_unique<StateStore>(options.keychainFile.empty() ? Folders::data() + "/" + stem + ".ids.json"
                                                                          : options.keychainFile);
    // Made once per object, so all sessions started on the same instance share this id.
    sessionID_ = platform::UUID().uuidString();
    queue_ = platform::DispatchQueue::makeConcurrent("support.analytics", 4);
    // Blocks still running during destruction may schedule more work. queue_.reset() empties
    // queue_ before the queue itself has ended, so they go through this plain pointer instead.
    workQueue_ = queue_.get();
    // Restores only the session count. The ids stay as they are until startSession or
    // setFromOldFramework sets them.
    load();
}

RvDataAnalytics::~RvDataAnalytics() {
    // The order matters: cancel_ makes running transfers return early, and resetting alive_ turns
    // away callbacks that arrive from outside the private queue, such as the main queue or the
    // tracking prompt. Only then is the queue taken down.
    cancel_ = true;
    alive_.reset();
    // Finishes what runs (cancelled transfers end at once) and drops timed steps; the blocks
    // reach the queue through workQueue_, which stays as it is.
    queue_.reset();
}

// One count covers a whole chain of steps, pauses included, so waitUntilIdle does not return
// between two of them. Each way out of a chain has to call endWork exactly once: a missed call
// leaves waiters to time out, a second one lets them go early.
void RvDataAnalytics::beginWork() {
    std::lock_guard lock(workMutex_);
    ++work_;
}

void RvDataAnalytics::endWork() {
    {
        std::lock_guard lock(workMutex_);
        --work_;
    }
    workCv_.notify_all();
}

bool RvDataAnalytics::waitUntilIdle(double timeoutSeconds) {
    std::unique_lock lock(workMutex_);
    // Returns false if the time runs out with work still counted. The predicate is tested first,
    // so an idle object answers true without waiting.
    return workCv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return work_ == 0; });
}

void RvDataAnalytics::sendEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters,
                                bool removingDefault) {
    // Held for the whole method, so no other thread's event can be logged while the defaults are
    // reduced. setUserProperties locks it again on the same thread, which requires a recursive
    // mutex.
    std::lock_guard send(sendMutex_);
    if (removingDefault) {
        // LocalEventLogger replaces its defaults wholesale, so this clearing call makes a
        // difference only for a logger that merges new defaults into old ones.
        logger_->setDefaultEventParameters(std::nullopt);
        logger_->setDefaultEventParameters(AnalyticsParameters{{"cp_keychainID", getKeychainID()}});
    }
    logger_->logEvent(name, parameters);
    RvLogEvent("name: " + name + "\nparameters: " + describe(parameters.value_or(AnalyticsParameters{})), 37,
               "sendEvent(withName:parameters:removingDefault:)");
    // Puts the full defaults back, after the event has gone out with the keychain id as its only
    // default.
    if (removingDefault) setUserProperties();
}

void RvDataAnalytics::sendEvent(StandardEventsNames name) { sendEvent(rawValue(name), std::nullopt, false); }

void RvDataAnalytics::setUserProperties() {
    std::lock_guard send(sendMutex_);
    std::string id, ip, session;
    {
        // Copies the fields and lets go of mutex_ before calling the logger. The locking order is
        // sendMutex_, then mutex_; taking sendMutex_ while holding mutex_ could deadlock.
        std::lock_guard lock(mutex_);
        id = keychainID_;
        ip = ipAddress_;
        session = sessionID_;
    }
    logger_->setUserID(id);
    std::string version = releaseVersionNumber();
    logger_->setUserProperty(id, "cp_keychainID");
    logger_->setUserProperty(ip, "cp_ip_address");
    logger_->setUserProperty(localeRegion(), "cp_user_region");
    logger_->setUserProperty(preferredLanguage(), "cp_preferred_language");
    AnalyticsParameters defaults;
    // Empty values are left out of the defaults, so events do not carry blank ids. The user
    // properties above are set even when empty, which overwrites an earlier value.
    if (!session.empty()) defaults["cp_session_id"] = session;
    if (!id.empty()) defaults["cp_keychainID"] = id;
    if (!version.empty()) defaults["cp_app_version"] = version;
    logger_->setDefaultEventParameters(defaults);
}

std::string RvDataAnalytics::getKeychainID() const {
    std::lock_guard lock(mutex_);
    return keychainID_;
}

std::optional<std::string> RvDataAnalytics::getKeychainIDFromKeychain() const { return keychain_->string("keychainID"); }

void RvDataAnalytics::setServerURL(std::string url) {
    std::lock_guard lock(mutex_);
    serverURL_ = std::move(url);
}

std::optional<std::string> RvDataAnalytics::serverURL() const {
    std::lock_guard lock(mutex_);
    return serverURL_;
}

void RvDataAnalytics::resetForTest() {
    // With the marker and the stored id both gone, the next startSession takes the first-install
    // branch. The fields in memory are not touched.
    suite_->remove("userDefaultsID");
    keychain_->removeAll();
}

void RvDataAnalytics::setDelegate(std::weak_ptr<RvAnalyticsDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

int64_t RvDataAnalytics::sessionCount() const {
    std::lock_guard lock(mutex_);
    return sessionCount_;
}
std::string RvDataAnalytics::userDefaultsID() const {
    std::lock_guard lock(mutex_);
    return userDefaultsID_;
}
std::string RvDataAnalytics::ipAddress() const {
    std::lock_guard lock(mutex_);
    return ipAddress_;
}
std::string RvDataAnalytics::sessionID() const {
    std::lock_guard lock(mutex_);
    return sessionID_;
}
int64_t RvDataAnalytics::adsAttrAttempts() const { return adsAttrAttempts_.load(); }

void RvDataAnalytics::save() {
    std::string marker, id;
    int64_t count;
    {
        std::lock_guard lock(mutex_);
        marker = userDefaultsID_;
        id = keychainID_;
        count = sessionCount_;
    }
    // The stores are written from copies, outside mutex_. The marker goes to one store, the id and
    // the count to the other; isReinstall relies on that split.
    suite_->set("userDefaultsID", marker);
    keychain_->set("keychainID", id);
    keychain_->set("sessionCount", count);
}

void RvDataAnalytics::load() {
    // A missing or negative stored count leaves the field at its initial value.
    if (auto count = keychain_->integer("sessionCount"); count && *count >= 0) {
        std::lock_guard lock(mutex_);
        sessionCount_ = *count;
    }
}

// ---- session start

InstallState RvDataAnalytics::startSession() {
    {
        std::lock_guard lock(mutex_);
        // Stops at INT64_MAX, since a signed increment beyond it is undefined.
        if (sessionCount_ < INT64_MAX) ++sessionCount_;
    }
    InstallState state;
    // No stored id means a first install. save() below writes one, so the next start takes one of
    // the other two branches.
    if (!keychain_->string("keychainID")) {
        std::string id = platform::UUID().uuidString();
        {
            std::lock_guard lock(mutex_);
            keychainID_ = id;
            userDefaultsID_ = id;
        }
        save();
        // Has to come before the events, so that their defaults already carry the new id and the
        // session id.
        setUserProperties();
        sendEvent("ce_first_open",
                  AnalyticsParameters{{"cp_is_fresh_install", true},
                                      {"cp_installed_before_vav", false},
                                      {"cp_first_install_date",
                                       formatLocalDate(std::chrono::system_clock::now(), "yyyy-MM-dd HH:mm:ss Z", "en_US")}});
        sendEvent("ce_session_start");
        // The attribution is asked for on a first install and on a reinstall, but not on a plain
        // start. The false marks it as made without a fresh tracking consent.
        sendAttributionToken(false);
        state = InstallState::firstInstall;
    } else if (isReinstall()) {
        {
            std::lock_guard lock(mutex_);
            // keychainID_ was filled in by isReinstall() in the branch condition, so that call
            // cannot be moved below this line or dropped.
            userDefaultsID_ = keychainID_;
        }
        save();
        setUserProperties();
        sendEvent("ce_first_open", AnalyticsParameters{{"cp_is_fresh_install", false}, {"cp_installed_before_vav", false}});
        sendEvent("ce_session_start");
        sendAttributionToken(false);
        state = InstallState::reinstall;
    } else {
        {
            std::lock_guard lock(mutex_);
            userDefaultsID_ = keychainID_;
        }
        save();
        setUserProperties();
        sendEvent("ce_session_start");
        // Compares with the version stored by the previous start, which is still in place because
        // the new one is written only at the end.
        if (didUpdateVersion())
            sendEvent("ce_app_update",
                      AnalyticsParameters{{"cp_old_app_version", keychain_->string("appVersion").value_or("")}});
        state = InstallState::installed;
    }
    // Written last: didUpdateVersion() and the old version quoted in the update event both need
    // the previous value. From here on didUpdateVersion() answers false for this release.
    keychain_->set("appVersion", releaseVersionNumber());
    return state;
}

bool RvDataAnalytics::isReinstall() {
    auto stored = keychain_->string("keychainID");
    if (!stored) return false;
    // An id that is stored but empty is replaced by a new one, which reaches the store through the
    // save() in startSession.
    std::string id = stored->empty() ? platform::UUID().uuidString() : *stored;
    // The id and the marker live in separate files. An id without a marker is taken as a
    // reinstall; an id with a marker is an ordinary start.
    bool marker = suite_->string("userDefaultsID").has_value();
    {
        std::lock_guard lock(mutex_);
        keychainID_ = id;
    }
    return !marker;
}

bool RvDataAnalytics::didUpdateVersion() const {
    auto stored = keychain_->string("appVersion");
    return stored && *stored != releaseVersionNumber();
}

bool RvDataAnalytics::didHaveOlderVersion(const std::vector<std::string>& versions) const {
    // No version order is worked out: the answer is true when the stored version is missing from
    // the list, so the list has to name each version that does not count as older. After
    // startSession the stored version is the current one, so the question belongs before it.
    auto stored = keychain_->string("appVersion");
    if (!stored) return false;
    for (const auto& v : versions)
        if (v == *stored) return false;
    return true;
}

std::optional<std::string> RvDataAnalytics::getAppVersionFromUserDefaults() const { return suite_->string("appVersion"); }

void RvDataAnalytics::setFromOldFramework(const std::string& id, int64_t count) {
    {
        std::lock_guard lock(mutex_);
        keychainID_ = id;
        userDefaultsID_ = id;
        sessionCount_ = count;
    }
    logger_->setUserID(id);
    // Stores both the id and the marker, so the next startSession sees an existing install and
    // continues the count: a count of 7 becomes 8.
    save();
    setUserProperties();
}

// ---- first-start flow

void RvDataAnalytics::setIpAddress(std::function<void(std::optional<std::string>)> completion) {
    lookUpAddress(false, std::move(completion));
}

std::future<std::optional<std::string>> RvDataAnalytics::setIpAddressAsync() {
    // std::function needs a copyable callable and a promise can only be moved, so the callback
    // shares it through a pointer.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    lookUpAddress(true, [promise](std::optional<std::string> ip) { promise->set_value(std::move(ip)); });
    return future;
}

void RvDataAnalytics::lookUpAddress(bool awaitable, std::function<void(std::optional<std::string>)> completion) {
    SupportSettings settings = SupportSettings::current();
    // Without a valid lookup address the completion runs at once on the caller's thread, and no
    // event is sent. Otherwise it runs on the work queue.
    if (!isValidHttpURL(settings.ipLookupURL)) {
        if (completion) completion(std::nullopt);
        return;
    }
    sendEvent("ce_will_retrieve_ip");
    beginWork();
    workQueue_->async([this, settings, completion, awaitable] {
        HttpRequest request;
        request.url = settings.ipLookupURL;
        request.timeoutSeconds = settings.ipLookupTimeoutSeconds;
        HttpResponse response = httpSend(request, &cancel_, 4096);
        // Only a whole 200 answer that is an address counts (an error page is no address).
        std::optional<std::string> ip;
        if (response.transferred() && response.status == 200) ip = ipAddressFromBody(response.body);
        if (ip) {
            {
                std::lock_guard lock(mutex_);
                ipAddress_ = *ip;
            }
            // Publishes the field just set, so it has to follow the assignment and come before the
            // event.
            setUserProperties();
            sendEvent("ce_ip_retrieved", AnalyticsParameters{{"cp_ip_address", *ip}});
        } else if (awaitable && !response.error.empty()) {
            // The awaitable form only prints a transfer error. An answer that arrived but held no
            // address still sends the error event in both forms.
            platform::print("error asking for ip address");
        } else {
            sendEvent("ce_error_getting_ip");
            if (!response.error.empty()) platform::print("error asking for ip address");
        }
        // Runs before endWork, so work that the completion starts is counted before this piece is
        // released and waitUntilIdle sees no gap.
        if (completion) completion(ip);
        endWork();
    });
}

void RvDataAnalytics::startupFlow(std::function<void(const std::string&)> progress,
                                  std::function<void(InstallInfo)> completion) {
    auto report = [progress](const std::string& text) {
        if (progress) progress(text);
    };
    InstallState state = startSession();
    report("Logging first open");
    // Keeps the object counted as busy across the pause and the tracking question, which happen
    // outside the lookup's own count.
    beginWork();
    std::weak_ptr<int> alive = alive_;
    double pause = SupportSettings::current().startupPauseSeconds;
    setIpAddress([this, alive, pause, state, report, completion](std::optional<std::string> ip) {
        report("IP address set: " + ip.value_or("unknown"));
        platform::DispatchQueue::main().asyncAfter(pause, [this, alive, state, ip, report, completion] {
            // The main queue is not taken down with this object, so the block may run after its
            // end. In that case neither the progress nor the completion callback is called.
            if (alive.expired()) return;
            report("Starting iAd attribution request");
            requestiAdAttribution([this, alive, state, ip, completion] {
                // Nothing of this object is touched once the caller has its answer.
                if (!alive.expired()) endWork();
                if (completion) completion(InstallInfo{state, ip});
            });
        });
    });
}

std::future<InstallInfo> RvDataAnalytics::startupFlow() {
    auto promise = std::make_shared<std::promise<InstallInfo>>();
    auto future = promise->get_future();
    InstallState state = startSession();
    beginWork();
    double pause = SupportSettings::current().startupPauseSeconds;
    lookUpAddress(true, [this, promise, state, pause](std::optional<std::string> ip) {
        // The pause runs on the work queue, not the main queue, so it still elapses when the main
        // thread is blocked on the future.
        workQueue_->asyncAfter(pause, [this, promise, state, ip] {
            askForTracking(true, [this, promise, state, ip] {
                // The count is released first, because a caller woken by the promise may destroy
                // this object right away.
                endWork();
                promise->set_value(InstallInfo{state, ip});
            });
        });
    });
    return future;
}

void RvDataAnalytics::actOnTracking(TrackingStatus status) {
    switch (status) {
        // An undetermined or unavailable status is only printed; the other three also send an
        // event, and authorized alone starts an attribution attempt.
        case TrackingStatus::notDetermined: platform::print("Not Determined"); break;
        case TrackingStatus::restricted:
            platform::print("Restricted");
            sendEvent("ce_tracking_change_status", AnalyticsParameters{{"cp_tracking_status", std::string("restricted")}});
            break;
        case TrackingStatus::denied:
            platform::print("Denied");
            sendEvent("ce_tracking_change_status", AnalyticsParameters{{"cp_tracking_status", std::string("denied")}});
            break;
        case TrackingStatus::authorized:
            // The status first: the attribution's own events follow it, however soon its answer comes.
            sendEvent("ce_tracking_change_status", AnalyticsParameters{{"cp_tracking_status", std::string("authorized")}});
            sendAttributionToken(true);
            break;
        case TrackingStatus::unavailable: platform::print("Unknown"); break;
    }
}

void RvDataAnalytics::requestiAdAttribution(std::function<void()> completion) {
    askForTracking(false, std::move(completion));
}

std::future<void> RvDataAnalytics::requestiAdAttributionAsync() {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    askForTracking(true, [promise] { promise->set_value(); });
    return future;
}

void RvDataAnalytics::askForTracking(bool awaitable, std::function<void()> completion) {
    // Captures the completion and not this, so calling it does not itself reach into the object.
    auto done = [completion] {
        if (completion) completion();
    };
    TrackingStatus status = tracking_ ? tracking_->status() : TrackingStatus::unavailable;
    if (status == TrackingStatus::unavailable) {
        // This system has no tracking prompt: nothing to ask, nothing to attribute.
        platform::print("Tracking authorization unavailable");
        done();
        return;
    }
    if (status != TrackingStatus::notDetermined) {
        // An earlier decision is not acted on again: no status event and no attribution attempt.
        // Only the awaitable form records that the question had already been asked.
        if (awaitable) sendEvent("ce_already_asked_Ad_attribution");
        done();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    // The answer may come after this object has gone. It is then not acted on, but done() still
    // runs, so whoever waits for the answer is released.
    tracking_->request([this, alive, done](TrackingStatus answer) {
        if (!alive.expired()) actOnTracking(answer);
        done();
    });
}

void RvDataAnalytics::errorReport(const std::string& description) {
    sendEvent("ce_search_ad_error", AnalyticsParameters{{"cp_error", description}});
    platform::print("Error during attribution process: " + description);
}

void RvDataAnalytics::sendAttributionToken(bool afterAuthorization) {
    // Returns before beginWork, so without a valid address nothing is counted or queued. Otherwise
    // the count taken next belongs to attributionAttempt, which gives it back at the end of the
    // chain.
    if (!isValidHttpURL(SupportSettings::current().attributionURL)) return;
    beginWork();
    workQueue_->async([this, afterAuthorization] { attributionAttempt(afterAuthorization); });
}

void RvDataAnalytics::attributionAttempt(bool afterAuthorization) {
    // Read again for each attempt, so a retry uses the settings of its own time and ends if the
    // address has been removed.
    SupportSettings settings = SupportSettings::current();
    if (cancel_ || !isValidHttpURL(settings.attributionURL)) {
        endWork();
        return;
    }
    // Both alternatives are strings, so only the index tells them apart: 0 is the token, 1 the
    // reason for having none. That is why the value is built and read by index and not by type.
    std::variant<std::string, std::string> token =
        tokens_ ? tokens_->token() : std::variant<std::string, std::string>(std::in_place_index<1>,
                                                                            "The attribution token is unavailable on this system.");
    if (token.index() == 1) {
        errorReport(std::get<1>(token));
        endWork();
        return;
    }
    std::string body = std::get<0>(token);
    // The pause lies between getting the token and posting it. The block carries the token and the
    // settings by value, so the post uses what this attempt started with.
    workQueue_->asyncAfter(settings.attributionTokenPauseSeconds, [this, afterAuthorization, body, settings] {
        if (cancel_) {
            endWork();
            return;
        }
        HttpRequest request;
        request.method = "POST";
        request.url = settings.attributionURL;
        request.headers = {{"Content-Type", "text/plain"}};
        request.body = body;
        request.timeoutSeconds = settings.attributionTimeoutSeconds;
        HttpResponse response = httpSend(request, &cancel_, 65536);
        if (!response.transferred()) {
            // A transfer stopped by the destructor is not reported as an attribution error.
            if (!cancel_) errorReport(response.error.empty() ? "no answer" : response.error);
            endWork();
            return;
        }
        if (response.status != 200) {
            sendEvent("ce_search_ads_response", AnalyticsParameters{{"cp_code", int64_t(response.status)}});
            // Each 404 claims one slot of a counter shared by all chains. Values 0 to 4 allow a
            // retry, so counting from 0 there are five; the sixth 404 reads 5 and gives up. A
            // failed exchange reloads attempts, so two chains cannot claim the same slot. After a
            // successful one attempts keeps the old value, which the test below needs: claiming
            // the last slot leaves 4 here and 5 in the counter.
            int64_t attempts = adsAttrAttempts_.load();
            while (response.status == 404 && attempts <= 4 &&
                   !adsAttrAttempts_.compare_exchange_weak(attempts, attempts + 1)) {
            }
            if (response.status == 404 && attempts <= 4) {
                workQueue_->asyncAfter(settings.attributionRetryWaitSeconds,
                                   [this, afterAuthorization] { attributionAttempt(afterAuthorization); });
                // No endWork here: the scheduled retry takes over this chain's count.
                return;
            }
            endWork();
            return;
        }
        std::string error;
        auto model = AAAttributionModel::decode(response.body, &error);
        if (!model) {
            errorReport(error);
            endWork();
            return;
        }
        if (model->attribution.value_or(false)) {
            sendEvent("ce_sending_search_ads_delegate");
            std::shared_ptr<RvAnalyticsDelegate> delegate;
            {
                std::lock_guard lock(mutex_);
                // Locked into a shared pointer that keeps the delegate alive during the call. The
                // call itself is made after mutex_ is released, so the delegate may use methods
                // that take the mutex.
                delegate = delegate_.lock();
            }
            if (delegate) delegate->searchAdsAttributionReceived();
        }
        // The event carries the same seven keys whatever the answer held: missing numbers become
        // -1, a missing date an empty string and a missing country "UNDEFINED". The name tells an
        // attempt after fresh consent from one made at session start.
        sendEvent(afterAuthorization ? "ce_search_ad_attr_ap" : "ce_search_ad_attr_bp",
                  AnalyticsParameters{{"cp_a_attribution", model->attribution.value_or(false)},
                                      {"cp_a_campaign_id", model->campaignID.value_or(-1)},
                                      {"cp_a_click_date", model->clickDate.value_or("")},
                                      {"cp_a_ad_group_id", model->adGroupID.value_or(-1)},
                                      {"cp_a_country_region", model->countryOrRegion.value_or("UNDEFINED")},
                                      {"cp_a_keyword_id", model->keywordID.value_or(-1)},
                                      {"cp_a_ad_id", model->adID.value_or(-1)}});
        endWork();
    });
}

}  // namespace support
