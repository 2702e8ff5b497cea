/*
 * Drives the window-side helpers against real Qt windows: finding the key window and its topmost
 * controller, embedding child controllers, building views from registered layouts, showing alerts
 * and loading fonts. Most alert tests open an active window, ask a presenter for an alert, find it
 * by walking the chain of presented controllers and tap its buttons by sending the touch event.
 * Requests made on another thread appear only after the main queue is pumped. The font test works
 * on files in a scratch folder and checks the console and standard output separately.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <fstream>

#include "platform/ui/Application.h"
#include "platform/foundation/Console.h"
#include "support/ui/Alerts.h"
#include "tests/testsupport/Scratch.h"

using namespace support;
using platform::UIView;
using platform::UIViewController;

namespace {

// A shown and active window for one test scope. The lookups under test depend on which window is
// active, so the constructor waits for that before the test body goes on.
struct AlertWindow {
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    AlertWindow() {
        auto* view = new UIView(QRectF(0, 0, 480, 360));
        root->setView(view);
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view);
        // EXPECT is used because a fatal assertion returns from its function with a value
        // expression, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view, 20000));
    }
    ~AlertWindow() {
        // Whatever is still presented is dismissed while the view below it exists; only then is
        // the view made with new deleted.
        root->dismiss();
        delete root->view();
    }
};

// Gives null both when there is no top controller and when the top one is not an alert, so callers
// assert the result before using it.
AlertViewController* shownAlert(UIViewController* from) {
    return dynamic_cast<AlertViewController*>(topViewController(from));
}

TEST(KeyWindowLookups, FindTheKeyWindowsControllerAndTheTopOfItsPresentations) {
    EXPECT_EQ(topViewController(nullptr), nullptr);
    {
        AlertWindow window;
        EXPECT_EQ(getKeywindow(), window.root->view());
        EXPECT_EQ(rootViewController(), window.root.get());
        auto second = std::make_shared<UIViewController>(), third = std::make_shared<UIViewController>();
        EXPECT_EQ(topViewController(window.root.get()), window.root.get());
        window.root->present(second);
        second->present(third);
        EXPECT_EQ(topViewController(window.root.get()), third.get());
        // The walk may start in the middle of the chain and still ends at the last presented
        // controller.
        EXPECT_EQ(topViewController(second.get()), third.get());
        // Hiding the only window leaves no key window, and the controller lookup must then give
        // null too.
        window.root->view()->hide();
        EXPECT_EQ(getKeywindow(), nullptr);
        EXPECT_EQ(rootViewController(), nullptr);
    }
}

TEST(KeyWindowLookups, AChildControllersViewFillsTheContainer) {
    UIViewController parent;
    UIView container(QRectF(0, 0, 300, 200));
    auto child = std::make_shared<UIViewController>();
    addViewController(parent, child, container);
    EXPECT_EQ(child->view()->superview(), &container);
    EXPECT_EQ(child->view()->frame(), QRectF(0, 0, 300, 200));
    EXPECT_EQ(child->parent(), &parent);
    ASSERT_EQ(parent.children().size(), 1u);
    // The container lives on the stack, so no Qt parent may be left that would delete it.
    container.setParent(nullptr);
}

// Empty because only its class name matters: the layout is looked up under the name of the actual
// class, not of the base.
class TuningPageController : public LoadableViewController {};

TEST(LoadableControllers, TheViewComesFromTheLayoutNamedAfterTheClass) {
    EXPECT_EQ(TuningPageController().layoutName(), "TuningPageController");
    // Registration has to come before the first call of view(), which is when the layout is built.
    LoadableViewController::registerLayout("TuningPageController", [](LoadableViewController&) {
        auto* view = new UIView(QRectF(0, 0, 200, 100));
        view->setObjectName("tuning page");
        return view;
    });
    TuningPageController page;
    EXPECT_EQ(page.view()->objectName(), "tuning page");
}

TEST(LoadableControllersDeathTest, AMissingLayoutEndsTheProgram) {
    // The block runs in a child process, so its end does not stop this run; the text is matched
    // against the child's error output. No layout is registered here under the base class's own
    // name.
    EXPECT_DEATH(
        {
            LoadableViewController controller;
            controller.view();
        },
        "unable to find layout named LoadableViewController");
}

TEST(Alerts, OneButtonOrTwoAndTheTappedActionReachesTheCompletion) {
    struct Case {
        std::optional<std::string> second;
        size_t buttons;
        size_t tap;
        const char* tapped;
    };
    // The third row taps the first of two buttons, which shows that the completion follows the
    // tapped button and not simply the last one.
    const Case cases[] = {{std::nullopt, 1, 0, "OK"}, {std::string("Cancel"), 2, 1, "Cancel"}, {std::string("Cancel"), 2, 0, "OK"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tapped);
        AlertWindow window;
        auto presenter = WindowAlertPresenter::make();
        std::vector<std::string> completions;
        presenter->presentAlert("Sound set damaged", "Some samples could not be read.", "OK", c.second,
                                [&](const AlertAction& a) { completions.push_back(a.title); });
        AlertViewController* alert = shownAlert(window.root.get());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alert().title, "Sound set damaged");
        ASSERT_EQ(alert->buttons().size(), c.buttons);
        EXPECT_EQ(alert->buttons()[0]->title, std::optional<std::string>("OK"));
        alert->view()->layoutIfNeeded();
        for (auto* b : alert->buttons()) EXPECT_GT(b->width(), 0);
        EXPECT_TRUE(completions.empty());
        // The completion and the closing are both checked without pumping, so they must happen
        // within this call.
        alert->buttons()[c.tap]->sendActions(platform::UIControlEvent::touchUpInside);
        EXPECT_EQ(completions, std::vector<std::string>{c.tapped});
        EXPECT_EQ(window.root->presentedViewController(), nullptr);
    }
}

TEST(Alerts, PresentOnTheTopScreenOncePerRequestAndOnlyOnTheUIThread) {
    AlertWindow window;
    auto cover = std::make_shared<UIViewController>();
    window.root->present(cover);
    auto presenter = WindowAlertPresenter::make(window.root);
    // The thread is joined before anything is checked, so the request has certainly been made and
    // can only be waiting in the main queue.
    std::thread([&] { presenter->presentAlert("From a worker", "", "OK", std::nullopt, {}); }).join();
    EXPECT_EQ(cover->presentedViewController(), nullptr);  // nothing was built on the worker
    platform::MainQueue::pump();
    AlertViewController* alert = shownAlert(window.root.get());
    ASSERT_TRUE(alert);
    EXPECT_EQ(cover->presentedViewController(), alert);
    EXPECT_EQ(alert->view()->thread(), QApplication::instance()->thread());
    EXPECT_EQ(alert->presentedViewController(), nullptr);
    // A request queued twice would put a second alert on top during this pump.
    platform::MainQueue::pump();
    EXPECT_EQ(shownAlert(window.root.get()), alert);  // still the one alert

    // The screen it was given is gone: nothing is shown and nothing fails.
    auto gone = std::make_shared<UIViewController>();
    auto orphan = WindowAlertPresenter::make(gone);
    // Drops the test's only reference to the screen. A presenter that was given a screen must not
    // fall back to the key window once that screen is gone, or the top alert below would change.
    gone.reset();
    orphan->presentAlert("Lost", "", "OK", std::nullopt, {});
    EXPECT_EQ(shownAlert(window.root.get()), alert);
}

TEST(Alerts, WithoutAKeyWindowNothingIsShown) {
    AlertWindow window;
    window.root->view()->hide();
    WindowAlertPresenter::make()->presentAlert("Nobody", "", "OK", std::nullopt, {});
    EXPECT_EQ(window.root->presentedViewController(), nullptr);
}

TEST(Fonts, LoadsTheFontFilesOfTheFolderAndSkipsTheRest) {
    testsupport::ScratchDir dir("fonts");
    const std::filesystem::path face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(face)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::filesystem::copy_file(face, dir.root() / "Face.ttf");
    // A valid font under a name with a leading dot: it is skipped for its name, not for its
    // content, so the count stays at 1.
    std::filesystem::copy_file(face, dir.root() / ".Hidden.ttf");
    dir.write("broken.ttf", "not a font");
    dir.write("readme.txt", "hello");
    testing::internal::CaptureStdout();
    // Held in an optional so that the console capture can be ended before the captured standard
    // output is read.
    std::optional<platform::CapturingConsole> console(std::in_place);
    EXPECT_EQ(loadFonts(dir.root()), 1);
    // Each font loaded is a progress line (for --verbose); a file that is no font is printed.
    EXPECT_TRUE(console->contains("Loaded : Face.ttf"));
    console.reset();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("error " + (dir.root() / "broken.ttf").string()), std::string::npos);
    EXPECT_EQ(printed.find("Hidden"), std::string::npos);
    // A folder that does not exist counts as one without fonts and does not throw.
    EXPECT_EQ(loadFonts(dir.root() / "missing"), 0);

    testing::internal::CaptureStdout();
    printFontNames();
    const std::string names = testing::internal::GetCapturedStdout();
    EXPECT_NE(names.find("family:DejaVu Sans\n"), std::string::npos);
    EXPECT_NE(names.find("font:DejaVu Sans Book\n"), std::string::npos);
}

}  // namespace
