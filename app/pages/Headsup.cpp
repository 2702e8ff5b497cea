#include "app/pages/Headsup.h"

#include <chrono>

#include "app/pages/Shell.h"

namespace tessaly {

HeadsupTimings::HeadsupTimings(std::shared_ptr<HeadsupNotifier> notifier,
                               std::function<std::optional<std::string>()> presetName, Clock clock, Schedule schedule)
    : notifier_(std::move(notifier)), presetName_(std::move(presetName)), clock_(std::move(clock)),
      schedule_(std::move(schedule)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!schedule_) schedule_ = [](double delay, std::weak_ptr<void> owner, std::function<void()> block) {
        postToMainAfter(delay, std::move(owner), std::move(block));
    };
    lastDisplayTime_ = clock_();
}

void HeadsupTimings::presetLoaded(const std::string& name) {
    showingLoaded_ = true;
    notifier_->show("Loaded: " + name);
}

void HeadsupTimings::parameterChanged(const std::string& displayText) {
    showingLoaded_ = false;
    lastDisplayTime_ = clock_();
    notifier_->show(displayText);
    std::weak_ptr<HeadsupTimings> weak = weak_from_this();
    schedule_(kRevertDelay, weak, [weak] {
        if (auto self = weak.lock()) self->revert();
    });
}

void HeadsupTimings::soundProblem(const std::string& line) {
    showingLoaded_ = false;
    // Counted as shown later than now, so only a revert after the longer time finds it quiet.
    lastDisplayTime_ = clock_() + kProblemTime - kQuietTime;
    notifier_->show(line);
    std::weak_ptr<HeadsupTimings> weak = weak_from_this();
    schedule_(kProblemTime + kRevertDelay - kQuietTime, weak, [weak] {
        if (auto self = weak.lock()) self->revert();
    });
}

void HeadsupTimings::revert() {
    const auto name = presetName_ ? presetName_() : std::nullopt;
    // A load shown after the parameter texts (a preset sets every parameter, then says so) stays:
    // the reverts those texts scheduled are spent.
    if (!name || showingLoaded_) return;
    if (lastDisplayTime_ + kQuietTime < clock_()) notifier_->show(*name);
}

}  // namespace tessaly
