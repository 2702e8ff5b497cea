// The About page: which address each link opens, addresses that open nothing, the support mail
// carrying the installation id, the plug-in's answers, the title animating only while shown, and
// its settings file.
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <memory>

#include "app/pages/AboutPanel.h"
#include "tests/app/pages/PageFixtures.h"
#include "widgets/Buttons.h"

using namespace tessaly;
using testsupport::pump;

namespace {

// Sets up an About page on its own, without the root that shows it in the program. The hook for
// opening addresses appends to a list instead of starting a browser, so a test taps something and
// then reads what was asked for. The hook captures this object, and the page is shared, so a copy
// would still record into the original's list; build it in place.
struct LoneAbout {
    std::shared_ptr<testsupport::StubPagesModel> model = std::make_shared<testsupport::StubPagesModel>();
    std::shared_ptr<AboutViewController> page = std::make_shared<AboutViewController>();
    std::vector<std::string> opened;
    LoneAbout() {
        // The tests compare against a default-constructed AboutSettings, so the page is given an
        // equal one.
        page->settings = AboutSettings{};
        page->model = model;
        // It reports success for whatever it receives. When the list stays empty or the page
        // returns false, the refusal was therefore made before the hook was reached.
        page->openURL = [this](const QUrl& url) {
            // The fully encoded form keeps a mail's subject and body escaped, so the contact test
            // can parse the recorded text as an address again.
            opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
            return true;
        };
        page->view()->resize(1280, 752);
        page->view()->show();
        pump();
    }
    // The alert on top, by its title; null when none.
    platform::UIViewController* alert() const { return page->presentedViewController(); }
    // Taps the presented alert's button with that title; false when there is none.
    bool tapAlertButton(const std::string& title) {
        // With no alert up there is nothing to tap, and the caller sees false rather than a crash.
        auto* a = alert();
        if (!a) return false;
        // The kit's classes carry no meta-object of their own: filter by type.
        for (auto* w : a->view()->findChildren<QWidget*>())
            if (auto* b = dynamic_cast<faro::RoundedUIButton*>(w); b && b->title == title) {
                // Runs the handlers of a finished tap directly, so the button's place and size do
                // not matter.
                b->sendActions(platform::UIControlEvent::touchUpInside);
                return true;
            }
        // An alert whose buttons carry other titles also ends here. The match is exact: "Ok" does
        // not find "OK".
        return false;
    }
    // Collects the text of each label in the alert, title and message alike, so the tests search
    // for a line instead of relying on its position. Without an alert the list is empty and such a
    // search fails cleanly.
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        if (auto* a = alert())
            for (auto* w : a->view()->findChildren<QWidget*>())
                if (auto* l = dynamic_cast<platform::UILabel*>(w)) texts.push_back(l->text());
        return texts;
    }
};

}  // namespace

TEST(AboutPage, EachLinkOpensItsAddressAndTheVideoButtonsShareOne) {
    // The framework-code button opens its own page, not the tutorial.
    LoneAbout a;
    const AboutSettings s;
    // Pointers to the page's actions let one loop call them by name. The tutorial address is
    // listed twice because two actions lead to it.
    const std::vector<std::pair<void (AboutViewController::*)(), std::string>> links = {
        {&AboutViewController::viewAppWebsiteTapped, s.websiteURL},
        {&AboutViewController::moreAppsTapped, s.moreAppsURL},
        {&AboutViewController::watchVideoTapped, s.tutorialURL},
        {&AboutViewController::watchTutorialTapped, s.tutorialURL},
        {&AboutViewController::tessalyCodeTapped, s.frameworkCodeURL},
        {&AboutViewController::policyAction, s.policyURL},
        {&AboutViewController::termsAction, s.termsURL},
    };
    for (const auto& [action, address] : links) {
        // Emptied for each action, so the comparison below demands exactly one address and not
        // merely the right one among several.
        a.opened.clear();
        ((*a.page).*action)();
        EXPECT_EQ(a.opened, std::vector<std::string>{address});
        EXPECT_EQ(a.alert(), nullptr);
    }
    // The buttons reach the same actions; the small links read as links.
    a.opened.clear();
    // Here the route is through the buttons' own handlers, and the list must hold the two
    // addresses in the order of the taps.
    a.page->appWebsiteButton()->sendActions(platform::UIControlEvent::touchUpInside);
    a.page->policyButton()->sendActions(platform::UIControlEvent::touchUpInside);
    EXPECT_EQ(a.opened, (std::vector<std::string>{s.websiteURL, s.policyURL}));
    EXPECT_EQ(a.page->policyButton()->title, std::optional<std::string>("Privacy policy"));
    EXPECT_EQ(a.page->termsButton()->title, std::optional<std::string>("Terms & Conditions"));
    EXPECT_TRUE(a.page->policyButton()->titleUnderlined);
    EXPECT_TRUE(a.page->termsButton()->titleUnderlined);
}

