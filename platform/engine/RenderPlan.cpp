// The render side of the engine: compiling the graph into a plan, rendering a plan, and the
// render entry points (the device callback, offline rendering, the manual rendering block).
#include "platform/engine/RenderPlan.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/DenormalGuard.h"
#include "platform/engine/RateAdapter.h"
#include "platform/engine/Tap.h"
#include "platform/units/Status.h"

namespace platform {

std::vector<int32_t> inputChannelMap(const AUAudioUnit& unit);  // AudioNode.cpp

namespace {

// Calls f(c) for each of `count` channels; stereo, the common case, unrolled (a loop of two
// costs about as much again as its work).
template <typename F>
[[gnu::always_inline]] inline void forEachChannel(uint32_t count, F&& f) noexcept {
    if (count == 2) [[likely]] {
        f(0u);
        f(1u);
        return;
    }
    for (uint32_t c = 0; c < count; ++c) f(c);
}

// d += x, four lanes at a time, sixteen a step (d and x never overlap).
void addInto(float* d, const float* x, uint32_t frames) noexcept {
    using Float4 = float __attribute__((vector_size(16)));
    uint32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        Float4 a0, a1, a2, a3, b0, b1, b2, b3;
        std::memcpy(&a0, d + i, sizeof a0);
        std::memcpy(&a1, d + i + 4, sizeof a1);
        std::memcpy(&a2, d + i + 8, sizeof a2);
        std::memcpy(&a3, d + i + 12, sizeof a3);
        std::memcpy(&b0, x + i, sizeof b0);
        std::memcpy(&b1, x + i + 4, sizeof b1);
        std::memcpy(&b2, x + i + 8, sizeof b2);
        std::memcpy(&b3, x + i + 12, sizeof b3);
        a0 += b0;
        a1 += b1;
        a2 += b2;
        a3 += b3;
        std::memcpy(d + i, &a0, sizeof a0);
        std::memcpy(d + i + 4, &a1, sizeof a1);
        std::memcpy(d + i + 8, &a2, sizeof a2);
        std::memcpy(d + i + 12, &a3, sizeof a3);
    }
    for (; i + 4 <= frames; i += 4) {
        Float4 a, b;
        std::memcpy(&a, d + i, sizeof a);
        std::memcpy(&b, x + i, sizeof b);
        a += b;
        std::memcpy(d + i, &a, sizeof a);
    }
    for (; i < frames; ++i) d[i] += x[i];
}

void accumulateAdapting(const AudioBufferList* from, AudioBufferList* to, uint32_t frames) noexcept {
    const ChannelView in(from), out(to);
    const uint32_t ins = in.count(), outs = out.count();
    if (ins == 0) return;
    for (uint32_t c = 0; c < outs; ++c) {
        float* dst = out[c];
        if (outs == 1 && ins > 1) {
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t k = 0; k < ins; ++k) sum += in[k][i];
                dst[i] += sum / float(ins);
            }
        } else if (ins == 1 || c < ins) {
            addInto(dst, in[ins == 1 ? 0 : c], frames);
        }
    }
}

// A balance law that leaves the centre untouched.
void applyVolumeAndPan(AudioBufferList* list, uint32_t frames, float volume, float pan) noexcept {
    const ChannelView channels(list);
    for (uint32_t c = 0; c < channels.count(); ++c) {
        float gain = volume;
        if (channels.count() >= 2) {
            if (c == 0 && pan > 0) gain *= 1 - pan;
            if (c == 1 && pan < 0) gain *= 1 + pan;
        }
        if (gain == 1.0f) continue;
        float* d = channels[c];
        for (uint32_t i = 0; i < frames; ++i) d[i] *= gain;
    }
}

// ---- What each kind of node does with the buffers it is given ----

[[gnu::always_inline]] inline OSStatus renderUnit(RenderPlan& plan, PlanNode& n, uint32_t frames,
                                                  AudioBufferList* list) noexcept {
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp* time = &plan.cycle->time;
    const AURenderPullInputBlock* pull = n.anyInput ? &n.pull : nullptr;
    // The engine owns the unit, and its cycle flushes denormals and has the one renderer.
    OSStatus status;
    const RenderChangeCounts& changes = renderChangeCounts;
    if (changes.states.load(std::memory_order_acquire) == plan.quietStates &&
        changes.arrivals.load(std::memory_order_acquire) == plan.quietArrivals && frames <= n.pass.frames) [[likely]] {
        status = AUAudioUnit::renderPassed(n.pass, &flags, time, frames, list, pull);
    } else if (n.unit->passHolds(n.pass, frames)) {
        ++plan.passes;
        status = AUAudioUnit::renderPassed(n.pass, &flags, time, frames, list, pull);
    } else {
        status = n.unit->renderWithPass(n.pass, plan.owner, &flags, time, frames, list, pull);
    }
    if (status != noErr) ChannelView(list).clear(frames);
    return status;
}

