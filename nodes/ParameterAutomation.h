#pragma once
// Sample-accurate automation of a node parameter: a timed list of targets that a render observer
// on the node's unit schedules, before each render, as parameter ramps inside the coming buffer;
// and curves of shaped segments that turn into such lists.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Helpers.h"
#include "engine/NodeParameter.h"
#include "platform/audio/Time.h"
#include "platform/units/AudioUnit.h"

namespace tessaly {

// One linear ramp, from the value sounding at `startTime` to `targetValue`. Times in seconds
// from the automation's start.
struct AutomationEvent {
    float targetValue = 0;
    float startTime = 0;
    float rampDuration = 0;
    bool operator==(const AutomationEvent&) const = default;
};

// A segment reaching `targetValue` over `rampDuration` along a curve: taper 1 and skew 0 is a
// straight line; skew 0 follows x^taper, skew 1 follows 1 - (1 - x)^(1/taper), between blends.
struct ParameterAutomationPoint {
    float targetValue = 0;
    float startTime = 0;
    float rampDuration = 0;
    float rampTaper = 1;
    float rampSkew = 0;

    ParameterAutomationPoint() = default;
    ParameterAutomationPoint(float targetValue, float startTime, float rampDuration, float rampTaper = 1,
                             float rampSkew = 0)
        : targetValue(targetValue), startTime(startTime), rampDuration(rampDuration), rampTaper(rampTaper),
          rampSkew(rampSkew) {}

    bool isLinear() const { return rampTaper == 1 && rampSkew == 0; }
    bool operator==(const ParameterAutomationPoint&) const = default;
};

struct AutomationCurve {
    // Expected in ascending start time.
    std::vector<ParameterAutomationPoint> points;

    AutomationCurve() = default;
    explicit AutomationCurve(std::vector<ParameterAutomationPoint> points) : points(std::move(points)) {}

    // Linear points pass unchanged; a shaped one becomes steps of `resolution` seconds, each
    // ramping to the curve's value at the step's end, from the value reached before it (the
    // first from `initialValue`). A shaped segment ends at its end or at the next point's start.
    // A resolution that is not above 0 is refused: the result is empty. A shaped segment of no
    // length jumps to its target.
    std::vector<AutomationEvent> evaluate(float initialValue, float resolution) const;

    // A new curve: the points starting inside the closed range removed, one 0.01 s straight point
    // per (time, value) pair added, all sorted stably by start time.
    AutomationCurve replace(ClosedRange<float> range, const std::vector<std::pair<float, float>>& withPoints) const;
};

// The render observer that schedules `count` events (copied and sorted stably by start time) on
// the unit whose schedule block is given. `startSampleTime` is the render timeline's sample at
// automation time 0 (both it and the rate are kept in double precision). It acts on pre-render
// calls only and allocates nothing when it runs. Each event is scheduled once, at the offset of
// its start frame in the buffer that holds it; ramps that ended before a buffer collapse into one
// immediate setting of the last target.
platform::AURenderObserver ParameterAutomationGetRenderObserver(platform::AUParameterAddress address,
                                                                platform::AUScheduleParameterBlock scheduleParameterBlock,
                                                                double sampleRate, double startSampleTime,
                                                                const AutomationEvent* events, size_t count);

// Replaces the parameter's automation (if any) with one playing `events` from `startTime` (a
// sample or host time; none: the node's last render time). The parameter must belong to a
// node's unit.
void automate(NodeParameter& parameter, const std::vector<AutomationEvent>& events,
              std::optional<platform::AVAudioTime> startTime = std::nullopt);
// Removes the parameter's automation and forgets its token.
void stopAutomation(NodeParameter& parameter);
// A 20 ms glide to `from`, then a glide to `to` over `duration` seconds starting 20 ms later.
void ramp(NodeParameter& parameter, AUValue from, AUValue to, float duration);

}  // namespace tessaly
