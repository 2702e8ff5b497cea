/*
 * Shows real widgets, feeds them synthetic mouse, touch and window events, and checks what
 * controls, views and gesture actions report. Small recording subclasses log the callbacks they
 * receive so that order and contents can be compared afterwards. Other tests cover values set by
 * name, fonts, view controllers and the ways work moves from other threads to the GUI thread.
 * Posted work needs the event loop or a pump to run, so those tests first let the posting thread
 * finish and then process events before reading results.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/foundation/Console.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainThreadSignal.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "tests/testsupport/platform/ui/WindowClicks.h"

using namespace platform;

namespace {

// Records what the tracking protocol delivers and sends one value-changed per move.
class RecordingControl : public UIControl {
public:
    using UIControl::UIControl;
    std::vector<std::string> calls;
    // One entry for begin and one for each continue; end and cancel add none.
    std::vector<QPointF> locations;
    bool beginTracking(const UITouch& t) override {
        calls.push_back("begin");
        locations.push_back(t.location);
        // Returning true here and in continueTracking keeps the tracking going.
        return true;
    }
    bool continueTracking(const UITouch& t) override {
        calls.push_back("continue");
        locations.push_back(t.location);
        sendActions(UIControlEvent::valueChanged);
        return true;
    }
    void endTracking(const UITouch*) override { calls.push_back("end"); }
    void cancelTracking() override { calls.push_back("cancel"); }
};

class TouchView : public UIView {
public:
    using UIView::UIView;
    // One entry per callback, with the ids of the touches it delivered together. The length of the
    // id list tells whether touches came in one call or several.
    std::vector<std::pair<std::string, std::vector<int>>> log;
    void touchesBegan(const std::vector<UITouch>& t) override { note("began", t); }
    void touchesMoved(const std::vector<UITouch>& t) override { note("moved", t); }
    void touchesEnded(const std::vector<UITouch>& t) override { note("ended", t); }
    void touchesCancelled(const std::vector<UITouch>& t) override { note("cancelled", t); }

private:
    void note(const char* what, const std::vector<UITouch>& t) {
        std::vector<int> ids;
        for (auto& x : t) ids.push_back(x.id);
        log.push_back({what, ids});
    }
};

// A view whose look comes from values set by name, built lazily at its first layout.
class LazyView : public UIView {
public:
    // Registers setters that write straight into the members. The named values are applied after
    // construction, so the constructor must not build anything from them.
    explicit LazyView(Coder c) : UIView(c) {
        registerInspectable("count", [this](const InspectableValue& v) { count = int(inspectableDouble(v)); });
        registerInspectable("name", [this](const InspectableValue& v) { name = inspectableString(v); });
    }
    int count = 0;
    std::string name;
    int builds = 0;
    // Stays at -1 until the first layout, which copies the count in force at that moment.
    int builtWith = -1;
    void layoutSubviews() override {
        // Layout can run many times, but the content is built just once, from the values present
        // at the first pass.
        if (builds == 0) {
            ++builds;
            builtWith = count;
        }
    }
};

// Creates the touch device on first use and returns the same one afterwards, so a press and the
// move that follows come from one device.
QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

}  // namespace

TEST(ControlTracking, MouseDragGivesBeginOneContinuePerMoveAndEnd) {
    RecordingControl control(QRectF(0, 0, 100, 100));
    control.show();
    int changes = 0;
    control.addTarget(UIControlEvent::valueChanged, [&] { ++changes; });
    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(10, 10));
    // Moves 100 up, out of the control's bounds. The control that took the press goes on receiving
    // the drag.
    QTest::mouseMove(&control, QPoint(10, -90));
    // The release is at the point of the last move, so it ends tracking without another continue.
    QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(10, -90));
    EXPECT_EQ(control.calls, (std::vector<std::string>{"begin", "continue", "end"}));
    ASSERT_EQ(control.locations.size(), 2u);
    EXPECT_EQ(control.locations[0], QPointF(10, 10));
    EXPECT_EQ(control.locations[1], QPointF(10, -90));  // own coordinates, outside the bounds
    EXPECT_EQ(changes, 1);
}

TEST(ControlTracking, HidingTheControlCancelsTracking) {
    RecordingControl control(QRectF(0, 0, 100, 100));
    control.show();
    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(10, 10));
    // Hidden in mid-drag, with no release to end the touch. Tracking has to finish through cancel
    // and leave no live touch behind.
    control.hide();
    EXPECT_EQ(control.calls.back(), "cancel");
    EXPECT_TRUE(control.liveTouches().empty());
}

TEST(Touches, TwoPointsKeepTheirIdsAndCancelRemovesThem) {
    TouchView view(QRectF(0, 0, 200, 100));
    view.show();
    // The sequence object sends its event when the temporary is destroyed at the end of the
    // statement, so both presses arrive together.
    QTest::touchEvent(&view, touchScreen()).press(1, QPoint(10, 10)).press(2, QPoint(50, 10));
    // Each event lists every finger still down. Naming point 2 as stationary keeps it alive at
    // (50, 10) while point 1 moves.
    QTest::touchEvent(&view, touchScreen()).move(1, QPoint(12, 10)).stationary(2);
    ASSERT_EQ(view.liveTouches().size(), 2u);
    EXPECT_EQ(view.liveTouches().at(1).location, QPointF(12, 10));
    EXPECT_EQ(view.liveTouches().at(2).location, QPointF(50, 10));
    view.cancelAllTouches();
    EXPECT_TRUE(view.liveTouches().empty());
    ASSERT_FALSE(view.log.empty());
    EXPECT_EQ(view.log.back().first, "cancelled");
    // Both touches are cancelled in a single call, not in one call each.
    EXPECT_EQ(view.log.back().second.size(), 2u);
}

TEST(Touches, LosingTheWindowCancelsLiveTouches) {
    TouchView view(QRectF(0, 0, 200, 100));
    view.show();
    QApplication::setActiveWindow(&view);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(view.liveTouches().size(), 1u);
    UIView other(QRectF(0, 0, 10, 10));
    other.show();
    QApplication::setActiveWindow(&other);
    QEvent change(QEvent::ActivationChange);
    // The activation change is sent directly, after the other window has been made active, so the
    // view handles it before the next line. No release was sent, so the touch must be cancelled.
    QApplication::sendEvent(&view, &change);
    EXPECT_TRUE(view.liveTouches().empty());
    EXPECT_EQ(view.log.back().first, "cancelled");
}

TEST(Touches, TwoQuickTapsMakeOneDoubleTap) {
    UIView view(QRectF(0, 0, 50, 50));
    view.show();
    int doubles = 0;
    view.setDoubleTapAction([&] { ++doubles; });
    // Two separate press and release pairs, with no double-click event from the toolkit, must be
    // recognised as one double tap.
    for (int i = 0; i < 2; ++i) {
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(20, 20));
    }
    EXPECT_EQ(doubles, 1);
    // A window system's double click: press, release, double-click press, release.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(20, 20));
    // The count goes up by exactly one, so the toolkit's double-click event is not counted on top
    // of the presses around it.
    EXPECT_EQ(doubles, 2);
    // A tap that slides is no tap.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
    // Slides 25 to the right and stays inside the 50 wide view, so it is the movement, not leaving
    // the view, that rules out the second tap.
    QTest::mouseMove(&view, QPoint(45, 20));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(45, 20));
    EXPECT_EQ(doubles, 2);
}

// Clicks sent to the window, as the window system sends them: the hit test decides who gets them.
TEST(Touches, TapRecognisersTakeWindowClicksOnLabelsImagesAndPlainSubviews) {
    UIView window(QRectF(0, 0, 300, 100));
    auto* label = new UILabel(QRectF(0, 0, 100, 40));
    auto* image = new UIImageView(QRectF(100, 0, 100, 40));
    auto* frame = new UIView(QRectF(200, 0, 100, 100));
    auto* inner = new UIView(QRectF(10, 10, 40, 40));
    auto* control = new UIControl(QRectF(50, 50, 40, 40));
    // The casts give the list a single element type, since labels and image views are different
    // classes.
    for (auto* v : {static_cast<UIView*>(label), static_cast<UIView*>(image), frame}) window.addSubview(v);
    frame->addSubview(inner);
    frame->addSubview(control);
    window.show();
    std::vector<std::string> taps;
    label->setTapAction([&] { taps.push_back("label"); });
    image->setTapAction([&] { taps.push_back("image"); });
    frame->setTapAction([&] { taps.push_back("frame"); });
    const struct {
        QWidget* at;
        const char* heard;  // nullptr: nothing
    } cases[] = {
        {label, "label"},
        {image, "image"},
        {frame, "frame"},
        {inner, "frame"},  // a plain subview's tap reaches the recogniser above it
        {control, nullptr},  // a control keeps its own taps
    };
    for (const auto& c : cases) {
        // Empties the log so that each case is judged by its own click.
        taps.clear();
        testsupport::clickThroughWindow(c.at);
        if (c.heard)
            EXPECT_EQ(taps, std::vector<std::string>{c.heard});
        else
            EXPECT_TRUE(taps.empty());
    }
    // Without a recogniser a label still lets clicks through to the view under it.
    auto* plain = new UILabel(QRectF(10, 60, 40, 30));
    frame->addSubview(plain);
    // A child added to a parent that is already visible stays hidden in Qt until it is shown, and
    // a hidden label would prove nothing about clicks.
    plain->show();
    taps.clear();
    testsupport::clickThroughWindow(plain);
    // The label has no tap action of its own, so the click goes to the frame beneath it.
    EXPECT_EQ(taps, std::vector<std::string>{"frame"});
}

TEST(Inspectables, ValuesSetAfterCreationReachTheFirstLayoutOnce) {
    // Has to exist before the view is created, as the warning about the unknown name is written
    // during creation.
    CapturingConsole console;
    auto view = instantiateFromInterface<LazyView>({{"count", 7.0}, {"name", std::string("knob_")}, {"nope", true}});
    // Creation applies the values but must not trigger a layout, or the view could be built before
    // its values are set.
    EXPECT_EQ(view->builds, 0);
    EXPECT_EQ(console.count("not key value coding-compliant for the key nope"), 1u);
    view->resize(40, 40);
    view->show();
    // Forces another layout after the first. The build count still has to be 1, and builtWith
    // shows that the 7 was in place in time.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->builds, 1);
    EXPECT_EQ(view->builtWith, 7);
    EXPECT_EQ(view->name, "knob_");
}

TEST(Fonts, UnknownFamilyIsAbsentAndTheDisplayFaceMapsToAMonospace) {
    // Qt would silently substitute another family, so an unknown name has to come back as no value
    // for the caller to notice.
    EXPECT_FALSE(fontNamed("NoSuchFontFamily", 12).has_value());
    auto mono = fontNamed("VCROSDMono", 16);
    ASSERT_TRUE(mono.has_value());
    // The size is in pixels, not points, so it does not depend on the screen's resolution.
    EXPECT_EQ(mono->pixelSize(), 16);
    // The About page asks for it by its family name.
    auto byFamily = fontNamed("VCR OSD Mono", 16);
    ASSERT_TRUE(byFamily.has_value());
    EXPECT_EQ(byFamily->family(), mono->family());
    EXPECT_TRUE(fontNamed("DejaVu Sans", 11).has_value());
}

TEST(MainQueue, PostsFromAnotherThreadRunOnTheGuiThreadInOrder) {
    std::vector<int> order;
    std::vector<bool> onGui;
    const auto gui = std::this_thread::get_id();
    // The vectors have no lock. The posting thread only queues blocks, and the blocks touch the
    // vectors later on the GUI thread. Each block copies i, because the loop variable changes and
    // then goes away, while the rest is captured by reference.
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            MainQueue::async([&, i] {
                order.push_back(i);
                onGui.push_back(std::this_thread::get_id() == gui);
            });
    });
    // Joining first means all 50 blocks are queued before the single pump below runs them.
    poster.join();
    MainQueue::pump();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_TRUE(onGui[i]);
    }
}

namespace {
// Runs the event loop until `done` holds (or five seconds pass).
bool processEventsUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
}  // namespace

TEST(MainThreadSignal, SignalsFromAnyThreadRunTheActionOnceOnTheGuiThread) {
    std::atomic<int> published{0};
    int seen = 0, runs = 0;
    bool onGui = true;
    const auto gui = std::this_thread::get_id();
    MainThreadSignal signal([&] {
        ++runs;
        seen = published.load();
        // Combines with the earlier value, so one run on the wrong thread is remembered even if
        // later runs are right.
        onGui = onGui && std::this_thread::get_id() == gui;
    });
    std::thread producer([&] {
        for (int i = 1; i <= 100; ++i) {
            // The value is stored before the signal, so the action it wakes sees at least that
            // value. Several signals may merge without losing the latest state.
            published.store(i);
            signal.signal();
        }
    });
    // The GUI thread is blocked in the join and cannot run the action meanwhile. The 100 signals
    // collapse into one run, which reads the final value 100.
    producer.join();
    ASSERT_TRUE(processEventsUntil([&] { return seen == 100; }));
    EXPECT_EQ(runs, 1) << "signals before the GUI thread took the first are one";
    EXPECT_TRUE(onGui);
    // A signal after the action ran wakes it again; a cancelled signal wakes nothing.
    published.store(101);
    signal.signal();
    ASSERT_TRUE(processEventsUntil([&] { return seen == 101; }));
    EXPECT_EQ(runs, 2);
    signal.cancel();
    signal.signal();
    // Gives a wrongly delivered wake-up a chance to run, for at most 20 milliseconds, before the
    // count is checked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(runs, 2);
}

TEST(MainQueue, TheFoundationQueueRunsFromTheEventLoopOnlyWhenItHasWork) {
    // Connects the foundation queue to the Qt event loop; the waits below rely on this, as they
    // process Qt events and never drain that queue themselves.
    MainQueue::bridgeFoundationQueue();
    std::atomic<int> ran{0};
    std::thread poster([&] { DispatchQueue::main().async([&] { ++ran; }); });
    poster.join();
    ASSERT_TRUE(processEventsUntil([&] { return ran.load() == 1; }));
    // A delayed block is due only after 0.05 seconds, so the bridge has to wake the loop later
    // with no new post to prompt it.
    DispatchQueue::main().asyncAfter(0.05, [&] { ++ran; });
    ASSERT_TRUE(processEventsUntil([&] { return ran.load() == 2; }));
    // With nothing queued no timer of the bridge keeps waking the event loop.
    for (auto* timer : QCoreApplication::instance()->findChildren<QTimer*>()) EXPECT_FALSE(timer->isActive());
}

TEST(ViewControllers, PresentDismissAndTheResponderWalk) {
    auto root = std::make_shared<UIViewController>();
    root->view()->resize(300, 200);
    root->view()->show();
    auto child = new UIView(QRectF(10, 10, 50, 50));
    root->view()->addSubview(child);
    // The walk goes from a view to its parent view, from a controller's root view to the
    // controller, and ends with null when nobody presents that controller.
    EXPECT_EQ(child->next(), root->view());
    EXPECT_EQ(root->view()->next(), root.get());
    EXPECT_EQ(root->next(), nullptr);

    auto popup = std::make_shared<UIViewController>();
    popup->modalPresentationStyle = UIModalPresentationStyle::popover;
    popup->popoverPresentationController().sourceView = child;
    bool done = false;
    root->present(popup, [&] { done = true; });
    // Checked without running the event loop, so present() must call its completion before it
    // returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(root->presentedViewController(), popup.get());
    EXPECT_EQ(popup->presentingViewController(), root.get());
    // While presented, the popup continues the walk at its presenter instead of ending it.
    EXPECT_EQ(popup->next(), root.get());
    EXPECT_TRUE(popup->view()->isVisible());
    // Dismissing is asked of the popup itself, yet it must also clear the presenter's link and
    // hide the view.
    popup->dismiss();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(popup->view()->isVisible());
}

TEST(FatalErrorDeathTest, EndsTheProgramWithItsMessage) {
    // The call runs in a child process, which must die and write the message to its error output.
    // The expected text is a regular expression, so its dot matches any character.
    EXPECT_DEATH(fatalError("could not find an image named x.png"), "could not find an image named x.png");
}
