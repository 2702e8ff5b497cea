#pragma once
// The process's application object, fatal errors and the main queue as the Qt event loop sees it.
#include <functional>
#include <string>

class QApplication;

namespace platform {

// The one QApplication of the process, made on first use. With `offscreen` the platform plug-in
// defaults to "offscreen" (tests, the image program, benchmarks) unless QT_QPA_PLATFORM says otherwise.
QApplication& ensureApplication(bool offscreen = false);

// Ends the program with the message (written to standard error first).
[[noreturn]] void fatalError(const std::string& message);

// Screen scale (points to pixels) used for bitmaps the views make; 1 unless set.
double mainScreenScale();
void setMainScreenScale(double scale);

// Blocks posted here run on the GUI thread in the order posted, from any thread.
class MainQueue {
public:
    static void async(std::function<void()> block);
    // Runs every posted block (and the foundation main queue's due blocks); for tests and idle hooks.
    static void pump();
    // Keeps the foundation main queue drained from the Qt event loop.
    static void bridgeFoundationQueue();
};

}  // namespace platform
