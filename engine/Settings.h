#pragma once
// Process-wide audio settings: the format every connection uses, buffer lengths, behaviour
// flags and the set-up of the audio session. Everything is static and lives for the process.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Log.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/Format.h"

namespace platform {
class Bundle;
}

namespace tessaly {

struct Settings {
    // Render and recording buffer lengths; the raw value is log2 of the frame count.
    // (`short_` and `long_` because the plain words are C++ keywords.)
    enum class BufferLength : int {
        shortest = 5,
        veryShort = 6,
        short_ = 7,
        medium = 8,
        long_ = 9,
        veryLong = 10,
        huge = 11,
        longest = 12,
    };
    static constexpr std::array<BufferLength, 8> allBufferLengths{
        BufferLength::shortest, BufferLength::veryShort, BufferLength::short_,   BufferLength::medium,
        BufferLength::long_,    BufferLength::veryLong,  BufferLength::huge,     BufferLength::longest};

    enum class SessionCategory : int {
        ambient = 0,
        soloAmbient = 1,
        playback = 2,
        record = 3,
        playAndRecord = 4,
        audioProcessing = 5,
        multiRoute = 6,
    };
    static constexpr std::array<SessionCategory, 7> allSessionCategories{
        SessionCategory::ambient,       SessionCategory::soloAmbient,     SessionCategory::playback,
        SessionCategory::record,        SessionCategory::playAndRecord,   SessionCategory::audioProcessing,
        SessionCategory::multiRoute};

    // While false, Log writes nothing.
    static inline std::atomic<bool>& enableLogging = logEnabled;
    // The node recorder waits out its last buffer before removing its tap.
    static inline std::atomic<bool> fixTruncatedRecordings{false};
    // setSession does nothing.
    static inline std::atomic<bool> disableAVAudioSessionCategoryManagement{false};
    // The render buffer length that setSession asks the session for.
    static inline std::atomic<BufferLength> bufferLength{BufferLength::veryLong};
    // The node recorder's tap buffer size.
    static inline std::atomic<BufferLength> recordingBufferLength{BufferLength::veryLong};

    // Standard format at 44,100 Hz, 2 channels (the empty format if that cannot be made).
    static const platform::AVAudioFormat& defaultAudioFormat();

    // Assigning also sets the session's preferred sample rate; a refusal is only logged.
    // The format is kept behind a mutex: read it while setting up, not on the render thread.
    static platform::AVAudioFormat audioFormat();
    static void setAudioFormat(const platform::AVAudioFormat& format);
    // While alive, audioFormat() (and the rate and channel count) answer `format` on the calling
    // thread only, without a lock; the process-wide format is untouched. Scopes nest. An audio
    // unit wires and renders its own graph in its own format this way.
    class ScopedAudioFormat {
    public:
        explicit ScopedAudioFormat(const platform::AVAudioFormat& format) noexcept;
        ~ScopedAudioFormat();
        ScopedAudioFormat(const ScopedAudioFormat&) = delete;
        ScopedAudioFormat& operator=(const ScopedAudioFormat&) = delete;

    private:
        platform::AVAudioFormat format_;
        const platform::AVAudioFormat* previous_;
    };
    // Follow audioFormat; assigning makes a new standard format (the empty one if refused).
    static double sampleRate();
    static void setSampleRate(double sampleRate);
    static uint32_t channelCount();
    static void setChannelCount(uint32_t channelCount);

    // Reads what the session reports; assigning asks the session for it (a refusal is logged).
    static double ioBufferDuration();
    static void setIOBufferDuration(double duration);

    // Assigning pushes the value to the session (a refusal is logged).
    static bool allowHapticsAndSystemSoundsDuringRecording();
    static void setAllowHapticsAndSystemSoundsDuringRecording(bool allow);

    // True when the information dictionary's "UIBackgroundModes" lists "audio"; read once.
    static bool appSupportsBackgroundAudio();
    // The shared session.
    static platform::AVAudioSession& session();
    // True when the current route plays through headphones or Bluetooth (HFP or A2DP).
    static bool headPhonesPlugged();

    // Sets category (default mode), haptics, preferred IO buffer duration, then activates.
    // Throws the session's error from the category, duration or activation step.
    static void setSession(SessionCategory category, platform::AVAudioSessionCategoryOptions options);
    static void setSession(SessionCategory category, unsigned long options);
};

constexpr int rawValue(Settings::BufferLength length) { return static_cast<int>(length); }
constexpr uint32_t samplesCount(Settings::BufferLength length) { return uint32_t(1) << rawValue(length); }
// samplesCount over the current Settings::sampleRate(); infinite at a rate of 0.
double duration(Settings::BufferLength length);
std::optional<Settings::BufferLength> bufferLengthFromRawValue(int rawValue);
// The case with exactly this many frames, if any.
std::optional<Settings::BufferLength> bufferLengthFromSamples(size_t bufferSizeInSamples);

constexpr int rawValue(Settings::SessionCategory category) { return static_cast<int>(category); }
std::optional<Settings::SessionCategory> sessionCategoryFromRawValue(int rawValue);
const platform::AVAudioSessionCategory& avCategory(Settings::SessionCategory category);
// The text of the platform category.
std::string description(Settings::SessionCategory category);

// Whether a bundle's "UIBackgroundModes" array lists "audio" (what appSupportsBackgroundAudio reads once).
bool bundleSupportsBackgroundAudio(const platform::Bundle& bundle);

}  // namespace tessaly