// The first input lands in the output buffers (in place when it may), the others are added:
// rendered inline into their own buffers and summed channel by channel when the counts match.
OSStatus renderMixer(RenderPlan& plan, PlanNode& n, uint32_t frames, AudioBufferList* list) noexcept {
    bool first = true;
    const uint32_t channels = list->mNumberBuffers;
    for (const auto& input : n.inputs) {
        if (input.source < 0) continue;
        if (first) {
            plan.deliver(input, frames, list);
            first = false;
            continue;
        }
        const AudioBufferList* from = plan.renderOwn(plan.nodes[size_t(input.source)], frames);
        if (input.sourceBus != 0) from = plan.outputList(input.source, input.sourceBus);
        if (from->mNumberBuffers == channels) {
            for (uint32_t c = 0; c < channels; ++c)
                addInto(static_cast<float*>(list->mBuffers[c].mData), static_cast<const float*>(from->mBuffers[c].mData),
                        frames);
        } else {
            accumulateAdapting(from, list, frames);
        }
    }
    if (first) ChannelView(list).clear(frames);
    applyVolumeAndPan(list, frames, n.mixer->outputVolume(), n.mixer->pan());
    return noErr;
}

OSStatus renderInput(RenderPlan& plan, PlanNode& n, uint32_t frames, AudioBufferList* list) noexcept {
    const ChannelView channels(list);
    const float* const* device = plan.cycle->deviceInput;
    for (uint32_t c = 0; c < channels.count(); ++c) {
        uint32_t deviceChannel = n.channelMap.empty() ? c : uint32_t(n.channelMap[c]);
        if (device && deviceChannel < plan.cycle->deviceInputChannels && device[deviceChannel])
            std::memcpy(channels[c], device[deviceChannel], frames * sizeof(float));
        else
            std::memset(channels[c], 0, frames * sizeof(float));
    }
    return noErr;
}

OSStatus renderOutput(RenderPlan& plan, PlanNode& n, uint32_t frames, AudioBufferList* list) noexcept {
    if (n.inputs.empty() || n.inputs[0].source < 0) {
        ChannelView(list).clear(frames);
        return noErr;
    }
    return plan.deliver(n.inputs[0], frames, list);
}

OSStatus renderSilence(RenderPlan&, PlanNode&, uint32_t frames, AudioBufferList* list) noexcept {
    ChannelView(list).clear(frames);
    return noErr;
}

// Units, the common kind, are rendered without a call of their own.
[[gnu::always_inline]] inline OSStatus renderNode(RenderPlan& plan, PlanNode& n, uint32_t frames,
                                                  AudioBufferList* list) noexcept {
    if (n.kind == PlanKind::unit) return renderUnit(plan, n, frames, list);
    return n.renderFunction(plan, n, frames, list);
}

PlanNode::RenderFunction renderFunctionFor(PlanKind kind) noexcept {
    switch (kind) {
        case PlanKind::unit: return renderUnit;
        case PlanKind::mixer: return renderMixer;
        case PlanKind::input: return renderInput;
        case PlanKind::output: return renderOutput;
        case PlanKind::silent: return renderSilence;
    }
    return renderSilence;
}


}  // namespace

void makeSilent(PlanNode& node) noexcept {
    node.kind = PlanKind::silent;
    node.renderFunction = renderSilence;
    node.inputs.clear();
    node.anyInput = false;
}

[[gnu::always_inline]] inline void RenderPlan::stamp(PlanNode& n) noexcept {
    const RenderCycle& c = *cycle;
    AVAudioNode* raw = n.raw;  // read once: the stores below could alias it
    raw->lastSampleTime_.store(c.sampleTime, std::memory_order_relaxed);
    raw->lastHostTime_.store(c.time.mHostTime, std::memory_order_relaxed);
    raw->lastRate_.store(sampleRate, std::memory_order_relaxed);
    raw->rendered_.store(true, std::memory_order_release);
}