TEST(AboutPage, AddressesThatAreNoWebPageOpenNothing) {
    LoneAbout a;
    // Each entry fails in its own way: empty, no scheme, a scheme without a host, schemes other
    // than the web's, and a space inside the host. The last is a proper mail address, which still
    // counts as no web page.
    for (const char* address : {"", "no address at all", "https://", "javascript:alert(1)", "file:///etc/passwd",
                                "ftp://tessaly.example/x", "https://exa mple.org/", "mailto:someone@tessaly.example"}) {
        SCOPED_TRACE(address);
        a.page->settings.policyURL = address;
        a.page->settings.websiteURL = address;
        a.page->policyAction();
        a.page->viewAppWebsiteTapped();
        // The hook would have answered true, so false can only come from the page's own check.
        EXPECT_FALSE(a.page->openURLString(address));
        // The list is not emptied between rounds, so anything opened by an earlier address would
        // show here as well.
        EXPECT_TRUE(a.opened.empty());
    }
}

// The mail goes through two steps: a question in an alert, then the address handed to the same
// hook as the links. Both halves of the test answer "Yes", the first with a usable address and the
// second with one that must be refused.
TEST(AboutPage, ContactComposesAMailWhoseBodyCarriesTheInstallationID) {
    LoneAbout a;
    a.page->contactUsTapped();
    pump();
    ASSERT_NE(a.alert(), nullptr);
    EXPECT_TRUE(a.opened.empty());  // nothing before the user says yes
    ASSERT_TRUE(a.tapAlertButton("Yes"));
    // Lets work queued by the tap finish before the list is read.
    pump();
    ASSERT_EQ(a.opened.size(), 1u);
    const QUrl mail(QString::fromStdString(a.opened[0]));
    EXPECT_EQ(mail.scheme(), "mailto");
    // In a mailto address the path is the recipient alone; subject and body sit in the query,
    // which is why they are read separately below.
    EXPECT_EQ(mail.path().toStdString(), AboutSettings{}.supportMailAddress);
    const QUrlQuery query(mail);
    // The recorded text is percent-encoded, so the value has to be decoded before a space or colon
    // can be matched.
    EXPECT_TRUE(query.queryItemValue("body", QUrl::FullyDecoded).contains("ID: 4F1C-ID"));
    EXPECT_TRUE(query.queryItemValue("subject", QUrl::FullyDecoded).startsWith("Oxal Synth"));

    // An address that is no plain address composes nothing and says where to write instead.
    a.opened.clear();
    // The question mark would end the recipient and begin the query, so used as it stands this
    // text would add a second recipient.
    a.page->settings.supportMailAddress = "x@y.example?cc=other@z.example";
    a.page->contactUsTapped();
    pump();
    // The question is still asked with a bad address; the refusal comes after the answer, as a
    // second alert.
    ASSERT_TRUE(a.tapAlertButton("Yes"));
    pump();
    EXPECT_TRUE(a.opened.empty());
    ASSERT_NE(a.alert(), nullptr);
    const auto texts = a.alertTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Mail Unavailable"), texts.end());
    a.tapAlertButton("OK");
}

TEST(AboutPage, InThePluginTheLinksAskForTheApplicationAndPolicyAndTermsDoNothing) {
    LoneAbout a;
    a.model->standalone = false;
    // These are five of the seven link actions. The other two, policy and terms, answer with
    // silence instead of an alert and are called after the loop.
    for (auto action : {&AboutViewController::viewAppWebsiteTapped, &AboutViewController::moreAppsTapped,
                        &AboutViewController::watchVideoTapped, &AboutViewController::watchTutorialTapped,
                        &AboutViewController::tessalyCodeTapped}) {
        ((*a.page).*action)();
        ASSERT_NE(a.alert(), nullptr);
        const auto texts = a.alertTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "AUv3 Mode"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Please open the standalone app to visit links. Thank you :)"),
                  texts.end());
        EXPECT_TRUE(a.tapAlertButton("Ok"));
        // The alert must be gone before the next action, or the next round would read the old one
        // and pass without a new alert.
        EXPECT_EQ(a.alert(), nullptr);
    }
    a.page->policyAction();
    a.page->termsAction();
    EXPECT_EQ(a.alert(), nullptr);
    // Nothing has emptied the list since the start, so this covers the five links as well as the
    // last two.
    EXPECT_TRUE(a.opened.empty());
    // The mail works the same.
    a.page->contactUsTapped();
    pump();
    ASSERT_TRUE(a.tapAlertButton("Yes"));
    pump();
    EXPECT_EQ(a.opened.size(), 1u);
}

