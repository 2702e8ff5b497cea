/*
 * Drives the logging calls against a local HTTP server and a captured console, to check what is
 * printed, what is posted and what is kept for later. Posting goes on apart from the caller, so
 * the tests set webhook and level, log, and then wait on the server or the shared SlackMessage
 * before comparing. Settings, level and the shared SlackMessage belong to the whole process, which
 * is why tests set what they rely on.
 */
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "support/AppInfo.h"
#include "support/Http.h"
#include "support/RemoteLog.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/SupportFixture.h"

using namespace support;
using testsupport::HttpReply;
using testsupport::HttpTestServer;

namespace {

class RemoteLogTest : public testsupport::SupportTest {
protected:
    // Starts from quickSettings() on each call, so a webhook or timeout from an earlier call does
    // not linger.
    void useWebhook(const std::string& url, double timeout = 60) {
        SupportSettings s = quickSettings();
        s.remoteLogWebhookURL = url;
        s.remoteLogTimeoutSeconds = timeout;
        SupportSettings::setCurrent(s);
    }
    // A body that is not JSON, or has no "text", throws here and fails the test.
    static std::vector<std::string> texts(const std::vector<testsupport::HttpRequestRecord>& requests) {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(nlohmann::json::parse(r.body).at("text").get<std::string>());
        return out;
    }
    // Builds the expected text with the same function the program offers for it, so tests using
    // this check which lines arrive and in what order; the exact wording is pinned in the test of
    // a single post.
    static std::string posted(const std::string& line) { return SlackMessage::messageText(line, "UNK"); }
};

// Passes neither line nor function, so both are filled in at this call. The name is part of an
// expected line below and can't be changed alone.
void start() { RvLog("ready"); }

TEST_F(RemoteLogTest, LevelsDecideWhatIsPrintedAndWhatIsPosted) {
    HttpTestServer server([](const auto&, size_t) { return HttpReply::answer(200); });
    useWebhook(server.url("/hook"));
    struct Case {
        RvSlackType level;
        bool printed;
        std::vector<std::string> posted;  // kinds, in the order logged
    } cases[] = {
        {RvSlackType::silent, false, {}},
        {RvSlackType::logs, false, {}},
        {RvSlackType::slackVerbose, true, {"e", "w", "l", "a"}},
        {RvSlackType::slackErrors, true, {"e"}},
        {RvSlackType::slackWarningsErrors, true, {"e", "w"}},
        {RvSlackType::slackAnalyticsEvents, true, {"a"}},
    };
    for (const auto& c : cases) {
        // A new sender for each level keeps one case's queue out of the next.
        SlackMessage::setShared(std::make_shared<SlackMessage>());
        RvLogConfig::set(c.level, "UNK");
        // The server's list grows through all the cases, so only entries from this position on
        // belong to the current one.
        size_t before = server.accepted().size();
        platform::CapturingConsole console;
        RvError(std::string("e"), 1, "f()");
        RvWarn("w", 2, "f()");
        RvLog("l", 3, "f()");
        RvLogEvent("a", 4, "f()");
        // The server counts a request before it answers, so once everything is sent the accepted
        // list is complete.
        ASSERT_TRUE(SlackMessage::shared()->waitUntilSent(60));
        std::vector<std::string> kinds;
        auto all = texts(server.accepted());
        // The kind is at byte 12: 1 for the star, 4 for "### ", 4 for the marker in UTF-8 and 3
        // for " - ".
        for (size_t i = before; i < all.size(); ++i) kinds.push_back(all[i].substr(12, 1));  // after "*" and the marker
        EXPECT_EQ(kinds, c.posted) << rawValue(c.level);
        // Where printing is on, all four calls print, including those whose kind is not posted at
        // that level.
        EXPECT_EQ(console.count(" - in f() at "), c.printed ? 4u : 0u) << rawValue(c.level);
    }
}

TEST_F(RemoteLogTest, LinesHaveTheirExactForm) {
    RvLogConfig::set(RvSlackType::slackErrors, "UNK");
    platform::CapturingConsole console;
    RvLog("ready", 12, "start()");
    RvWarn(42, 5, "g()");
    RvLogEvent(std::nullopt, 6, "h()");
    // Without a detail the place after the colon stays empty and the middle reads "nil"; with one,
    // as in the next call, the detail appears in both places. The call with no detail argument has
    // neither.
    RvError(std::string("x"), std::nullopt, 3, "f()");
    RvError(std::string("x"), std::string("disk full"), 4, "f()");
    RvError(std::nullopt, 7, "k()");
    start();
    std::vector<std::string> expected = {
        "### \U0001F7E1 - ready - in start() at 12",
        "### \U0001F7E0 - 42 - in g() at 5",
        "### \U0001F7E3 -  - in h() at 6",
        "### \U0001F534 - x:  \n\n nil \n\n - in f() at 3",
        "### \U0001F534 - x: disk full \n\n disk full \n\n - in f() at 4",
        "### \U0001F534 -  - in k() at 7",
    };
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
    // Compares only the beginning, leaving the line number open so that code above start() can
    // move.
    EXPECT_EQ(lines[6].rfind("### \U0001F7E1 - ready - in start() at ", 0), 0u) << lines[6];
    // The marker counts as 4 bytes, which gives 4 + 4 + 3; the offset of 12 in the level test
    // rests on this.
    EXPECT_EQ(std::string("### \U0001F534 - ").size(), 11u);
    EXPECT_EQ(Printed(1.5).text, "1.5");
    EXPECT_EQ(Printed(2.0).text, "2.0");
    EXPECT_EQ(Printed(true).text, "true");
}

TEST_F(RemoteLogTest, TheLevelComesFromTheSettingsWhenApplied) {
    SupportSettings s;
    s.remoteLogLevel = "slackWarningsErrors";
    SupportSettings::setCurrent(s);
    // Storing settings does not change the level by itself; it takes effect when applied.
    EXPECT_EQ(RvLogConfig::type(), RvSlackType::logs);
    applyRemoteLogSettings();
    EXPECT_EQ(RvLogConfig::type(), RvSlackType::slackWarningsErrors);
    EXPECT_EQ(RvLogConfig::keychainID(), "UNK");
    // An unknown name sets the level back to logs and does not leave the earlier one in force.
    s.remoteLogLevel = "nonsense";
    SupportSettings::setCurrent(s);
    applyRemoteLogSettings();
    EXPECT_EQ(RvLogConfig::type(), RvSlackType::logs);
    EXPECT_EQ(SlackMessage::shared()->pending(), 0u);
}

TEST_F(RemoteLogTest, LevelNames) {
    EXPECT_EQ(slackType(std::string("slackErrors")), RvSlackType::slackErrors);
    // Names are compared with case. slackType() turns a mismatch into logs, while
    // slackTypeFromRawValue() reports it as no value.
    EXPECT_EQ(slackType(std::string("SlackVerbose")), RvSlackType::logs);
    EXPECT_EQ(slackType(std::nullopt), RvSlackType::logs);
    EXPECT_EQ(slackTypeFromRawValue("SlackVerbose"), std::nullopt);
    for (auto t : {RvSlackType::silent, RvSlackType::logs, RvSlackType::slackVerbose, RvSlackType::slackErrors,
                   RvSlackType::slackWarningsErrors, RvSlackType::slackAnalyticsEvents})
        EXPECT_EQ(slackTypeFromRawValue(rawValue(t)), t);
    EXPECT_EQ(RvLogConfig::keychainID(), "UNK");
}

TEST_F(RemoteLogTest, NothingIsSentWithoutAValidWebhookOrWhenSendingIsOff) {
    HttpTestServer server([](const auto&, size_t) { return HttpReply::answer(200); });
    // The counter covers the whole process, so the test compares with its value at the start and
    // not with zero.
    uint64_t transfers = httpTransfersStarted();
    RvLogConfig::set(RvSlackType::slackVerbose, "UNK");
    platform::CapturingConsole console;
    // Each address fails differently: empty, no URL, another scheme, no host, a user name and
    // password, a space in the path. Three of them carry the real port, so an attempt to use them
    // could show up as a connection.
    for (std::string url : {std::string(), std::string("not a url"), "ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
                            std::string("http://"), "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/",
                            "http://127.0.0.1:" + std::to_string(server.port()) + "/a b"}) {
        useWebhook(url);
        SlackMessage::setShared(std::make_shared<SlackMessage>());
        RvError(std::string("e"), 1, "f()");
        RvLogEvent("a", 2, "f()");
        EXPECT_EQ(SlackMessage::shared()->pending(), 0u) << url;
    }
    // The webhook is valid now, so the switch below is the only thing that holds the message back.
    useWebhook(server.url("/hook"));
    SlackMessage::setShared(std::make_shared<SlackMessage>());
    SlackMessage::shared()->shouldSend = false;
    RvError(std::string("e"), 1, "f()");
    EXPECT_EQ(SlackMessage::shared()->pending(), 0u);
    EXPECT_EQ(httpTransfersStarted(), transfers);
    EXPECT_EQ(server.connections(), 0u);
    // Messages that can't be sent are not stored either, so a later run finds nothing to post.
    EXPECT_FALSE(std::filesystem::exists(SlackMessage::outboxFile()));
    // The webhook's address must not turn up in the console.
    EXPECT_FALSE(console.contains("hook"));
}

TEST_F(RemoteLogTest, APostCarriesTheMessageTheApplicationAndTheDevice) {
    HttpTestServer server([](const auto&, size_t) { return HttpReply::answer(200); });
    useWebhook(server.url("/services/T0/B0/secret"));
    RvLogConfig::set(RvSlackType::slackErrors, "UNK");
    platform::CapturingConsole console;
    RvError(std::string("boom"), 9, "f()");
    ASSERT_TRUE(server.waitForAccepted(1));
    auto request = server.accepted()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/services/T0/B0/secret");
    // The server stores header names in lower case, so they must be looked up that way.
    EXPECT_EQ(request.headers["content-type"], "application/json");
    EXPECT_EQ(texts({request})[0], "*### \U0001F534 - boom - in f() at 9*\n\n_App: Synth 1.2(34)_ \n_Device: " + deviceModel() +
                                       "_\n_KeychainID: UNK_");
    // The server counts the request before the client has its answer, so the response code may not
    // be printed until this wait is over.
    ASSERT_TRUE(SlackMessage::shared()->waitUntilSent(60));
    EXPECT_TRUE(console.contains("## Slack response code: 200"));
    // The last part of the webhook's path stands for what must stay out of the console.
    EXPECT_FALSE(console.contains("secret"));
}

TEST_F(RemoteLogTest, FailuresStallsAndDropsLoseNothingAndNeverHoldTheCaller) {
    // The first four requests fail in four different ways, whichever lines they carry; from the
    // fifth on they succeed.
    HttpTestServer server([](const auto&, size_t index) {
        switch (index) {
            case 0: return HttpReply::answer(500);
            case 1: return HttpReply::hang();
            case 2: return HttpReply::drop();
            case 3: return HttpReply::garbage();
            default: return HttpReply::answer(200);
        }
    });
    // The stalled request ends only when the client gives up, so this timeout of 8 seconds decides
    // how long the stall lasts.
    useWebhook(server.url("/hook"), 8);
    RvLogConfig::set(RvSlackType::slackVerbose, "UNK");
    platform::CapturingConsole console;
    std::vector<std::string> lines;
    auto log = [&](int i) {
        RvLog("line " + std::to_string(i), i, "f()");
        // Built from the same text, function and line number as the call above, so the two must
        // change together.
        lines.push_back(logLine(RemoteLogKind::log, "line " + std::to_string(i), "f()", i));
    };
    for (int i = 0; i < 5; ++i) log(i);
    ASSERT_TRUE(server.waitFor([&] { return server.hanging(); }));
    // The poster is stuck in the stall; logging goes on regardless.
    for (int i = 5; i < 8; ++i) log(i);
    // Still stalled after three more calls, which shows that none of them waited for the poster.
    EXPECT_TRUE(server.hanging());
    ASSERT_TRUE(server.waitForAccepted(lines.size(), 120));
    ASSERT_TRUE(SlackMessage::shared()->waitUntilSent(60));
    std::vector<std::string> expected;
    for (const auto& l : lines) expected.push_back(posted(l));
    // Equal lists mean that each line was accepted once and in the order logged, in spite of the
    // retries.
    EXPECT_EQ(texts(server.accepted()), expected);
    // Eight lines and four failed tries make at least 12 requests; more are allowed.
    EXPECT_GE(server.requests().size(), lines.size() + 4);
    EXPECT_TRUE(console.contains("## Slack response code: 500"));
    EXPECT_TRUE(console.contains("## Error posting to slack: "));
}

TEST_F(RemoteLogTest, QueuedLinesAreSentByTheNextRun) {
    // Atomic because the handler reads it on the server's threads while the test sets it.
    std::atomic<bool> up{false};
    HttpTestServer server([&](const auto&, size_t) { return up ? HttpReply::answer(200) : HttpReply::answer(503); });
    useWebhook(server.url("/hook"));
    RvLogConfig::set(RvSlackType::slackErrors, "UNK");
    platform::CapturingConsole console;
    SlackMessage::setShared(std::make_shared<SlackMessage>());
    RvError(std::string("first"), 1, "f()");
    RvError(std::string("second"), 2, "f()");
    // Two refused requests are enough, even if both are tries of the same line.
    ASSERT_TRUE(server.waitForRequests(2));
    SlackMessage::setShared(nullptr);  // the process ends with both lines unsent
    EXPECT_TRUE(server.accepted().empty());
    up = true;
    auto next = std::make_shared<SlackMessage>();
    SlackMessage::setShared(next);
    // Nothing is logged through this new object, so what it sends can only come from the stored
    // queue.
    next->resume();
    ASSERT_TRUE(next->waitUntilSent(60));
    EXPECT_EQ(texts(server.accepted()), (std::vector<std::string>{posted(logLine(RemoteLogKind::error, "first", "f()", 1)),
                                                                  posted(logLine(RemoteLogKind::error, "second", "f()", 2))}));
}

TEST_F(RemoteLogTest, RedirectsAreNotFollowed) {
    HttpTestServer server([](const testsupport::HttpRequestRecord& r, size_t) {
        // Only the first line is redirected. A client that followed would reach /elsewhere, get a
        // 200 and be noticed by its path.
        if (r.path == "/hook" && r.body.find("moved") != std::string::npos)
            return HttpReply{HttpReply::Kind::respond, 302, {}, {{"Location", "/elsewhere"}}};
        return HttpReply::answer(200);
    });
    useWebhook(server.url("/hook"));
    RvLogConfig::set(RvSlackType::slackErrors, "UNK");
    platform::CapturingConsole console;
    RvError(std::string("moved"), 1, "f()");
    RvError(std::string("after"), 2, "f()");
    ASSERT_TRUE(server.waitForAccepted(1));
    ASSERT_TRUE(SlackMessage::shared()->waitUntilSent(60));
    for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/hook");
    // Two requests for two lines: the redirected one is neither followed nor tried again, and it
    // does not hold up the next.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(console.contains("## Slack response code: 302"));
}

}  // namespace