void RenderPlan::pushTaps(PlanNode& n, uint32_t frames) noexcept {
    for (auto& [bus, tap] : n.taps)
        if (bus < n.outputs.size())
            tap->push(n.outputs[bus]->audioBufferList(), frames, cycle->sampleTime, sampleRate);
}

[[gnu::always_inline]] inline void RenderPlan::finish(PlanNode& n, uint32_t frames) noexcept {
    stamp(n);
    if (!n.taps.empty()) [[unlikely]] pushTaps(n, frames);
}

[[gnu::always_inline]] inline const AudioBufferList* RenderPlan::renderOwn(PlanNode& n, uint32_t frames) noexcept {
    assert(frames <= maxFrames);
    if (n.renderedCycle != cycle->number) {
        n.renderedCycle = cycle->number;
        n.rendered = n.list;
        AVAudioPCMBuffer& out = *n.outputs[0];
        out.setFrameLength(frames);
        // Storage pointers and sizes back in place: a unit may have pointed them elsewhere.
        const auto bytes = uint32_t(frames * out.bytesPerFrameInBuffer());
        n.list->mNumberBuffers = n.channels;
        AudioBuffer* buffer = n.list->mBuffers;
        for (void* const* storage = n.storage.data(), *const* end = storage + n.storage.size(); storage != end;
             ++storage, ++buffer) {
            buffer->mData = *storage;
            buffer->mDataByteSize = bytes;
        }
        n.status = renderNode(*this, n, frames, n.list);
        finish(n, frames);
    } else if (!n.rendered) [[unlikely]] {
        copyRenderedInPlace(n, frames);
    }
    return n.list;
}

// It went to its consumer in place earlier in this cycle: a second reader gets a copy.
void RenderPlan::copyRenderedInPlace(PlanNode& n, uint32_t frames) noexcept {
    const ChannelView own(n.list);
    for (uint32_t c = 0; c < own.count() && c < n.channels; ++c)
        if (own[c] != n.renderedInPlace[c]) std::memcpy(own[c], n.renderedInPlace[c], frames * sizeof(float));
    own.setFrames(frames);
    n.rendered = n.list;
}

const AudioBufferList* RenderPlan::render(int index, uint32_t frames, OSStatus* status) noexcept {
    PlanNode& n = nodes[size_t(index)];
    const AudioBufferList* list = renderOwn(n, frames);
    *status = n.status;
    return list;
}

namespace {
// Sets the reader's buffer sizes to `frames`; true when every buffer has storage.
[[gnu::always_inline]] inline bool sizeReaderBuffers(AudioBufferList* into, uint32_t frames) noexcept {
    bool stored = true;
    forEachChannel(into->mNumberBuffers, [&](uint32_t c) __attribute__((always_inline)) {
        into->mBuffers[c].mDataByteSize = frames * sizeof(float);
        if (!into->mBuffers[c].mData) stored = false;
    });
    return stored;
}
}  // namespace

OSStatus RenderPlan::deliver(const PlanInput& input, uint32_t frames, AudioBufferList* into) noexcept {
    return deliverTo(input, frames, into, sizeReaderBuffers(into, frames));
}

// A node that rendered in place this cycle: where its samples are (a unit may have pointed the
// buffers at storage of its own), and its render time.
[[gnu::always_inline]] inline OSStatus RenderPlan::keptInPlace(PlanNode& s, const AudioBufferList* into) noexcept {
    float** kept = s.renderedInPlace;
    const AudioBuffer* buffers = into->mBuffers;
    forEachChannel(s.channels, [&](uint32_t c) __attribute__((always_inline)) {
        kept[c] = static_cast<float*>(buffers[c].mData);
    });
    stamp(s);
    return s.status;
}

// Inline into the pull, so a chain of units costs one call per node besides the units' own.
[[gnu::always_inline]] inline OSStatus RenderPlan::deliverTo(const PlanInput& input, uint32_t frames,
                                                           AudioBufferList* into, bool stored) noexcept {
    PlanNode& s = nodes[size_t(input.source)];
    // In place: straight into the reader's buffers (their sizes already set). In-place nodes
    // have no taps (see compile).
    if (input.inPlace && stored && into->mNumberBuffers == s.channels) {
        if (s.renderedCycle != cycle->number) {
            s.renderedCycle = cycle->number;
            s.rendered = nullptr;
            s.status = renderNode(*this, s, frames, into);
            return keptInPlace(s, into);
        }
        return deliverAgain(s, frames, into);
    }
    return deliverCopy(input, frames, into);
}

