/*
 * Tests the review popups in both forms, from layout and colours to the events, stored values and
 * store page that follow a tap, and then the small message box. The fixture joins one review
 * object to a scratch store, a fixed clock, an event list and a recording opener, so each effect
 * of a tap can be read back. Tests configure that object first, then make a popup and present it
 * on an active window. Closing and message display go through animations, timers and the main
 * queue, so the tests poll for the result instead of expecting it at once.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "support/Settings.h"
#include "support/Text.h"
#include "support/ui/MessageBox.h"
#include "support/ui/ReviewPopups.h"
#include "tests/testsupport/Scratch.h"

using namespace support;
using platform::UIView;
using platform::UIViewController;

namespace {

// A shown, active window whose root view belongs to a controller, as the application's main screen.
struct PopupWindow {
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    PopupWindow() {
        auto* view = new UIView(QRectF(0, 0, 390, 700));
        view->setBackgroundColor(QColor(40, 40, 40));
        root->setView(view);
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view);
        // Presenting and the message box look for the key window, so the test must not go on
        // before this one is active. On a timeout the failure is recorded but the test continues.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view, 20000));
    }
    ~PopupWindow() {
        // Dismisses what is still presented before the view beneath it is deleted.
        root->dismiss();
        delete root->view();
    }
};

// Stands in for the system's way of opening addresses. One flag answers canOpen for whatever
// address is asked, and open only notes the address, so no browser starts.
struct RecordingOpener : URLOpener {
    bool openable = true;
    std::vector<std::string> opened;
    bool canOpen(const std::string&) override { return openable; }
    void open(const std::string& url) override { opened.push_back(url); }
};

// Repeats two things until the condition holds: qWaitFor handles Qt events, which move timers and
// animations on, and pump runs the blocks waiting in the main queue. The condition is tested
// directly after the pump. The result is false after 30 seconds, so callers wrap the call in
// ASSERT_TRUE.
bool pumpUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
            platform::MainQueue::pump();
            return done();
        },
        30000);
}

// Holds the review object and everything it reports to. It sets up its own shared state instead of
// using the general support fixture, so its destructor has to put the shared review object and the
// settings back itself.
class ReviewPopupsTest : public ::testing::Test {
protected:
    ReviewPopupsTest() {
        review = std::make_shared<QlReview>();
        // Members are initialised before the constructor body runs, so the scratch folder is ready
        // here.
        store = std::make_shared<StateStore>(scratch.path("review.json"));
        review->setStore(store);
        // The sink keeps a pointer to the fixture. An event without parameters is recorded with an
        // empty set, so events compare the same way in either case.
        review->setEventSink([this](const std::string& name, const std::optional<AnalyticsParameters>& p) {
            events.push_back({name, p.value_or(AnalyticsParameters{})});
        });
        // The clock stands still, so the stored time of a tap can be compared exactly with
        // 1'800'000'000 seconds.
        review->setClock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); });
        configure(NoThanksPosition::top, std::string("123456"));
        QlReview::setShared(review);
        // Clears the shared localiser's tables and its English fallback, so texts set by other
        // tests cannot change the ones expected here.
        Localizer::main().setTables({}, std::nullopt);
        SupportSettings settings;
        settings.storeAppPageURL = "https://store.example.org/";
        SupportSettings::setCurrent(settings);
    }
    ~ReviewPopupsTest() override {
        // Releases the shared reference while the event list still exists, because the sink writes
        // into it through the fixture pointer.
        QlReview::setShared(nullptr);
        SupportSettings::setCurrent({});
    }
    // Sets the same review object up again with another button position or store id. Tests call it
    // before they make a popup, so that the popup is built with the new configuration. An empty
    // app id stands for an application without a store page of its own.
    void configure(std::optional<NoThanksPosition> position, std::optional<std::string> appId) {
        ReviewConfiguration c = applicationReviewConfiguration(appId);
        c.noThanksPosition = position;
        review->initialize(c);
    }
    // Names alone, in the order they were reported, for tests where the sequence matters more than
    // the parameters.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
    // Returns both forms through the full-screen type, which works because the standard popup
    // derives from it. Each popup counts its closing in dismissals through the callback.
    std::shared_ptr<FSReviewPopupViewController> popup(bool fullScreen) {
        auto done = [this] { ++dismissals; };
        if (fullScreen) return FSReviewPopupViewController::make("rename_popup", done, opener, "FSReviewPopupViewController", review);
        return ReviewPopupViewController::make("rename_popup", done, opener, review);
    }

    testsupport::ScratchDir scratch{"review-popups"};
    std::shared_ptr<QlReview> review;
    std::shared_ptr<StateStore> store;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::vector<std::pair<std::string, AnalyticsParameters>> events;
    // Counts runs of the popup's callback, not closings as such: a popup closed by the test
    // through the base controller does not add to it.
    int dismissals = 0;
};

// The view classes carry no meta-object of their own, so Qt's typed child search cannot tell them apart.
std::vector<platform::UILabel*> labelsIn(QWidget* w) {
    std::vector<platform::UILabel*> out;
    for (QWidget* child : w->findChildren<QWidget*>())
        if (auto* label = dynamic_cast<platform::UILabel*>(child)) out.push_back(label);
    return out;
}

// Contrast ratio as WCAG defines it, from 1 for equal colours to 21 for black on white: (1 + 0.05)
// / (0 + 0.05). The order of the arguments does not matter. Alpha is not looked at, so the result
// only makes sense for opaque colours.
double contrast(QColor a, QColor b) {
    auto luminance = [](QColor c) {
        // Turns a gamma-encoded sRGB channel into linear light; the luminance weights apply only
        // to linear values.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The second widget must be an ancestor of the first, as mapTo requires. With QRectF, bottom() is
// the top plus the full height, where QRect gives one less, so parts that just touch compare as
// equal.
QRectF frameIn(QWidget* w, QWidget* ancestor) { return QRectF(QRectF(w->mapTo(ancestor, QPoint(0, 0)), QSizeF(w->size()))); }

TEST_F(ReviewPopupsTest, BothFormsShowTheTextsAndTheNoThanksLayout) {
    struct Case {
        bool fullScreen;
        std::optional<NoThanksPosition> position;
        bool topVisible, bottomVisible;
        double bottomHeight;
    };
    // Each form goes through the same three positions. An unset position shows both buttons, and
    // the bottom button takes 30 of height when it is visible and 0 when it is not.
    const Case cases[] = {
        {false, NoThanksPosition::top, true, false, 0},   {false, NoThanksPosition::bottom, false, true, 30},
        {false, std::nullopt, true, true, 30},           {true, NoThanksPosition::top, true, false, 0},
        {true, NoThanksPosition::bottom, false, true, 30}, {true, std::nullopt, true, true, 30},
    };
    PopupWindow window;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fullScreen ? "full screen " : "standard ") +
                     (c.position ? rawValue(*c.position) : std::string("unset")));
        configure(c.position, std::string("123456"));
        auto p = popup(c.fullScreen);
        window.root->present(p);
        UIView* root = p->view();
        // Frames are only valid after a layout pass, so this comes before the geometry checks.
        root->layoutIfNeeded();
        // Stops the test here if a part was not connected, since the checks below use these
        // pointers without looking again.
        ASSERT_TRUE(p->titleLabel && p->descriptionLabel && p->leaveReviewButton && p->dismissButton &&
                    p->noThanksTopButton && p->popupView && p->logoImageView);
        EXPECT_EQ(root->frame(), QRectF(window.root->view()->rect()));
        EXPECT_EQ(p->titleLabel->text(), "Enjoying Oxal Synth?");
        EXPECT_EQ(p->descriptionLabel->text(), reviewPopupStringTable().at("leave_review_description"));
        EXPECT_EQ(p->leaveReviewButton->title, std::optional<std::string>("Leave a review"));
        EXPECT_EQ(p->dismissButton->title, std::optional<std::string>("No, thanks"));
        // The application's colours: black text and button on a white card over a light dimming.
        EXPECT_EQ(p->titleLabel->textColor(), QColor(Qt::black));
        EXPECT_EQ(p->leaveReviewButton->backgroundColor(), QColor(Qt::black));
        EXPECT_EQ(p->leaveReviewButton->titleColor, QColor(Qt::white));
        EXPECT_EQ(p->popupView->backgroundColor(), QColor(Qt::white));
        EXPECT_EQ(p->popupView->layer()->cornerRadius, 20);
        EXPECT_EQ(p->leaveReviewButton->layer()->cornerRadius, 10);
        // 51 of 255 is an opacity of one fifth.
        EXPECT_EQ(root->backgroundColor()->alpha(), 51);
        // Both no-thanks buttons read on the card.
        EXPECT_GE(contrast(p->dismissButton->titleColor, *p->popupView->backgroundColor()), 4.5);
        EXPECT_GE(contrast(p->noThanksTopButton->tintColor(), *p->popupView->backgroundColor()), 4.5);
        ASSERT_TRUE(p->logoImageView->image());
        EXPECT_TRUE(p->logoImageView->image()->hasBitmap());

        EXPECT_EQ(!p->noThanksTopButton->isHidden(), c.topVisible);
        EXPECT_EQ(!p->dismissButton->isHidden(), c.bottomVisible);
        // Hiding the button alone would leave its space in the card, so the height constraint has
        // to go to 0 with it.
        EXPECT_EQ(p->noThanksBottomButtonHeight->constant, c.bottomHeight);
        if (c.bottomVisible) {
            EXPECT_EQ(p->dismissButton->height(), int(c.bottomHeight));
        }

        // Nothing is cut off: every part lies inside the card, the card inside the screen, and
        // each label is as tall as its wrapped text needs.
        const QRectF screen = QRectF(root->rect());
        EXPECT_TRUE(screen.contains(frameIn(p->popupView, root)));
        for (QWidget* part : std::initializer_list<QWidget*>{p->logoImageView, p->titleLabel, p->descriptionLabel,
                                                              p->leaveReviewButton, p->noThanksTopButton}) {
            EXPECT_TRUE(QRectF(p->popupView->rect()).contains(frameIn(part, p->popupView))) << part->metaObject()->className();
            EXPECT_GT(part->height(), 0);
        }
        // The cast is needed for heightForWidth with wrapped text, and it also proves that the
        // label is of the wrapping kind.
        auto* description = dynamic_cast<MultilineLabel*>(p->descriptionLabel.data());
        ASSERT_TRUE(description);
        EXPECT_GE(description->height(), description->heightForWidth(description->width()));
        EXPECT_GT(description->heightForWidth(description->width()), 2 * description->fontSize());  // wraps
        // The parts follow each other without overlapping.
        EXPECT_LE(frameIn(p->titleLabel, root).bottom(), frameIn(p->descriptionLabel, root).top());
        EXPECT_LE(frameIn(p->descriptionLabel, root).bottom(), frameIn(p->leaveReviewButton, root).top());
        // Naming the base class calls the controller's plain dismiss without dynamic dispatch. The
        // window is reused, so this popup must be gone before the next one is presented.
        p->UIViewController::dismiss();
    }
}

TEST_F(ReviewPopupsTest, AppearingAndDisappearingAreReportedOncePerAppearance) {
    PopupWindow window;
    auto p = popup(false);
    // The second round presents the same controller again, so whatever prevents a double report
    // must be reset when the popup disappears.
    for (int round = 0; round < 2; ++round) {
        events.clear();
        window.root->present(p);
        window.root->present(p);  // already presented: no second appearance
        ASSERT_EQ(names(), std::vector<std::string>{"ce_review_popup_did_appear"});
        EXPECT_EQ(events[0].second, (AnalyticsParameters{{"cp_trigger", "rename_popup"}}));
        p->UIViewController::dismiss();
        // Checked without waiting: the plain dismiss reports the disappearance before it returns.
        EXPECT_EQ(names(), (std::vector<std::string>{"ce_review_popup_did_appear", "ce_review_popup_did_disappear"}));
    }
}

TEST_F(ReviewPopupsTest, LeaveReviewOpensTheStorePageOnlyWhenItCan) {
    struct Case {
        const char* name;
        std::optional<std::string> appId;
        std::string storePage;
        bool openable;
        bool opens, closes;
    };
    // Only the first row opens a page. A missing or unusable address still closes the popup, while
    // a missing store id leaves it on the screen.
    const Case cases[] = {
        {"store page opens", std::string("123456"), "https://store.example.org/", true, true, true},
        {"no store address", std::string("123456"), "", true, false, true},
        {"address cannot be opened", std::string("123456"), "https://store.example.org", false, false, true},
        {"no store id", std::nullopt, "https://store.example.org/", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopupWindow window;
        events.clear();
        dismissals = 0;
        // The store, the opened addresses and the counter are shared by all rows, so they start
        // empty for each. The two forms within a row add up, which the totals after the inner loop
        // rely on.
        store->removeAll();
        opener->opened.clear();
        opener->openable = c.openable;
        configure(NoThanksPosition::top, c.appId);
        SupportSettings settings;
        settings.storeAppPageURL = c.storePage;
        SupportSettings::setCurrent(settings);
        for (bool fullScreen : {false, true}) {
            auto p = popup(fullScreen);
            window.root->present(p);
            // Drops the report of the appearance, so the list below holds only what the tap and
            // the closing caused.
            events.clear();
            p->leaveReviewButton->sendActions(platform::UIControlEvent::touchUpInside);
            if (c.closes) {
                ASSERT_TRUE(pumpUntil([&] { return window.root->presentedViewController() == nullptr; }));
                EXPECT_EQ(p->view()->backgroundColor()->alpha(), 0);  // faded before it closed
            } else {
                // There is no event to wait for when nothing should happen, so the test gives a
                // wrong closing 300 ms to show itself and then checks that the popup is still
                // there.
                QTest::qWait(300);
                platform::MainQueue::pump();
                EXPECT_EQ(window.root->presentedViewController(), p.get());
                // Closing by hand makes the disappearance event come in this branch too, so the
                // expected list ends the same way for every row.
                p->UIViewController::dismiss();
            }
            std::vector<std::string> expected;
            if (c.opens) expected.push_back("leave_review_tapped");
            expected.push_back("ce_review_popup_did_disappear");
            EXPECT_EQ(names(), expected);
            if (c.opens) {
                EXPECT_EQ(events[0].second, (AnalyticsParameters{{"cp_trigger", "rename_popup"}}));
            }
            // A value that was never stored counts as false, so rows that open nothing need no
            // member in the file.
            EXPECT_EQ(store->boolean("leave_review_tapped").value_or(false), c.opens);
        }
        // Two forms that close by themselves give 2. In the row without a store id the test closed
        // them through the base controller, which does not run the callback, so the count stays 0.
        EXPECT_EQ(dismissals, c.closes ? 2 : 0);
        // The address is the configured page, then "app/id" with the store id and the request to
        // write a review. It appears twice, once for each form.
        EXPECT_EQ(opener->opened, c.opens ? std::vector<std::string>(2, "https://store.example.org/app/id123456?action=write-review")
                                          : std::vector<std::string>{});
    }
}

TEST_F(ReviewPopupsTest, EitherNoThanksButtonRecordsTheTapTimeAndCloses) {
    PopupWindow window;
    for (bool top : {true, false}) {
        SCOPED_TRACE(top ? "top button" : "bottom button");
        store->removeAll();
        dismissals = 0;
        configure(top ? NoThanksPosition::top : NoThanksPosition::bottom, std::string("123456"));
        // Pairs the top button with the standard form and the bottom button with the full-screen
        // form, so two rounds cover both buttons and both forms.
        auto p = popup(!top);
        window.root->present(p);
        events.clear();
        (top ? p->noThanksTopButton : p->dismissButton)->sendActions(platform::UIControlEvent::touchUpInside);
        // Waits for the callback and not for the closing; the next check then shows that the popup
        // was already gone when the callback had run.
        ASSERT_TRUE(pumpUntil([&] { return dismissals == 1; }));
        EXPECT_EQ(window.root->presentedViewController(), nullptr);
        EXPECT_EQ(store->boolean("no_review_tapped"), std::optional<bool>(true));
        // The time comes from the fixed clock and is stored as seconds since 1970.
        EXPECT_EQ(store->number("noReviewTapDate"), std::optional<double>(1'800'000'000));
        EXPECT_EQ(names(), (std::vector<std::string>{"no_thanks_tapped", "ce_review_popup_did_disappear"}));
        EXPECT_FALSE(store->contains("leave_review_tapped"));
        EXPECT_TRUE(opener->opened.empty());
    }
}

TEST_F(ReviewPopupsTest, ThePromptsRequestPresentsTheAskedFormOnTheTopScreen) {
    PopupWindow window;
    auto cover = std::make_shared<UIViewController>();
    window.root->present(cover);
    auto presenter = std::make_shared<ViewControllerReviewPresenter>(window.root, opener);
    presenter->presentReviewPopup({"rename_popup", false, "ReviewPopupViewController"});
    // The popup is looked for on the cover, because the presenter was given the root but has to
    // present from the topmost controller.
    auto* standard = dynamic_cast<ReviewPopupViewController*>(cover->presentedViewController());
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->model->trigger(), "rename_popup");
    standard->UIViewController::dismiss();
    // From another thread the request waits for the UI thread.
    std::thread([&] { presenter->presentReviewPopup({"preset_saved", true, "FSReviewPopupViewController"}); }).join();
    // The thread has ended, so the request was made, but nothing may be presented before the main
    // queue runs.
    EXPECT_EQ(cover->presentedViewController(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return cover->presentedViewController() != nullptr; }));
    auto* full = dynamic_cast<FSReviewPopupViewController*>(cover->presentedViewController());
    ASSERT_TRUE(full);
    // The standard popup would also pass the cast to its base above. Only this failed cast shows
    // that the plain full-screen form was made.
    EXPECT_EQ(dynamic_cast<ReviewPopupViewController*>(full), nullptr);
    EXPECT_EQ(full->model->trigger(), "preset_saved");
    // Its own answers close it; the prompt gave it nothing to run afterwards.
    full->dismissButton->sendActions(platform::UIControlEvent::touchUpInside);
    ASSERT_TRUE(pumpUntil([&] { return cover->presentedViewController() == nullptr; }));
}

TEST(ReviewMessageBox, ShowsAtTheTopOfTheKeyWindowAndGoesAfterTheLastMessage) {
    PopupWindow window;
    QWidget* host = window.root->view();
    auto box = std::make_shared<WindowMessageBox>();
    // A hide time no stall of the machine reaches, so the second message surely finds the box; the
    // box is hidden by hand here and by its own timer below.
    auto presenter = std::make_shared<InfoMessagePresenter>(box, 600);
    presenter->show("Review alert");
    EXPECT_EQ(box->messageBox(), nullptr);  // queued on the main queue
    ASSERT_TRUE(pumpUntil([&] { return box->messageBox() != nullptr; }));
    platform::UIView* shown = box->messageBox();
    EXPECT_EQ(shown->parentWidget(), host);
    // Waits until the box has reached its resting place, so the measurements below are not taken
    // on the way there.
    ASSERT_TRUE(pumpUntil([&] { return shown->y() == 48; }));
    EXPECT_EQ(shown->height(), 32);
    // Widget positions are whole pixels, so centring an odd width in an even one can be off by
    // one.
    EXPECT_NEAR(shown->geometry().center().x(), host->rect().center().x(), 1);
    EXPECT_EQ(shown->backgroundColor(), QColor(Qt::white));
    // Half of the height of 32, which makes the ends of the box fully round.
    EXPECT_EQ(shown->layer()->cornerRadius, 16);
    auto labels = labelsIn(shown);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text(), "Review alert");
    EXPECT_EQ(labels[0]->x(), 20);
    // QRect::right() is the last pixel inside, one less than x plus width. A label at 20 with
    // width 100 has right 119, and in a box of 140 that leaves 140 - 119 - 1 = 20.
    EXPECT_EQ(shown->width() - labels[0]->geometry().right() - 1, 20);
    EXPECT_GE(labels[0]->width(), QFontMetrics(labels[0]->font()).horizontalAdvance("Review alert") - 1);

    // A second message replaces the text in the same box.
    presenter->show("Second");
    ASSERT_TRUE(pumpUntil([&] { return labels[0]->text() == "Second"; }));
    // The label pointer read above belongs to this box, so the same box must still be there for it
    // to stay valid.
    EXPECT_EQ(box->messageBox(), shown);
    // Searches the whole window and not just the box, so a second box beside the first would be
    // found.
    EXPECT_EQ(labelsIn(host).size(), 1u);
    presenter->hideBox();
    ASSERT_TRUE(pumpUntil([&] { return box->messageBox() == nullptr; }));
    EXPECT_TRUE(labelsIn(host).empty());

    // With a short time the box goes by itself, and the next message builds a new one.
    auto quick = std::make_shared<InfoMessagePresenter>(box, 0.05);
    quick->show("Once more");
    // The short-lived box cannot be missed: pumpUntil tests the condition right after the pump
    // that builds it, before Qt events are handled again.
    ASSERT_TRUE(pumpUntil([&] { return box->messageBox() != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return box->messageBox() == nullptr; }));
    EXPECT_TRUE(labelsIn(host).empty());

    // Without a key window the message is dropped.
    host->hide();
    presenter->show("Dropped");
    // One pump is enough to run the queued request, so a box that is still absent afterwards was
    // not merely late.
    platform::MainQueue::pump();
    EXPECT_EQ(box->messageBox(), nullptr);
    EXPECT_TRUE(labelsIn(host).empty());
}

}  // namespace
