#pragma once
// A node that plays one audio file or one PCM buffer: a player node feeding a mixer, with a
// playback status, an edit range, looping, reversed playback, seeking and a completion handler.
// Operations run on the main thread; completions arrive through the main queue.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "engine/Node.h"
#include "platform/engine/PlayerNode.h"
#include "platform/files/AudioFile.h"

namespace tessaly {

class AudioPlayer : public Node, public HasInternalConnections, public std::enable_shared_from_this<AudioPlayer> {
public:
    using Status = NodeStatus::Playback;

    static std::shared_ptr<AudioPlayer> make();
    static std::shared_ptr<AudioPlayer> make(std::shared_ptr<platform::AVAudioFile> file,
                                             std::optional<bool> buffered = std::nullopt);
    // Null (the error logged) when the file cannot be opened.
    static std::shared_ptr<AudioPlayer> make(const platform::URL& url, std::optional<bool> buffered = std::nullopt);
    static std::shared_ptr<AudioPlayer> make(std::shared_ptr<platform::AVAudioPCMBuffer> buffer);

    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return mixerNode; }
    void makeInternalConnections() override;

    // Throws the platform error when the file cannot be opened (the player unchanged).
    void load(const platform::URL& url, std::optional<bool> buffered = std::nullopt);
    void load(std::shared_ptr<platform::AVAudioFile> file, std::optional<bool> buffered = std::nullopt,
              bool preserveEditTime = false);
    void load(std::shared_ptr<platform::AVAudioPCMBuffer> buffer);

    // Stays stopped (and says so in the log) when nothing can be scheduled.
    void play(std::optional<double> from = std::nullopt, std::optional<double> to = std::nullopt,
              std::optional<platform::AVAudioTime> at = std::nullopt,
              platform::AVAudioPlayerNodeCompletionCallbackType type =
                  platform::AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack);
    void start() { play(); }
    // From playing, paused or scheduling.
    void stop();
    void pause();
    // From paused or scheduling; a stopped player has nothing to resume and stays stopped.
    void resume();
    void seek(double time);
    double getCurrentTime() const;
    // False when nothing could be scheduled.
    bool schedule(std::optional<platform::AVAudioTime> at, platform::AVAudioPlayerNodeCompletionCallbackType type);

    void scheduleFile(std::shared_ptr<platform::AVAudioFile> file, std::optional<platform::AVAudioTime> at);
    void scheduleBuffer(std::shared_ptr<platform::AVAudioPCMBuffer> buffer, std::optional<platform::AVAudioTime> at,
                        platform::AVAudioPlayerNodeBufferOptions options = 0);
    void scheduleBuffer(const platform::URL& url, std::optional<platform::AVAudioTime> at,
                        platform::AVAudioPlayerNodeBufferOptions options = 0);

    // Builds the buffer of the edit range (reversed when asked) in the player node's channels.
    void updateBuffer(bool force = false);

    Status status() const { return status_; }
    bool isStarted() const { return status_ == Status::playing; }
    bool isSeeking() const { return seeking_.load(); }
    double duration() const;
    float volume() const { return playerNode->volume(); }
    void setVolume(float v) { playerNode->setVolume(v); }

    bool isBuffered() const { return buffered_; }
    void setIsBuffered(bool value);
    bool isReversed() const { return reversed_; }
    void setIsReversed(bool value);
    bool isLooping = false;
    bool isEditTimeEnabled() const { return editTimeEnabled_; }
    void setIsEditTimeEnabled(bool value);
    double editStartTime() const { return editStart_; }
    void setEditStartTime(double t);
    double editEndTime() const { return editEnd_; }
    // 0 stands for the whole duration.
    void setEditEndTime(double t);
    double pausedTime() const { return pausedTime_; }
    uint32_t frameCount() const { return frameCount_; }

    const std::shared_ptr<platform::AVAudioFile>& file() const { return file_; }
    void setFile(std::shared_ptr<platform::AVAudioFile> file);
    const std::shared_ptr<platform::AVAudioPCMBuffer>& buffer() const { return buffer_; }
    void setBuffer(std::shared_ptr<platform::AVAudioPCMBuffer> buffer);

    std::function<void()> completionHandler;

    const std::shared_ptr<platform::AVAudioPlayerNode> playerNode = std::make_shared<platform::AVAudioPlayerNode>();
    const std::shared_ptr<platform::AVAudioMixerNode> mixerNode = std::make_shared<platform::AVAudioMixerNode>();

    AudioPlayer() = default;
    // Stops the player node and detaches it from its engine.
    ~AudioPlayer() override;

private:
    void stopNode();
    bool scheduleBufferNow(std::optional<platform::AVAudioTime> at, platform::AVAudioPlayerNodeCompletionCallbackType type);
    bool scheduleSegmentNow(std::optional<platform::AVAudioTime> at,
                            platform::AVAudioPlayerNodeCompletionCallbackType type);
    platform::AVAudioPlayerNodeCompletionHandler completionCallback();
    void completionStep();

    Status status_ = Status::stopped;
    bool buffered_ = false;
    bool reversed_ = false;
    bool editTimeEnabled_ = false;
    double editStart_ = 0;
    double editEnd_ = 0;
    double pausedTime_ = 0;
    std::optional<double> savedEditStart_, savedEditEnd_;
    uint32_t frameCount_ = 0;
    std::atomic<bool> seeking_{false};  // read by the completion callback on the player's thread
    std::shared_ptr<platform::AVAudioFile> file_;
    std::shared_ptr<platform::AVAudioPCMBuffer> buffer_;
};

}  // namespace tessaly
