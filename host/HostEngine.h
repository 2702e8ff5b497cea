#pragma once
// Plays one in-process instrument unit through an engine of its own: unit -> main mixer ->
// output on JACK or the null device, with a MIDI manager feeding the unit. Interruptions, route
// changes and activity changes follow the host's restart rules; every start and stop runs under
// one lock, and device events (lost, rate or period changed) are handled on a thread of ours.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/MIDIManager.h"
#include "platform/engine/AudioDevice.h"
#include "platform/engine/AudioNode.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

namespace vantor {

// What the interruption notification carries: its type (0 ended, 1 began) and reason (1: the
// application was suspended), each absent when the notification lacks it.
struct InterruptionNotification {
    std::optional<uint64_t> type;
    std::optional<uint64_t> reason;
    // What a posted AVAudioSessionInterruptionNotification carries (each key a uint64_t).
    static InterruptionNotification from(const platform::Notification& notification);
};

struct HostEngineOptions {
    enum class Device { automatic, jack, null };
    Device device = Device::automatic;
    std::string jackClientName = "oxal_host";
    // Null: the default device choice of the platform (or the one the option names).
    platform::AudioDeviceFactory deviceFactory;
    // After the device is lost: how often to try starting again.
    double retrySeconds = 0.25;
    UserDefaults* defaults = nullptr;  // where the MIDI mappings live; null: the standard store
    std::function<void(const std::string&)> printer;  // every printed line; default stdout
};

class AUv3HostEngine : public MIDIManagerDelegate {
public:
    // Builds, connects, configures the session and starts (a refused start is reported and the
    // engine stays stopped; lastError() tells).
    AUv3HostEngine(std::shared_ptr<platform::AVAudioUnit> instrumentPlugin, uint32_t channelCount,
                   HostEngineOptions options = {});
    ~AUv3HostEngine() override;
    AUv3HostEngine(const AUv3HostEngine&) = delete;
    AUv3HostEngine& operator=(const AUv3HostEngine&) = delete;

    MIDIManager& midiManager() { return *midiManager_; }
    platform::AVAudioEngine& engine() { return *engine_; }
    std::shared_ptr<platform::AVAudioUnit> activeAVAudioUnit() const { return unit_; }

    bool backgroundAudioEnabled() const { return backgroundAudio_.load(); }
    void setBackgroundAudioEnabled(bool on) { backgroundAudio_.store(on); }

    // Frames: the session's rate times its IO buffer duration, rounded.
    uint32_t bufferSize() const;
    // Asks for a preferred IO buffer duration of frames / rate; takes effect at the next start.
    void setBufferSize(uint32_t frames);

    bool isRunning() const { return engine_->isRunning(); }
    // The error of the last refused start or session set-up (none after a good start).
    std::optional<platform::Error> lastError() const;
    // Starts when not running; the error when the start is refused.
    std::optional<platform::Error> startIfNotRunning();
    void stopEngine();

    void handleInterruption(const InterruptionNotification& notification);
    void handleRouteChange();
    void willResignActive();
    void willEnterForeground();
    void didBecomeActive();

    void midiReceived(MIDIManager* midiManager, const std::vector<uint8_t>* data) override;

    // The unit's MIDI output receiver: discards every event.
    static platform::OSStatus discardMIDIOutput(platform::AUEventSampleTime, uint8_t, platform::NSInteger, const uint8_t*) {
        return 0;
    }

    // Device events seen so far (for front ends and tests).
    uint64_t deviceLostCount() const { return lostCount_.load(); }
    uint64_t restartCount() const { return restartCount_.load(); }

private:
    std::optional<platform::Error> startEngine();  // caller holds lifecycle_
    void stopLocked();
    // Interruptions, route changes and the application's activity, heard from the default centre
    // (from any sender) once the engine has started.
    void setupNotifications();
    void onDeviceEvent(platform::AudioDeviceEvent event);
    void controlLoop();

    HostEngineOptions options_;
    std::function<void(const std::string&)> print_;
    std::unique_ptr<MIDIManager> midiManager_;
    std::atomic<bool> backgroundAudio_{true};
    std::shared_ptr<platform::AVAudioUnit> unit_;
    std::shared_ptr<platform::AVAudioEngine> engine_;

    mutable std::recursive_mutex lifecycle_;
    std::optional<platform::Error> lastError_;
    bool sessionRefused_ = false;
    bool deviceLost_ = false;  // waiting for the device to come back

    std::mutex controlMutex_;
    std::condition_variable controlWake_;
    std::deque<platform::AudioDeviceEvent> events_;
    bool quit_ = false;
    std::thread control_;
    std::vector<platform::NotificationObservation> observations_;
    std::atomic<uint64_t> lostCount_{0};
    std::atomic<uint64_t> restartCount_{0};
};

}  // namespace vantor
