#include "nodes/ParameterAutomation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/AudioTime.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/engine/Engine.h"

namespace tessaly {

using namespace platform;

namespace {

// Ascending start time; a start time that is not a number sorts last (a plain `<` would break the
// sort's ordering rules).
template <typename T>
bool startsEarlier(const T& a, const T& b) {
    return !std::isnan(a.startTime) && (std::isnan(b.startTime) || a.startTime < b.startTime);
}

// What one installed automation keeps; only the render thread touches `position`.
struct AutomationState {
    AUParameterAddress address = 0;
    AUScheduleParameterBlock schedule;
    double sampleRate = 0;
    double startSampleTime = 0;
    std::vector<AutomationEvent> events;
    size_t position = 0;

    // Render thread. Times are compared in frames on the render timeline, in double precision, so
    // an event lands on the frame its start time names however long the timeline has run.
    void renderWillStart(double sampleTime, AUAudioFrameCount frameCount) noexcept {
        const size_t count = events.size();
        const auto frameOf = [this](double seconds) { return startSampleTime + seconds * sampleRate; };
        // Ramps that ended before this buffer: only the last target is applied, at once.
        bool passed = false;
        float last = 0;
        while (position < count &&
               frameOf(double(events[position].startTime) + double(events[position].rampDuration)) < sampleTime) {
            last = events[position].targetValue;
            ++position;
            passed = true;
        }
        if (passed) schedule(AUEventSampleTimeImmediate, 0, address, last);
        const double end = sampleTime + double(frameCount);
        while (position < count && frameOf(double(events[position].startTime)) < end) {
            const AutomationEvent& e = events[position];
            const double offset = std::trunc(frameOf(double(e.startTime)) - sampleTime);
            double frames = std::trunc(double(e.rampDuration) * sampleRate);
            if (offset < 0) frames += offset;  // the part of the ramp already behind us
            frames = std::clamp(frames, 0.0, double(UINT32_MAX));
            schedule(AUEventSampleTimeImmediate + AUEventSampleTime(std::max(offset, 0.0)), AUAudioFrameCount(frames),
                     address, e.targetValue);
            ++position;
        }
    }
};

}  // namespace

std::vector<AutomationEvent> AutomationCurve::evaluate(float initialValue, float resolution) const {
    std::vector<AutomationEvent> result;
    if (!(resolution > 0)) return result;  // zero, negative or not a number: no step size
    float current = initialValue;
    for (size_t i = 0; i < points.size(); ++i) {
        const ParameterAutomationPoint& p = points[i];
        if (p.isLinear()) {
            result.push_back({p.targetValue, p.startTime, p.rampDuration});
            current = p.targetValue;
            continue;
        }
        if (!(p.rampDuration > 0)) {
            // No length to shape: the curve's formula would divide by zero.
            result.push_back({p.targetValue, p.startTime, 0});
            current = p.targetValue;
            continue;
        }
        const float limit = i + 1 < points.size() ? points[i + 1].startTime : FLT_MAX;
        const float end = std::min(p.startTime + p.rampDuration, limit);
        const float steps = std::round(end / resolution);
        if (!(steps >= 1)) continue;  // no step, or a segment ending before time 0
        const float delta = p.targetValue - current;
        const float power = std::fabs(p.rampTaper);
        const float skew = p.rampSkew;
        const float segmentEnd = p.startTime + p.rampDuration;
        float t = p.startTime;
        float v = current;
        for (float emitted = 0; emitted < steps;) {
            const float t1 = t + resolution;
            const float x = (p.rampDuration - (segmentEnd - t1)) / p.rampDuration;
            const float a = std::pow(x, power);
            const float b = std::pow(std::fabs(x - 1), 1 / power);
            v = (1 - skew) * (current + delta * a) + skew * (current + delta * (1 - b));
            result.push_back({v, t, resolution});
            emitted += 1;
            // At large times a step may no longer move the clock; the segment ends there.
            if (!(t1 > t)) break;
            t = t1;
            if (end <= t) break;
        }
        current = v;
    }
    return result;
}

AutomationCurve AutomationCurve::replace(ClosedRange<float> range,
                                         const std::vector<std::pair<float, float>>& withPoints) const {
    std::vector<ParameterAutomationPoint> kept;
    for (const auto& p : points)
        if (!(range.lower <= p.startTime && p.startTime <= range.upper)) kept.push_back(p);
    for (const auto& [time, value] : withPoints) kept.emplace_back(value, time, 0.01f);
    std::stable_sort(kept.begin(), kept.end(), startsEarlier<ParameterAutomationPoint>);
    return AutomationCurve(std::move(kept));
}

AURenderObserver ParameterAutomationGetRenderObserver(AUParameterAddress address,
                                                      AUScheduleParameterBlock scheduleParameterBlock,
                                                      double sampleRate, double startSampleTime,
                                                      const AutomationEvent* events, size_t count) {
    auto state = std::make_shared<AutomationState>();
    state->address = address;
    state->schedule = std::move(scheduleParameterBlock);
    state->sampleRate = sampleRate;
    state->startSampleTime = startSampleTime;
    if (events && count > 0) state->events.assign(events, events + count);
    // Stable: events with one start time keep their order, so the last of them wins every time.
    std::stable_sort(state->events.begin(), state->events.end(), startsEarlier<AutomationEvent>);
    // Without a schedule block or a usable rate there is nothing the observer could place.
    if (!state->schedule || !(sampleRate > 0) || !std::isfinite(sampleRate) || !std::isfinite(startSampleTime))
        state->events.clear();
    return [state](AudioUnitRenderActionFlags actionFlags, const AudioTimeStamp* timestamp,
                   AUAudioFrameCount frameCount, NSInteger) {
        if (actionFlags != kAudioUnitRenderAction_PreRender || !timestamp) return;
        if (state->position < state->events.size()) state->renderWillStart(timestamp->mSampleTime, frameCount);
    };
}

void automate(NodeParameter& parameter, const std::vector<AutomationEvent>& events,
              std::optional<AVAudioTime> startTime) {
    const auto& node = parameter.avAudioNode();
    const auto& bound = parameter.parameter();
    if (!node || !bound) {
        Log("Error: can't automate parameter " + parameter.def().name + " before it belongs to a node",
            OSLogType::error);
        return;
    }
    const double rate = Settings::sampleRate();
    AVAudioTime last = node->lastRenderTime().value_or(AVAudioTime(int64_t(0), rate));
    if (!last.isSampleTimeValid()) {
        auto engine = node->engine();
        last = engine && engine->isInManualRenderingMode() ? AVAudioTime(engine->manualRenderingSampleTime(), rate)
                                                             : AVAudioTime(int64_t(0), rate);
    }
    AVAudioTime start = startTime.value_or(last);
    // A host time becomes a sample time on the render timeline.
    if (start.isHostTimeValid())
        start = offset(last, AVAudioTime::secondsForHostTime(start.hostTime()) -
                                 AVAudioTime::secondsForHostTime(last.hostTime()));
    const auto& unit = node->auAudioUnit();
    if (auto token = parameter.renderObserverToken()) {
        unit->removeRenderObserver(*token);
        parameter.setRenderObserverToken(std::nullopt);
    }
    auto observer = ParameterAutomationGetRenderObserver(bound->address(), unit->scheduleParameterBlock(), rate,
                                                         double(start.sampleTime()), events.data(), events.size());
    if (const NSInteger token = unit->tokenByAddingRenderObserver(std::move(observer)); token != 0)
        parameter.setRenderObserverToken(token);
    else
        Log("Error: no room for another render observer on the unit of " + parameter.def().name, OSLogType::error);
}

void stopAutomation(NodeParameter& parameter) {
    auto token = parameter.renderObserverToken();
    if (!token) return;
    if (const auto& node = parameter.avAudioNode()) node->auAudioUnit()->removeRenderObserver(*token);
    // A kept token could later remove an observer that reuses its slot.
    parameter.setRenderObserverToken(std::nullopt);
}

void ramp(NodeParameter& parameter, AUValue from, AUValue to, float duration) {
    parameter.ramp(from, 0.02f, 0);
    parameter.ramp(to, duration, 0.02f);
}

}  // namespace tessaly
