#pragma once
// The render plan: an immutable picture of the graph made on the control side, with every buffer
// the render thread needs. The render thread pulls it from the output; a node with several
// destinations renders once per cycle. Internal to the engine.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dsp/Constants.h"
#include "platform/engine/Engine.h"

namespace platform {

class TapSlot;

enum class PlanKind {
    unit,    // renders through its audio unit
    mixer,   // sums its inputs with volume and pan
    input,   // copies the device's input
    output,  // copies its one input
    silent,  // a unit that could not allocate, or one being reconfigured: silence, nothing pulled
};

struct PlanInput {
    int source = -1;
    uint32_t sourceBus = 0;
    bool inPlace = false;  // bus 0 of a source that renders into its one reader's buffers
};

struct RenderPlan;

// A node as the render thread sees it: a flat record of what to call and where its buffers are,
// fixed when the plan is compiled.
struct PlanNode {
    // Renders this cycle's output into `list` (the node's own buffers, or its one consumer's).
    using RenderFunction = OSStatus (*)(RenderPlan& plan, PlanNode& node, uint32_t frames,
                                        AudioBufferList* list) noexcept;
    // Nodes with one consumer and no tap render straight into the consumer's buffers.
    static constexpr uint32_t kMaxInPlaceChannels = 8;

    RenderFunction renderFunction = nullptr;
    AVAudioNode* raw = nullptr;
    AUAudioUnit* unit = nullptr;
    AVAudioMixerNode* mixer = nullptr;
    PlanKind kind = PlanKind::unit;
    bool anyInput = false;
    bool inPlace = false;
    uint32_t channels = 0;  // of output bus 0
    AudioBufferList* list = nullptr;     // output bus 0's own buffers
    std::vector<void*> storage;          // and their storage, one pointer a buffer
    std::vector<PlanInput> inputs;
    std::vector<std::shared_ptr<AVAudioPCMBuffer>> outputs;
    std::shared_ptr<AVAudioPCMBuffer> scratch;  // a pull into buffers without storage lands here
    std::vector<std::pair<uint32_t, std::shared_ptr<TapSlot>>> taps;
    std::vector<int32_t> channelMap;
    AURenderPullInputBlock pull;  // pulls this node's inputs; its context is the node
    // The unit's checks, made when the plan is published and held by the engine's claim; the
    // render thread takes it again when it no longer holds.
    AUAudioUnit::OwnerPass pass;
    RenderPlan* plan = nullptr;
    int index = -1;
    std::shared_ptr<AVAudioNode> node;  // keeps the node alive while a plan names it
    // Written by the cycle's one renderer.
    uint64_t renderedCycle = 0;
    OSStatus status = noErr;
    const AudioBufferList* rendered = nullptr;  // where this cycle's output is, when in its own buffers
    float* renderedInPlace[kMaxInPlaceChannels] = {};
};

struct RenderPlan {
    std::vector<PlanNode> nodes;
    uint64_t serial = 0;  // the engine's count of plans compiled, this one's
    int output = -1;
    std::vector<int> extraRoots;  // tapped nodes nothing pulls, and the input
    std::vector<AUAudioUnit*> movingThroughSilence;  // the units skipSilence visits
    uint32_t maxFrames = dsp::kMaximumFramesToRender;
    double sampleRate = dsp::kDefaultSampleRate;
    // The engine's cycle state; the plan holds none of its own beyond the nodes' buffers.
    const RenderCycle* cycle = nullptr;
    const AVAudioEngine* owner = nullptr;  // the engine that claimed every unit the plan renders
    // The output node is in place and has an input: the cycle delivers that input itself.
    bool outputPassesOn = false;
    // The units' checks in one, the renderer's own: a slice in which every unit of the plan found
    // its pass holding and nothing queued notes the process's render-state and arrival counts
    // it read at its start. While both read the same no pass can have failed and no event
    // arrived, so a unit's call compares the two counts instead of its state and its queue.
    size_t units = 0;    // unit nodes with a pass, counted when the plan is published
    int64_t passes = 0;  // units whose pass held in this slice
    uint64_t quietStates = UINT64_MAX;
    uint64_t quietArrivals = UINT64_MAX;

    const AudioBufferList* outputList(int index, uint32_t bus) const noexcept {
        return nodes[size_t(index)].outputs[bus]->audioBufferList();
    }
    // Renders a node into its own buffers, once per cycle; returns them.
    const AudioBufferList* render(int index, uint32_t frames, OSStatus* status) noexcept;
    const AudioBufferList* renderOwn(PlanNode& node, uint32_t frames) noexcept;
    void copyRenderedInPlace(PlanNode& node, uint32_t frames) noexcept;
    // Delivers a source's bus into `into`: in place when the source may, otherwise a copy.
    OSStatus deliver(const PlanInput& input, uint32_t frames, AudioBufferList* into) noexcept;
    // `stored`: every buffer of `into` has storage; the sizes are set to `frames`.
    OSStatus deliverTo(const PlanInput& input, uint32_t frames, AudioBufferList* into, bool stored) noexcept;
    // The output node's input into the caller's buffers (sizes set to `frames`; `stored`: every
    // buffer has storage).
    OSStatus deliverOutput(uint32_t frames, AudioBufferList* into, bool stored) noexcept;
    OSStatus keptInPlace(PlanNode& node, const AudioBufferList* into) noexcept;
    OSStatus deliverAgain(PlanNode& source, uint32_t frames, AudioBufferList* into) noexcept;
    OSStatus deliverCopy(const PlanInput& input, uint32_t frames, AudioBufferList* into) noexcept;
    OSStatus pullInto(int index, AUAudioFrameCount frames, NSInteger bus, AudioBufferList* into) noexcept;
    OSStatus pullInto(PlanNode& node, AUAudioFrameCount frames, NSInteger bus, AudioBufferList* into) noexcept;
    OSStatus pullFrom(PlanNode& node, const PlanInput& input, AUAudioFrameCount frames, AudioBufferList* into) noexcept;
    // The input of `bus` and everything feeding it render again at their next pull this cycle.
    void forget(int index, NSInteger bus) noexcept;
    void forgetRendered(int source) noexcept;
    // After a node rendered: its last render time, and its taps.
    void finish(PlanNode& node, uint32_t frames) noexcept;
    void pushTaps(PlanNode& node, uint32_t frames) noexcept;
    void stamp(PlanNode& node) noexcept;
};

// Turns a node into silence that pulls nothing (a unit that could not allocate).
void makeSilent(PlanNode& node) noexcept;

}  // namespace platform