TEST(AboutPage, TheTitleAnimatesWhileTheRootShowsThePageOnly) {
    // The whole root is needed here, because showing and leaving the page is what starts and stops
    // the title.
    testsupport::RootOverInstrument f;
    f.open();
    auto& header = *f.root->headerPanel();
    header.aboutButton()->touch();
    pump();
    auto about = f.root->aboutPanel();
    ASSERT_EQ(f.root->visiblePanel(), about.get());
    EXPECT_TRUE(about->glitchLabel()->isAnimating());
    header.fxButton()->touch();
    pump();
    EXPECT_FALSE(about->glitchLabel()->isAnimating());
    header.aboutButton()->touch();
    pump();
    header.aboutButton()->touch();  // shown again: still one timer
    pump();
    EXPECT_TRUE(about->glitchLabel()->isAnimating());
    // The root going off screen stops it too.
    f.root->viewWillDisappear(false);
    EXPECT_FALSE(about->glitchLabel()->isAnimating());
    // The instrument in process is the application: its links open.
    EXPECT_TRUE(about->isStandalone());
}

TEST(AboutPage, TheSettingsFileReplacesWhatItNamesAndKeepsTheRest) {
    const AboutSettings defaults;
    // The number given for policyURL has the wrong type and is passed over without spoiling its
    // neighbours. tutorialURL is not named at all, and both end at their defaults.
    const auto s = AboutSettings::fromText(
        R"({"websiteURL": "https://mirror.example/oxal", "policyURL": 5, "supportMailAddress": "help@mirror.example",
            "frameworkCodeURL": "https://mirror.example/code"})");
    EXPECT_EQ(s.frameworkCodeURL, "https://mirror.example/code");
    EXPECT_EQ(s.websiteURL, "https://mirror.example/oxal");
    EXPECT_EQ(s.policyURL, defaults.policyURL);
    EXPECT_EQ(s.supportMailAddress, "help@mirror.example");
    EXPECT_EQ(s.tutorialURL, defaults.tutorialURL);
    // Empty text, a list instead of an object, no JSON, and an object cut off in the middle each
    // give the full defaults.
    for (const char* damaged : {"", "[1, 2]", "not json", "{\"websiteURL\": "}) {
        const auto d = AboutSettings::fromText(damaged);
        EXPECT_EQ(d.websiteURL, defaults.websiteURL) << damaged;
        EXPECT_EQ(d.supportMailAddress, defaults.supportMailAddress) << damaged;
    }
    // A file that cannot be read is treated like a damaged one.
    EXPECT_EQ(AboutSettings::load("/nonexistent/about.json").termsURL, defaults.termsURL);
}

TEST(AboutPage, IsWrittenForALook) {
    testsupport::RootOverInstrument f;
    auto* view = f.openForALook();
    f.root->headerPanel()->aboutButton()->touch();
    pump();
    auto about = f.root->aboutPanel();
    // A still title, so the picture does not depend on the glitch's moment.
    about->glitchLabel()->stopAnimating();
    // The parts are checked at a large and a small window, since a layout that fits the first can
    // still spill over the second.
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-about.png"}, std::tuple{1024, 640, "pages-about-small.png"}}) {
        view->resize(w, h);
        pump();
        EXPECT_TRUE(testsupport::saveScreen(*view, file));
        std::vector<platform::UIView*> parts(about->linkButtons().begin(), about->linkButtons().end());
        parts.push_back(about->policyButton());
        parts.push_back(about->termsButton());
        parts.push_back(about->glitchLabel());
        for (auto* v : parts) {
            // A view's position is relative to its parent, so its corner is mapped into the root
            // view before comparing. A part at x 1180 and 100 wide covers pixels 1180 to 1279 and
            // just fits a width of 1280.
            const QRect r(v->mapTo(view, QPoint(0, 0)), v->size());
            EXPECT_TRUE(QRect(0, 0, w, h).contains(r)) << w;
        }
    }
}
