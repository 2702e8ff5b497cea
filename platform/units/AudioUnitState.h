#pragma once
// What a unit's state and preset lists add to the audio-unit model: observation of the user-preset
// list, reported with the old and the new list on the thread that changed it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

struct AUAudioUnitPreset;

using UserPresetsObserver =
    std::function<void(const std::vector<AUAudioUnitPreset>& old, const std::vector<AUAudioUnitPreset>& now)>;

class UserPresetsObservation {
public:
    using Token = uint64_t;  // 0 is never a valid token

    Token add(UserPresetsObserver observer);
    // Unknown tokens are ignored.
    void remove(Token token);
    // Calls every observer, in the order added, outside the lock (an observer may remove itself).
    void changed(const std::vector<AUAudioUnitPreset>& old, const std::vector<AUAudioUnitPreset>& now) const;

private:
    struct Entry {
        Token token;
        UserPresetsObserver observer;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

}  // namespace platform
