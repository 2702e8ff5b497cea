/*
 * Plays an audio file or an in-memory PCM buffer through a player node that feeds a mixer node,
 * limited to an edit range in seconds. play() stores the range, insists on a running engine and
 * hands over to schedule(), which either refills the buffer from the file or streams a segment of
 * the file directly. One status field decides what each transport call may do, and it passes
 * through scheduling on the way to playing. When scheduled audio ends, the node's callback moves
 * to the main queue, where completionStep() reports the end and calls play() again, either to loop
 * or to stop the node. A new file or buffer given during playback stops the node first and then
 * starts it on the new material.
 */
#include "playback/AudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/Log.h"
#include "files/BufferProcessing.h"
#include "platform/foundation/Dispatch.h"

namespace tessaly {

using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;
using platform::OSLogType;

namespace {
// NaN, negative and infinite times become 0, so positive infinity does not mean the end. With a
// duration of 10, a time of 12 gives 10.
double clampTime(double t, double duration) {
    if (!std::isfinite(t) || t < 0) return 0;
    return t > duration ? duration : t;
}
}  // namespace

// The player has to be owned by a shared_ptr: completionCallback() takes weak_from_this(), and
// with an empty weak pointer the end of playback would go unnoticed.
std::shared_ptr<AudioPlayer> AudioPlayer::make() { return std::make_shared<AudioPlayer>(); }

AudioPlayer::~AudioPlayer() {
    // What is scheduled goes (its handlers find no player), and the engine lets go of the node.
    playerNode->stop();
    if (auto engine = playerNode->engine()) engine->detach(playerNode);
}

std::shared_ptr<AudioPlayer> AudioPlayer::make(std::shared_ptr<platform::AVAudioFile> file, std::optional<bool> buffered) {
    auto p = make();
    p->load(std::move(file), buffered, false);
    return p;
}

// Returns null when the file cannot be opened, whereas load() with a URL lets the error reach its
// caller.
std::shared_ptr<AudioPlayer> AudioPlayer::make(const platform::URL& url, std::optional<bool> buffered) {
    std::shared_ptr<platform::AVAudioFile> file;
    try {
        file = platform::AVAudioFile::forReading(url);
    } catch (const platform::Error& error) {
        Log(error, OSLogType::error);
        return nullptr;
    }
    return make(std::move(file), buffered);
}

std::shared_ptr<AudioPlayer> AudioPlayer::make(std::shared_ptr<AVAudioPCMBuffer> buffer) {
    auto p = make();
    p->load(std::move(buffer));
    return p;
}

// The file wins over the buffer because the buffer may hold only the edited part of the file,
// while edit times are clamped to the whole length. 96000 frames at 48000 Hz give 2 seconds.
double AudioPlayer::duration() const {
    // A format without a rate has no duration.
    if (file_) {
        double sr = file_->fileFormat().sampleRate();
        return sr > 0 ? double(file_->length()) / sr : 0;
    }
    if (buffer_) {
        double sr = buffer_->format().sampleRate();
        return sr > 0 ? double(buffer_->frameLength()) / sr : 0;
    }
    return 0;
}

void AudioPlayer::setEditStartTime(double t) { editStart_ = clampTime(t, duration()); }

// An end of 0 stands for the full duration. Both setters clamp to the present duration, so the
// file or buffer must be in place before its range is set.
void AudioPlayer::setEditEndTime(double t) { editEnd_ = clampTime(t == 0 ? duration() : t, duration()); }

// Turning the range off saves it before opening it to the whole duration, and turning it on
// restores the saved one. With nothing saved, the zeros select the whole duration.
void AudioPlayer::setIsEditTimeEnabled(bool value) {
    if (value) {
        setEditStartTime(savedEditStart_.value_or(0));
        setEditEndTime(savedEditEnd_.value_or(0));
    } else {
        savedEditStart_ = editStart_;
        savedEditEnd_ = editEnd_;
        setEditStartTime(0);
        setEditEndTime(0);
    }
    editTimeEnabled_ = value;
}

void AudioPlayer::setIsBuffered(bool value) {
    if (value == buffered_) return;
    // The flag changes before the buffer is dropped, so setBuffer() finds the two in agreement and
    // does not call back here. Turning buffering on only sets the flag; updateBuffer() does the
    // filling.
    buffered_ = value;
    if (!value) setBuffer(nullptr);
}

void AudioPlayer::stopNode() {
    // The position is read while the node still runs; after the stop it may have no player time to
    // give.
    pausedTime_ = getCurrentTime();
    status_ = Status::stopped;
    playerNode->stop();
}

void AudioPlayer::setIsReversed(bool value) {
    if (value == reversed_) return;
    reversed_ = value;
    // Playback stops here and is not restarted. If buffering is already on, the next schedule()
    // refills the buffer in the new direction.
    if (status_ == Status::playing) stopNode();
    // Reversed audio can only be played from memory, since a file segment is streamed forwards.
    if (value && !buffered_) {
        buffered_ = true;
        updateBuffer();
    }
}

// Unlike load(), this keeps the edit range and the node connections as they are.
void AudioPlayer::setFile(std::shared_ptr<platform::AVAudioFile> file) {
    auto previous = file_;
    file_ = std::move(file);
    bool wasPlaying = status_ == Status::playing;
    // Stopping before the refill keeps setBuffer() from restarting playback by itself; the restart
    // happens once, at the end.
    if (wasPlaying) stopNode();
    if (buffered_ && previous != file_) updateBuffer();
    if (wasPlaying) play();
}

void AudioPlayer::setBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer) {
    buffer_ = std::move(buffer);
    if (bool(buffer_) != buffered_) setIsBuffered(bool(buffer_));
    // updateBuffer() also ends here during schedule(), when the status is scheduling rather than
    // playing, so a refill does not start a second round of playback.
    if (status_ == Status::playing) {
        stopNode();
        play();
    }
}

