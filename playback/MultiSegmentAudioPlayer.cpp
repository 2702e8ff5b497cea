/*
 * Places timeline segments relative to a reference time and schedules them on a player node that
 * feeds a mixer. placeSegments does the arithmetic without touching the engine, and
 * scheduleSegments turns its delays into host times. The mixer must be attached to an engine
 * before makeInternalConnections can add the player and connect the two.
 */
#include "playback/MultiSegmentAudioPlayer.h"

#include <cmath>
#include <cstdint>

#include "engine/Log.h"

namespace tessaly {

std::vector<SegmentPlacement> placeSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments,
                                            double ref) {
    std::vector<SegmentPlacement> out;
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (!s) continue;
        // With start 10, source 2 to 5 and ref 11, the segment ends at 13 and is still running. It
        // plays from source second 3, which at 44100 Hz is frame 132300 for 88200 frames, with no
        // delay.
        const double start = s->timelineStartTime(), from = s->sourceStartTime(), to = s->sourceEndTime();
        // Over (a backwards segment is not over: it is refused below, with its frames logged).
        if (to >= from && start + (to - from) <= ref) continue;
        auto file = s->segmentFile();
        if (!file) {
            Log("Segment", i, "has no file: skipped", platform::OSLogType::error);
            continue;
        }
        SegmentPlacement p;
        p.index = i;
        double position = from;
        if (start > ref)
            p.delay = start - ref;
        else
            position = from + ref - start;
        const double sr = file->fileFormat().sampleRate();
        // Both ends are truncated before subtracting, so the segment stops on the frame its end
        // time falls in, wherever it was entered.
        const double startFrame = std::trunc(position * sr), endFrame = std::trunc(to * sr);
        const double count = endFrame - startFrame;
        // Checked before the casts, since converting an out-of-range double to an integer is
        // undefined; 9.0e18 stays below the int64_t maximum. NaN times get past the test for ended
        // segments and are caught here.
        if (!std::isfinite(startFrame) || !std::isfinite(endFrame) || startFrame < 0 || count < 0 ||
            count > double(UINT32_MAX) || endFrame > 9.0e18) {
            Log("Segment", i, "cannot be played: frames", startFrame, "to", endFrame, platform::OSLogType::error);
            continue;
        }
        p.startFrame = int64_t(startFrame);
        p.frameCount = uint32_t(count);
        out.push_back(p);
    }
    return out;
}

void MultiSegmentAudioPlayer::makeInternalConnections() {
    auto engine = mixerNode->engine();
    if (!engine) {
        Log("Engine is nil", platform::OSLogType::error);
        return;
    }
    if (!playerNode->engine()) engine->attach(playerNode);
    // Returns if the player already feeds the mixer, so repeated calls do not connect it again.
    for (size_t bus = 0; bus < playerNode->numberOfOutputs(); ++bus)
        for (const auto& point : engine->outputConnectionPoints(playerNode, bus))
            if (point.node == mixerNode) return;
    engine->connect(playerNode, mixerNode, std::nullopt);
}

void MultiSegmentAudioPlayer::scheduleSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments,
                                               double ref) {
    // One "now" for the whole list, so segments placed back to back stay so.
    const uint64_t now = platform::mach_absolute_time();
    for (const auto& p : placeSegments(segments, ref)) {
        // p.index refers to the caller's list, not to the placements, which may be fewer.
        const auto& s = segments[p.index];
        platform::AVAudioTime at(now + platform::AVAudioTime::hostTimeForSeconds(p.delay));
        auto completion = s->segmentCompletion();
        playerNode->scheduleSegment(s->segmentFile(), p.startFrame, p.frameCount, at, completion);
    }
}

void MultiSegmentAudioPlayer::playSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments,
                                           double ref) {
    scheduleSegments(segments, ref);
    playerNode->play();
}

}  // namespace tessaly
