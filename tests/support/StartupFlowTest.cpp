/*
 * Runs the analytics module's startup, from install state over IP lookup to ad attribution,
 * against a local HTTP server, and checks the logged events, the console text and the requests
 * that arrived. configure() puts the server's addresses into the process-wide settings, launch()
 * builds a module with its logger, and flow() starts the sequence and pumps the main queue until
 * the result is there. Attribution requests can outlast the flow, so tests call waitUntilIdle()
 * before they count events or requests. The last two tests check the decoding of answers without a
 * server.
 */
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "support/Analytics.h"
#include "support/Http.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/SupportFixture.h"

using namespace support;
using testsupport::HttpReply;
using testsupport::HttpTestServer;

namespace {

// Both alternatives are strings, so only the index tells a token from a failure, and the value has
// to be built with an explicit index. Index 0 is the token, which the server later sees as the
// request body.
struct FixedToken : AttributionTokenSource {
    std::variant<std::string, std::string> token() override { return std::variant<std::string, std::string>(std::in_place_index<0>, "TOKEN"); }
};

// `current` is what the system already knows and `answer` is what the user would choose. Asking
// does not update `current`; `asked` shows whether the prompt came up at all.
struct Prompt : TrackingAuthorization {
    TrackingStatus current = TrackingStatus::notDetermined;
    TrackingStatus answer = TrackingStatus::authorized;
    int asked = 0;
    TrackingStatus status() override { return current; }
    void request(std::function<void(TrackingStatus)> reply) override {
        ++asked;
        // Answers from another thread, so the module has to cope with a reply outside the main
        // queue. The callback and the answer are copied, which lets the thread run on without
        // touching this object.
        std::thread([reply, a = answer] { reply(a); }).detach();
    }
};

struct CountingDelegate : RvAnalyticsDelegate {
    // Atomic, so that a call arriving on a thread other than the test's is counted properly.
    std::atomic<int> calls{0};
    void searchAdsAttributionReceived() override { ++calls; }
};

class StartupFlowTest : public testsupport::SupportTest {
protected:
    // The logger is kept beside the module so a test can read the events. Members are destroyed in
    // reverse order, so the module goes first.
    struct Run {
        std::shared_ptr<LocalEventLogger> logger;
        std::unique_ptr<RvDataAnalytics> module;
    };
    // Calling this twice in a test plays two launches: the module object is new, but the scratch
    // directory and what was saved there remain. Without a tracking object there is no prompt, and
    // `withToken` false leaves the token source unset.
    Run launch(std::shared_ptr<TrackingAuthorization> tracking = nullptr, bool withToken = true) {
        Run run;
        run.logger = std::make_shared<LocalEventLogger>(scratch.path("state/analytics/events.jsonl"));
        RvDataAnalytics::Options options;
        options.logger = run.logger;
        if (withToken) options.tokens = std::make_shared<FixedToken>();
        options.tracking = std::move(tracking);
        run.module = std::make_unique<RvDataAnalytics>(options);
        return run;
    }
    // Tests pass an empty address for the half they do not exercise. The settings are
    // process-wide, so this has to run before the module starts its work.
    void configure(const std::string& ipURL, const std::string& attributionURL, double ipTimeout = 2.5) {
        SupportSettings s = quickSettings();
        s.ipLookupURL = ipURL;
        s.attributionURL = attributionURL;
        s.ipLookupTimeoutSeconds = ipTimeout;
        SupportSettings::setCurrent(s);
    }
    // Runs the flow to its end, pumping the main queue.
    static InstallInfo flow(RvDataAnalytics& module, std::vector<std::string>* progress = nullptr) {
        // The callbacks may run on another thread while the predicate below reads `info` on this
        // one, so both sides take the lock.
        std::mutex m;
        std::optional<InstallInfo> info;
        module.startupFlow(
            [&](const std::string& text) {
                std::lock_guard lock(m);
                if (progress) progress->push_back(text);
            },
            [&](InstallInfo i) {
                std::lock_guard lock(m);
                info = i;
            });
        // Pumps the queue instead of just blocking, since steps posted to the main queue would not
        // run otherwise. The check is an EXPECT because a fatal assertion cannot be used in a
        // function that returns a value; after a timeout a default InstallInfo is returned.
        EXPECT_TRUE(platform::DispatchQueue::main().runUntil(
            [&] {
                std::lock_guard lock(m);
                return info.has_value();
            },
            60));
        std::lock_guard lock(m);
        return info.value_or(InstallInfo{});
    }
    static size_t count(const std::vector<std::string>& names, const std::string& name) {
        return size_t(std::count(names.begin(), names.end(), name));
    }
};

TEST_F(StartupFlowTest, WithNothingConfiguredNothingGoesOut) {
    // The transfer count covers the whole process, so only the difference from this starting value
    // says anything about this test.
    uint64_t transfers = httpTransfersStarted();
    platform::CapturingConsole console;
    auto run = launch(std::make_shared<Prompt>());
    std::vector<std::string> progress;
    InstallInfo info = flow(*run.module, &progress);
    EXPECT_EQ(info.installState, InstallState::firstInstall);
    EXPECT_EQ(info.ip, std::nullopt);
    EXPECT_EQ(progress, (std::vector<std::string>{"Logging first open", "IP address set: unknown",
                                                  "Starting iAd attribution request"}));
    // A transfer started in the background would be missed if the counts were compared before the
    // module had finished.
    EXPECT_TRUE(run.module->waitUntilIdle(60));
    EXPECT_EQ(count(run.logger->eventNames(), "ce_will_retrieve_ip"), 0u);
    EXPECT_EQ(httpTransfersStarted(), transfers);
}

TEST_F(StartupFlowTest, OnlyAWholeAnswerThatIsAnAddressCounts) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::optional<std::string> ip;
        // True for the cases where no answer arrived at all. An answer that arrived but was no use
        // is reported by the event alone.
        bool printed;
    } cases[] = {
        {"address", HttpReply::answer(200, "203.0.113.7\n"), "203.0.113.7", false},
        {"IPv6", HttpReply::answer(200, "2001:db8::1"), "2001:db8::1", false},
        {"error status", HttpReply::answer(500, "203.0.113.7"), std::nullopt, false},
        {"error page", HttpReply::answer(200, "<html>rate limited</html>"), std::nullopt, false},
        {"empty", HttpReply::answer(200, ""), std::nullopt, false},
        {"stall", HttpReply::hang(), std::nullopt, true},
        {"drop", HttpReply::drop(), std::nullopt, true},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const auto&, size_t) { return c.reply; });
        // One second instead of the default 2.5 keeps the stalled case short.
        configure(server.url("/ip"), "", 1);
        platform::CapturingConsole console;
        auto run = launch();
        std::vector<std::string> progress;
        InstallInfo info = flow(*run.module, &progress);
        EXPECT_EQ(info.ip, c.ip) << c.name;
        // Fatal, because the next line indexes into `progress`.
        ASSERT_EQ(progress.size(), 3u) << c.name;
        EXPECT_EQ(progress[1], "IP address set: " + c.ip.value_or("unknown")) << c.name;
        auto names = run.logger->eventNames();
        EXPECT_EQ(count(names, "ce_will_retrieve_ip"), 1u) << c.name;
        EXPECT_EQ(count(names, "ce_ip_retrieved"), c.ip ? 1u : 0u) << c.name;
        EXPECT_EQ(count(names, "ce_error_getting_ip"), c.ip ? 0u : 1u) << c.name;
        // Without an address the getter and the user property hold an empty string, whereas
        // InstallInfo holds nullopt.
        EXPECT_EQ(run.module->ipAddress(), c.ip.value_or("")) << c.name;
        EXPECT_EQ(run.logger->userProperties()["cp_ip_address"], c.ip.value_or("")) << c.name;
        EXPECT_EQ(console.contains("error asking for ip address"), c.printed) << c.name;
        // One request in each case: the lookup is not repeated after an error status, a stall or a
        // dropped connection.
        EXPECT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_EQ(server.requests()[0].method, "GET") << c.name;
    }
}

