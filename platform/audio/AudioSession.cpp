/*
 * Models an audio session in memory: settings are stored, read back and never sent to a device.
 * Each operation that can fail takes the lock, passes through enter, which logs the call and
 * throws any injected failure, then validates its argument and only then stores. A throw therefore
 * leaves the earlier setting in place, while the log still shows the attempt. The setters for the
 * route, available inputs and reported values feed in what the hardware would say, and are neither
 * logged nor able to fail by injection. Ports carry their own lock and their own injected failure.
 */
#include "platform/audio/AudioSession.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/Constants.h"

namespace platform {

namespace {
constexpr OSStatus kParamError = -50;

// Refused arguments and injected failures throw the same Error type, so a caller handles both with
// one catch.
Error refused(const std::string& what) { return Error::osStatus(kParamError, what); }
}  // namespace

// MARK: ports

AVAudioSessionPortDescription::AVAudioSessionPortDescription(
    std::string portName, AVAudioSessionPort portType, std::string uid,
    std::optional<std::vector<AVAudioSessionDataSourcePtr>> dataSources)
    : portName_(std::move(portName)),
      portType_(std::move(portType)),
      uid_(std::move(uid)),
      dataSources_(std::move(dataSources)) {}

// Returns a copy taken under the lock, so the caller can walk the list without holding it.
std::optional<std::vector<AVAudioSessionDataSourcePtr>> AVAudioSessionPortDescription::dataSources() const {
    std::lock_guard lock(mutex_);
    return dataSources_;
}

AVAudioSessionDataSourcePtr AVAudioSessionPortDescription::selectedDataSource() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

AVAudioSessionDataSourcePtr AVAudioSessionPortDescription::preferredDataSource() const {
    std::lock_guard lock(mutex_);
    return preferred_;
}

void AVAudioSessionPortDescription::setPreferredDataSource(const AVAudioSessionDataSourcePtr& dataSource) {
    std::lock_guard lock(mutex_);
    // An injected failure comes before the membership check, so it is thrown even for a valid
    // source. A positive count falls by one per throw, 0 means inactive although the error is
    // still stored, and a negative count never runs out.
    if (failure_ && failureTimes_ != 0) {
        if (failureTimes_ > 0) --failureTimes_;
        throw *failure_;
    }
    if (dataSource) {
        bool known = dataSources_ && std::find(dataSources_->begin(), dataSources_->end(), dataSource) != dataSources_->end();
        if (!known) throw refused("The data source does not belong to port " + portName_ + ".");
    }
    preferred_ = dataSource;
    // Choosing a source selects it at once. Passing null only clears the preference, and the
    // selected source stays.
    if (dataSource) selected_ = dataSource;
}

void AVAudioSessionPortDescription::injectFailure(Error error, int times) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
    failureTimes_ = times;
}

// MARK: session

AVAudioSession& AVAudioSession::sharedInstance() {
    // Built on first use and kept for the rest of the program, so settings carry over between
    // users until reset is called.
    static AVAudioSession session;
    return session;
}

AVAudioSession::AVAudioSession() = default;

// The caller must already hold mutex_, since the log and the failure table are touched here
// without locking. It has to run before any member is changed, or an injected failure would leave
// a half-made change.
void AVAudioSession::enter(Operation operation) {
    calls_.push_back(operation);
    auto it = failures_.find(operation);
    if (it == failures_.end()) return;
    // Copied out first, because the erase below destroys the stored error.
    Error error = it->second.error;
    // With times 2, two calls throw and the third succeeds. A negative count is never decremented,
    // so it fails until removed.
    if (it->second.times > 0 && --it->second.times == 0) failures_.erase(it);
    throw error;
}

void AVAudioSession::setCategory(const AVAudioSessionCategory& category, const AVAudioSessionMode& mode,
                                 AVAudioSessionCategoryOptions options) {
    std::lock_guard lock(mutex_);
    enter(Operation::setCategory);
    category_ = category;
    mode_ = mode;
    options_ = options;
}

AVAudioSessionCategory AVAudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

AVAudioSessionMode AVAudioSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

AVAudioSessionCategoryOptions AVAudioSession::categoryOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void AVAudioSession::setAllowHapticsAndSystemSoundsDuringRecording(bool allow) {
    std::lock_guard lock(mutex_);
    enter(Operation::setAllowHapticsAndSystemSoundsDuringRecording);
    allowHaptics_ = allow;
}

bool AVAudioSession::allowHapticsAndSystemSoundsDuringRecording() const {
    std::lock_guard lock(mutex_);
    return allowHaptics_;
}

void AVAudioSession::setPreferredSampleRate(double sampleRate) {
    std::lock_guard lock(mutex_);
    enter(Operation::setPreferredSampleRate);
    // isfinite is needed beside the sign test because NaN < 0 is false. 0 is accepted and means no
    // preference, as sampleRate shows.
    if (!std::isfinite(sampleRate) || sampleRate < 0) throw refused("Invalid preferred sample rate.");
    preferredSampleRate_ = sampleRate;
}

double AVAudioSession::preferredSampleRate() const {
    std::lock_guard lock(mutex_);
    return preferredSampleRate_;
}

// The reported rate wins, then a preference above 0, then the default. A preference of 44100 with
// a reported 48000 reads as 48000.
double AVAudioSession::sampleRate() const {
    std::lock_guard lock(mutex_);
    if (reportedSampleRate_) return *reportedSampleRate_;
    return preferredSampleRate_ > 0 ? preferredSampleRate_ : dsp::kDefaultSampleRate;
}

