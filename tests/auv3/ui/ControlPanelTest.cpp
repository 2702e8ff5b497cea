// The panel base: binding by identifier, the observer token, changes from other threads reaching
// the controls on the main thread only, and the refresh on appearance.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "auv3/ui/ControlPanel.h"

using namespace tessaly;
using platform::AUParameter;
using platform::AUParameterTree;

namespace {

// Tests a panel against a real parameter tree. makeTree numbers the parameters, KnobPanel lists a
// control for each identifier, and connectParametersToUI matches the two and starts observing the
// tree. A change made elsewhere then waits until the main thread delivers it, either from the
// event loop, which pumpUntil runs, or by a direct call to deliverParameterUpdates. Writes under
// the panel's own token are not delivered back, and some tests use that to change a parameter
// behind the controls' backs.
constexpr int kParameters = 40;

// A knob that records where and what it was shown.
class RecordingKnob : public KnobAUv3 {
public:
    using KnobAUv3::KnobAUv3;
    // Logs the value and then passes it to the base class, so the knob still moves. A call from
    // another thread is counted here and checked by the test later.
    void updateUIValue(float n) override {
        shown.push_back(n);
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offMain;
        KnobAUv3::updateUIValue(n);
    }
    std::vector<float> shown;
    int offMain = 0;
};

// The address equals the number in the identifier, so p3 is found either by name or by address 3.
std::shared_ptr<AUParameterTree> makeTree(int count) {
    std::vector<std::shared_ptr<platform::AUParameterNode>> children;
    for (int i = 0; i < count; ++i)
        children.push_back(AUParameterTree::createParameter("p" + std::to_string(i), "P", platform::AUParameterAddress(i), 0,
                                                            1, platform::kAudioUnitParameterUnit_Generic));
    return AUParameterTree::createTree(children);
}

// One knob per parameter, plus a second knob on p0 and one on an identifier the tree lacks.
class KnobPanel : public AUv3ControlPanel {
public:
    KnobPanel() {
        for (int i = 0; i < kParameters; ++i) knobs.push_back(std::make_unique<RecordingKnob>(QRectF(0, 0, 40, 40)));
        twin = std::make_unique<RecordingKnob>(QRectF(0, 0, 40, 40));
        stray = std::make_unique<RecordingKnob>(QRectF(0, 0, 40, 40));
    }
    // The pointers are borrowed: the panel's members own the knobs, which exist from the
    // constructor on and so before any connect asks for this list.
    std::vector<AUControlDefinition> auParameterControls() const override {
        std::vector<AUControlDefinition> list;
        for (int i = 0; i < kParameters; ++i) list.push_back({"p" + std::to_string(i), 0.5f, knobs[size_t(i)].get()});
        list.push_back({"p0", 0.5f, twin.get()});
        list.push_back({"missing", 0.5f, stray.get()});
        return list;
    }
    std::vector<std::unique_ptr<RecordingKnob>> knobs;
    std::unique_ptr<RecordingKnob> twin, stray;
};

// Pumps the event loop until `done` or a generous timeout (a loaded machine delays timers).
bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more, so a condition met during the last pass still counts; after a timeout this
    // gives false.
    return done();
}

size_t totalShown(const KnobPanel& panel) {
    // The stray knob is included so that a delivery to a control without a parameter shows up as a
    // surplus.
    size_t n = panel.twin->shown.size() + panel.stray->shown.size();
    for (const auto& k : panel.knobs) n += k->shown.size();
    return n;
}

}  // namespace

TEST(ControlPanel, BindsByIdentifierAndMakesTheTokenOnce) {
    auto tree = makeTree(kParameters);
    KnobPanel panel;
    // Connecting without a tree must leave the panel without a token and the knobs unbound, and
    // must not hinder the real connect that follows.
    panel.connectParametersToUI(nullptr);
    EXPECT_FALSE(panel.parameterObserverToken());
    EXPECT_EQ(panel.knobs[0]->paramID(), "no param set");

    panel.connectParametersToUI(tree);
    ASSERT_TRUE(panel.parameterObserverToken());
    const auto token = *panel.parameterObserverToken();
    EXPECT_EQ(panel.knobs[3]->paramID(), "p3");
    EXPECT_EQ(panel.twin->paramAddress(), std::optional<platform::AUParameterAddress>(0));
    EXPECT_EQ(panel.stray->paramID(), "no param set");
    // The knobs share the panel's token; writing under it is what keeps a user's move from coming
    // back to the panel.
    EXPECT_EQ(panel.knobs[3]->parameterObserverToken(), token);
    EXPECT_FLOAT_EQ(panel.knobs[3]->defaultValue, 0.5f);

    // A second connect to the same tree must keep the token, not register another observer.
    panel.connectParametersToUI(tree);
    EXPECT_EQ(panel.parameterObserverToken(), token);
}

