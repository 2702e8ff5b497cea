#pragma once
// Plays file segments laid out on one timeline: given the timeline position of "now", every
// segment that has not ended is scheduled, later ones at a host time ahead, running ones at once
// from their middle. All segments of one call are placed against one reading of the host clock.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Node.h"
#include "platform/engine/PlayerNode.h"
#include "platform/files/AudioFile.h"

namespace tessaly {

class StreamableAudioSegment {
public:
    virtual ~StreamableAudioSegment() = default;
    virtual std::shared_ptr<platform::AVAudioFile> segmentFile() const = 0;
    virtual double timelineStartTime() const = 0;
    virtual double sourceStartTime() const = 0;
    virtual double sourceEndTime() const = 0;
    virtual std::function<void()> segmentCompletion() const { return {}; }
};

// Where and when one segment goes: from `startFrame` for `frameCount` frames, `delay` seconds
// after now.
struct SegmentPlacement {
    size_t index = 0;
    int64_t startFrame = 0;
    uint32_t frameCount = 0;
    double delay = 0;
};

// The placements of the segments that have not ended at `referenceTimeStamp`, in list order.
// Segments whose frames are not finite, run backwards or exceed a 32-bit count are left out
// with a log line.
std::vector<SegmentPlacement> placeSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments,
                                            double referenceTimeStamp);

class MultiSegmentAudioPlayer : public Node, public HasInternalConnections {
public:
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return mixerNode; }
    void makeInternalConnections() override;

    void play() { playerNode->play(); }
    void stop() { playerNode->stop(); }
    float volume() const { return playerNode->volume(); }
    void setVolume(float v) { playerNode->setVolume(v); }

    void scheduleSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& audioSegments,
                          double referenceTimeStamp);
    void playSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& audioSegments,
                      double referenceTimeStamp);

    const std::shared_ptr<platform::AVAudioPlayerNode> playerNode = std::make_shared<platform::AVAudioPlayerNode>();
    const std::shared_ptr<platform::AVAudioMixerNode> mixerNode = std::make_shared<platform::AVAudioMixerNode>();
};

}  // namespace tessaly
