/*
 * Builds small audio graphs whose sound, events and wiring a test can check. The source and effect
 * helpers wrap platform nodes in a TestNode, and recorder leads from an effect's node back to the
 * unit inside it. On each render call that unit first fills its output from input bus 0, then
 * appends the call's events to a fixed array. A test reads the count first and then the entries
 * below it, while destinations asks the engine itself where a node's output goes.
 */
#pragma once
// Small nodes for graph tests: a constant source, a pass-through unit that records the events it
// receives, and a node that lists arbitrary inputs over either.
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "engine/Node.h"
#include "platform/engine/Engine.h"
#include "platform/units/AudioUnit.h"

namespace testsupport {

using namespace platform;

// Writes a constant on every channel of its output.
inline std::shared_ptr<AVAudioSourceNode> dcSource(float value, uint32_t channels = 2) {
    return std::make_shared<AVAudioSourceNode>(*AVAudioFormat::standard(44100, channels),
                                               [value](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                       AudioBufferList* out) -> OSStatus {
                                                   // Neither the timestamp nor the silence flag is
                                                   // used, so each call gives the same samples whatever
                                                   // its position in time.
                                                   for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                                                       for (uint32_t i = 0; i < frames; ++i)
                                                           ChannelView{out}[c][i] = value;
                                                   return noErr;
                                               });
}

// A music effect with two inputs (bus 0 passes through) that records its render events.
class RecorderUnit : public AUAudioUnit {
public:
    // One recorded event. Fields that do not belong to its type stay zero: a MIDI event has no
    // ramp, address or value, and a parameter event has no cable, length or bytes.
    struct Seen {
        AURenderEventType type;
        int64_t frame;  // event time minus the call's start
        uint8_t cable;
        uint16_t length;
        std::array<uint8_t, 3> bytes;
        AUAudioFrameCount ramp;
        AUParameterAddress address;
        AUValue value;
        int64_t time;  // absolute event time
    };

    RecorderUnit() : AUAudioUnit({kAudioUnitType_MusicEffect, fourCharCode("rcrd"), fourCharCode("Test"), 0, 0}) {
        auto format = *AVAudioFormat::standard(44100, 2);
        // The second input bus gives tests somewhere to connect another node; the render block
        // pulls bus 0 alone.
        setInputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::input,
            std::vector{std::make_shared<AUAudioUnitBus>(format), std::make_shared<AUAudioUnitBus>(format)}));
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::output, std::vector{std::make_shared<AUAudioUnitBus>(format)}));
    }

    AUInternalRenderBlock internalRenderBlock() override {
        // The block holds a plain pointer to the unit, so it must not be called after the unit is
        // destroyed.
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock* pull) -> OSStatus {
            AudioUnitRenderActionFlags flags = 0;
            // Without a pull block, or when the pull fails, the output is cleared so that no stale
            // samples remain. The size is in bytes, four for each float sample. The call still
            // reports success and still records its events.
            if (!pull || (*pull)(&flags, ts, frames, 0, out) != noErr)
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) std::memset(ChannelView{out}[c], 0, frames * 4);
            for (const AURenderEvent* e = events; e; e = e->head.next) {
                // The array never wraps. Once its 64 entries are taken, further events are dropped
                // and the recorded ones stay as they are.
                if (count_ >= seen_.size()) break;
                // For a call starting at sample 1024, an event at 1030 is stored with frame 6 and
                // time 1030.
                Seen s{e->head.eventType, e->head.eventSampleTime - int64_t(ts->mSampleTime), 0, 0, {}, 0, 0, 0,
                       e->head.eventSampleTime};
                if (e->head.eventType == AURenderEventType::MIDI) {
                    s.cable = e->MIDI.cable;
                    s.length = e->MIDI.length;
                    // Three bytes are copied whatever the length, so check length before trusting
                    // the later ones: a two-byte program change says nothing through the third.
                    std::memcpy(s.bytes.data(), e->MIDI.data, 3);
                } else if (e->head.eventType == AURenderEventType::parameter ||
                           e->head.eventType == AURenderEventType::parameterRamp) {
                    s.ramp = e->parameter.rampDurationSampleFrames;
                    s.address = e->parameter.parameterAddress;
                    s.value = e->parameter.value;
                }
                seen_[count_] = s;
                // The entry is written before the count is released, so a thread that sees the new
                // count through seenCount also sees the whole entry. A load and a store are enough
                // because this block is the only writer.
                count_.store(count_ + 1, std::memory_order_release);
            }
            return noErr;
        };
    }

    // Counts the calls but keeps the recording: entries from before a reset remain, and new ones
    // follow them.
    void reset() override {
        AUAudioUnit::reset();
        ++resets;
    }
    int resets = 0;

    size_t seenCount() const { return count_.load(std::memory_order_acquire); }
    // The index is not checked; it must be below a value already returned by seenCount.
    const Seen& seen(size_t i) const { return seen_[i]; }

private:
    std::array<Seen, 64> seen_{};
    std::atomic<size_t> count_{0};
};

// A node over any platform node with a list of inputs the test sets.
class TestNode : public tessaly::Node {
public:
    explicit TestNode(std::shared_ptr<AVAudioNode> node, std::vector<std::shared_ptr<tessaly::Node>> inputs = {})
        : node_(std::move(node)), inputs(std::move(inputs)) {}
    // Returns a copy of the list as it is now, so a change to inputs shows up at the next call.
    std::vector<std::shared_ptr<tessaly::Node>> connections() const override { return inputs; }
    std::shared_ptr<AVAudioNode> avAudioNode() const override { return node_; }

    std::shared_ptr<AVAudioNode> node_;
    std::vector<std::shared_ptr<tessaly::Node>> inputs;
};

// The default of 0.25 is exact in a float, so mixed sources can be compared without rounding: two
// of them add up to exactly 0.5.
inline std::shared_ptr<TestNode> source(float value = 0.25f, uint32_t channels = 2) {
    return std::make_shared<TestNode>(dcSource(value, channels));
}

// A two-input pass-through unit node.
inline std::shared_ptr<TestNode> effect(std::vector<std::shared_ptr<tessaly::Node>> inputs = {}) {
    return std::make_shared<TestNode>(std::make_shared<AVAudioUnitEffect>(std::make_shared<RecorderUnit>()),
                                      std::move(inputs));
}

// The cast is unchecked, so the node must come from effect or otherwise hold a RecorderUnit.
inline RecorderUnit& recorder(const tessaly::Node& node) {
    return static_cast<RecorderUnit&>(*node.avAudioNode()->auAudioUnit());
}

// Points of a node's output bus 0 as (destination, bus) pairs.
inline std::vector<std::pair<AVAudioNode*, size_t>> destinations(AVAudioEngine& engine,
                                                                 const std::shared_ptr<AVAudioNode>& node) {
    // The raw pointers serve for comparing identities and do not keep the nodes alive.
    std::vector<std::pair<AVAudioNode*, size_t>> result;
    for (const auto& p : engine.outputConnectionPoints(node, 0)) result.emplace_back(p.node.get(), p.bus);
    return result;
}

}  // namespace testsupport
