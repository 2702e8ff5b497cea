/*
 * Turns four app and audio-session notifications into stop and start calls on the delegate. The
 * constructor subscribes one handler to each, and the handlers share only the delegate pointer.
 * Each acting handler works on its own copy of that pointer, so the engine object outlives the
 * calls even if one of them clears the member.
 */
#include "host/AudioNotificationHandler.h"

#include "platform/audio/AudioSession.h"
#include "platform/foundation/ApplicationNotifications.h"

namespace vantor {

using namespace platform;

AudioNotificationHandler::AudioNotificationHandler() {
    auto& center = NotificationCenter::defaultCenter();
    // The callbacks capture this, so the handler must stay at its address; the deleted copy
    // operations also rule out moves.
    observations_.emplace_back(center, AVAudioSessionInterruptionNotification,
                               [this](const Notification& n) { handleInterruption(n); });
    observations_.emplace_back(center, AVAudioSessionRouteChangeNotification,
                               [this](const Notification& n) { handleRouteChange(n); });
    observations_.emplace_back(center, UIApplicationWillResignActiveNotification,
                               [this](const Notification& n) { willResignActive(n); });
    observations_.emplace_back(center, UIApplicationWillEnterForegroundNotification,
                               [this](const Notification& n) { willEnterForeground(n); });
}

AudioNotificationHandler::~AudioNotificationHandler() = default;

void AudioNotificationHandler::handleInterruption(const Notification& notification) {
    const auto d = delegate;
    const auto* type = notification.value<uint64_t>(AVAudioSessionInterruptionTypeKey);
    if (!d || !type) return;
    switch (*type) {
        case 0: d->startEngine(); break;
        case 1: {
            const auto* reason = notification.value<uint64_t>(AVAudioSessionInterruptionReasonKey);
            if (!reason) return;
            // Reason 1 toggles: a running engine stops, a stopped one starts. Any other reason
            // stops it, and a missing reason leaves it as it was.
            if (*reason == 1) {
                if (d->engineIsRunning())
                    d->stopEngine();
                else
                    d->startEngine();
            } else {
                d->stopEngine();
            }
            break;
        }
        default:
            d->stopEngine();
            d->startEngine();
            break;
    }
}

void AudioNotificationHandler::handleRouteChange(const Notification&) {
    const auto d = delegate;
    // A stopped engine stays stopped; only a running one is restarted for the new route.
    if (!d || !d->engineIsRunning()) return;
    d->stopEngine();
    d->startEngine();
}

void AudioNotificationHandler::willResignActive(const Notification&) {}

void AudioNotificationHandler::willEnterForeground(const Notification&) {
    const auto d = delegate;
    if (d && !d->engineIsRunning()) d->startEngine();
}

}  // namespace vantor