// What the output node's render would do, a call shorter: in place, its input renders straight
// into the caller's buffers.
[[gnu::always_inline]] inline OSStatus RenderPlan::deliverOutput(uint32_t frames, AudioBufferList* into,
                                                                bool stored) noexcept {
    PlanNode& o = nodes[size_t(output)];
    if (outputPassesOn && stored && into->mNumberBuffers == o.channels && o.renderedCycle != cycle->number) {
        o.renderedCycle = cycle->number;
        o.rendered = nullptr;
        o.status = deliverTo(o.inputs[0], frames, into, true);
        return keptInPlace(o, into);
    }
    return deliverTo(PlanInput{output, 0, o.inPlace}, frames, into, stored);
}

OSStatus RenderPlan::deliverAgain(PlanNode& s, uint32_t frames, AudioBufferList* into) noexcept {
    const ChannelView from(s.rendered), to(into);
    for (uint32_t c = 0; c < s.channels; ++c) {
        const float* src = s.rendered ? from[c] : s.renderedInPlace[c];
        if (src != to[c]) std::memcpy(to[c], src, frames * sizeof(float));
    }
    to.setFrames(frames);
    return s.status;
}

OSStatus RenderPlan::deliverCopy(const PlanInput& input, uint32_t frames, AudioBufferList* into) noexcept {
    OSStatus status;
    const AudioBufferList* from = render(input.source, frames, &status);
    if (input.sourceBus != 0) from = outputList(input.source, input.sourceBus);
    copyAdaptingChannels(from, into, frames);
    return status;
}

void RenderPlan::forget(int index, NSInteger bus) noexcept {
    PlanNode& n = nodes[size_t(index)];
    if (bus < 0 || size_t(bus) >= n.inputs.size()) return;
    // A unit rendered twice in one slice would count twice: this slice proves nothing quiet.
    passes = INT64_MIN / 2;
    forgetRendered(n.inputs[size_t(bus)].source);
}

void RenderPlan::forgetRendered(int source) noexcept {
    if (source < 0) return;
    PlanNode& s = nodes[size_t(source)];
    if (s.renderedCycle == 0) return;
    s.renderedCycle = 0;
    for (const auto& input : s.inputs) forgetRendered(input.source);
}

OSStatus RenderPlan::pullInto(int index, AUAudioFrameCount frames, NSInteger bus, AudioBufferList* into) noexcept {
    return pullInto(nodes[size_t(index)], frames, bus, into);
}

[[gnu::always_inline]] inline OSStatus RenderPlan::pullInto(PlanNode& n, AUAudioFrameCount frames, NSInteger bus,
                                                          AudioBufferList* into) noexcept {
    // Compared as addresses: the vector holds its end, not its size.
    const PlanInput* input = n.inputs.data() + bus;
    if (bus < 0 || input >= std::to_address(n.inputs.end()) || input->source < 0) {
        ChannelView(into).clear(frames);
        return kAudioUnitErr_NoConnection;
    }
    return pullFrom(n, *input, frames, into);
}

[[gnu::always_inline]] inline OSStatus RenderPlan::pullFrom(PlanNode& n, const PlanInput& input, AUAudioFrameCount frames,
                                                          AudioBufferList* into) noexcept {
    // Buffers without storage get the node's scratch space (never the source's own buffers,
    // which other destinations read too).
    bool stored = true;
    forEachChannel(into->mNumberBuffers, [&](uint32_t c) __attribute__((always_inline)) {
        AudioBuffer& b = into->mBuffers[c];
        b.mDataByteSize = frames * sizeof(float);
        if (!b.mData) [[unlikely]] {
            if (n.scratch && c < n.scratch->bufferCount()) b.mData = n.scratch->data(c);
            else stored = false;
        }
    });
    return deliverTo(input, frames, into, stored);
}

