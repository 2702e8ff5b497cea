#pragma once
// The header's one-line display: "Loaded: <name>" after a preset load, a parameter's display text
// while it changes, and the preset's name again once changes have stopped for two seconds.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/UUID.h"

namespace tessaly {

class HeadsupNotifier;

class HeadsupDelegate {
public:
    virtual ~HeadsupDelegate() = default;
    virtual void showHeadsup(const HeadsupNotifier& notifier, const std::string& text) = 0;
};

class HeadsupNotifier {
public:
    platform::UUID headsupID;
    // Weak: the header must not be kept alive by the root's notifier.
    std::weak_ptr<HeadsupDelegate> delegate;
    // Dropped without a delegate.
    void show(const std::string& text) const {
        if (auto d = delegate.lock()) d->showHeadsup(*this, text);
    }
};

// The timing of the line. Each parameter text schedules its own revert 2.1 s later; a revert only
// shows the name when the last text is more than 2.0 s old, so the last of a burst wins.
class HeadsupTimings : public std::enable_shared_from_this<HeadsupTimings> {
public:
    using Clock = std::function<double()>;  // monotonic seconds
    using Schedule = std::function<void(double delay, std::weak_ptr<void> owner, std::function<void()> block)>;
    static constexpr double kRevertDelay = 2.1;
    static constexpr double kQuietTime = 2.0;
    // How long a sound's problem stays before the preset's name comes back.
    static constexpr double kProblemTime = 6.0;

    // Without a clock or schedule: steady time and the main queue.
    HeadsupTimings(std::shared_ptr<HeadsupNotifier> notifier, std::function<std::optional<std::string>()> presetName,
                   Clock clock = {}, Schedule schedule = {});
    void presetLoaded(const std::string& name);
    void parameterChanged(const std::string& displayText);
    // A sound that did not load: its line, held longer than a parameter's text.
    void soundProblem(const std::string& line);
    double lastDisplayTime() const { return lastDisplayTime_; }

private:
    void revert();
    std::shared_ptr<HeadsupNotifier> notifier_;
    std::function<std::optional<std::string>()> presetName_;
    Clock clock_;
    Schedule schedule_;
    double lastDisplayTime_;
    bool showingLoaded_ = false;
};

}  // namespace tessaly
