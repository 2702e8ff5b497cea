#pragma once
// What a unit's state and preset lists add to the audio-unit model: observation of a property
// (the user-preset list, with the old and the new list; the current preset, with its new value),
// reported on the thread that changed it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

struct AUAudioUnitPreset;

template <typename... Values>
class PropertyObservation {
public:
    using Token = uint64_t;  // 0 is never a valid token
    using Observer = std::function<void(const Values&...)>;

    Token add(Observer observer) {
        std::lock_guard lock(mutex_);
        entries_.push_back({next_, std::move(observer)});
        return next_++;
    }
    // Unknown tokens are ignored.
    void remove(Token token) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
    }
    // Calls every observer, in the order added, outside the lock (an observer may remove itself).
    void changed(const Values&... values) const {
        std::vector<Entry> targets;
        {
            std::lock_guard lock(mutex_);
            targets = entries_;
        }
        for (const auto& e : targets)
            if (e.observer) e.observer(values...);
    }

private:
    struct Entry {
        Token token;
        Observer observer;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

using UserPresetsObservation = PropertyObservation<std::vector<AUAudioUnitPreset>, std::vector<AUAudioUnitPreset>>;
using UserPresetsObserver = UserPresetsObservation::Observer;
using CurrentPresetObservation = PropertyObservation<std::optional<AUAudioUnitPreset>>;

}  // namespace platform
