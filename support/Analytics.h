#pragma once
// The analytics module: named events with parameters, the installation id and user properties,
// the session start (first install, reinstall, ordinary launch, version update) and the
// first-start flow with its opt-in public-address look-up and install attribution.
//
// Events go to a logger; the default one keeps them in a JSON-lines file in the state folder and
// posts them only to an endpoint the user configured. The installation id lives in a file of
// ours in the data folder (in place of a keychain), the suite marker in the config folder.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/StateStore.h"

namespace platform {
class DispatchQueue;
}

namespace support {

class Outbox;

using AnalyticsValue = std::variant<std::string, int64_t, bool, double>;
using AnalyticsParameters = std::map<std::string, AnalyticsValue>;

// The dictionary as it prints: ["cp_code": 404, "cp_error": "x"], [:] when empty.
std::string describe(const AnalyticsParameters& parameters);

// The four operations of an analytics event logger.
class AnalyticsLogger {
public:
    virtual ~AnalyticsLogger() = default;
    virtual void logEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters) = 0;
    // Nothing clears them.
    virtual void setDefaultEventParameters(const std::optional<AnalyticsParameters>& parameters) = 0;
    virtual void setUserID(const std::string& id) = 0;
    virtual void setUserProperty(const std::string& value, const std::string& name) = 0;
};

struct LoggedEvent {
    std::string name;
    AnalyticsParameters parameters;  // the defaults merged with the event's own
    std::string userID;
    std::map<std::string, std::string> userProperties;
};

// Keeps each event as one JSON line in a file; posts it too when an endpoint is configured.
class LocalEventLogger : public AnalyticsLogger {
public:
    // Without a path: <state folder>/analytics/events.jsonl.
    explicit LocalEventLogger(std::string sinkFile = {});
    ~LocalEventLogger() override;

    void logEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters) override;
    void setDefaultEventParameters(const std::optional<AnalyticsParameters>& parameters) override;
    void setUserID(const std::string& id) override;
    void setUserProperty(const std::string& value, const std::string& name) override;

    // What was logged by this object (tests and screens).
    std::vector<LoggedEvent> events() const;
    std::vector<std::string> eventNames() const;
    AnalyticsParameters defaultEventParameters() const;
    std::string userID() const;
    std::map<std::string, std::string> userProperties() const;
    // Tests: waits until every posted event was delivered.
    bool waitUntilPosted(double timeoutSeconds);

    static std::string toJSONLine(const LoggedEvent& event, const std::string& time);

private:
    std::string sink_;
    mutable std::mutex mutex_;
    std::vector<LoggedEvent> events_;
    AnalyticsParameters defaults_;
    std::string userID_;
    std::map<std::string, std::string> properties_;
    std::unique_ptr<Outbox> outbox_;
};

enum class StandardEventsNames {
    ce_app_did_enter_background,
    ce_app_will_enter_foreground,
    ce_app_will_terminate,
    ce_splashscreen_did_appear,
    ce_splash_move_to_home,
    ce_splash_continue_tap,
};
std::string rawValue(StandardEventsNames name);
std::optional<StandardEventsNames> standardEventFromRawValue(const std::string& text);

enum class InstallState { firstInstall, reinstall, installed };
std::string rawValue(InstallState state);
std::optional<InstallState> installStateFromRawValue(const std::string& text);

struct InstallInfo {
    InstallState installState = InstallState::installed;
    std::optional<std::string> ip;
};

class RvAnalyticsDelegate {
public:
    virtual ~RvAnalyticsDelegate() = default;
    virtual void searchAdsAttributionReceived() = 0;
};

// Where the attribution token comes from; this platform has none unless one is installed.
class AttributionTokenSource {
public:
    virtual ~AttributionTokenSource() = default;
    // The token, or an error text.
    virtual std::variant<std::string, std::string> token() = 0;  // index 0 token, 1 error
};

enum class TrackingStatus { notDetermined, restricted, denied, authorized, unavailable };

class TrackingAuthorization {
public:
    virtual ~TrackingAuthorization() = default;
    virtual TrackingStatus status() = 0;
    // Asks the user; the answer may come on any thread.
    virtual void request(std::function<void(TrackingStatus)> answer) = 0;
};

struct AAAttributionModel {
    std::optional<bool> attribution;
    std::optional<int64_t> campaignID;
    std::optional<std::string> clickDate;
    std::optional<int64_t> adGroupID;
    std::optional<std::string> countryOrRegion;
    std::optional<int64_t> keywordID;
    std::optional<int64_t> adID;

    // Nothing (with the reason) when a member has the wrong type or the text is no JSON object.
    static std::optional<AAAttributionModel> decode(const std::string& json, std::string* error = nullptr);
    std::string encode() const;
    bool operator==(const AAAttributionModel&) const = default;
};

