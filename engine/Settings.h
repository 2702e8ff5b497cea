#pragma once
// Process-wide audio settings.
#include <atomic>

namespace tessaly {

struct Settings {
    // While false, Log writes nothing.
    static inline std::atomic<bool> enableLogging{true};
};

}  // namespace tessaly