std::unique_ptr<RenderPlan> AVAudioEngine::compile() {
    const AVAudioFormat fallback = *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2);
    auto plan = std::make_unique<RenderPlan>();
    plan->serial = ++plansCompiled_;
    plan->maxFrames = planFrames();
    plan->cycle = &cycle_;
    plan->owner = this;
    const uint32_t maxFrames = plan->maxFrames;
    std::vector<AVAudioNode*> order;
    auto indexOf = [&](AVAudioNode* n) -> int {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == n) return int(i);
        return -1;
    };
    auto reconfiguring = [&](AVAudioNode* n) {
        return std::find(reconfiguring_.begin(), reconfiguring_.end(), n) != reconfiguring_.end();
    };
    // Everything upstream of the output, then tapped nodes that nothing pulls, and the input.
    std::vector<AVAudioNode*> stack;
    if (output_) stack.push_back(output_.get());
    auto visit = [&]() {
        while (!stack.empty()) {
            AVAudioNode* n = stack.back();
            stack.pop_back();
            if (indexOf(n) >= 0) continue;
            order.push_back(n);
            if (reconfiguring(n)) continue;
            for (const auto& l : links_)
                if (l.destination == n) stack.push_back(l.source);
        }
    };
    visit();
    std::vector<AVAudioNode*> extra;
    for (const auto& node : attached_) {
        bool tapped;
        {
            std::lock_guard lock(node->tapMutex_);
            tapped = !node->taps_.empty();
        }
        if ((tapped || node == input_) && indexOf(node.get()) < 0) {
            extra.push_back(node.get());
            stack.push_back(node.get());
            visit();
        }
    }
    RenderPlan* raw = plan.get();
    for (AVAudioNode* n : order) {
        PlanNode pn;
        pn.node = shared(n);
        pn.unit = n->unit_.get();
        if (reconfiguring(n)) pn.kind = PlanKind::silent;
        else if (auto* mixer = dynamic_cast<AVAudioMixerNode*>(n)) pn.kind = PlanKind::mixer, pn.mixer = mixer;
        else if (dynamic_cast<AVAudioInputNode*>(n)) pn.kind = PlanKind::input, pn.channelMap = inputChannelMap(*n->unit_);
        else if (dynamic_cast<AVAudioOutputNode*>(n)) pn.kind = PlanKind::output;
        size_t outs = std::max<size_t>(1, n->numberOfOutputs());
        for (size_t b = 0; b < outs; ++b) {
            AVAudioFormat f = n->outputFormat(b);
            if (pn.kind == PlanKind::input && !pn.channelMap.empty())
                f = *AVAudioFormat::standard(f.isValid() ? f.sampleRate() : dsp::kDefaultSampleRate,
                                             uint32_t(pn.channelMap.size()));
            if (!f.isValid()) f = fallback;
            pn.outputs.push_back(AVAudioPCMBuffer::make(f, maxFrames));
        }
        if (pn.kind != PlanKind::silent) {
            size_t ins = n->numberOfInputs();
            pn.inputs.resize(ins);
            for (const auto& l : links_)
                if (l.destination == n) {
                    if (l.destinationBus >= pn.inputs.size()) pn.inputs.resize(l.destinationBus + 1);
                    pn.inputs[l.destinationBus] = {indexOf(l.source), uint32_t(l.sourceBus)};
                    pn.anyInput = true;
                }
            if (ins > 0)
                pn.scratch = AVAudioPCMBuffer::make(n->inputFormat(0).isValid() ? n->inputFormat(0) : fallback, maxFrames);
        }
        {
            std::lock_guard lock(n->tapMutex_);
            for (const auto& [bus, tap] : n->taps_) {
                // Offline rendering is not real time: it waits for a tap rather than lose frames.
                tap->setWaitsForRoom(manual_ && manualMode_ == AVAudioEngineManualRenderingMode::offline);
                pn.taps.emplace_back(uint32_t(bus), tap);
            }
        }
        plan->nodes.push_back(std::move(pn));
    }
    plan->output = output_ ? indexOf(output_.get()) : -1;
    for (AVAudioNode* n : extra) plan->extraRoots.push_back(indexOf(n));
    for (const auto& pn : plan->nodes)
        if (pn.kind == PlanKind::unit && pn.unit && pn.unit->movesThroughSilence()) plan->movingThroughSilence.push_back(pn.unit);
    // A node whose one reader takes bus 0 renders into that reader's buffers (the output: into
    // the caller's), unless a tap or a root of its own reads its buffers too.
    std::vector<int> readers(plan->nodes.size(), 0);
    std::vector<bool> otherBus(plan->nodes.size(), false);
    for (const auto& pn : plan->nodes)
        for (const auto& input : pn.inputs)
            if (input.source >= 0) {
                ++readers[size_t(input.source)];
                if (input.sourceBus != 0) otherBus[size_t(input.source)] = true;
            }
    for (int root : plan->extraRoots) otherBus[size_t(root)] = true;
    for (size_t i = 0; i < plan->nodes.size(); ++i) {
        PlanNode& pn = plan->nodes[i];
        pn.raw = order[i];
        pn.renderFunction = renderFunctionFor(pn.kind);
        pn.list = pn.outputs[0]->mutableAudioBufferList();
        pn.channels = pn.list->mNumberBuffers;
        for (uint32_t c = 0; c < pn.channels; ++c) pn.storage.push_back(pn.outputs[0]->data(c));
        const bool alone = int(i) == plan->output ? readers[i] == 0 : readers[i] == 1 && !otherBus[i];
        pn.inPlace = alone && pn.taps.empty() && pn.outputs[0]->format().isStandard() &&
                     pn.channels <= PlanNode::kMaxInPlaceChannels;
    }
    for (auto& pn : plan->nodes)
        for (auto& input : pn.inputs)
            input.inPlace = input.source >= 0 && input.sourceBus == 0 && plan->nodes[size_t(input.source)].inPlace;
    if (plan->output >= 0) {
        const PlanNode& o = plan->nodes[size_t(plan->output)];
        plan->outputPassesOn = o.kind == PlanKind::output && o.inPlace && !o.inputs.empty() && o.inputs[0].source >= 0;
    }
    // The nodes stay where they are for the plan's life: each pull names its own node.
    for (size_t i = 0; i < plan->nodes.size(); ++i) {
        PlanNode& pn = plan->nodes[i];
        pn.plan = raw;
        pn.index = int(i);
        // A node with one input, connected (a chain's units), pulls it without looking the bus up.
        if (pn.inputs.size() == 1 && pn.inputs[0].source >= 0)
            pn.pull = AURenderPullInputBlock(
                [](void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, AUAudioFrameCount frames,
                   NSInteger bus, AudioBufferList* into) noexcept {
                    auto* node = static_cast<PlanNode*>(context);
                    if (flags && (*flags & kPullFreshInput)) [[unlikely]] node->plan->forget(node->index, bus);
                    if (bus != 0) [[unlikely]] return node->plan->pullInto(*node, frames, bus, into);
                    return node->plan->pullFrom(*node, node->inputs.front(), frames, into);
                },
                &pn);
        else
            pn.pull = AURenderPullInputBlock(
                [](void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, AUAudioFrameCount frames,
                   NSInteger bus, AudioBufferList* into) noexcept {
                    auto* node = static_cast<PlanNode*>(context);
                    // A rate-changing unit may pull the same input again within one cycle.
                    if (flags && (*flags & kPullFreshInput)) node->plan->forget(node->index, bus);
                    return node->plan->pullInto(*node, frames, bus, into);
                },
                &pn);
    }
    plan->sampleRate = output_ ? output_->outputFormat(0).sampleRate() : dsp::kDefaultSampleRate;
    return plan;
}