TEST(ControlPanel, APresetLoadReachesTheBoundControlsOnTheMainThreadAndATurnedKnobHearsNothingOfItself) {
    auto tree = makeTree(kParameters);
    KnobPanel panel;
    panel.connectParametersToUI(tree);

    // The user turns knob 5: written under the panel's token, so never delivered back.
    panel.knobs[5]->updateUIDenormalised(0.8f);
    panel.knobs[5]->sendActions(platform::UIControlEvent::valueChanged);
    EXPECT_FLOAT_EQ(tree->parameter(platform::AUParameterAddress(5))->value(), 0.8f);

    // A preset load on another thread changes all 40.
    std::thread loader([&] {
        for (int i = 0; i < kParameters; ++i) tree->parameter(platform::AUParameterAddress(i))->setValue(float(i) / 100);
    });
    // Joining before any events are processed makes the next check exact: all the writes are done,
    // yet the main thread has had no chance to deliver them.
    loader.join();
    // Nothing reached a control off the main queue's delivery.
    EXPECT_EQ(totalShown(panel), 0u);
    // Forty knobs and the twin on p0 make 41 deliveries; the stray knob gets none.
    ASSERT_TRUE(pumpUntil([&] { return totalShown(panel) >= kParameters + 1; }));
    // One more pass lets a surplus delivery arrive before the exact counts are checked.
    QCoreApplication::processEvents();
    for (int i = 0; i < kParameters; ++i) {
        SCOPED_TRACE(i);
        // One entry per knob. Knob 5 must hold just 0.05 from the preset, without the 0.8 the user
        // turned it to.
        ASSERT_EQ(panel.knobs[size_t(i)]->shown, (std::vector<float>{float(i) / 100}));
        EXPECT_EQ(panel.knobs[size_t(i)]->offMain, 0);
    }
    EXPECT_EQ(panel.twin->shown, (std::vector<float>{0.0f}));
    EXPECT_TRUE(panel.stray->shown.empty());
    EXPECT_EQ(totalShown(panel), size_t(kParameters + 1));
}

TEST(ControlPanel, OverflowingTheRingRefreshesEveryControlFromItsParameter) {
    // Two parameters leave the knobs from p2 on unbound, so the refresh has to cope with those as
    // well.
    auto tree = makeTree(2);
    KnobPanel panel;
    panel.connectParametersToUI(tree);
    auto p1 = tree->parameter(platform::AUParameterAddress(1));
    // Ten writes more than the ring holds, with no delivery in between. They stay within 0...0.6,
    // so the 0.9 written next can't be mistaken for an older value.
    for (size_t i = 0; i < ParameterUpdateQueue::kCapacity + 10; ++i) p1->setValue(float(i % 7) / 10);
    p1->setValue(0.9f);
    panel.deliverParameterUpdates();
    EXPECT_FLOAT_EQ(panel.knobs[1]->shown.back(), 0.9f);
}

TEST(ControlPanel, ComingOnScreenShowsEveryParameterAndZeroForUnboundControls) {
    auto tree = makeTree(kParameters);
    KnobPanel panel;
    panel.connectParametersToUI(tree);
    // Written under the panel's token, so no update is queued and the knob can learn of 0.6 only
    // from the refresh on appearance.
    tree->parameter(platform::AUParameterAddress(2))->setValue(0.6f, *panel.parameterObserverToken());
    // Moves the unbound knob off zero first, so the 0 expected below must come from the refresh.
    panel.stray->updateUIValue(0.4f);
    panel.view()->show();
    EXPECT_FLOAT_EQ(panel.knobs[2]->shown.back(), 0.6f);
    EXPECT_FLOAT_EQ(panel.stray->shown.back(), 0.0f);
    // Hiding and showing again proves that the refresh happens on a later appearance too, not just
    // the first.
    panel.view()->hide();
    tree->parameter(platform::AUParameterAddress(2))->setValue(0.7f, *panel.parameterObserverToken());
    panel.view()->show();
    EXPECT_FLOAT_EQ(panel.knobs[2]->shown.back(), 0.7f);
}

TEST(ControlPanel, ChangesAfterThePanelIsGoneReachNothing) {
    auto tree = makeTree(kParameters);
    {
        KnobPanel panel;
        panel.connectParametersToUI(tree);
    }
    // The observer went with the panel: writes on any thread are harmless.
    std::thread t([&] { tree->parameter(platform::AUParameterAddress(1))->setValue(0.5f); });
    t.join();
    // Anything still queued for the destroyed panel would run here.
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(tree->parameter(platform::AUParameterAddress(1))->value(), 0.5f);
}
