#pragma once
// Running the main queue and Qt's events from a test: a few rounds, until a condition holds (or
// a limit passes), or for a while (animations, timers).
#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "platform/ui/Application.h"

namespace testsupport::ui {

inline void pump(int rounds = 1) {
    for (int i = 0; i < rounds; ++i) {
        platform::MainQueue::pump();
        QCoreApplication::processEvents();
    }
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void waitFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testsupport::ui