[[gnu::always_inline]] inline bool AVAudioEngine::enterRenderer() noexcept {
    return !rendering_.exchange(true, std::memory_order_acquire);
}

[[gnu::always_inline]] inline void AVAudioEngine::leaveRenderer() noexcept {
    rendering_.store(false, std::memory_order_release);
}

OSStatus AVAudioEngine::renderCycle(AVAudioFrameCount frames, AudioBufferList* out, const float* const* deviceInput,
                                    uint32_t deviceInputChannels, uint64_t hostTime, bool* refused) noexcept {
    assert(out && out->mNumberBuffers <= kAudioBufferListMaxBuffers);
    // The mode first: its slow read then overlaps the exchange below.
    const dsp::ScopedFlushDenormals flushDenormals;
    // One renderer at a time: the plan's buffers and the cycle state are the renderer's own.
    if (!enterRenderer()) {
        if (refused) *refused = true;
        return noErr;
    }
    epoch_.enter();
    RenderPlan* plan = plan_.load(std::memory_order_acquire);
    OSStatus status = noErr;
    if (!plan || plan->output < 0) [[unlikely]] {
        ChannelView(out).clear(frames);
    } else {
        quietPlan_ = 0;
        int64_t sampleTime = sampleTime_.load(std::memory_order_relaxed);
        if (sampleTimeReset_.load(std::memory_order_relaxed) && sampleTimeReset_.exchange(false, std::memory_order_acquire))
            sampleTime = 0;
        if (hostTime == kHostTimeFromSampleTime) {
            // Host ticks fit in 63 bits; the frames since the anchor are counted in whole ticks.
            const auto ticks = int64_t(double(sampleTime - hostAnchorSample_.load(std::memory_order_relaxed)) *
                                       hostTicksPerFrame_.load(std::memory_order_relaxed));
            hostTime = uint64_t(std::max<int64_t>(0, int64_t(hostAnchor_.load(std::memory_order_relaxed)) + ticks));
        }
        // The output renders straight into the caller's buffers, a slice at a time. The time
        // stamp's other fields never change (units get it read-only).
        const uint32_t channels = out->mNumberBuffers;
        cycle_.time.mHostTime = hostTime;
        cycle_.deviceInput = deviceInput;
        cycle_.deviceInputChannels = deviceInputChannels;
        auto renderSlice = [&](uint32_t n, AudioBufferList* list, bool stored) __attribute__((always_inline)) {
            ++cycle_.number;
            cycle_.sampleTime = sampleTime;
            cycle_.time.mSampleTime = double(sampleTime);
            // Read before any unit's checks: whatever changes after them moves one count on.
            const uint64_t states = AUAudioUnit::renderStateChanges();
            const uint64_t arrivals = RenderEventQueue::arrivals();
            plan->passes = 0;
            OSStatus s = plan->deliverOutput(n, list, stored);
            if (s != noErr) status = s;
            if (!plan->extraRoots.empty()) [[unlikely]]
                for (int root : plan->extraRoots) plan->render(root, n, &s);
            if (plan->passes == int64_t(plan->units)) [[unlikely]] {
                plan->quietStates = states;
                plan->quietArrivals = arrivals;
            }
            sampleTime += n;
            sampleTime_.store(sampleTime, std::memory_order_relaxed);
        };
        const uint32_t sliceFrames = plan->maxFrames;
        if (frames - 1 < sliceFrames) [[likely]] {
            // One slice (most calls): into the caller's own list, whose storage is noted to be
            // given back (a unit that rendered in place may have pointed the buffers at storage of
            // its own). Kept apart from the slicing loop below: folded into it, a one-node cycle
            // of 64 frames takes about a quarter longer.
            // The sizes are the reader's (the output's) to set, and a buffer without storage is
            // noted.
            void* storage[kAudioBufferListMaxBuffers];
            bool stored = true;
            forEachChannel(channels, [&](uint32_t c) __attribute__((always_inline)) {
                void* d = out->mBuffers[c].mData;
                storage[c] = d;
                out->mBuffers[c].mDataByteSize = frames * sizeof(float);
                stored = stored && d;
            });
            renderSlice(frames, out, stored);
            forEachChannel(channels, [&](uint32_t c) __attribute__((always_inline)) {
                AudioBuffer& b = out->mBuffers[c];
                if (void* d = storage[c]; b.mData != d) [[unlikely]] {
                    if (d) std::memcpy(d, b.mData, frames * sizeof(float));
                    b.mData = d;
                }
                b.mDataByteSize = frames * sizeof(float);
            });
        } else {
            AudioBufferList& slice = slice_;
            slice.mNumberBuffers = channels;
            uint32_t done = 0;
            if (frames != 0) for (;;) {
                const uint32_t n = std::min(frames - done, sliceFrames);
                // Field by field: a copy of whole buffers turns into a call to memcpy.
                bool stored = true;
                for (uint32_t c = 0; c < channels; ++c) {
                    auto* d = static_cast<float*>(out->mBuffers[c].mData);
                    slice.mBuffers[c].mNumberChannels = out->mBuffers[c].mNumberChannels;
                    slice.mBuffers[c].mDataByteSize = n * sizeof(float);
                    slice.mBuffers[c].mData = d ? d + done : nullptr;
                    stored = stored && d;
                }
                renderSlice(n, &slice, stored);
                // A unit that rendered in place may have pointed the buffers at storage of its own.
                for (uint32_t c = 0; c < channels; ++c)
                    if (auto* d = static_cast<float*>(out->mBuffers[c].mData); d && slice.mBuffers[c].mData != d + done)
                        [[unlikely]] std::memcpy(d + done, slice.mBuffers[c].mData, n * sizeof(float));
                done += n;
                if (done >= frames || deviceInput) break;  // device input comes one period at a time
            }
            for (uint32_t c = 0; c < channels; ++c) out->mBuffers[c].mDataByteSize = frames * sizeof(float);
        }
    }
    epoch_.leave();
    leaveRenderer();
    return status;
}

