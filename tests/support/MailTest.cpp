/*
 * Checks the support mail dialogue against a recording presenter, then the address filter with the
 * mailto link, and the reachability check with a replaceable source. Alerts reach the presenter
 * through the main dispatch queue, so the test drains that queue before it looks at them. The
 * reachability source is shared by the process, so its test finishes by installing the system one.
 */
#include "platform/foundation/Dispatch.h"
#include "support/Mail.h"
#include "tests/support/SupportFixture.h"

using namespace support;

namespace {

class MailTest : public testsupport::SupportTest {};

// Keeps alerts and compositions in the order presented; a test changes mail between taps to switch
// mail off.
struct MailScreen : MailPresenter {
    bool mail = true;
    std::vector<Alert> alerts;
    std::vector<MailComposition> composed;
    bool canSendMail() override { return mail; }
    void present(const Alert& alert) override { alerts.push_back(alert); }
    void presentComposer(const MailComposition& m) override { composed.push_back(m); }
    // Acts on the newest alert, so at least one must have been shown. Whatever the handler puts on
    // the main queue has run by the time this returns.
    void tap(const std::string& title) {
        for (const auto& a : alerts.back().actions)
            if (a.title == title && a.handler) a.handler();
        platform::DispatchQueue::main().drain();
    }
};

TEST_F(MailTest, ConfirmationThenComposerOrWhereToWrite) {
    auto screen = std::make_shared<MailScreen>();
    MailSender::sendSupportEmail(screen, "Synth", "help@example.org", "debug");
    EXPECT_TRUE(screen->alerts.empty());  // shown from the main queue
    platform::DispatchQueue::main().drain();
    ASSERT_EQ(screen->alerts.size(), 1u);
    // This reference into the vector holds only until another alert is added, so the checks on the
    // second alert index the vector again.
    const Alert& ask = screen->alerts[0];
    EXPECT_EQ(ask.title, "Support & Feedback");
    EXPECT_EQ(ask.message, "Do you want to send an email?");
    ASSERT_EQ(ask.actions.size(), 2u);
    EXPECT_EQ(ask.actions[0].title, "No");
    EXPECT_EQ(ask.actions[0].style, AlertAction::Style::cancel);
    screen->tap("No");
    EXPECT_TRUE(screen->composed.empty());
    EXPECT_EQ(screen->alerts.size(), 1u);

    // "No" brought up no new alert, so this answers the same question a second time.
    screen->tap("Yes");
    ASSERT_EQ(screen->composed.size(), 1u);
    const MailComposition& m = screen->composed[0];
    EXPECT_EQ(m.recipients, (std::vector<std::string>{"help@example.org"}));
    EXPECT_EQ(m.subject, "Synth Support and Feedback");
    EXPECT_EQ(m.body, "<p>Synth Support and Feedback</p>");
    EXPECT_TRUE(m.bodyIsHTML);
    ASSERT_TRUE(m.attachment);
    EXPECT_EQ(m.attachment->fileName, "debug-info.txt");
    EXPECT_EQ(m.attachment->mimeType, "text/plain");
    EXPECT_EQ(m.attachment->data, "debug");
    // Empty debug text still gives an attachment.
    EXPECT_EQ(MailSender::supportMail("Synth", "a@b.c", "").attachment->fileName, "debug-info.txt");

    // The same alert now leads to the other outcome, which shows that mail is looked up when "Yes"
    // is tapped and not when the question is put.
    screen->mail = false;
    screen->tap("Yes");
    ASSERT_EQ(screen->alerts.size(), 2u);
    EXPECT_EQ(screen->alerts[1].title, "Mail Unavailable");
    EXPECT_EQ(screen->alerts[1].message,
              "It wasn't possible to open Mail. You can manually send an email to: \nhelp@example.org");
    ASSERT_EQ(screen->alerts[1].actions.size(), 1u);
    EXPECT_EQ(screen->alerts[1].actions[0].title, "OK");
}

TEST(MailAddresses, OnlyPlainAddressesReachTheMailProgram) {
    // The refused addresses each break one rule: a leading hyphen that a program could take for an
    // option, a second @, an empty half, a space, a query, a domain label that is empty or starts
    // with a hyphen, a letter outside ASCII, and no text at all.
    struct Case {
        std::string address;
        bool plain;
    } cases[] = {{"help@example.org", true},      {"first.last+tag@mail-host.example", true},
                 {"-oProxyCommand@x.org", false}, {"a@b@c.org", false},
                 {"help@", false},                {"@example.org", false},
                 {"help@exa mple.org", false},    {"help@example.org?cc=other@x.org", false},
                 {"help@-example.org", false},    {"help@example..org", false},
                 {"hé@example.org", false},       {"", false}};
    for (const auto& c : cases) EXPECT_EQ(isPlainMailAddress(c.address), c.plain) << c.address;
    // The link has no attachment, so the debug text follows the body under a line with its file
    // name, and the HTML tags are gone. The & in the debug text becomes %26; left bare, it would
    // start a new field.
    auto url = mailtoURL(MailSender::supportMail("Oxal Synth", "help@example.org", "os=Linux&x"));
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "mailto:help@example.org?subject=Oxal%20Synth%20Support%20and%20Feedback&body=Oxal%20Synth%20Support"
                    "%20and%20Feedback%0A%0A--%20debug-info.txt%20--%0Aos%3DLinux%26x");
    // An & in the domain makes the address unfit, so there is no link at all.
    EXPECT_EQ(mailtoURL(MailSender::supportMail("S", "x@y.org&body=evil", "")), std::nullopt);
    // A # is allowed before the @ but must be escaped, or the rest would be read as a fragment.
    // The 20 characters end just after the question mark.
    EXPECT_EQ(mailtoURL(MailSender::supportMail("S", "a#b@y.org", "")).value().substr(0, 20), "mailto:a%23b@y.org?s");
}

struct FixedNetwork : NetworkStateSource {
    std::optional<ReachabilityFlags> value;
    std::optional<ReachabilityFlags> flags() override { return value; }
};

// Only the first flag set with the second clear counts as connected; flags that can't be read
// count as not connected.
TEST(NetworkCheck, FlagsTable) {
    struct Case {
        std::optional<ReachabilityFlags> flags;
        bool connected;
    } cases[] = {{ReachabilityFlags{true, false}, true},
                 {ReachabilityFlags{true, true}, false},
                 {ReachabilityFlags{false, false}, false},
                 {std::nullopt, false}};
    auto source = std::make_shared<FixedNetwork>();
    Reachability::setSource(source);
    for (const auto& c : cases) {
        source->value = c.flags;
        EXPECT_EQ(Reachability::isConnectedToNetwork(), c.connected);
    }
    // With no source installed the answer is also "not connected".
    Reachability::setSource(nullptr);
    EXPECT_FALSE(Reachability::isConnectedToNetwork());
    Reachability::setSource(std::make_shared<SystemNetworkState>());
    SystemNetworkState system;
    // Asks only that the flags can be read, since the machine running the test may be offline.
    EXPECT_TRUE(system.flags().has_value());
}

}  // namespace
