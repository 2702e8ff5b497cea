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
};

struct PlanNode {
    std::shared_ptr<AVAudioNode> node;
    AUAudioUnit* unit = nullptr;
    AVAudioMixerNode* mixer = nullptr;
    PlanKind kind = PlanKind::unit;
    std::vector<PlanInput> inputs;
    bool anyInput = false;
    std::vector<std::shared_ptr<AVAudioPCMBuffer>> outputs;
    std::shared_ptr<AVAudioPCMBuffer> scratch;  // a pull into buffers without storage lands here
    std::vector<std::pair<uint32_t, std::shared_ptr<TapSlot>>> taps;
    std::vector<int32_t> channelMap;
    AURenderPullInputBlock pull;
    // Written by the cycle's one renderer.
    uint64_t renderedCycle = 0;
    OSStatus status = noErr;
};

struct RenderPlan {
    std::vector<PlanNode> nodes;
    int output = -1;
    std::vector<int> extraRoots;  // tapped nodes nothing pulls, and the input
    uint32_t maxFrames = dsp::kMaximumFramesToRender;
    double sampleRate = dsp::kDefaultSampleRate;
    // The engine's cycle state; the plan holds none of its own beyond the nodes' buffers.
    const RenderCycle* cycle = nullptr;

    const AudioBufferList* outputList(int index, uint32_t bus) const noexcept {
        return nodes[size_t(index)].outputs[bus]->audioBufferList();
    }
    OSStatus render(int index, uint32_t frames) noexcept;
    OSStatus pullInto(int index, AUAudioFrameCount frames, NSInteger bus, AudioBufferList* into) noexcept;
};

}  // namespace platform