bool AVAudioEngine::skipSilence(AVAudioFrameCount frames) noexcept {
    if (!enterRenderer()) return false;
    epoch_.enter();
    RenderPlan* plan = plan_.load(std::memory_order_acquire);
    bool skipped = plan && plan->output >= 0 && !sampleTimeReset_.load(std::memory_order_relaxed);
    // Visiting every unit's queue costs a few cache misses a node on a cold cycle: it is done
    // again only once something arrived somewhere, the plan changed or a cycle rendered.
    if (skipped) {
        const uint64_t arrivals = RenderEventQueue::arrivals();
        if (plan->serial != quietPlan_ || arrivals != quietArrivals_) {
            for (size_t i = 0; skipped && i < plan->nodes.size(); ++i)
                if (const AUAudioUnit* unit = plan->nodes[i].unit) skipped = unit->hasNothingScheduled();
            if (skipped) {
                quietPlan_ = plan->serial;
                quietArrivals_ = arrivals;
            }
        }
    }
    if (skipped) {
        const dsp::ScopedFlushDenormals flushDenormals;
        const int64_t sampleTime = sampleTime_.load(std::memory_order_relaxed);
        for (AUAudioUnit* unit : plan->movingThroughSilence) unit->skipSilence(sampleTime, frames);
        sampleTime_.store(sampleTime + int64_t(frames), std::memory_order_relaxed);
    }
    epoch_.leave();
    leaveRenderer();
    return skipped;
}

