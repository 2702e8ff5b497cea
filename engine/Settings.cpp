/*
 * Answers which audio format applies and passes settings on to the shared audio session. A format
 * lookup tries the calling thread's scoped override first, then the process-wide format behind a
 * mutex, which starts as the default. Changing the rate or the channel count builds a whole new
 * format and goes through the same setter as any other format. The individual setters log a
 * session error and keep the value they stored, whereas the session set-up lets most errors
 * through to its caller. That set-up combines the stored haptics flag, buffer length and current
 * sample rate.
 */
#include "engine/Settings.h"

#include <algorithm>
#include <mutex>

#include "engine/Log.h"
#include "platform/dsp/Constants.h"
#include "platform/foundation/Bundle.h"

namespace tessaly {

namespace {

// The current format: made from the default on first use, guarded against a concurrent first use.
std::mutex formatMutex;
// Empty until the first read or assignment.
std::optional<platform::AVAudioFormat> currentFormat;

// Turns a format that can't be made into the empty format, so callers have a value to store in
// every case.
platform::AVAudioFormat standardOrEmpty(double sampleRate, uint32_t channels) {
    auto format = platform::AVAudioFormat::standard(sampleRate, channels);
    return format ? *format : platform::AVAudioFormat();
}

}  // namespace

const platform::AVAudioFormat& Settings::defaultAudioFormat() {
    static const platform::AVAudioFormat format = standardOrEmpty(platform::dsp::kDefaultSampleRate, 2);
    return format;
}

namespace {
// One pointer per thread; null means no scope is open there and the process-wide format applies.
thread_local const platform::AVAudioFormat* scopedFormat = nullptr;
}

// The pointer refers to this object's own copy, so the caller's format may go away while the scope
// lives. previous_ is read before the body overwrites the pointer.
Settings::ScopedAudioFormat::ScopedAudioFormat(const platform::AVAudioFormat& format) noexcept
    : format_(format), previous_(scopedFormat) {
    scopedFormat = &format_;
}

// Scopes must end in reverse order and on the thread that opened them; otherwise the pointer could
// be left on a scope that is already destroyed.
Settings::ScopedAudioFormat::~ScopedAudioFormat() { scopedFormat = previous_; }

platform::AVAudioFormat Settings::audioFormat() {
    if (scopedFormat) return *scopedFormat;
    std::lock_guard lock(formatMutex);
    if (!currentFormat) currentFormat = defaultAudioFormat();
    // The copy is made while the lock is still held, so a concurrent assignment can't change it
    // halfway.
    return *currentFormat;
}

void Settings::setAudioFormat(const platform::AVAudioFormat& format) {
    {
        // The inner block releases the mutex before the session is called, so readers of the
        // format don't wait for the session.
        std::lock_guard lock(formatMutex);
        currentFormat = format;
    }
    try {
        session().setPreferredSampleRate(format.sampleRate());
    } catch (const platform::Error& error) {
        Log("Could not set preferred sample rate to " + describe(format.sampleRate()) + " " +
                error.localizedDescription(),
            LogCategory::settings, platform::OSLogType::error);
    }
}

double Settings::sampleRate() { return audioFormat().sampleRate(); }

// channelCount() has released the mutex by the time setAudioFormat locks it; holding it across
// both would lock a non-recursive mutex twice.
void Settings::setSampleRate(double sampleRate) { setAudioFormat(standardOrEmpty(sampleRate, channelCount())); }

uint32_t Settings::channelCount() { return audioFormat().channelCount(); }

void Settings::setChannelCount(uint32_t channelCount) { setAudioFormat(standardOrEmpty(sampleRate(), channelCount)); }

double Settings::ioBufferDuration() { return session().ioBufferDuration(); }

void Settings::setIOBufferDuration(double duration) {
    try {
        session().setPreferredIOBufferDuration(duration);
    } catch (const platform::Error& error) {
        Log("Could not set the preferred IO buffer duration to " + describe(duration) + ": " + error.description(),
            LogCategory::settings, platform::OSLogType::error);
    }
}

namespace {
std::atomic<bool> allowHaptics{false};
}

bool Settings::allowHapticsAndSystemSoundsDuringRecording() { return allowHaptics.load(); }

void Settings::setAllowHapticsAndSystemSoundsDuringRecording(bool allow) {
    // Stored before the session is asked, so the wish survives a refusal and setSession can push
    // it again.
    allowHaptics.store(allow);
    try {
        session().setAllowHapticsAndSystemSoundsDuringRecording(allow);
    } catch (const platform::Error& error) {
        Log("Could not set allow haptics to " + describe(allow) + error.localizedDescription(), LogCategory::settings,
            platform::OSLogType::error);
    }
}

bool Settings::appSupportsBackgroundAudio() {
    static const bool supported = bundleSupportsBackgroundAudio(platform::Bundle::main());
    return supported;
}

bool bundleSupportsBackgroundAudio(const platform::Bundle& bundle) {
    auto modes = bundle.stringArray("UIBackgroundModes");
    return std::find(modes.begin(), modes.end(), "audio") != modes.end();
}

platform::AVAudioSession& Settings::session() {
    static platform::AVAudioSession& shared = platform::AVAudioSession::sharedInstance();
    return shared;
}

bool Settings::headPhonesPlugged() {
    auto route = session().currentRoute();
    // One matching output is enough; null ports are passed over and a route without outputs gives
    // false.
    return std::any_of(route.outputs.begin(), route.outputs.end(), [](const platform::AVAudioSessionPortPtr& port) {
        if (!port) return false;
        const auto& type = port->portType();
        return type == platform::AVAudioSessionPortHeadphones || type == platform::AVAudioSessionPortBluetoothHFP ||
               type == platform::AVAudioSessionPortBluetoothA2DP;
    });
}

void Settings::setSession(SessionCategory category, platform::AVAudioSessionCategoryOptions options) {
    if (disableAVAudioSessionCategoryManagement.load()) return;
    auto& shared = session();
    shared.setCategory(avCategory(category), platform::AVAudioSessionModeDefault, options);
    // A refusal here is only logged and the set-up goes on, unlike the steps around it, whose
    // errors leave the function and skip what follows.
    try {
        shared.setAllowHapticsAndSystemSoundsDuringRecording(allowHapticsAndSystemSoundsDuringRecording());
    } catch (const platform::Error& error) {
        Log("Could not allow haptics: " + error.description(), LogCategory::settings, platform::OSLogType::error);
    }
    // At 44,100 Hz the initial veryLong length asks for 1024 / 44,100, about 0.0232 seconds. The
    // rate comes from audioFormat(), so a scope open on this thread counts.
    shared.setPreferredIOBufferDuration(duration(bufferLength.load()));
    // Activation comes last, so it is reached only once the category and the duration have been
    // accepted.
    shared.setActive(true);
}

void Settings::setSession(SessionCategory category, unsigned long options) {
    setSession(category, platform::AVAudioSessionCategoryOptions(options));
}

double duration(Settings::BufferLength length) { return double(samplesCount(length)) / Settings::sampleRate(); }

std::optional<Settings::BufferLength> bufferLengthFromRawValue(int rawValue) {
    // The bounds must follow the enumerators of BufferLength, because the cast below checks
    // nothing.
    if (rawValue < 5 || rawValue > 12) return std::nullopt;
    return static_cast<Settings::BufferLength>(rawValue);
}

// Only exact sizes match: 512 gives long_, as 1 << 9 is 512, while 500 gives nothing.
std::optional<Settings::BufferLength> bufferLengthFromSamples(size_t bufferSizeInSamples) {
    for (auto length : Settings::allBufferLengths)
        if (samplesCount(length) == bufferSizeInSamples) return length;
    return std::nullopt;
}

std::optional<Settings::SessionCategory> sessionCategoryFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 6) return std::nullopt;
    return static_cast<Settings::SessionCategory>(rawValue);
}

const platform::AVAudioSessionCategory& avCategory(Settings::SessionCategory category) {
    using C = Settings::SessionCategory;
    switch (category) {
        case C::ambient: return platform::AVAudioSessionCategoryAmbient;
        case C::soloAmbient: return platform::AVAudioSessionCategorySoloAmbient;
        case C::playback: return platform::AVAudioSessionCategoryPlayback;
        case C::record: return platform::AVAudioSessionCategoryRecord;
        case C::playAndRecord: return platform::AVAudioSessionCategoryPlayAndRecord;
        // Shares the solo ambient category with soloAmbient, so the platform category can't be
        // mapped back to a single case.
        case C::audioProcessing: return platform::AVAudioSessionCategorySoloAmbient;
        case C::multiRoute: return platform::AVAudioSessionCategoryMultiRoute;
    }
    // Reached only by a value outside the enumerators, such as an unchecked cast from an integer.
    return platform::AVAudioSessionCategorySoloAmbient;
}

std::string description(Settings::SessionCategory category) { return avCategory(category); }

}  // namespace tessaly
