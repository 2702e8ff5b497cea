#pragma once
// The audio session: category, mode and options, preferred rate and IO buffer duration,
// activation, the current route and the available inputs with their data sources.
// There is no hardware behind it: the device layer (or a test) supplies the route and the
// inputs through setCurrentRoute/setAvailableInputs and the reported hardware values, and
// tests make single calls fail with injectFailure.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

using AVAudioSessionCategory = std::string;
using AVAudioSessionMode = std::string;
using AVAudioSessionPort = std::string;

// Each constant's text is its own name.
inline const AVAudioSessionCategory AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline const AVAudioSessionCategory AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline const AVAudioSessionCategory AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline const AVAudioSessionCategory AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline const AVAudioSessionCategory AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline const AVAudioSessionCategory AVAudioSessionCategoryMultiRoute = "AVAudioSessionCategoryMultiRoute";

inline const AVAudioSessionMode AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline const AVAudioSessionMode AVAudioSessionModeMeasurement = "AVAudioSessionModeMeasurement";

inline const AVAudioSessionPort AVAudioSessionPortLineIn = "AVAudioSessionPortLineIn";
inline const AVAudioSessionPort AVAudioSessionPortBuiltInMic = "AVAudioSessionPortBuiltInMic";
inline const AVAudioSessionPort AVAudioSessionPortHeadsetMic = "AVAudioSessionPortHeadsetMic";
inline const AVAudioSessionPort AVAudioSessionPortLineOut = "AVAudioSessionPortLineOut";
inline const AVAudioSessionPort AVAudioSessionPortHeadphones = "AVAudioSessionPortHeadphones";
inline const AVAudioSessionPort AVAudioSessionPortBluetoothA2DP = "AVAudioSessionPortBluetoothA2DP";
inline const AVAudioSessionPort AVAudioSessionPortBluetoothHFP = "AVAudioSessionPortBluetoothHFP";
inline const AVAudioSessionPort AVAudioSessionPortBluetoothLE = "AVAudioSessionPortBluetoothLE";
inline const AVAudioSessionPort AVAudioSessionPortBuiltInReceiver = "AVAudioSessionPortBuiltInReceiver";
inline const AVAudioSessionPort AVAudioSessionPortBuiltInSpeaker = "AVAudioSessionPortBuiltInSpeaker";
inline const AVAudioSessionPort AVAudioSessionPortHDMI = "AVAudioSessionPortHDMI";
inline const AVAudioSessionPort AVAudioSessionPortAirPlay = "AVAudioSessionPortAirPlay";
inline const AVAudioSessionPort AVAudioSessionPortUSBAudio = "AVAudioSessionPortUSBAudio";
inline const AVAudioSessionPort AVAudioSessionPortCarAudio = "AVAudioSessionPortCarAudio";

// Session notifications, posted on the default notification centre. An interruption carries its
// type (uint64_t: 0 ended, 1 began) and, for a began one, its reason (uint64_t: 1 the application
// was suspended) under the two keys.
inline const std::string AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline const std::string AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline const std::string AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline const std::string AVAudioSessionInterruptionReasonKey = "AVAudioSessionInterruptionReasonKey";

// A bit set over the raw mask.
struct AVAudioSessionCategoryOptions {
    uint64_t rawValue = 0;

    static constexpr uint64_t mixWithOthers = 0x1;
    static constexpr uint64_t duckOthers = 0x2;
    static constexpr uint64_t allowBluetooth = 0x4;
    static constexpr uint64_t defaultToSpeaker = 0x8;
    static constexpr uint64_t interruptSpokenAudioAndMixWithOthers = 0x11;
    static constexpr uint64_t allowBluetoothA2DP = 0x20;
    static constexpr uint64_t allowAirPlay = 0x40;
    static constexpr uint64_t overrideMutedMicrophoneInterruption = 0x80;

    constexpr AVAudioSessionCategoryOptions() = default;
    constexpr explicit AVAudioSessionCategoryOptions(uint64_t raw) : rawValue(raw) {}
    constexpr bool contains(uint64_t option) const { return (rawValue & option) == option; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool isNotEmpty() const { return rawValue != 0; }
    constexpr AVAudioSessionCategoryOptions operator|(AVAudioSessionCategoryOptions other) const {
        return AVAudioSessionCategoryOptions(rawValue | other.rawValue);
    }
    constexpr bool operator==(const AVAudioSessionCategoryOptions&) const = default;
};

struct AVAudioSessionSetActiveOptions {
    uint64_t rawValue = 0;
    static constexpr uint64_t notifyOthersOnDeactivation = 0x1;
};

class AVAudioSessionDataSourceDescription {
public:
    AVAudioSessionDataSourceDescription(std::string name, int64_t identifier)
        : dataSourceName_(std::move(name)), dataSourceID_(identifier) {}
    const std::string& dataSourceName() const { return dataSourceName_; }
    int64_t dataSourceID() const { return dataSourceID_; }

private:
    std::string dataSourceName_;
    int64_t dataSourceID_ = 0;
};
using AVAudioSessionDataSourcePtr = std::shared_ptr<AVAudioSessionDataSourceDescription>;

// One input or output port. Ports are shared objects: the session's lists and its preferred
// input refer to the same port, so a data-source selection shows through all of them.
class AVAudioSessionPortDescription {
public:
    AVAudioSessionPortDescription(std::string portName, AVAudioSessionPort portType, std::string uid,
                                  std::optional<std::vector<AVAudioSessionDataSourcePtr>> dataSources = std::nullopt);