void AudioPlayer::load(const platform::URL& url, std::optional<bool> buffered) {
    // The file is opened before anything changes, so an error leaves the player with its current
    // file.
    load(platform::AVAudioFile::forReading(url), buffered, false);
}

void AudioPlayer::load(std::shared_ptr<platform::AVAudioFile> file, std::optional<bool> buffered, bool preserveEditTime) {
    bool formatChanged = false;
    if (file_ && file && !(file_->fileFormat() == file->fileFormat())) {
        Log("Format has changed, player will be reconnected with format", file->fileFormat());
        // The old connection has to go first, because makeInternalConnections() returns early when
        // the player already feeds the mixer and the new format would not be applied.
        if (auto engine = mixerNode->engine()) engine->disconnectNodeOutput(playerNode);
        formatChanged = true;
    }
    // The new file's range is in force before playback restarts.
    bool wasPlaying = status_ == Status::playing;
    if (wasPlaying) stopNode();
    auto previous = file_;
    file_ = std::move(file);
    if (!preserveEditTime) {
        // Set after the file is replaced, since both values are clamped to the new file's
        // duration.
        setEditStartTime(0);
        setEditEndTime(duration());
    }
    // Comes before the buffer is filled: updateBuffer() matches its channels to the player's
    // output format, which this connection sets.
    if (formatChanged) makeInternalConnections();
    if (buffered && *buffered != buffered_) setIsBuffered(*buffered);
    if (buffered_) updateBuffer();
    if (wasPlaying) play();
}

void AudioPlayer::load(std::shared_ptr<AVAudioPCMBuffer> buffer) {
    setBuffer(std::move(buffer));
    setIsBuffered(true);
}

// Can be called repeatedly: the node is attached only if it has no engine, and an existing
// connection to the mixer is left alone. The mixer must already belong to an engine.
void AudioPlayer::makeInternalConnections() {
    auto engine = mixerNode->engine();
    if (!engine) {
        Log("Engine is nil", OSLogType::error);
        return;
    }
    if (!playerNode->engine()) engine->attach(playerNode);
    if (playerNode->engine()) {
        for (size_t bus = 0; bus < playerNode->numberOfOutputs(); ++bus)
            for (const auto& point : engine->outputConnectionPoints(playerNode, bus))
                if (point.node == mixerNode) return;
    }
    engine->connect(playerNode, mixerNode,
                    file_ ? std::optional<AVAudioFormat>(file_->processingFormat()) : std::nullopt);
}

