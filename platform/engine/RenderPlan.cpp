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

constexpr const char* kEngineDomain = "com.apple.coreaudio.avfaudio";

// Copies `from` into `to`, adapting the channel count: mono feeds every channel, several
// channels into mono are averaged, otherwise channels beyond the common count are silent.
void copyAdapting(const AudioBufferList* from, AudioBufferList* to, uint32_t frames) noexcept {
    const ChannelView in(from), out(to);
    const uint32_t ins = in.count(), outs = out.count();
    for (uint32_t c = 0; c < outs; ++c) {
        float* dst = out[c];
        if (!dst) continue;
        if (ins == 0) {
            std::memset(dst, 0, frames * sizeof(float));
        } else if (outs == 1 && ins > 1) {
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t k = 0; k < ins; ++k) sum += in[k][i];
                dst[i] = sum / float(ins);
            }
        } else if (ins != 1 && c >= ins) {
            std::memset(dst, 0, frames * sizeof(float));
        } else if (const float* src = in[ins == 1 ? 0 : c]; src != dst) {
            std::memcpy(dst, src, frames * sizeof(float));
        }
    }
    out.setFrames(frames);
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
            const float* src = in[ins == 1 ? 0 : c];
            for (uint32_t i = 0; i < frames; ++i) dst[i] += src[i];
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

}  // namespace

OSStatus RenderPlan::render(int index, uint32_t frames) noexcept {
    assert(frames <= maxFrames);
    PlanNode& n = nodes[size_t(index)];
    if (n.renderedCycle == cycle->number) return n.status;
    n.renderedCycle = cycle->number;
    AVAudioPCMBuffer& out = *n.outputs[0];
    out.setFrameLength(frames);
    AudioBufferList* list = out.mutableAudioBufferList();
    OSStatus status = noErr;
    switch (n.kind) {
        case PlanKind::unit: {
            AudioUnitRenderActionFlags flags = 0;
            status = n.unit->render(&flags, &cycle->time, frames, 0, list, n.anyInput ? &n.pull : nullptr);
            if (status != noErr) ChannelView(list).clear(frames);
            break;
        }
        case PlanKind::mixer: {
            ChannelView(list).clear(frames);
            for (const auto& input : n.inputs) {
                if (input.source < 0) continue;
                render(input.source, frames);
                accumulateAdapting(outputList(input.source, input.sourceBus), list, frames);
            }
            applyVolumeAndPan(list, frames, n.mixer->outputVolume(), n.mixer->pan());
            break;
        }
        case PlanKind::input: {
            const ChannelView channels(list);
            for (uint32_t c = 0; c < channels.count(); ++c) {
                uint32_t deviceChannel = n.channelMap.empty() ? c : uint32_t(n.channelMap[c]);
                const float* const* device = cycle->deviceInput;
                if (device && deviceChannel < cycle->deviceInputChannels && device[deviceChannel])
                    std::memcpy(channels[c], device[deviceChannel], frames * sizeof(float));
                else
                    std::memset(channels[c], 0, frames * sizeof(float));
            }
            break;
        }
        case PlanKind::output: {
            const PlanInput input = n.inputs.empty() ? PlanInput{} : n.inputs[0];
            if (input.source < 0) {
                ChannelView(list).clear(frames);
            } else {
                status = render(input.source, frames);
                copyAdapting(outputList(input.source, input.sourceBus), list, frames);
            }
            break;
        }
        case PlanKind::silent: ChannelView(list).clear(frames); break;
    }
    n.status = status;
    const AudioTimeStamp& time = cycle->time;
    n.node->lastSampleTime_.store(int64_t(time.mSampleTime), std::memory_order_relaxed);
    n.node->lastHostTime_.store(time.mHostTime, std::memory_order_relaxed);
    n.node->lastRate_.store(sampleRate, std::memory_order_relaxed);
    n.node->rendered_.store(true, std::memory_order_release);
    for (auto& [bus, tap] : n.taps)
        if (bus < n.outputs.size())
            tap->push(n.outputs[bus]->audioBufferList(), frames, int64_t(time.mSampleTime), sampleRate);
    return status;
}

OSStatus RenderPlan::pullInto(int index, AUAudioFrameCount frames, NSInteger bus, AudioBufferList* into) noexcept {
    PlanNode& n = nodes[size_t(index)];
    if (bus < 0 || size_t(bus) >= n.inputs.size() || n.inputs[size_t(bus)].source < 0) {
        ChannelView(into).clear(frames);
        return kAudioUnitErr_NoConnection;
    }
    const PlanInput& input = n.inputs[size_t(bus)];
    OSStatus status = render(input.source, frames);
    // Buffers without storage get the node's scratch space (never the source's own buffers,
    // which other destinations read too).
    for (uint32_t c = 0; c < into->mNumberBuffers; ++c)
        if (!into->mBuffers[c].mData && n.scratch && c < n.scratch->bufferCount())
            into->mBuffers[c].mData = n.scratch->data(c);
    copyAdapting(outputList(input.source, input.sourceBus), into, frames);
    return status;
}