    const std::string& portName() const { return portName_; }
    const AVAudioSessionPort& portType() const { return portType_; }
    const std::string& uid() const { return uid_; }
    // Absent when the port has no selectable sources.
    std::optional<std::vector<AVAudioSessionDataSourcePtr>> dataSources() const;
    AVAudioSessionDataSourcePtr selectedDataSource() const;
    AVAudioSessionDataSourcePtr preferredDataSource() const;

    // Selects one of this port's data sources (null clears the preference). Throws for a
    // source the port does not have, or when a failure was injected.
    void setPreferredDataSource(const AVAudioSessionDataSourcePtr& dataSource);
    // Makes the next `times` selections fail with `error`.
    void injectFailure(Error error, int times = 1);

private:
    std::string portName_;
    AVAudioSessionPort portType_;
    std::string uid_;
    mutable std::mutex mutex_;
    std::optional<std::vector<AVAudioSessionDataSourcePtr>> dataSources_;
    AVAudioSessionDataSourcePtr selected_;
    AVAudioSessionDataSourcePtr preferred_;
    std::optional<Error> failure_;
    int failureTimes_ = 0;
};
using AVAudioSessionPortPtr = std::shared_ptr<AVAudioSessionPortDescription>;

struct AVAudioSessionRouteDescription {
    std::vector<AVAudioSessionPortPtr> inputs;
    std::vector<AVAudioSessionPortPtr> outputs;
};

class AVAudioSession {
public:
    // Operations whose failure tests can inject.
    enum class Operation {
        setCategory,
        setAllowHapticsAndSystemSoundsDuringRecording,
        setPreferredSampleRate,
        setPreferredIOBufferDuration,
        setActive,
        setPreferredInput,
    };
    static constexpr int kAlways = -1;

    static AVAudioSession& sharedInstance();
    AVAudioSession();
    AVAudioSession(const AVAudioSession&) = delete;
    AVAudioSession& operator=(const AVAudioSession&) = delete;

    // Category, mode and options are set together.
    void setCategory(const AVAudioSessionCategory& category, const AVAudioSessionMode& mode,
                     AVAudioSessionCategoryOptions options);
    AVAudioSessionCategory category() const;
    AVAudioSessionMode mode() const;
    AVAudioSessionCategoryOptions categoryOptions() const;

    void setAllowHapticsAndSystemSoundsDuringRecording(bool allow);
    bool allowHapticsAndSystemSoundsDuringRecording() const;

    // A negative or non-finite value is refused.
    void setPreferredSampleRate(double sampleRate);
    double preferredSampleRate() const;
    // The hardware rate: the reported value when the device layer set one, else the preferred
    // rate, else 44,100 Hz.
    double sampleRate() const;

    // A negative or non-finite duration is refused.
    void setPreferredIOBufferDuration(double duration);
    double preferredIOBufferDuration() const;
    // The reported value when the device layer set one, else the preferred duration, else
    // 1,024 frames at the current rate.
    double ioBufferDuration() const;

    void setActive(bool active, AVAudioSessionSetActiveOptions options = {});
    bool isActive() const;

    AVAudioSessionRouteDescription currentRoute() const;
    // Absent when the session lists no inputs at all.
    std::optional<std::vector<AVAudioSessionPortPtr>> availableInputs() const;
    AVAudioSessionPortPtr preferredInput() const;
    // Null clears the preference; a port that is not among the available inputs (by UID) is refused.
    void setPreferredInput(const AVAudioSessionPortPtr& input);

    // The device layer's side: what the hardware offers and reports.
    void setCurrentRoute(AVAudioSessionRouteDescription route);
    void setAvailableInputs(std::optional<std::vector<AVAudioSessionPortPtr>> inputs);
    void setReportedSampleRate(std::optional<double> sampleRate);
    void setReportedIOBufferDuration(std::optional<double> duration);

    // Test hooks: the next `times` calls of `operation` (kAlways: every call) throw `error`
    // and change nothing.
    void injectFailure(Operation operation, Error error, int times = 1);
    void clearInjectedFailures();
    // Every call made to the setters above, in order (failed ones included).
    std::vector<Operation> calls() const;
    void clearCalls();
    // Back to the initial state: no category change, no route, no inputs, no failures, no calls.
    void reset();

private:
    void enter(Operation operation);  // records the call and throws an injected failure

    struct Failure {
        Error error;
        int times = 0;
    };
    mutable std::mutex mutex_;
    AVAudioSessionCategory category_ = AVAudioSessionCategorySoloAmbient;
    AVAudioSessionMode mode_ = AVAudioSessionModeDefault;
    AVAudioSessionCategoryOptions options_;
    bool allowHaptics_ = false;
    double preferredSampleRate_ = 0;
    double preferredIOBufferDuration_ = 0;
    std::optional<double> reportedSampleRate_;
    std::optional<double> reportedIOBufferDuration_;
    bool active_ = false;
    AVAudioSessionRouteDescription route_;
    std::optional<std::vector<AVAudioSessionPortPtr>> availableInputs_;
    AVAudioSessionPortPtr preferredInput_;
    std::map<Operation, Failure> failures_;
    std::vector<Operation> calls_;
};

const char* operationName(AVAudioSession::Operation operation);

}  // namespace platform