void AVAudioSession::setPreferredIOBufferDuration(double duration) {
    std::lock_guard lock(mutex_);
    enter(Operation::setPreferredIOBufferDuration);
    if (!std::isfinite(duration) || duration < 0) throw refused("Invalid preferred IO buffer duration.");
    preferredIOBufferDuration_ = duration;
}

double AVAudioSession::preferredIOBufferDuration() const {
    std::lock_guard lock(mutex_);
    return preferredIOBufferDuration_;
}

double AVAudioSession::ioBufferDuration() const {
    std::lock_guard lock(mutex_);
    if (reportedIOBufferDuration_) return *reportedIOBufferDuration_;
    if (preferredIOBufferDuration_ > 0) return preferredIOBufferDuration_;
    // Same choice as in sampleRate, repeated because calling that method here would lock mutex_ a
    // second time on this thread.
    double rate = reportedSampleRate_ ? *reportedSampleRate_ : (preferredSampleRate_ > 0 ? preferredSampleRate_ : dsp::kDefaultSampleRate);
    // Without a reported or preferred duration, a buffer of 1024 frames is assumed: at 48000 Hz
    // about 0.0213 s. A reported rate of 0 gives 0 instead of a division by zero.
    return rate > 0 ? 1024.0 / rate : 0.0;
}

// The options are accepted but unused, and only the flag changes; the category and route are not
// consulted.
void AVAudioSession::setActive(bool active, AVAudioSessionSetActiveOptions) {
    std::lock_guard lock(mutex_);
    enter(Operation::setActive);
    active_ = active;
}

bool AVAudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

AVAudioSessionRouteDescription AVAudioSession::currentRoute() const {
    std::lock_guard lock(mutex_);
    return route_;
}

std::optional<std::vector<AVAudioSessionPortPtr>> AVAudioSession::availableInputs() const {
    std::lock_guard lock(mutex_);
    return availableInputs_;
}

AVAudioSessionPortPtr AVAudioSession::preferredInput() const {
    std::lock_guard lock(mutex_);
    return preferredInput_;
}

void AVAudioSession::setPreferredInput(const AVAudioSessionPortPtr& input) {
    std::lock_guard lock(mutex_);
    enter(Operation::setPreferredInput);
    if (input) {
        // Ports match by uid, so another object with the same uid is accepted, and the caller's
        // object is the one stored. With no input list set, every port but null is refused.
        bool available = availableInputs_ &&
                         std::any_of(availableInputs_->begin(), availableInputs_->end(),
                                     [&](const AVAudioSessionPortPtr& port) { return port && port->uid() == input->uid(); });
        if (!available) throw refused("The port " + input->portName() + " is not an available input.");
    }
    preferredInput_ = input;
}

void AVAudioSession::setCurrentRoute(AVAudioSessionRouteDescription route) {
    std::lock_guard lock(mutex_);
    route_ = std::move(route);
}

// Leaves preferredInput_ alone, so an earlier choice stays even if its port is missing from the
// new list; the list is checked only in setPreferredInput.
void AVAudioSession::setAvailableInputs(std::optional<std::vector<AVAudioSessionPortPtr>> inputs) {
    std::lock_guard lock(mutex_);
    availableInputs_ = std::move(inputs);
}

void AVAudioSession::setReportedSampleRate(std::optional<double> sampleRate) {
    std::lock_guard lock(mutex_);
    reportedSampleRate_ = sampleRate;
}

void AVAudioSession::setReportedIOBufferDuration(std::optional<double> duration) {
    std::lock_guard lock(mutex_);
    reportedIOBufferDuration_ = duration;
}

void AVAudioSession::injectFailure(Operation operation, Error error, int times) {
    std::lock_guard lock(mutex_);
    // A count of 0 removes the entry. Stored as 0 it would never count down, and enter would throw
    // on every call.
    if (times == 0) {
        failures_.erase(operation);
        return;
    }
    // Replaces an earlier failure for the same operation, count included, so counts do not add up.
    failures_.insert_or_assign(operation, Failure{std::move(error), times});
}

// Covers the session's operations only; a failure injected into a port stays there.
void AVAudioSession::clearInjectedFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::vector<AVAudioSession::Operation> AVAudioSession::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void AVAudioSession::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Restores each member by hand under one lock, so a new member needs a line here too. Port objects
// are only released: one still held elsewhere keeps its data source and injected failure.
void AVAudioSession::reset() {
    std::lock_guard lock(mutex_);
    category_ = AVAudioSessionCategorySoloAmbient;
    mode_ = AVAudioSessionModeDefault;
    options_ = {};
    allowHaptics_ = false;
    preferredSampleRate_ = 0;
    preferredIOBufferDuration_ = 0;
    reportedSampleRate_.reset();
    reportedIOBufferDuration_.reset();
    active_ = false;
    route_ = {};
    availableInputs_.reset();
    preferredInput_.reset();
    failures_.clear();
    calls_.clear();
}

const char* operationName(AVAudioSession::Operation operation) {
    switch (operation) {
        case AVAudioSession::Operation::setCategory: return "setCategory";
        case AVAudioSession::Operation::setAllowHapticsAndSystemSoundsDuringRecording:
            return "setAllowHapticsAndSystemSoundsDuringRecording";
        case AVAudioSession::Operation::setPreferredSampleRate: return "setPreferredSampleRate";
        case AVAudioSession::Operation::setPreferredIOBufferDuration: return "setPreferredIOBufferDuration";
        case AVAudioSession::Operation::setActive: return "setActive";
        case AVAudioSession::Operation::setPreferredInput: return "setPreferredInput";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "unknown";
}

}  // namespace platform