void AudioPlayer::play(std::optional<double> from, std::optional<double> to, std::optional<platform::AVAudioTime> at,
                       platform::AVAudioPlayerNodeCompletionCallbackType type) {
    // An omitted bound keeps its current value. The range is stored before the engine checks, so a
    // refused call still changes it.
    setEditStartTime(from.value_or(editStart_));
    setEditEndTime(to.value_or(editEnd_));
    auto engine = playerNode->engine();
    if (!engine) {
        Log("🛑 Error: AudioPlayer must be attached before playback.", OSLogType::error);
        return;
    }
    if (!engine->isRunning()) {
        Log("🛑 Error: AudioPlayer's engine must be running before playback.", OSLogType::error);
        return;
    }
    switch (status_) {
    case Status::stopped:
        if (schedule(at, type)) {
            playerNode->play();
            status_ = Status::playing;
        } else {
            status_ = Status::stopped;
            Log("Nothing to play: the player stays stopped", OSLogType::error);
        }
        break;
    // The audio scheduled earlier is still in the node and simply continues; the given start time
    // and callback type are not used.
    case Status::paused:
        playerNode->play();
        status_ = Status::playing;
        break;
    // Reached from completionStep(). A looping file is scheduled afresh, as the status is now
    // stopped and the inner call takes the first case. A looping buffer is repeated by the node
    // itself.
    case Status::completed:
        status_ = Status::stopped;
        if (isLooping && !buffered_)
            play();
        else
            playerNode->stop();
        break;
    case Status::playing:
    case Status::scheduling:
        break;
    }
}

void AudioPlayer::stop() {
    if (status_ != Status::playing && status_ != Status::paused && status_ != Status::scheduling) return;
    stopNode();
}

void AudioPlayer::pause() {
    if (status_ != Status::playing && status_ != Status::completed) return;
    // Kept for getCurrentTime(), which falls back on it while paused if the node reports no player
    // time.
    pausedTime_ = getCurrentTime();
    playerNode->pause();
    status_ = Status::paused;
}

void AudioPlayer::resume() {
    if (status_ == Status::stopped) {
        Log("Nothing scheduled to resume: the player stays stopped", OSLogType::error);
        return;
    }
    playerNode->play();
    status_ = Status::playing;
}

// Playback from the new position runs to the end of the material, replacing the previous edit end.
// With a duration of 10, seeking to 4 sets the range to 4 through 10.
void AudioPlayer::seek(double time) {
    double t = clampTime(time, duration());
    if (status_ == Status::playing) {
        // Stopping the node can fire the handler of the audio being dropped. The flag makes that
        // handler return, so a seek is not taken for the end of playback.
        seeking_.store(true);
        pausedTime_ = getCurrentTime();
        status_ = Status::stopped;
        playerNode->stop();
        play(t, duration(), std::nullopt, platform::AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack);
        seeking_.store(false);
    } else {
        setEditStartTime(t);
        setEditEndTime(duration());
    }
}

// The node counts samples from the start of playback, so the edit start is added. With a start of
// 2 seconds, 44100 samples at 44100 Hz give 3.
double AudioPlayer::getCurrentTime() const {
    if (auto last = playerNode->lastRenderTime(); last && last->isSampleTimeValid())
        if (auto pt = playerNode->playerTime(*last); pt && pt->sampleRate() > 0)
            return double(pt->sampleTime()) / pt->sampleRate() + editStart_;
    return status_ == Status::paused ? pausedTime_ : editStart_;
}

bool AudioPlayer::schedule(std::optional<platform::AVAudioTime> at,
                           platform::AVAudioPlayerNodeCompletionCallbackType type) {
    // Set before the buffer is refilled so that setBuffer() does not restart playback. play() then
    // moves on to playing, or back to stopped if this returns false.
    status_ = Status::scheduling;
    if (buffered_) {
        updateBuffer();
        return scheduleBufferNow(at, type);
    }
    if (file_) return scheduleSegmentNow(at, type);
    Log("The player needs a file or a valid buffer to schedule", OSLogType::error);
    return false;
}

