/*
 * Each render call pulls its input into the output buffers, logs the events handed to it, then
 * walks the frames, applying gain events as they fall due and scaling the samples in place. The
 * gain is held twice: target_ is what the parameter tree reads and writes, while current_, goal_,
 * increment_ and remaining_ belong to rendering. allocateRenderResources carries the tree's value
 * over, so a later change reaches the sound only as a render event or at the next allocation.
 */
#pragma once
// A small gain unit used to test the audio-unit layer: one input, one output, one rampable
// parameter, and a record of the events it received.
#include <array>
#include <atomic>
#include <cstring>

#include "platform/audio/ChannelView.h"
#include "platform/units/AudioUnit.h"
#include "tests/testsupport/platform/units/Busses.h"

namespace testsupport {

using namespace platform;

class GainUnit : public BussedUnit {
public:
    static constexpr AUParameterAddress kGain = 0;
    struct Seen {
        AURenderEventType type;
        int64_t frameInCall;  // event time minus the call's sample time
        // Counts from 0 over the unit's life; allocation does not reset it.
        int64_t callIndex;
        // The first MIDI byte, or 0 for other event types.
        uint8_t data0;
    };

    GainUnit(const AudioComponentDescription& d, AudioComponentInstantiationOptions o)
        : BussedUnit(d, *AVAudioFormat::standard(44100, 2), true, o) {
        auto gain = AUParameterTree::createParameter("gain", "Gain", kGain, 0, 2, kAudioUnitParameterUnit_LinearGain, {},
                                                     kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                                                         kAudioUnitParameterFlag_CanRamp);
        auto tree = AUParameterTree::createTree({gain});
        // Both callbacks hold a bare pointer to the unit, so they must not run once it is gone.
        tree->implementorValueObserver = [this](AUParameter*, AUValue v) { target_.store(v); };
        tree->implementorValueProvider = [this](AUParameter*) { return target_.load(); };
        setParameterTree(tree);
    }

    bool canProcessInPlace() const override { return true; }

    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock* pull) -> OSStatus {
            // The input lands directly in `out`, so no second buffer is needed. A failed pull
            // gives silence, as does a missing pull block, and the call still returns noErr.
            if (pull) {
                AudioUnitRenderActionFlags flags = 0;
                if ((*pull)(&flags, ts, frames, 0, out) != noErr)
                    for (uint32_t c = 0; c < out->mNumberBuffers; ++c) std::memset(ChannelView{out}[c], 0, frames * 4);
            } else {
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) std::memset(ChannelView{out}[c], 0, frames * 4);
            }
            const int64_t start = int64_t(ts->mSampleTime);
            for (const AURenderEvent* e = events; e; e = e->head.next) {
                // The record fills once and is never cleared; after 256 events, later ones still
                // act on the gain but are not logged.
                if (seenCount_ < seen_.size())
                    seen_[seenCount_++] = {e->head.eventType, e->head.eventSampleTime - start, calls_,
                                           e->head.eventType == AURenderEventType::MIDI ? e->MIDI.data[0] : uint8_t(0)};
            }
            const AURenderEvent* next = events;
            const bool bypass = shouldBypassEffect();
            for (uint32_t i = 0; i < frames; ++i) {
                // The list must be in time order, since the walk stops at the first event not yet
                // due. Events timed before the call take effect at frame 0, and types other than
                // parameter changes are stepped over.
                while (next && next->head.eventSampleTime - start <= int64_t(i)) {
                    if (next->head.eventType == AURenderEventType::parameter ||
                        next->head.eventType == AURenderEventType::parameterRamp) {
                        float to = next->parameter.value;
                        uint32_t n = next->parameter.rampDurationSampleFrames;
                        // A ramp starts from the present gain, even in the middle of another. From
                        // 1 to 0 over 4 frames the increment is -0.25, and the event's own frame
                        // is already scaled by 0.75, followed by 0.5, 0.25 and 0. A zero duration
                        // jumps at once.
                        increment_ = n ? (to - current_) / float(n) : 0;
                        remaining_ = n;
                        if (!n) current_ = to;
                        goal_ = to;
                    }
                    next = next->head.next;
                }
                if (remaining_ > 0) {
                    current_ += increment_;
                    // Landing on the goal itself drops the rounding error of the repeated
                    // additions.
                    if (--remaining_ == 0) current_ = goal_;
                }
                // Tested after the gain has advanced, so a ramp keeps its timing while bypassed
                // and the input passes unscaled.
                if (bypass) continue;
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) ChannelView{out}[c][i] *= current_;
            }
            ++calls_;
            return noErr;
        };
    }

    void allocateRenderResources() override {
        AUAudioUnit::allocateRenderResources();
        current_ = goal_ = target_.load();
    }

    size_t seenCount() const { return seenCount_; }
    const Seen& seen(size_t i) const { return seen_[i]; }

private:
    std::atomic<float> target_{1};
    float current_ = 1, goal_ = 1, increment_ = 0;
    uint32_t remaining_ = 0;
    std::array<Seen, 256> seen_{};
    size_t seenCount_ = 0;
    int64_t calls_ = 0;
};

inline AudioComponentDescription gainDescription() {
    return {kAudioUnitType_MusicEffect, fourCharCode("gain"), fourCharCode("Test"), 0, 0};
}

}  // namespace testsupport
