#pragma once
// The host's interruption and route-change rules for an engine it does not own: a delegate that
// can tell whether its engine runs and stop or start it. Hears interruptions, route changes,
// resigning active and entering the foreground from the default notification centre while it
// lives (not becoming active).
#include <memory>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace vantor {

class AudioEngineNotifiable {
public:
    virtual ~AudioEngineNotifiable() = default;
    virtual bool engineIsRunning() const = 0;
    virtual void stopEngine() = 0;
    virtual void startEngine() = 0;
};

class AudioNotificationHandler {
public:
    AudioNotificationHandler();
    ~AudioNotificationHandler();
    AudioNotificationHandler(const AudioNotificationHandler&) = delete;
    AudioNotificationHandler& operator=(const AudioNotificationHandler&) = delete;

    // Nothing happens while there is none.
    std::shared_ptr<AudioEngineNotifiable> delegate;

    void handleInterruption(const platform::Notification& notification);
    void handleRouteChange(const platform::Notification& notification);
    void willResignActive(const platform::Notification& notification);
    void willEnterForeground(const platform::Notification& notification);

private:
    std::vector<platform::NotificationObservation> observations_;
};

}  // namespace vantor