// The scheduled item holds the player weakly: a looping buffer never completes, so a strong hold
// would keep a player dropped without stop() (with its node and thread) for ever.
platform::AVAudioPlayerNodeCompletionHandler AudioPlayer::completionCallback() {
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    return [weak](platform::AVAudioPlayerNodeCompletionCallbackType) {
        {
            // The strong reference ends with this block and is not carried into the queued work,
            // which locks the player again and does nothing if it has gone.
            auto self = weak.lock();
            if (!self || self->seeking_.load()) return;
        }
        // Status changes and the following play() run on the main queue instead of inside the
        // node's callback.
        platform::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->completionStep();
        });
    };
}

void AudioPlayer::completionStep() {
    // An end that arrives after a stop or a pause is ignored, so the completion handler is not
    // called for it.
    if (status_ != Status::playing) return;
    auto engine = mixerNode->engine();
    if (!engine || engine->isInManualRenderingMode()) return;
    // The handler sees the completed status, and if it leaves that alone, the play() below decides
    // between looping and stopping.
    status_ = Status::completed;
    if (completionHandler) completionHandler();
    play();
}

bool AudioPlayer::scheduleBufferNow(std::optional<platform::AVAudioTime> at,
                                    platform::AVAudioPlayerNodeCompletionCallbackType type) {
    AVAudioFormat out = playerNode->outputFormat(0);
    // The player's output format may have changed since the buffer was filled, so it is built
    // again from the file. A buffer without a file stays as it is.
    if (!buffer_ || !(buffer_->format() == out)) {
        Log("Format of the buffer doesn't match the player");
        Log("Player", out, "Buffer", buffer_ ? tessaly::describe(buffer_->format()) : std::string("nil"));
        updateBuffer();
    }
    if (!buffer_) {
        Log("Failed to fill buffer");
        return false;
    }
    // The node maps channels itself; it cannot change the rate.
    if (buffer_->format().sampleRate() != out.sampleRate()) {
        Log("The buffer's sample rate", buffer_->format().sampleRate(), "differs from the player's", out.sampleRate(),
            OSLogType::error);
        return false;
    }
    if (buffer_->frameLength() == 0) return false;
    // Interrupting replaces whatever the node still has queued. The loop option is fixed at this
    // moment, and a looping buffer does not reach its completion callback.
    playerNode->scheduleBuffer(buffer_, at,
                               isLooping ? platform::AVAudioPlayerNodeBufferLoops |
                                               platform::AVAudioPlayerNodeBufferInterrupts
                                         : platform::AVAudioPlayerNodeBufferInterrupts,
                               type, completionCallback());
    playerNode->prepare(buffer_->frameLength());
    return true;
}

bool AudioPlayer::scheduleSegmentNow(std::optional<platform::AVAudioTime> at,
                                     platform::AVAudioPlayerNodeCompletionCallbackType type) {
    double sr = file_->fileFormat().sampleRate();
    // Seconds become whole frames at the file's own rate, rounded down. At 44100 Hz, a range of
    // 1.5 to 3 seconds starts at frame 66150 and has 66150 frames.
    int64_t start = int64_t(editStart_ * sr);
    int64_t end = int64_t(editEnd_ * sr);
    // scheduleFile() gets here without passing through play(), so the end may still be 0, which
    // stands for the whole file.
    if (end == 0) end = file_->length();
    int64_t total = end - start;
    if (total < 1) {
        Log("Unable to schedule file. totalFrames to play: " + std::to_string(total) +
                ". file.length: " + std::to_string(file_->length()),
            OSLogType::error);
        return false;
    }
    // One count holds at most 32 bits of frames; a longer range plays its first part.
    auto count = platform::AVAudioFrameCount(std::min<int64_t>(total, UINT32_MAX));
    playerNode->scheduleSegment(file_, start, count, at, type, completionCallback());
    playerNode->prepare(count);
    return true;
}

void AudioPlayer::scheduleFile(std::shared_ptr<platform::AVAudioFile> file, std::optional<platform::AVAudioTime> at) {
    setFile(std::move(file));
    schedule(at, platform::AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack);
}