TEST_F(StartupFlowTest, NotFoundIsRetriedFiveTimesPerProcess) {
    HttpTestServer server([](const auto&, size_t) { return HttpReply::answer(404); });
    configure("", server.url("/attribution"));
    auto run = launch();
    EXPECT_EQ(run.module->startSession(), InstallState::firstInstall);  // starts a request of its own
    ASSERT_TRUE(run.module->waitUntilIdle(60));
    // One first request and five retries make 6, and each answer logs its own response event.
    // adsAttrAttempts() counts only the retries, hence 5 below.
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(count(run.logger->eventNames(), "ce_search_ads_response"), 6u);
    EXPECT_EQ(std::get<int64_t>(run.logger->events().back().parameters.at("cp_code")), 404);
    EXPECT_EQ(run.module->adsAttrAttempts(), 5);
    auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers["content-type"], "text/plain");
    // The token travels as the bare body, without JSON around it, which fits the text/plain
    // header.
    EXPECT_EQ(request.body, "TOKEN");
    // A later request of the same process gets no retry.
    run.module->sendAttributionToken(false);
    ASSERT_TRUE(run.module->waitUntilIdle(60));
    // 6 + 1 = 7. If the retries had been granted anew, another five would have followed and the
    // count would be 12.
    EXPECT_EQ(server.requests().size(), 7u);
}

