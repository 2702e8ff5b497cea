/*
 * Registers observers of preset-list changes under a mutex and calls them outside it.
 */
#include "platform/units/AudioUnitState.h"

#include <algorithm>

#include "platform/units/AudioUnit.h"

namespace platform {

UserPresetsObservation::Token UserPresetsObservation::add(UserPresetsObserver observer) {
    std::lock_guard lock(mutex_);
    entries_.push_back({next_, std::move(observer)});
    return next_++;
}

void UserPresetsObservation::remove(Token token) {
    std::lock_guard lock(mutex_);
    // A token that matches no entry leaves the list unchanged.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; }),
                   entries_.end());
}

void UserPresetsObservation::changed(const std::vector<AUAudioUnitPreset>& old,
                                     const std::vector<AUAudioUnitPreset>& now) const {
    // Copied so that observers run unlocked and may call add or remove without deadlock; one
    // removed after the copy is still called this time.
    std::vector<Entry> targets;
    {
        std::lock_guard lock(mutex_);
        targets = entries_;
    }
    for (const auto& e : targets)
        if (e.observer) e.observer(old, now);
}

}  // namespace platform
