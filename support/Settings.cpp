/*
 * Turns the support settings' JSON text into a SupportSettings value and holds the one copy the
 * process shares. Loading runs from the file through StateStore::parse to fromJSON, which starts
 * from the defaults and overwrites a member only with a value of the right kind. The shared copy
 * is guarded by settingsMutex, and readers get a copy of their own, so a later change does not
 * reach settings already taken.
 */
#include "support/Settings.h"

#include <mutex>

#include "support/Folders.h"
#include "support/StateStore.h"

namespace support {
namespace {

std::mutex settingsMutex;
// Callers hold settingsMutex for as long as they use the reference.
SupportSettings& stored() {
    static SupportSettings settings;
    return settings;
}

void readText(const nlohmann::json& o, const char* key, std::string& into) {
    auto it = o.find(key);
    if (it != o.end() && it->is_string()) into = it->get<std::string>();
}

void readSeconds(const nlohmann::json& o, const char* key, double& into) {
    auto it = o.find(key);
    if (it != o.end() && it->is_number()) {
        double v = it->get<double>();
        // Values out of range are dropped, not clamped: 7200 for ipLookupTimeoutSeconds leaves its
        // 2.5. Both 0 and 3600 are accepted, and NaN fails the comparison.
        if (v >= 0 && v <= 3600) into = v;
    }
}

}  // namespace

SupportSettings SupportSettings::fromJSON(const nlohmann::json& o) {
    SupportSettings s;
    if (!o.is_object()) return s;
    readText(o, "remoteLogWebhookURL", s.remoteLogWebhookURL);
    readText(o, "remoteLogLevel", s.remoteLogLevel);
    readText(o, "analyticsEndpointURL", s.analyticsEndpointURL);
    readText(o, "ipLookupURL", s.ipLookupURL);
    readText(o, "attributionURL", s.attributionURL);
    readText(o, "storeAppPageURL", s.storeAppPageURL);
    readText(o, "storeAppID", s.storeAppID);
    if (auto it = o.find("reviewConfiguration"); it != o.end() && it->is_object()) s.reviewConfiguration = *it;
    readSeconds(o, "remoteLogTimeoutSeconds", s.remoteLogTimeoutSeconds);
    readSeconds(o, "ipLookupTimeoutSeconds", s.ipLookupTimeoutSeconds);
    readSeconds(o, "attributionTimeoutSeconds", s.attributionTimeoutSeconds);
    readSeconds(o, "attributionRetryWaitSeconds", s.attributionRetryWaitSeconds);
    readSeconds(o, "attributionTokenPauseSeconds", s.attributionTokenPauseSeconds);
    readSeconds(o, "startupPauseSeconds", s.startupPauseSeconds);
    readSeconds(o, "outboxFirstRetrySeconds", s.outboxFirstRetrySeconds);
    readSeconds(o, "outboxMaximumRetrySeconds", s.outboxMaximumRetrySeconds);
    return s;
}

SupportSettings SupportSettings::fromText(const std::string& text) { return fromJSON(StateStore::parse(text)); }

std::string SupportSettings::defaultFile() { return Folders::config() + "/support.json"; }

SupportSettings SupportSettings::current() {
    std::lock_guard lock(settingsMutex);
    return stored();
}

void SupportSettings::setCurrent(SupportSettings settings) {
    std::lock_guard lock(settingsMutex);
    stored() = std::move(settings);
}

// Replaces the settings as a whole, so a member the file lacks goes back to its default, not to
// its earlier value. Reading and parsing finish before setCurrent takes the lock, so current()
// does not wait for the disk.
void SupportSettings::loadCurrent(const std::string& file) {
    auto text = readSmallFile(file, StateStore::maximumFileBytes);
    setCurrent(text ? fromText(*text) : SupportSettings{});
}

}  // namespace support