TEST_F(StartupFlowTest, AttributionAnswers) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::vector<std::string> events;  // after the tracking event
        // A member missing from the answer, or null, is still logged, with -1 for a number, an
        // empty click date and "UNDEFINED" for the region. A member of the wrong type is
        // different: "campaignId" as a string makes the whole answer an error.
        AnalyticsParameters parameters;   // of the last event
        // The delegate hears only of an answer whose "attribution" is true. A valid answer saying
        // false is logged but not passed on.
        int delegateCalls;
    } cases[] = {
        {"complete",
         HttpReply::answer(200, R"({"attribution": true, "campaignId": 1, "clickDate": "2024-01-02T03:04Z", "adGroupId": 2,
                                  "countryOrRegion": "DE", "keywordId": 3, "adId": 4, "extra": "kept out"})"),
         {"ce_sending_search_ads_delegate", "ce_search_ad_attr_ap"},
         {{"cp_a_attribution", true}, {"cp_a_campaign_id", int64_t(1)}, {"cp_a_click_date", std::string("2024-01-02T03:04Z")},
          {"cp_a_ad_group_id", int64_t(2)}, {"cp_a_country_region", std::string("DE")}, {"cp_a_keyword_id", int64_t(3)},
          {"cp_a_ad_id", int64_t(4)}},
         1},
        {"not from an ad", HttpReply::answer(200, R"({"attribution": false, "adId": null})"),
         {"ce_search_ad_attr_ap"},
         {{"cp_a_attribution", false}, {"cp_a_campaign_id", int64_t(-1)}, {"cp_a_click_date", std::string()},
          {"cp_a_ad_group_id", int64_t(-1)}, {"cp_a_country_region", std::string("UNDEFINED")},
          {"cp_a_keyword_id", int64_t(-1)}, {"cp_a_ad_id", int64_t(-1)}},
         0},
        {"wrong member type", HttpReply::answer(200, R"({"attribution": true, "campaignId": "1"})"),
         {"ce_search_ad_error"},
         {{"cp_error", std::string("The data couldn't be read because it isn't in the correct format.")}},
         0},
        {"not JSON", HttpReply::answer(200, "<html>"), {"ce_search_ad_error"},
         {{"cp_error", std::string("The data couldn't be read because it isn't in the correct format.")}}, 0},
        {"other status", HttpReply::answer(500), {"ce_search_ads_response"}, {{"cp_code", int64_t(500)}}, 0},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const auto&, size_t) { return c.reply; });
        configure("", server.url("/attribution"));
        // An earlier launch, so this one starts no request of its own.
        launch().module->startSession();
        platform::CapturingConsole console;
        auto prompt = std::make_shared<Prompt>();
        auto delegate = std::make_shared<CountingDelegate>();
        auto run = launch(prompt);
        run.module->setDelegate(delegate);
        // The earlier launch recorded the installation, so this one is no longer the first. The
        // single attribution request therefore belongs to the prompt's answer.
        EXPECT_EQ(flow(*run.module).installState, InstallState::installed) << c.name;
        ASSERT_TRUE(run.module->waitUntilIdle(60)) << c.name;
        auto events = run.logger->events();
        std::vector<std::string> after;
        bool seen = false;
        for (const auto& e : events) {
            // Tested before `seen` is set, so the tracking event itself stays out of the list and
            // only what followed it is compared.
            if (seen) after.push_back(e.name);
            if (e.name == "ce_tracking_change_status") {
                seen = true;
                EXPECT_EQ(std::get<std::string>(e.parameters.at("cp_tracking_status")), "authorized");
            }
        }
        EXPECT_EQ(after, c.events) << c.name;
        AnalyticsParameters last = events.back().parameters;
        // Compares the listed parameters only. For a missing one, operator[] supplies a default
        // value, which shows up as a mismatch with the name of the case rather than as an
        // exception.
        for (const auto& [k, v] : c.parameters) EXPECT_EQ(last[k], v) << c.name << " " << k;
        EXPECT_EQ(delegate->calls.load(), c.delegateCalls) << c.name;
        EXPECT_EQ(prompt->asked, 1) << c.name;
        EXPECT_EQ(console.count("Error during attribution process: "), c.events[0] == "ce_search_ad_error" ? 1u : 0u)
            << c.name;
        // Removes what the two launches saved, so the next case begins with a first installation
        // again.
        std::filesystem::remove_all(scratch.path("data"));
        std::filesystem::remove_all(scratch.path("config"));
    }
}

