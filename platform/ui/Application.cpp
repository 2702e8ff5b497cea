#include "platform/ui/Application.h"

#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace platform {

QApplication& ensureApplication(bool offscreen) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps argc and argv for the life of the application.
    static int argc = 1;
    static char name[] = "tessaly";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

void fatalError(const std::string& message) { failure("Fatal error: " + message); }

namespace {
double screenScale = 0;  // 0: the primary screen's
}

double mainScreenScale() {
    if (screenScale > 0) return screenScale;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* screen = app->primaryScreen()) return std::max(1.0, screen->devicePixelRatio());
    return 1.0;
}
void setMainScreenScale(double scale) { screenScale = scale > 0 ? scale : 1.0; }

void MainQueue::async(std::function<void()> block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void MainQueue::pump() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    DispatchQueue::main().drain();
}

namespace {

QTimer* dueTimer = nullptr;
std::atomic<bool> drainPosted{false};

// GUI thread: runs what is due, then sleeps until the next delayed block falls due.
void drainFoundationQueue() {
    drainPosted.store(false);
    DispatchQueue::main().drain();
    if (const auto due = DispatchQueue::main().nextDue()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.value() - std::chrono::steady_clock::now());
        dueTimer->start(int(std::clamp<int64_t>(wait.count(), 0, INT32_MAX)));
    } else {
        dueTimer->stop();
    }
}

// Any thread, after a block was queued: one drain waits in the event loop at a time.
void wakeFoundationQueue() {
    auto* app = QCoreApplication::instance();
    if (!app || drainPosted.exchange(true)) return;
    QMetaObject::invokeMethod(app, [] { drainFoundationQueue(); }, Qt::QueuedConnection);
}

}  // namespace

void MainQueue::bridgeFoundationQueue() {
    if (dueTimer) return;
    dueTimer = new QTimer(QCoreApplication::instance());
    dueTimer->setSingleShot(true);
    QObject::connect(dueTimer, &QTimer::timeout, [] { drainFoundationQueue(); });
    DispatchQueue::main().setWakeHandler(&wakeFoundationQueue);
    // What was queued before the bridge.
    wakeFoundationQueue();
}

}  // namespace platform

// Fontconfig keeps its caches for the life of the process and frees none of them at exit; the
// leak checker of sanitised builds is told so (it asks for this function by name).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Qt's image drawing hands stripes of large images to its own thread pool and syncs with it in
// code ThreadSanitizer cannot see (Debian's Qt is not instrumented), so the memory the pool
// threads touch looks unsynchronised. Only accesses made from inside Qt's libraries are waived.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Gui.so.6\nrace:libQt6Gui.so.6\ncalled_from_lib:libQt6Core.so.6\nrace:libQt6Core.so.6\n";
}