std::unique_ptr<RenderPlan> AVAudioEngine::compile() {
    const AVAudioFormat fallback = *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2);
    auto plan = std::make_unique<RenderPlan>();
    plan->maxFrames = planFrames();
    plan->cycle = &cycle_;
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
    for (size_t i = 0; i < plan->nodes.size(); ++i) {
        int index = int(i);
        plan->nodes[i].pull = [raw, index](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                                           NSInteger bus, AudioBufferList* into) noexcept {
            return raw->pullInto(index, frames, bus, into);
        };
    }
    plan->output = output_ ? indexOf(output_.get()) : -1;
    for (AVAudioNode* n : extra) plan->extraRoots.push_back(indexOf(n));
    plan->sampleRate = output_ ? output_->outputFormat(0).sampleRate() : dsp::kDefaultSampleRate;
    return plan;
}

OSStatus AVAudioEngine::renderCycle(AVAudioFrameCount frames, AudioBufferList* out, const float* const* deviceInput,
                                    uint32_t deviceInputChannels, uint64_t hostTime, bool* refused) noexcept {
    assert(out && out->mNumberBuffers <= kAudioBufferListMaxBuffers);
    // One renderer at a time: the plan's buffers and the cycle state are the renderer's own.
    if (rendering_.exchange(true, std::memory_order_acquire)) {
        if (refused) *refused = true;
        return noErr;
    }
    const dsp::ScopedFlushDenormals flushDenormals;
    RenderPlan* plan;
    do {
        plan = plan_.load(std::memory_order_seq_cst);
        inUse_.store(plan, std::memory_order_seq_cst);
    } while (plan != plan_.load(std::memory_order_seq_cst));
    OSStatus status = noErr;
    const ChannelView destination(out);
    if (!plan || plan->output < 0) {
        destination.clear(frames);
    } else {
        uint32_t done = 0;
        while (done < frames) {
            uint32_t n = std::min(frames - done, plan->maxFrames);
            ++cycle_.number;
            cycle_.time = {};
            cycle_.time.mSampleTime = double(sampleTime_.load(std::memory_order_relaxed));
            cycle_.time.mHostTime = hostTime;
            cycle_.time.mFlags = kAudioTimeStampSampleHostTimeValid;
            cycle_.deviceInput = deviceInput;
            cycle_.deviceInputChannels = deviceInputChannels;
            OSStatus s = plan->render(plan->output, n);
            if (s != noErr) status = s;
            for (int root : plan->extraRoots) plan->render(root, n);
            AudioBufferList slice;
            slice.mNumberBuffers = out->mNumberBuffers;
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
                slice.mBuffers[c] = out->mBuffers[c];
                if (float* d = destination[c]) slice.mBuffers[c].mData = d + done;
            }
            copyAdapting(plan->outputList(plan->output, 0), &slice, n);
            sampleTime_.fetch_add(n, std::memory_order_relaxed);
            done += n;
            if (deviceInput) break;  // device input comes one period at a time
        }
        destination.setFrames(frames);
    }
    inUse_.store(nullptr, std::memory_order_seq_cst);
    rendering_.store(false, std::memory_order_release);
    return status;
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
    AudioBufferList list;
    list.mNumberBuffers = std::min(deviceOutputChannels_, kAudioBufferListMaxBuffers);
    for (uint32_t c = 0; c < list.mNumberBuffers; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = output[c];
        list.mBuffers[c].mDataByteSize = frames * sizeof(float);
    }
    renderCycle(frames, &list, input, deviceInputChannels_, hostTime);
}

AVAudioEngineManualRenderingStatus AVAudioEngine::renderOffline(AVAudioFrameCount frames, AVAudioPCMBuffer& buffer) {
    if (!manual_) throw Error(kEngineDomain, kAudioUnitErr_InvalidOfflineRender, "The engine is not in manual rendering mode");
    if (frames > manualMaxFrames_ || frames > buffer.frameCapacity())
        throw Error(kEngineDomain, kAudio_ParamError, "Too many frames for one render call");
    if (!buffer.format().isStandard())
        throw Error(kEngineDomain, kAudioUnitErr_FormatNotSupported, "The buffer is not in the manual rendering format");
    if (!running_) throw Error(kEngineDomain, kAudioUnitErr_Uninitialized, "The engine is not running");
    const AVAudioFrameCount before = buffer.frameLength();
    buffer.setFrameLength(frames);
    bool refused = false;
    OSStatus status = renderCycle(frames, buffer.mutableAudioBufferList(), nullptr, 0, mach_absolute_time(), &refused);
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
        OSStatus status = renderCycle(frames, out, nullptr, 0, mach_absolute_time(), &refused);
        if (refused) {
            if (error) *error = kAudioUnitErr_CannotDoInCurrentContext;
            return AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext;
        }
        if (error) *error = status == kAudioUnitErr_NoConnection ? noErr : status;
        return AVAudioEngineManualRenderingStatus::success;
    };
}

}  // namespace platform