TEST_F(StartupFlowTest, TrackingPromptStates) {
    struct Case {
        // `answer` matters only while `current` is notDetermined. In the last two rows it is
        // authorized to show that it is not consulted: `asked` stays 0 and no event appears.
        TrackingStatus current, answer;
        std::string printed;
        std::optional<std::string> event;
        int asked;
    } cases[] = {
        {TrackingStatus::notDetermined, TrackingStatus::restricted, "Restricted", "restricted", 1},
        {TrackingStatus::notDetermined, TrackingStatus::denied, "Denied", "denied", 1},
        {TrackingStatus::notDetermined, TrackingStatus::notDetermined, "Not Determined", std::nullopt, 1},
        {TrackingStatus::denied, TrackingStatus::authorized, "", std::nullopt, 0},
        {TrackingStatus::unavailable, TrackingStatus::authorized, "Tracking authorization unavailable", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto prompt = std::make_shared<Prompt>();
        prompt->current = c.current;
        prompt->answer = c.answer;
        auto run = launch(prompt);
        platform::CapturingConsole console;
        // Set from whichever thread delivers the reply, while the predicate reads it here.
        std::atomic<bool> done{false};
        run.module->requestiAdAttribution([&] { done = true; });
        ASSERT_TRUE(platform::DispatchQueue::main().runUntil([&] { return done.load(); }, 60));
        // An empty text means the row makes no claim about the console.
        if (!c.printed.empty()) {
            EXPECT_TRUE(console.contains(c.printed)) << c.printed;
        }
        auto names = run.logger->eventNames();
        // A user who leaves the question open gives no event, although the prompt was shown and
        // the status printed.
        EXPECT_EQ(count(names, "ce_tracking_change_status"), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(std::get<std::string>(run.logger->events().back().parameters.at("cp_tracking_status")), *c.event);
        }
        EXPECT_EQ(prompt->asked, c.asked);
    }
    // Without a prompt of its own the system has none to show.
    auto run = launch(nullptr);
    platform::CapturingConsole console;
    // A plain bool is enough: with no prompt to wait for, the completion runs before the call
    // returns, so the queue is not pumped either.
    bool done = false;
    run.module->requestiAdAttribution([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(console.contains("Tracking authorization unavailable"));
}

TEST_F(StartupFlowTest, NoTokenOnThisSystemIsAnErrorReport) {
    // The server is there to show that nothing reaches it. It would answer 200, so a request sent
    // without a token would be seen as a connection.
    HttpTestServer server([](const auto&, size_t) { return HttpReply::answer(200); });
    configure("", server.url("/attribution"));
    platform::CapturingConsole console;
    auto run = launch(nullptr, false);
    run.module->startSession();
    ASSERT_TRUE(run.module->waitUntilIdle(60));
    EXPECT_EQ(server.connections(), 0u);
    // The failure takes the same route as an unreadable answer, with the same event and console
    // prefix and only the message differing.
    EXPECT_EQ(run.logger->eventNames().back(), "ce_search_ad_error");
    EXPECT_TRUE(console.contains("Error during attribution process: The attribution token is unavailable on this system."));
}

TEST_F(StartupFlowTest, AwaitableForms) {
    auto prompt = std::make_shared<Prompt>();
    prompt->current = TrackingStatus::denied;
    auto run = launch(prompt);
    auto future = run.module->startupFlow();
    // Blocks this thread without pumping the main queue, so the future form must be able to finish
    // without it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    InstallInfo info = future.get();
    EXPECT_EQ(info.installState, InstallState::firstInstall);
    EXPECT_EQ(info.ip, std::nullopt);
    // A status that is already decided is reported by this event in place of a prompt.
    EXPECT_EQ(count(run.logger->eventNames(), "ce_already_asked_Ad_attribution"), 1u);
    EXPECT_EQ(prompt->asked, 0);

    struct Case {
        HttpReply reply;
        // Differs from the callback form: there a stalled lookup logs this event as well as
        // printing, here it only prints. An answer that is not an address logs the event in both.
        bool event;  // "ce_error_getting_ip"
        bool printed;
    } cases[] = {{HttpReply::hang(), false, true}, {HttpReply::answer(200, "<html>"), true, false}};
    for (const auto& c : cases) {
        HttpTestServer server([&](const auto&, size_t) { return c.reply; });
        configure(server.url("/ip"), "", 1);
        platform::CapturingConsole console;
        auto again = launch();
        auto ip = again.module->setIpAddressAsync();
        ASSERT_EQ(ip.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(ip.get(), std::nullopt);
        EXPECT_EQ(count(again.logger->eventNames(), "ce_error_getting_ip"), c.event ? 1u : 0u);
        EXPECT_EQ(console.contains("error asking for ip address"), c.printed);
        // Lets the module finish while the server and the settings of this case still exist.
        EXPECT_TRUE(again.module->waitUntilIdle(60));
    }
}

TEST(AttributionModel, DecodesAndEncodes) {
    auto m = AAAttributionModel::decode(R"({"attribution": true, "campaignId": 12, "countryOrRegion": "US"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->campaignID, 12);
    EXPECT_EQ(m->adID, std::nullopt);
    // Encoding and decoding again must give an equal model, including the members that are absent.
    EXPECT_EQ(AAAttributionModel::decode(m->encode()), m);
    // Absent members are left out rather than written as null.
    EXPECT_EQ(m->encode(), R"({"attribution":true,"campaignId":12,"countryOrRegion":"US"})");
    // One bad member rejects the whole text: a number for a boolean, a fraction for an integer, a
    // number for a string. 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit id.
    // Valid JSON that is not an object fails as well.
    for (const char* bad : {R"({"attribution": 1})", R"({"adId": 1.5})", R"({"clickDate": 5})", "[]", "",
                            R"({"keywordId": 18446744073709551615})"})
        EXPECT_EQ(AAAttributionModel::decode(bad), std::nullopt) << bad;
}

TEST(AttributionModel, AddressesFromAnswerBodies) {
    struct Case {
        std::string body;
        std::optional<std::string> ip;
    } cases[] = {{"203.0.113.7", "203.0.113.7"}, {" 203.0.113.7\r\n", "203.0.113.7"}, {"::1", "::1"},
                 {"203.0.113", std::nullopt},    {"203.0.113.7 x", std::nullopt},   {"", std::nullopt},
                 {"999.1.1.1", std::nullopt},    {std::string(100, '1'), std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ipAddressFromBody(c.body), c.ip) << c.body;
}

}  // namespace
