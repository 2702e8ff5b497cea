/*
 * Runs the analytics module through simulated launches: each builds a new logger and module over
 * the same scratch files, so ids, session count and app version carry over through disk. Two files
 * decide the install state, the suite in config and the id store in data, and tests remove or
 * damage one of them to get each outcome. startSession settles that state, creates a missing id
 * and sends the opening events, so most checks follow it. Results are read from the logger, its
 * file, the captured console or a local HTTP server.
 */
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "support/Analytics.h"
#include "support/Http.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/SupportFixture.h"

using namespace support;

namespace {

class AnalyticsTest : public testsupport::SupportTest {
protected:
    // One "process": a module over the stores in the scratch folder.
    struct Run {
        // The logger is shared with the module so that a test can read the events the module sent.
        // Being declared first, it is also released after the module.
        std::shared_ptr<LocalEventLogger> logger;
        std::unique_ptr<RvDataAnalytics> module;
    };
    // The paths are the same every time, so a second launch in one test finds what the first one
    // stored.
    Run launch() {
        Run run;
        run.logger = std::make_shared<LocalEventLogger>(scratch.path("state/analytics/events.jsonl"));
        RvDataAnalytics::Options options;
        options.logger = run.logger;
        run.module = std::make_unique<RvDataAnalytics>(options);
        return run;
    }
    // The suite goes away when the application is deleted, while the id store below outlives it.
    // Finding the second without the first is what marks a reinstall.
    std::string suiteFile() const { return scratch.path("config/io.tessaly.test.RvAnalytics.json"); }
    std::string keychainFile() const { return scratch.path("data/io.tessaly.test.RvAnalytics.ids.json"); }
    static const LoggedEvent& named(const std::vector<LoggedEvent>& events, const std::string& name) {
        for (const auto& e : events)
            if (e.name == name) return e;
        static LoggedEvent none;
        ADD_FAILURE() << "no event " << name;
        return none;
    }
};

bool isInstallationID(const std::string& id) {
    // The form of a random UUID in capitals: the third group starts with the version, 4, and the
    // fourth with 8, 9, A or B. regex_match needs the whole text to fit, so nothing may stand
    // around it.
    return std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
}

TEST_F(AnalyticsTest, AnEmptyStoreIsAFirstInstall) {
    // The counter covers the whole process and may already have moved in other tests, so only its
    // difference counts.
    uint64_t transfers = httpTransfersStarted();
    auto run = launch();
    EXPECT_EQ(run.module->getKeychainID(), "");
    EXPECT_EQ(run.module->startSession(), InstallState::firstInstall);
    // The order matters: the first-open event goes out before the session it belongs to.
    EXPECT_EQ(run.logger->eventNames(), (std::vector<std::string>{"ce_first_open", "ce_session_start"}));
    auto events = run.logger->events();
    const auto& open = events[0].parameters;
    EXPECT_EQ(std::get<bool>(open.at("cp_is_fresh_install")), true);
    EXPECT_EQ(std::get<bool>(open.at("cp_installed_before_vav")), false);
    // Only the shape is checked, a date, a time and an offset from UTC, since the value depends on
    // the clock and zone of the machine.
    EXPECT_TRUE(std::regex_match(std::get<std::string>(open.at("cp_first_install_date")),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")));
    std::string id = run.module->getKeychainID();
    EXPECT_TRUE(isInstallationID(id)) << id;
    EXPECT_EQ(std::get<std::string>(open.at("cp_keychainID")), id);
    EXPECT_EQ(std::get<std::string>(open.at("cp_app_version")), "1.2");
    EXPECT_TRUE(isInstallationID(std::get<std::string>(open.at("cp_session_id"))));
    EXPECT_EQ(run.logger->userID(), id);
    EXPECT_EQ(run.logger->userProperties().at("cp_keychainID"), id);
    EXPECT_EQ(run.logger->userProperties().at("cp_ip_address"), "");
    // This copy of the id in the suite is the marker that later tells an ordinary launch from a
    // reinstall.
    EXPECT_EQ(StateStore(suiteFile()).string("userDefaultsID"), id);
    StateStore ids(keychainFile());
    EXPECT_EQ(ids.string("keychainID"), id);
    EXPECT_EQ(ids.integer("sessionCount"), 1);
    EXPECT_EQ(ids.string("appVersion"), "1.2");
    // Attribution is off without an endpoint: nothing went out.
    EXPECT_TRUE(run.module->waitUntilIdle(60));
    // Read only after the module has become idle; a request still waiting in the background would
    // otherwise be missed.
    EXPECT_EQ(httpTransfersStarted(), transfers);
    // The local sink holds the same events.
    std::ifstream sink(scratch.path("state/analytics/events.jsonl"));
    // The sink is a text file with one JSON object to a line, in the order in which the events
    // were sent.
    std::string line;
    std::vector<std::string> names;
    while (std::getline(sink, line)) names.push_back(nlohmann::json::parse(line).at("name"));
    EXPECT_EQ(names, run.logger->eventNames());
}

TEST_F(AnalyticsTest, LaunchesAfterTheFirst) {
    std::string id;
    {
        // Each block ends the life of one run before the next begins, as separate processes would,
        // so only the files connect them.
        auto first = launch();
        first.module->startSession();
        id = first.module->getKeychainID();
    }
    {
        auto ordinary = launch();
        // The count of the first launch is already there before this one starts its session.
        EXPECT_EQ(ordinary.module->sessionCount(), 1);
        EXPECT_EQ(ordinary.module->startSession(), InstallState::installed);
        EXPECT_EQ(ordinary.logger->eventNames(), (std::vector<std::string>{"ce_session_start"}));
        EXPECT_EQ(ordinary.module->getKeychainID(), id);
        EXPECT_EQ(ordinary.module->startSession(), InstallState::installed);  // again in the same process
        // Each startSession counts, even a second one in the same process: 1 from the first launch
        // and 2 from this one.
        EXPECT_EQ(ordinary.module->sessionCount(), 3);
    }
    // Deleting the application takes the suite, not the id store.
    std::filesystem::remove(suiteFile());
    {
        auto again = launch();
        // The id is still in its store but the marker is gone, which makes this a reinstall.
        EXPECT_EQ(again.module->startSession(), InstallState::reinstall);
        EXPECT_EQ(again.logger->eventNames(), (std::vector<std::string>{"ce_first_open", "ce_session_start"}));
        const auto open = again.logger->events()[0].parameters;
        // A reinstall also sends the first-open event, but not as a fresh install and without a
        // first install date. The id stays as it was.
        EXPECT_EQ(std::get<bool>(open.at("cp_is_fresh_install")), false);
        EXPECT_EQ(std::get<bool>(open.at("cp_installed_before_vav")), false);
        EXPECT_FALSE(open.count("cp_first_install_date"));
        EXPECT_EQ(again.module->getKeychainID(), id);
        EXPECT_EQ(again.logger->userID(), id);
        // The count lives with the id and survives the deletion: 1 + 2 + 1 = 4.
        EXPECT_EQ(again.module->sessionCount(), 4);
    }
}

TEST_F(AnalyticsTest, AVersionChangeIsReportedOnce) {
    // The run is a temporary and ends with this statement, having stored version 1.2.
    launch().module->startSession();
    platform::Bundle::main().setObject("CFBundleShortVersionString", std::string("1.3"));
    {
        auto run = launch();
        run.module->startSession();
        // The stored version is 1.2 and the bundle now says 1.3, so an update event follows the
        // session start and carries the old version.
        EXPECT_EQ(run.logger->eventNames(), (std::vector<std::string>{"ce_session_start", "ce_app_update"}));
        EXPECT_EQ(std::get<std::string>(run.logger->events()[1].parameters.at("cp_old_app_version")), "1.2");
        EXPECT_TRUE(run.module->didHaveOlderVersion({"1.0", "1.1"}));
        EXPECT_FALSE(run.module->didHaveOlderVersion({"1.3"}));
    }
    // The run above stored 1.3, so there is no difference left to report.
    auto run = launch();
    run.module->startSession();
    EXPECT_EQ(run.logger->eventNames(), (std::vector<std::string>{"ce_session_start"}));
    EXPECT_EQ(StateStore(keychainFile()).string("appVersion"), "1.3");
}

TEST_F(AnalyticsTest, StoredStateThatIsDamagedOrOdd) {
    struct Case {
        const char* name;
        std::string ids;    // the id store's text
        // Without the marker the suite looks as it does after a deletion.
        bool marker;        // the suite holds "userDefaultsID"
        InstallState state;
        bool sameID;
    } cases[] = {
        {"no version stored", "{\"keychainID\": \"OLD\"}", true, InstallState::installed, true},
        {"empty id", "{\"keychainID\": \"\", \"sessionCount\": 9}", true, InstallState::installed, false},
        {"empty id, no marker", "{\"keychainID\": \"\"}", false, InstallState::reinstall, false},
        {"id of the wrong kind", "{\"keychainID\": 5, \"sessionCount\": 2}", true, InstallState::firstInstall, false},
        {"garbage", "\x7f\x45LF garbage", true, InstallState::firstInstall, false},
        {"count of the wrong kind", "{\"keychainID\": \"OLD\", \"sessionCount\": \"x\"}", true, InstallState::installed, true},
    };
    for (const auto& c : cases) {
        // Takes away the marker of the case before. The id store needs no such step because it is
        // overwritten below.
        std::filesystem::remove_all(scratch.path("config"));
        std::filesystem::create_directories(scratch.path("data"));
        // The stream is a temporary, closed and flushed at the end of the statement, so the text
        // is on disk before launch reads it.
        std::ofstream(keychainFile(), std::ios::trunc) << c.ids;
        if (c.marker) StateStore(suiteFile()).set("userDefaultsID", "OLD");
        auto run = launch();
        EXPECT_EQ(run.module->startSession(), c.state) << c.name;
        // Compared as two truth values, so the cases that must not keep the old id are checked as
        // strictly as those that must.
        EXPECT_EQ(run.module->getKeychainID() == "OLD", c.sameID) << c.name;
        EXPECT_FALSE(run.module->getKeychainID().empty()) << c.name;
        // Whatever id the session settles on has to be back in the store, or the next launch would
        // make another one.
        EXPECT_EQ(StateStore(keychainFile()).string("keychainID"), run.module->getKeychainID()) << c.name;
        // No case stores an app version, and without an earlier version there is no update to
        // report.
        EXPECT_EQ(run.logger->eventNames().back() == "ce_app_update", false) << c.name;
    }
}

TEST_F(AnalyticsTest, ARemovingDefaultSendCarriesOnlyTheID) {
    auto run = launch();
    run.module->sendEvent("ce_before", std::nullopt, true);
    // The last argument of sendEvent keeps the default parameters out of the event. Only the id
    // goes along, even before a session has given it a value.
    EXPECT_EQ(run.logger->events()[0].parameters, (AnalyticsParameters{{"cp_keychainID", std::string()}}));
    run.module->startSession();
    std::string id = run.module->getKeychainID();
    run.module->sendEvent("ce_private", AnalyticsParameters{{"cp_x", int64_t(1)}}, true);
    auto events = run.logger->events();
    // The caller's own parameters stay, with the id added to them.
    EXPECT_EQ(events.back().parameters, (AnalyticsParameters{{"cp_keychainID", id}, {"cp_x", int64_t(1)}}));
    auto defaults = run.logger->defaultEventParameters();
    // Leaving the defaults out applies to the one event: after the send the logger has its three
    // defaults, the id among them.
    EXPECT_EQ(defaults.size(), 3u);
    EXPECT_EQ(std::get<std::string>(defaults.at("cp_keychainID")), id);
    // A bundle without a version leaves it out.
    platform::Bundle::main().removeObject("CFBundleShortVersionString");
    // The defaults are looked at after another send, so the change in the bundle has to reach them
    // within the same run.
    run.module->sendEvent("ce_private", std::nullopt, true);
    EXPECT_FALSE(run.logger->defaultEventParameters().count("cp_app_version"));
}

TEST_F(AnalyticsTest, ResetForTestMakesTheNextProcessAFirstInstall) {
    std::string id;
    {
        auto run = launch();
        run.module->startSession();
        id = run.module->getKeychainID();
        run.module->resetForTest();
        // The reset clears what is stored, while the running module keeps the id in memory. Only
        // the next launch notices.
        EXPECT_EQ(run.module->getKeychainID(), id);
        EXPECT_EQ(run.module->getKeychainIDFromKeychain(), std::nullopt);
    }
    auto run = launch();
    EXPECT_EQ(run.module->startSession(), InstallState::firstInstall);
    // The new id must differ, or the reset would have left the old one somewhere the next launch
    // could find it.
    EXPECT_NE(run.module->getKeychainID(), id);
}

TEST_F(AnalyticsTest, EventsReachTheRemoteLogAsTheirNameAndParameters) {
    RvLogConfig::set(RvSlackType::slackAnalyticsEvents, "UNK");
    // The console is captured before the first send, so the lines it holds are exactly those of
    // the three events.
    platform::CapturingConsole console;
    auto run = launch();
    run.module->sendEvent("ce_plain");
    run.module->sendEvent("ce_with", AnalyticsParameters{{"cp_code", int64_t(404)}, {"cp_error", std::string("x")},
                                                         {"cp_flag", true}, {"cp_rate", 1.5}});
    run.module->sendEvent(StandardEventsNames::ce_splash_continue_tap);
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 3u);
    // An event without parameters prints [:] and not an empty text. The end of the line, with its
    // number, is part of the expected text and must match to the character.
    EXPECT_EQ(lines[0], "### \U0001F7E3 - name: ce_plain\nparameters: [:] - in sendEvent(withName:parameters:removingDefault:) at 37");
    // Text values are put in quotes, while numbers and truth values stand bare.
    EXPECT_EQ(lines[1], "### \U0001F7E3 - name: ce_with\nparameters: [\"cp_code\": 404, \"cp_error\": \"x\", \"cp_flag\": true, "
                        "\"cp_rate\": 1.5] - in sendEvent(withName:parameters:removingDefault:) at 37");
    // The overload for standard events sends the raw name of the constant.
    EXPECT_EQ(run.logger->eventNames().back(), "ce_splash_continue_tap");
}

TEST_F(AnalyticsTest, EventsArePostedOnlyToAConfiguredEndpoint) {
    testsupport::HttpTestServer server([](const auto&, size_t) { return testsupport::HttpReply::answer(200); });
    {
        auto run = launch();
        run.module->startSession();
        // With no endpoint there is nothing to post, so the wait succeeds and the server must not
        // have seen even a connection.
        EXPECT_TRUE(run.logger->waitUntilPosted(60));
    }
    EXPECT_EQ(server.connections(), 0u);
    SupportSettings s = quickSettings();
    s.analyticsEndpointURL = server.url("/events");
    // The endpoint is set before the launch, so the new logger and module find it from the start.
    SupportSettings::setCurrent(s);
    auto run = launch();
    run.module->startSession();
    ASSERT_TRUE(run.logger->waitUntilPosted(60));
    // The earlier run left its stores behind, so this is an ordinary launch with one event, and
    // one event makes one request.
    ASSERT_EQ(server.accepted().size(), 1u);
    auto event = nlohmann::json::parse(server.accepted()[0].body);
    EXPECT_EQ(event.at("name"), "ce_session_start");
    EXPECT_EQ(event.at("parameters").at("cp_app_version"), "1.2");
}

TEST(AnalyticsNames, RawValues) {
    EXPECT_EQ(standardEventFromRawValue("ce_splash_continue_tap"), StandardEventsNames::ce_splash_continue_tap);
    // The whole name has to match, so the beginning of a valid one gives nothing. Install states
    // below are compared with their case as well.
    EXPECT_EQ(standardEventFromRawValue("ce_splash_continue"), std::nullopt);
    EXPECT_EQ(rawValue(StandardEventsNames::ce_app_did_enter_background), "ce_app_did_enter_background");
    EXPECT_EQ(installStateFromRawValue("reinstall"), InstallState::reinstall);
    EXPECT_EQ(installStateFromRawValue("Reinstall"), std::nullopt);
    EXPECT_EQ(describe({}), "[:]");
}

}  // namespace
