#pragma once
// Where the support layer may send anything, and its network timing. Every address is empty
// by default: with nothing configured nothing leaves the machine. The user or packager sets
// them in <config folder>/support.json; a member that is missing or of the wrong kind keeps its
// default. The webhook address carries an access token: it is never printed or written elsewhere.
#include <string>

#include <nlohmann/json.hpp>

namespace support {

struct SupportSettings {
    std::string remoteLogWebhookURL;
    std::string remoteLogLevel = "logs";
    std::string analyticsEndpointURL;   // events are posted here as JSON, besides the local sink
    std::string ipLookupURL;            // the public-address echo service (opt-in)
    std::string attributionURL;         // the install-attribution service (opt-in)
    std::string storeAppPageURL;        // the store's application-page address, for the write-review page
    std::string storeAppID;             // the application's store identifier (empty: none)
    // The review prompt's remote configuration (leaveReviewMultiple, ratingMultiple,
    // resetAfterDays, activePlacements, showTestAlert, noThanksPosition, fullScreen); a missing
    // or mistyped value takes its fallback (applicationReviewConfiguration).
    nlohmann::json reviewConfiguration = nlohmann::json::object();

    double remoteLogTimeoutSeconds = 60;
    double ipLookupTimeoutSeconds = 2.5;
    double attributionTimeoutSeconds = 60;
    double attributionRetryWaitSeconds = 5;
    double attributionTokenPauseSeconds = 0.3;
    double startupPauseSeconds = 0.8;
    double outboxFirstRetrySeconds = 1;
    double outboxMaximumRetrySeconds = 300;

    static SupportSettings fromJSON(const nlohmann::json& object);
    // The settings file's text; damaged or other text gives the defaults.
    static SupportSettings fromText(const std::string& text);
    static std::string defaultFile();

    // The process's settings: the defaults until loaded or set.
    static SupportSettings current();
    static void setCurrent(SupportSettings settings);
    static void loadCurrent(const std::string& file = defaultFile());
};

}  // namespace support