OSStatus AVAudioEngine::renderForAdapter(void* engine, uint32_t frames, AudioBufferList* out, uint64_t hostTime) noexcept {
    return static_cast<AVAudioEngine*>(engine)->renderCycle(frames, out, nullptr, 0, hostTime);
}

void AVAudioEngine::deviceCallback(const float* const* input, float* const* output, uint32_t frames,
                                   uint64_t hostTime) noexcept {
    if (rateAdapter_) {
        rateAdapter_->process(output, frames, hostTime);
        return;
    }
    AudioBufferList& list = deviceList_;
    list.mNumberBuffers = std::min(deviceOutputChannels_, kAudioBufferListMaxBuffers);
    for (uint32_t c = 0; c < list.mNumberBuffers; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = output[c];
        list.mBuffers[c].mDataByteSize = frames * sizeof(float);
    }
    renderCycle(frames, &list, input, deviceInputChannels_, hostTime);
}

AVAudioEngineManualRenderingStatus AVAudioEngine::renderOffline(AVAudioFrameCount frames, AVAudioPCMBuffer& buffer) {
    if (!manual_) throw Error(kEngineErrorDomain, kAudioUnitErr_InvalidOfflineRender, "The engine is not in manual rendering mode");
    if (frames > manualMaxFrames_ || frames > buffer.frameCapacity())
        throw Error(kEngineErrorDomain, kAudio_ParamError, "Too many frames for one render call");
    if (!buffer.format().isStandard())
        throw Error(kEngineErrorDomain, kAudioUnitErr_FormatNotSupported, "The buffer is not in the manual rendering format");
    if (!running_) throw Error(kEngineErrorDomain, kAudioUnitErr_Uninitialized, "The engine is not running");
    const AVAudioFrameCount before = buffer.frameLength();
    buffer.setFrameLength(frames);
    bool refused = false;
    OSStatus status = renderCycle(frames, buffer.mutableAudioBufferList(), nullptr, 0, kHostTimeFromSampleTime, &refused);
    if (refused) {
        buffer.setFrameLength(before);
        return AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext;
    }
    if (status != noErr && status != kAudioUnitErr_NoConnection) return AVAudioEngineManualRenderingStatus::error;
    return AVAudioEngineManualRenderingStatus::success;
}

AVAudioEngineManualRenderingBlock AVAudioEngine::manualRenderingBlock() {
    return [this](AVAudioFrameCount frames, AudioBufferList* out, OSStatus* error) noexcept {
        if (!manual_ || !running_ || frames > manualMaxFrames_ || !out) {
            if (error) *error = kAudioUnitErr_CannotDoInCurrentContext;
            return AVAudioEngineManualRenderingStatus::error;
        }
        bool refused = false;
        OSStatus status = renderCycle(frames, out, nullptr, 0, kHostTimeFromSampleTime, &refused);
        if (refused) {
            if (error) *error = kAudioUnitErr_CannotDoInCurrentContext;
            return AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext;
        }
        if (error) *error = status == kAudioUnitErr_NoConnection ? noErr : status;
        return AVAudioEngineManualRenderingStatus::success;
    };
}

}  // namespace platform
