// The screen shell: pages by name with a class check, segues, one modal at a time, alerts,
// guarded main-queue posts, purpose timers and notification bags.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

#include "app/pages/RenamePopup.h"
#include "app/pages/Shell.h"
#include "platform/ui/Application.h"
#include "widgets/Buttons.h"

using namespace tessaly;

namespace {

// Adds nothing to its base; it exists to be a class that is not the rename popup.
class OtherPage : public platform::UIViewController {};

// Runs the event loop in turns of at most 10 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so it must bear repeated calls; if it holds from the
// start, no events are run.
bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace

TEST(Shell, APageByNameOfTheWrongClassIsRefused) {
    StoryboardRegistry registry;
    registry.registerController("Main", "Other", [] { return std::make_shared<OtherPage>(); });
    EXPECT_NE(registry.instantiate<OtherPage>("Main", "Other"), nullptr);
    // The name is known but the class differs, and the caller gets null, just as for the unknown
    // name below.
    EXPECT_EQ(registry.instantiate<RenamePopupViewController>("Main", "Other"), nullptr);
    EXPECT_EQ(registry.instantiate("Main", "Missing"), nullptr);
    // The shared registry must already know the real popup; nothing in this test registers it.
    EXPECT_NE(StoryboardRegistry::shared().instantiate<RenamePopupViewController>("RenamePopup",
                                                                                  "RenamePopupViewController"),
              nullptr);
}

TEST(Shell, ASegueIsPreparedBeforeItShows) {
    SegueRegistry segues;
    std::vector<std::string> order;
    // Both callbacks append to one list, so the list shows which ran first.
    segues.registerSegue("mainPanelSegue", [] { return std::make_shared<OtherPage>(); },
                         [&](UIStoryboardSegue& s) { order.push_back("show " + s.identifier); });
    segues.setPrepare([&](UIStoryboardSegue& s) {
        // The destination is already built when prepare runs, so it can be configured before it is
        // seen.
        EXPECT_NE(s.destination, nullptr);
        order.push_back("prepare " + s.identifier);
    });
    platform::UIViewController source;
    EXPECT_TRUE(segues.perform("mainPanelSegue", source));
    // An unknown segue returns false and calls neither callback, which is why the list below has
    // just two entries.
    EXPECT_FALSE(segues.perform("nope", source));
    EXPECT_EQ(order, (std::vector<std::string>{"prepare mainPanelSegue", "show mainPanelSegue"}));
}

TEST(Shell, ASecondModalWhileOneIsUpIsRefused) {
    auto root = std::make_shared<platform::UIViewController>();
    root->view()->resize(400, 300);
    root->view()->show();
    auto first = std::make_shared<OtherPage>();
    EXPECT_TRUE(presentModal(*root, first));
    EXPECT_FALSE(presentModal(*root, std::make_shared<OtherPage>()));
    // An alert counts as a modal too, so it is refused with null while another page is up; callers
    // must check the result before using it.
    EXPECT_EQ(showAlert(*root, "Title", "Message"), nullptr);
    // Frees the place, without which the alert below would be refused as well.
    first->dismiss();
    bool tapped = false;
    auto alert = showAlert(*root, "Saved", "All notes have been turned off", {{"Fine", [&] { tapped = true; }}});
    ASSERT_NE(alert, nullptr);
    // The kit's classes carry no meta-object of their own: filter by type.
    std::vector<faro::RoundedUIButton*> buttons;
    for (auto* w : alert->view()->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<faro::RoundedUIButton*>(w)) buttons.push_back(b);
    // One action was given, so there is one button and no default one beside it.
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->title, "Fine");
    // The tap both runs the action's handler and closes the alert.
    buttons[0]->sendActions(platform::UIControlEvent::touchUpInside);
    EXPECT_TRUE(tapped);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST(Shell, AnAlertListingRefusedFilesWrapsEachLineInsideItsBox) {
    auto root = std::make_shared<platform::UIViewController>();
    root->view()->resize(1024, 640);
    root->view()->show();
    const std::vector<std::string> lines = {
        "Warm Pad With A Rather Long Name From Another Machine.oxalPreset: not a preset file",
        "notes.txt: not a preset or bank file",
        "AnOverlongFileNameWithoutAnySpacesThatCannotBreakAtAWord.oxalPresetBank: the bank could not be added",
    };
    std::string message;
    // The break goes before every line but the first, so the message has three lines and no empty
    // one at the end.
    for (const auto& l : lines) message += (message.empty() ? "" : "\n") + l;
    auto alert = showAlert(*root, "Some files were not imported", message);
    ASSERT_NE(alert, nullptr);
    platform::UILabel* label = nullptr;
    // The label is found by its exact text, which tells it from the one showing the title.
    for (auto* w : alert->view()->findChildren<QWidget*>())
        if (auto* l = dynamic_cast<platform::UILabel*>(w); l && l->text() == message) label = l;
    ASSERT_NE(label, nullptr);
    auto* box = label->parentWidget();
    EXPECT_TRUE(label->wordWrap);
    // Every line starts a line of its own and the long ones wrap: more lines than refusals, all
    // of them inside the label, the label inside the box and above the button.
    const auto heightAt = [](platform::UILabel* l, bool wrap) {
        // Measures at the label's present width with wrapping on or off, then leaves it on, the
        // state checked above.
        l->wordWrap = wrap;
        const double h = l->textHeight(l->width());
        l->wordWrap = true;
        return h;
    };
    const double wrapped = heightAt(label, true), oneLineEach = heightAt(label, false);
    // Unwrapped, the text is three lines high; half as much again is 4.5, so wrapping has to give
    // at least five.
    EXPECT_GT(wrapped, oneLineEach * 1.5);
    // The label's height is a whole number and the text's may not be, hence the half pixel of
    // slack.
    EXPECT_LE(wrapped, label->height() + 0.5);
    // geometry() is relative to the parent, which is the box, so the box's rectangle is taken from
    // its own origin.
    EXPECT_TRUE(QRect(QPoint(), box->size()).contains(label->geometry()));
    for (auto* w : box->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<faro::RoundedUIButton*>(w)) {
            EXPECT_GE(b->geometry().top(), label->geometry().bottom());
        }
    EXPECT_TRUE(QRect(QPoint(), root->view()->size()).contains(box->geometry()));
    // Long messages widen the box, but to no more than 400.
    EXPECT_LE(box->width(), 400);
    alert->dismiss();

    // A short message keeps the small box and its one centred line.
    auto small = showAlert(*root, "Saved", "All notes have been turned off");
    ASSERT_NE(small, nullptr);
    for (auto* w : small->view()->findChildren<QWidget*>())
        if (auto* l = dynamic_cast<platform::UILabel*>(w); l && l->text() == "All notes have been turned off") {
            EXPECT_EQ(l->parentWidget()->width(), 270);
            // A single line is equally high either way, while a second would double the wrapped
            // height and fail.
            EXPECT_LT(heightAt(l, true), 1.5 * heightAt(l, false));
        }
    small->dismiss();
}

TEST(Shell, ADeferredTaskWhoseOwnerDiedDoesNothing) {
    int ran = 0;
    auto alive = std::make_shared<int>(1);
    auto dead = std::make_shared<int>(2);
    // Each post adds a different amount, so the total tells which of them ran.
    postToMain(std::weak_ptr<void>(alive), [&] { ++ran; });
    postToMain(std::weak_ptr<void>(dead), [&] { ran += 100; });
    postToMainAfter(0.01, std::weak_ptr<void>(dead), [&] { ran += 1000; });
    // The typed form hands the task its owner: the value 1 times 10 adds 10.
    postToMain<int>(std::weak_ptr<int>(alive), [&](int& v) { ran += v * 10; });
    // The owner dies after the posts are made but before the queue runs, so its life has to be
    // checked when the task comes up, not when it is posted.
    dead.reset();
    // The two live posts give 1 + 10 = 11. Waiting for at least 11 lets a wrongly run task end the
    // wait too, and the exact check at the end then catches it.
    ASSERT_TRUE(pumpUntil([&] { return ran >= 11; }));
    // Give the timed post its chance to (not) run.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, 11);
}

TEST(Shell, StartingAPurposeTwiceLeavesOneTimerAndFireNowFiresAtOnce) {
    PurposeTimers timers;
    int a = 0, b = 0;
    // The interval is long enough that neither meter timer is expected to fire by itself; the
    // counts come from fireNow.
    timers.start("meter", 10, true, [&] { ++a; });
    timers.start("meter", 10, true, [&] { ++b; });
    EXPECT_EQ(timers.runningCount(), 1u);
    EXPECT_TRUE(timers.fireNow("meter"));
    EXPECT_EQ(a, 0);
    // The second start replaced the first one's action, so only b moved.
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(timers.isRunning("meter"));  // a repeating timer keeps going

    int once = 0;
    timers.start("banner", 0.001, false, [&] { ++once; });
    ASSERT_TRUE(pumpUntil([&] { return once == 1; }));
    // A one-shot timer gives up its purpose once it has fired, and fireNow then returns false.
    EXPECT_FALSE(timers.isRunning("banner"));
    EXPECT_FALSE(timers.fireNow("banner"));
    // The repeating meter timer is still running here, so there is something to stop.
    timers.stopAll();
    EXPECT_EQ(timers.runningCount(), 0u);
}

TEST(Shell, NotificationsArriveOnThePostingThreadUntilRemoveAll) {
    platform::NotificationCenter center;
    NotificationBag bag(center);
    std::thread::id seen;
    int count = 0;
    bag.observe("parameterUpdated", [&](const platform::Notification&) {
        // Written on the posting thread without a lock; the test reads these values only after
        // join(), which makes the writes visible.
        seen = std::this_thread::get_id();
        ++count;
    });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("parameterUpdated");
    });
    t.join();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen, poster);
    bag.removeAll();
    // Posted from the main thread this time; the count staying at 1 shows that the observer is
    // gone.
    center.post("parameterUpdated");
    EXPECT_EQ(count, 1);
}
