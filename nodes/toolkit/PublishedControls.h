#pragma once
// Controls written from several threads (a host's render thread among them) and applied to the
// nodes they drive. A writer stores its value, applies, and applies again while the stored
// inputs changed under it, so the last application always follows the last store: two writers
// never leave a node at one value and the stored control (or a channel pair) at another. No lock:
// the render thread may be a writer.
#include <atomic>
#include <cstdint>

namespace corvo {

// One control driving one or more node values: `apply(value)` sets them all.
template <typename T, typename Apply>
void publishStored(std::atomic<T>& stored, T value, Apply&& apply) {
    stored.store(value);
    for (;;) {
        apply(value);
        const T now = stored.load();
        if (now == value || (now != now && value != value)) return;  // NaN stays NaN
        value = now;
    }
}

// Several controls feeding one node value: each writer stores its control, then publish() runs
// `apply` (which reads every control afresh) until no control changed meanwhile.
class ControlGeneration {
public:
    template <typename Apply>
    void publish(Apply&& apply) {
        generation_.fetch_add(1);
        for (;;) {
            const uint64_t seen = generation_.load();
            apply();
            if (generation_.load() == seen) return;
        }
    }

private:
    std::atomic<uint64_t> generation_{0};
};

}  // namespace corvo