void AudioPlayer::scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer, std::optional<platform::AVAudioTime> at,
                                 platform::AVAudioPlayerNodeBufferOptions options) {
    setBuffer(std::move(buffer));
    isLooping = options == platform::AVAudioPlayerNodeBufferLoops;
    schedule(at, platform::AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack);
}

void AudioPlayer::scheduleBuffer(const platform::URL& url, std::optional<platform::AVAudioTime> at,
                                 platform::AVAudioPlayerNodeBufferOptions options) {
    std::shared_ptr<AVAudioPCMBuffer> buffer;
    try {
        buffer = tessaly::makeBuffer(url);
    } catch (const platform::Error&) {
        // A failed read is treated like a null result: it is logged, and the current buffer and
        // loop setting stay.
        buffer = nullptr;
    }
    if (!buffer) {
        Log("Failed to create buffer", OSLogType::error);
        return;
    }
    scheduleBuffer(std::move(buffer), at, options);
}

// Reads the edit range into memory, spreads it over the player's channels, reverses it if asked
// and installs it. Each early return leaves the previous buffer in place. Without a file, an
// existing buffer is used as it stands.
void AudioPlayer::updateBuffer(bool) {
    if (!file_) {
        if (!buffer_) Log("It's not possible to create edited buffers without a file reference.", OSLogType::error);
        return;
    }
    double sr = file_->fileFormat().sampleRate();
    double dur = duration();
    double start = editStart_;
    double end = editEnd_ > 0 ? editEnd_ : dur;
    if (reversed_) {
        // Edit times count along the reversed audio, so the range is mirrored to find the part of
        // the file to read. With a duration of 10 and a range of 2 to 5, it reads seconds 5 to 8
        // and reverses them below.
        start = editEnd_ > 0 ? dur - editEnd_ : dur;
        end = dur - editStart_;
    }
    int64_t startFrame = int64_t(start * sr);
    int64_t endFrame = int64_t(end * sr);
    if (file_->length() < 1) {
        Log("Could not set PCM buffer in " + file_->url().lastPathComponent() + " length = 0.", OSLogType::error);
        return;
    }
    int64_t count = endFrame - startFrame;
    if (count < 1) {
        Log("Error, endFrame must be after startFrame. Unable to fill buffer.", "startFrame", startFrame, "endFrame",
            endFrame, OSLogType::error);
        return;
    }
    // Null beyond 32-bit counts or the file buffer bound: the previous buffer stays.
    auto read = tessaly::makeFileBuffer(file_->processingFormat(), count);
    if (!read) return;
    frameCount_ = uint32_t(count);
    try {
        // Reading continues from the file's current position, which an earlier read may have
        // moved.
        file_->setFramePosition(startFrame);
        file_->read(*read, uint32_t(count));
    } catch (const platform::Error& error) {
        Log("Couldn't read data into buffer. " + error.localizedDescription(), OSLogType::error);
        return;
    }
    AVAudioFormat outFormat = playerNode->outputFormat(0);
    uint32_t outChannels = outFormat.channelCount();
    uint32_t readChannels = read->format().channelCount();
    std::shared_ptr<AVAudioPCMBuffer> result = read;
    // Only too few channels are filled up here; a file with as many as the player or more passes
    // unchanged.
    if (readChannels < outChannels) {
        Log("Copying mono data to 2 channel buffer...", read->format());
        auto converted = AVAudioPCMBuffer::make(outFormat, frameCount_);
        if (!converted || !read->floatChannelData() || readChannels == 0) {
            Log("Failed to setup mono conversion buffer", OSLogType::error);
            return;
        }
        // Channels repeat in order, so 2 -> 4 keeps both sides.
        if (float* const* dst = converted->floatChannelData())
            for (uint32_t c = 0; c < outChannels; ++c)
                std::copy_n(read->floatChannelData()[c % readChannels], read->frameLength(), dst[c]);
        // The length follows what was actually read, which can be less than the capacity
        // requested.
        converted->setFrameLength(read->frameLength());
        result = converted;
    }
    if (reversed_) {
        Log("Reversing...");
        if (auto back = tessaly::reverse(*result)) result = back;
    }
    setBuffer(result);
}

}  // namespace tessaly
