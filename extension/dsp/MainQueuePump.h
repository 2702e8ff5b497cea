#pragma once
// A plug-in has no main loop of ours: the framework's main queue (tap levels, parameter
// automation records) would only grow. While any instance lives, one thread of this binary
// drains it a hundred times a second; the last instance to let go stops it.
#include <memory>

namespace oxal::lv2 {

// Holds the pump running for as long as the handle lives.
std::shared_ptr<void> acquireMainQueuePump();

}  // namespace oxal::lv2
