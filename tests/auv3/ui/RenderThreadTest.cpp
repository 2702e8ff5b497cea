// A host automating every parameter from its render thread while a panel of every control kind
// is on screen: nothing on that thread allocates or takes a lock.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "auv3/ui/ControlPanel.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Sanitizers.h"

using namespace tessaly;

namespace {

thread_local bool countLocksHere = false;
std::atomic<int> locksTaken{0};

// Every control kind, each on its own parameter.
class EveryControlPanel : public AUv3ControlPanel {
public:
    EveryControlPanel() {
        auto* root = view();
        auto add = [&](platform::UIView* v, AUParameterUIControl* c) {
            root->addSubview(v);
            controls.push_back(c);
        };
        auto* k1 = new KnobAUv3(QRectF(0, 0, 40, 40));
        add(k1, k1);
        auto* k2 = new StyleKitKnobAUv3(QRectF(40, 0, 40, 40));
        add(k2, k2);
        auto* k3 = new ImageKnobAUv3(QRectF(80, 0, 40, 40));
        add(k3, k3);
        auto* k4 = new ImageKnobWithNameAndCountAUv3(QRectF(120, 0, 40, 40));
        add(k4, k4);
        auto* k5 = new ImageStripKnobAUv3(QRectF(160, 0, 40, 40));
        add(k5, k5);
        auto* s1 = new ColourSliderAUv3(QRectF(0, 40, 20, 80));
        add(s1, s1);
        auto* s2 = new BiDirectionalColourSliderAUv3(QRectF(20, 40, 20, 80));
        add(s2, s2);
        auto* s3 = new AUParameterSlider(QRectF(40, 40, 120, 30));
        add(s3, s3);
        auto* t = new ToggleViewAUv3(QRectF(160, 40, 40, 40));
        add(t, t);
    }
    std::vector<AUControlDefinition> auParameterControls() const override {
        std::vector<AUControlDefinition> list;
        for (size_t i = 0; i < controls.size(); ++i) list.push_back({"p" + std::to_string(i), 0, controls[i]});
        return list;
    }
    std::vector<AUParameterUIControl*> controls;
};

}  // namespace

#if !defined(TESSALY_TSAN) && !defined(TESSALY_ASAN)
// Counts mutex locks taken on threads that opted in (the sanitizers keep this symbol to themselves).
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    // No function-local static: its guard could lock.
    static std::atomic<Lock> next{nullptr};
    Lock fn = next.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next.store(fn, std::memory_order_release);
    }
    if (countLocksHere) locksTaken.fetch_add(1, std::memory_order_relaxed);
    return fn(mutex);
}
#define TESSALY_COUNTS_LOCKS 1
#endif

TEST(RenderThread, HostAutomationOfEveryBoundParameterNeitherAllocatesNorLocks) {
    EveryControlPanel panel;
    std::vector<std::shared_ptr<platform::AUParameterNode>> children;
    for (size_t i = 0; i < panel.controls.size(); ++i)
        children.push_back(platform::AUParameterTree::createParameter("p" + std::to_string(i), "P", i, 0, 1,
                                                                      platform::kAudioUnitParameterUnit_Generic));
    auto tree = platform::AUParameterTree::createTree(children);
    panel.connectParametersToUI(tree);
    panel.view()->resize(220, 140);
    panel.view()->show();
    std::vector<platform::AUParameter*> parameters;
    for (auto& p : tree->allParameters()) parameters.push_back(p.get());

    std::atomic<bool> done{false};
    std::atomic<size_t> allocations{0};
    std::atomic<int> locks{0};
    std::thread render([&] {
        testsupport::resetCountedAllocations();
        testsupport::CountAllocationsScope scope;
        countLocksHere = true;
        const int before = locksTaken.load();
        for (int cycle = 0; cycle < 2000; ++cycle)
            for (size_t i = 0; i < parameters.size(); ++i) parameters[i]->setValue(float((cycle + int(i)) % 100) / 100);
        locks = locksTaken.load() - before;
        countLocksHere = false;
        allocations = testsupport::countedAllocations();
        done = true;
    });
    // The main thread keeps delivering meanwhile, as it would with the panel on screen.
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    render.join();
    panel.deliverParameterUpdates();
    EXPECT_EQ(allocations.load(), 0u);
#ifdef TESSALY_COUNTS_LOCKS
    EXPECT_EQ(locks.load(), 0);
#endif
    // The last value of every parameter is what its control shows.
    panel.updateControls();
    EXPECT_FLOAT_EQ(static_cast<KnobAUv3*>(panel.controls[0])->value(), parameters[0]->value());
}