// A dotted IPv4 or an IPv6 address, nothing else (surrounding blanks and a final line break allowed).
std::optional<std::string> ipAddressFromBody(const std::string& body);

// Date text of the first install: "yyyy-MM-dd HH:mm:ss Z" in en_US and the current time zone.
std::string formatLocalDate(std::chrono::system_clock::time_point date, const std::string& format,
                            const std::string& localeIdentifier);

class RvDataAnalytics {
public:
    struct Options {
        std::shared_ptr<AnalyticsLogger> logger;  // default: a LocalEventLogger
        std::string suiteFile;                    // default: <config>/<bundle id>.RvAnalytics.json
        std::string keychainFile;                 // default: <data>/<bundle id>.RvAnalytics.ids.json
        std::shared_ptr<AttributionTokenSource> tokens;     // default: none available
        std::shared_ptr<TrackingAuthorization> tracking;    // default: unavailable
    };

    static RvDataAnalytics& shared();
    explicit RvDataAnalytics(Options options = {});
    ~RvDataAnalytics();
    RvDataAnalytics(const RvDataAnalytics&) = delete;
    RvDataAnalytics& operator=(const RvDataAnalytics&) = delete;

    AnalyticsLogger& logger() { return *logger_; }

    void sendEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters = std::nullopt,
                   bool removingDefault = false);
    void sendEvent(StandardEventsNames name);

    std::string getKeychainID() const;
    std::optional<std::string> getKeychainIDFromKeychain() const;
    void setServerURL(std::string url);
    std::optional<std::string> serverURL() const;
    // Forgets the marker and every stored id; the values in memory stay.
    void resetForTest();
    void setDelegate(std::weak_ptr<RvAnalyticsDelegate> delegate);

    int64_t sessionCount() const;
    std::string userDefaultsID() const;
    std::string ipAddress() const;
    std::string sessionID() const;
    int64_t adsAttrAttempts() const;

    // Session start.
    InstallState startSession();
    bool isReinstall();
    bool didUpdateVersion() const;
    bool didHaveOlderVersion(const std::vector<std::string>& versions) const;
    std::optional<std::string> getAppVersionFromUserDefaults() const;
    void setFromOldFramework(const std::string& id, int64_t sessionCount);

    // First-start flow. Returns at once; progress texts and the completion come from the
    // module's thread, the attribution step from the main queue.
    void startupFlow(std::function<void(const std::string&)> progress, std::function<void(InstallInfo)> completion);
    void setIpAddress(std::function<void(std::optional<std::string>)> completion);
    void requestiAdAttribution(std::function<void()> completion = {});
    // The awaitable forms: a failed request reports no event, a tracking answer given before
    // reports "ce_already_asked_Ad_attribution", and the flow pauses on the module's thread.
    std::future<InstallInfo> startupFlow();
    std::future<std::optional<std::string>> setIpAddressAsync();
    std::future<void> requestiAdAttributionAsync();
    void sendAttributionToken(bool afterAuthorization);
    // Tests: waits until no network step of this object is pending.
    bool waitUntilIdle(double timeoutSeconds);

private:
    void setUserProperties();
    void save();
    void load();
    void attributionAttempt(bool afterAuthorization);
    void lookUpAddress(bool awaitable, std::function<void(std::optional<std::string>)> completion);
    void askForTracking(bool awaitable, std::function<void()> completion);
    void errorReport(const std::string& description);
    void actOnTracking(TrackingStatus status);
    void beginWork();
    void endWork();

    std::shared_ptr<AnalyticsLogger> logger_;
    std::unique_ptr<StateStore> suite_;
    std::unique_ptr<StateStore> keychain_;
    std::shared_ptr<AttributionTokenSource> tokens_;
    std::shared_ptr<TrackingAuthorization> tracking_;

    mutable std::mutex mutex_;
    std::recursive_mutex sendMutex_;  // keeps a send that swaps the default parameters whole
    std::weak_ptr<RvAnalyticsDelegate> delegate_;
    std::optional<std::string> serverURL_;
    std::string keychainID_;
    std::string userDefaultsID_;
    int64_t sessionCount_ = 0;
    std::string ipAddress_;
    std::string sessionID_;
    std::atomic<int64_t> adsAttrAttempts_{0};

    std::mutex workMutex_;
    std::condition_variable workCv_;
    int work_ = 0;
    std::atomic<bool> cancel_{false};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<platform::DispatchQueue> queue_;
    platform::DispatchQueue* workQueue_ = nullptr;
};

inline RvDataAnalytics& RvAnalytics() { return RvDataAnalytics::shared(); }

}  // namespace support
