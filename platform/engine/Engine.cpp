#include "platform/engine/Engine.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/dsp/DenormalGuard.h"
#include "platform/audio/AudioSession.h"
#include "platform/engine/Tap.h"

#include <samplerate.h>
#include "platform/units/Status.h"

namespace platform {

std::vector<int32_t> inputChannelMap(const AUAudioUnit& unit);  // Node.cpp

namespace {
constexpr const char* kEngineDomain = "com.apple.coreaudio.avfaudio";

void zero(AudioBufferList* list, uint32_t frames) {
    for (uint32_t c = 0; c < list->mNumberBuffers; ++c)
        if (list->mBuffers[c].mData) std::memset(list->mBuffers[c].mData, 0, frames * sizeof(float));
}

// Copies `from` into `to`, adapting the channel count: mono feeds every channel, several
// channels into mono are averaged, otherwise channels beyond the common count are silent.
void copyAdapting(const AudioBufferList* from, AudioBufferList* to, uint32_t frames) {
    uint32_t in = from->mNumberBuffers, out = to->mNumberBuffers;
    for (uint32_t c = 0; c < out; ++c) {
        float* dst = static_cast<float*>(to->mBuffers[c].mData);
        if (!dst) continue;
        to->mBuffers[c].mDataByteSize = frames * sizeof(float);
        if (in == 0) {
            std::memset(dst, 0, frames * sizeof(float));
        } else if (out == 1 && in > 1) {
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t k = 0; k < in; ++k) sum += static_cast<const float*>(from->mBuffers[k].mData)[i];
                dst[i] = sum / float(in);
            }
        } else {
            const float* src = static_cast<const float*>(from->mBuffers[in == 1 ? 0 : c].mData);
            if (in != 1 && c >= in) std::memset(dst, 0, frames * sizeof(float));
            else if (src != dst) std::memcpy(dst, src, frames * sizeof(float));
        }
    }
}

void accumulateAdapting(const AudioBufferList* from, AudioBufferList* to, uint32_t frames) {
    uint32_t in = from->mNumberBuffers, out = to->mNumberBuffers;
    for (uint32_t c = 0; c < out; ++c) {
        float* dst = static_cast<float*>(to->mBuffers[c].mData);
        if (in == 0) continue;
        if (out == 1 && in > 1) {
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t k = 0; k < in; ++k) sum += static_cast<const float*>(from->mBuffers[k].mData)[i];
                dst[i] += sum / float(in);
            }
        } else if (in == 1 || c < in) {
            const float* src = static_cast<const float*>(from->mBuffers[in == 1 ? 0 : c].mData);
            for (uint32_t i = 0; i < frames; ++i) dst[i] += src[i];
        }
    }
}
}  // namespace

enum class PlanKind { unit, mixer, input, output };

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
    uint64_t renderedCycle = 0;
    OSStatus status = noErr;
};

struct RenderPlan {
    std::vector<PlanNode> nodes;
    int output = -1;
    std::vector<int> extraRoots;  // tapped nodes nothing pulls
    uint32_t maxFrames = 4096;
    double sampleRate = 44100;
    uint64_t cycle = 0;
    AudioTimeStamp time{};
    const float* const* deviceInput = nullptr;
    uint32_t deviceInputChannels = 0;

    const AudioBufferList* outputList(int index, uint32_t bus) { return nodes[size_t(index)].outputs[bus]->audioBufferList(); }

    OSStatus render(int index, uint32_t frames) {
        PlanNode& n = nodes[size_t(index)];
        if (n.renderedCycle == cycle) return n.status;
        n.renderedCycle = cycle;
        AVAudioPCMBuffer& out = *n.outputs[0];
        out.setFrameLength(frames);
        AudioBufferList* list = out.mutableAudioBufferList();
        OSStatus status = noErr;
        switch (n.kind) {
            case PlanKind::unit: {
                AudioUnitRenderActionFlags flags = 0;
                status = n.unit->render(&flags, &time, frames, 0, list, n.anyInput ? &n.pull : nullptr);
                if (status != noErr) zero(list, frames);
                break;
            }
            case PlanKind::mixer: {
                zero(list, frames);
                for (const auto& input : n.inputs) {
                    if (input.source < 0) continue;
                    render(input.source, frames);
                    accumulateAdapting(outputList(input.source, input.sourceBus), list, frames);
                }
                float volume = n.mixer->outputVolume();
                float pan = n.mixer->pan();
                for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
                    float gain = volume;
                    if (list->mNumberBuffers >= 2) {
                        if (c == 0 && pan > 0) gain *= 1 - pan;
                        if (c == 1 && pan < 0) gain *= 1 + pan;
                    }
                    if (gain == 1.0f) continue;
                    float* d = static_cast<float*>(list->mBuffers[c].mData);
                    for (uint32_t i = 0; i < frames; ++i) d[i] *= gain;
                }
                break;
            }
            case PlanKind::input: {
                for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
                    uint32_t deviceChannel = n.channelMap.empty() ? c : uint32_t(n.channelMap[c]);
                    float* d = static_cast<float*>(list->mBuffers[c].mData);
                    if (deviceInput && deviceChannel < deviceInputChannels && deviceInput[deviceChannel])
                        std::memcpy(d, deviceInput[deviceChannel], frames * sizeof(float));
                    else
                        std::memset(d, 0, frames * sizeof(float));
                }
                break;
            }
            case PlanKind::output: {
                const PlanInput& input = n.inputs.empty() ? PlanInput{} : n.inputs[0];
                if (input.source < 0) {
                    zero(list, frames);
                } else {
                    status = render(input.source, frames);
                    copyAdapting(outputList(input.source, input.sourceBus), list, frames);
                }
                break;
            }
        }
        n.status = status;
        n.node->lastSampleTime_.store(int64_t(time.mSampleTime), std::memory_order_relaxed);
        n.node->lastHostTime_.store(time.mHostTime, std::memory_order_relaxed);
        n.node->lastRate_.store(sampleRate, std::memory_order_relaxed);
        n.node->rendered_.store(true, std::memory_order_release);
        for (auto& [bus, tap] : n.taps)
            if (bus < n.outputs.size())
                tap->push(n.outputs[bus]->audioBufferList(), frames, int64_t(time.mSampleTime), sampleRate);
        return status;
    }

    OSStatus pullInto(int index, AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                      NSInteger bus, AudioBufferList* into) {
        PlanNode& n = nodes[size_t(index)];
        if (bus < 0 || size_t(bus) >= n.inputs.size() || n.inputs[size_t(bus)].source < 0) {
            zero(into, frames);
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
};

// Pulls graph-rate frames through libsamplerate to fill device-rate periods.
struct AVAudioEngine::RateAdapter {
    AVAudioEngine* engine = nullptr;
    SRC_STATE* state = nullptr;
    double ratio = 1;
    uint32_t channels = 2;
    uint32_t chunk = 512;
    std::vector<float> graphInterleaved;
    std::vector<float> deviceInterleaved;
    std::vector<std::vector<float>> graphChannels;
    AudioBufferList graphList{};
    uint64_t hostTime = 0;

    static long supply(void* data, float** out) {
        auto* self = static_cast<RateAdapter*>(data);
        self->engine->renderCycle(self->chunk, &self->graphList, nullptr, 0, self->hostTime);
        for (uint32_t i = 0; i < self->chunk; ++i)
            for (uint32_t c = 0; c < self->channels; ++c)
                self->graphInterleaved[i * self->channels + c] = self->graphChannels[c][i];
        *out = self->graphInterleaved.data();
        return long(self->chunk);
    }
    ~RateAdapter() {
        if (state) src_delete(state);
    }
};

namespace {
// The session's route and hardware values come from the device in use (unless a test set them).
void describeDeviceToSession(const AudioDevice& device) {
    auto& session = AVAudioSession::sharedInstance();
    if (session.currentRoute().outputs.empty()) {
        AVAudioSessionRouteDescription route;
        route.outputs.push_back(std::make_shared<AVAudioSessionPortDescription>(device.name(), AVAudioSessionPortLineOut, device.uid()));
        if (device.inputChannels() > 0)
            route.inputs.push_back(std::make_shared<AVAudioSessionPortDescription>(device.name() + " Input", AVAudioSessionPortLineIn,
                                                                                   device.uid() + ":in"));
        session.setCurrentRoute(route);
        if (!route.inputs.empty()) session.setAvailableInputs(route.inputs);
    }
    session.setReportedSampleRate(device.sampleRate());
    session.setReportedIOBufferDuration(double(device.bufferFrames()) / device.sampleRate());
}
}  // namespace

std::shared_ptr<AVAudioEngine> AVAudioEngine::make() { return std::shared_ptr<AVAudioEngine>(new AVAudioEngine()); }

AVAudioEngine::AVAudioEngine() = default;

AVAudioEngine::~AVAudioEngine() {
    if (device_) {
        device_->stop();
        device_->close();
    }
    RenderPlan* old = plan_.exchange(nullptr);
    (void)old;
    owned_.reset();
    for (auto& node : attached_) {
        node->engine_.reset();
        node->engineRaw_ = nullptr;
        if (node->unit_->renderResourcesAllocated()) node->unit_->deallocateRenderResources();
    }
}

std::shared_ptr<AVAudioNode> AVAudioEngine::shared(AVAudioNode* node) const {
    for (const auto& n : attached_)
        if (n.get() == node) return n;
    return nullptr;
}

void AVAudioEngine::requireAttached(const std::shared_ptr<AVAudioNode>& node) const {
    if (!node || node->engineRaw_ != this)
        throw Error(kEngineDomain, -10876, "The node is not attached to this engine");
}

void AVAudioEngine::attach(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    if (!node) return;
    if (node->engineRaw_ == this) return;
    if (node->engineRaw_) throw Error(kEngineDomain, -10876, "The node belongs to another engine");
    node->engine_ = weak_from_this();
    node->engineRaw_ = this;
    attached_.push_back(node);
}

void AVAudioEngine::detach(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    if (!node || node->engineRaw_ != this) return;
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.source == node.get() || l.destination == node.get(); }),
                 links_.end());
    attached_.erase(std::remove(attached_.begin(), attached_.end(), node), attached_.end());
    graphChanged();  // the render thread lets go of the node before it is released here
    node->engine_.reset();
    node->engineRaw_ = nullptr;
    if (node->unit_->renderResourcesAllocated()) node->unit_->deallocateRenderResources();
    if (node == mainMixer_) mainMixer_.reset();
}

void AVAudioEngine::applyFormats(const Link& link) {
    auto set = [&](AVAudioNode* node, AUAudioUnitBusArray& busses, AVAudioNodeBus bus) {
        if (bus >= busses.count()) {
            if (!busses.isCountChangeable()) return;
            busses.setBusCount(bus + 1);
        }
        auto& b = busses[bus];
        if (b->format() == link.format) return;
        if (node->unit_->renderResourcesAllocated()) {
            // Take the unit out of the live plan before it is reconfigured.
            if (plan_.load()) {
                auto without = compile();
                for (auto& pn : without->nodes)
                    if (pn.node.get() == node) pn.kind = PlanKind::mixer, pn.inputs.clear();
                publish(std::move(without));
            }
            node->unit_->deallocateRenderResources();
        }
        b->setFormat(link.format);
    };
    set(link.source, link.source->unit_->outputBusses(), link.sourceBus);
    // Mixers adapt every input, so their input bus formats just record what arrives.
    set(link.destination, link.destination->unit_->inputBusses(), link.destinationBus);
}

void AVAudioEngine::addLink(const std::shared_ptr<AVAudioNode>& source, AVAudioNodeBus fromBus,
                            const std::shared_ptr<AVAudioNode>& destination, AVAudioNodeBus toBus,
                            const AVAudioFormat& format) {
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.destination == destination.get() && l.destinationBus == toBus; }),
                 links_.end());
    Link link{source.get(), fromBus, destination.get(), toBus, format};
    applyFormats(link);
    links_.push_back(link);
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            std::optional<AVAudioFormat> format) {
    std::lock_guard graphLock(graphMutex_);
    AVAudioNodeBus toBus = 0;
    if (auto* mixer = dynamic_cast<AVAudioMixerNode*>(destination.get())) {
        requireAttached(destination);
        toBus = mixer->nextAvailableInputBus();
    }
    connect(source, destination, 0, toBus, format);
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            AVAudioNodeBus fromBus, AVAudioNodeBus toBus, std::optional<AVAudioFormat> format) {
    std::lock_guard graphLock(graphMutex_);
    requireAttached(source);
    requireAttached(destination);
    AVAudioFormat f = format && format->isValid() ? *format : source->outputFormat(fromBus);
    if (!f.isValid()) throw Error(kEngineDomain, kAudioUnitErr_FormatNotSupported, "Invalid connection format");
    // connect(_:to:format:) replaces what the source's bus fed before.
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.source == source.get() && l.sourceBus == fromBus; }),
                 links_.end());
    addLink(source, fromBus, destination, toBus, f);
    graphChanged();
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::vector<AVAudioConnectionPoint>& points,
                            AVAudioNodeBus fromBus, std::optional<AVAudioFormat> format) {
    std::lock_guard graphLock(graphMutex_);
    requireAttached(source);
    for (const auto& p : points) requireAttached(p.node);
    AVAudioFormat f = format && format->isValid() ? *format : source->outputFormat(fromBus);
    if (!f.isValid()) throw Error(kEngineDomain, kAudioUnitErr_FormatNotSupported, "Invalid connection format");
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.source == source.get() && l.sourceBus == fromBus; }),
                 links_.end());
    for (const auto& p : points) addLink(source, fromBus, p.node, p.bus, f);
    graphChanged();
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const Link& l) { return l.destination == node.get(); }),
                 links_.end());
    graphChanged();
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.destination == node.get() && l.destinationBus == bus; }),
                 links_.end());
    graphChanged();
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const Link& l) { return l.source == node.get(); }),
                 links_.end());
    graphChanged();
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.source == node.get() && l.sourceBus == bus; }),
                 links_.end());
    graphChanged();
}

std::vector<AVAudioConnectionPoint> AVAudioEngine::outputConnectionPoints(const std::shared_ptr<AVAudioNode>& node,
                                                                          AVAudioNodeBus bus) const {
    std::lock_guard graphLock(graphMutex_);
    std::vector<AVAudioConnectionPoint> points;
    for (const auto& l : links_)
        if (l.source == node.get() && l.sourceBus == bus) points.emplace_back(shared(l.destination), l.destinationBus);
    return points;
}

std::optional<AVAudioConnectionPoint> AVAudioEngine::inputConnectionPoint(const std::shared_ptr<AVAudioNode>& node,
                                                                          AVAudioNodeBus bus) const {
    std::lock_guard graphLock(graphMutex_);
    for (const auto& l : links_)
        if (l.destination == node.get() && l.destinationBus == bus) return AVAudioConnectionPoint(shared(l.source), l.sourceBus);
    return std::nullopt;
}

std::shared_ptr<AVAudioOutputNode> AVAudioEngine::outputNode() {
    std::lock_guard graphLock(graphMutex_);
    if (!output_) {
        output_ = std::make_shared<AVAudioOutputNode>();
        attach(output_);
    }
    return output_;
}

std::shared_ptr<AVAudioInputNode> AVAudioEngine::inputNode() {
    std::lock_guard graphLock(graphMutex_);
    if (!input_) {
        // The input's format is the hardware's: open the device now (as the platform does when
        // the input is first used), so the format is known before the engine starts.
        if (!device_ && !manual_) {
            try {
                openDevice(2);
            } catch (const Error&) {
            }
        }
        input_ = std::make_shared<AVAudioInputNode>();
        // The input's format is the device's; without a device at hand, a stereo standard input.
        double rate = device_ ? device_->sampleRate() : 44100;
        uint32_t channels = device_ && device_->inputChannels() ? device_->inputChannels() : 2;
        auto hardware = *AVAudioFormat::standard(rate, channels);
        input_->unit_->inputBusses()[0]->setFormat(hardware);
        input_->unit_->outputBusses()[0]->setFormat(hardware);
        attach(input_);
    }
    return input_;
}

std::shared_ptr<AVAudioMixerNode> AVAudioEngine::mainMixerNode() {
    std::lock_guard graphLock(graphMutex_);
    if (!mainMixer_) {
        mainMixer_ = std::make_shared<AVAudioMixerNode>();
        attach(mainMixer_);
        connect(mainMixer_, outputNode(), 0, 0, outputNode()->outputFormat(0));
    }
    return mainMixer_;
}

uint32_t AVAudioEngine::maximumFramesPerRender() const {
    if (manual_) return manualMaxFrames_;
    return device_ ? std::max<uint32_t>(device_->bufferFrames(), 1) : 512;
}

std::unique_ptr<RenderPlan> AVAudioEngine::compile() {
    auto plan = std::make_unique<RenderPlan>();
    uint32_t maxFrames = manual_ ? manualMaxFrames_ : std::max<uint32_t>(4096, maximumFramesPerRender());
    plan->maxFrames = maxFrames;
    std::vector<AVAudioNode*> order;
    auto indexOf = [&](AVAudioNode* n) -> int {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == n) return int(i);
        return -1;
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
        if (auto* mixer = dynamic_cast<AVAudioMixerNode*>(n)) pn.kind = PlanKind::mixer, pn.mixer = mixer;
        else if (dynamic_cast<AVAudioInputNode*>(n)) pn.kind = PlanKind::input, pn.channelMap = inputChannelMap(*n->unit_);
        else if (dynamic_cast<AVAudioOutputNode*>(n)) pn.kind = PlanKind::output;
        size_t outs = std::max<size_t>(1, n->numberOfOutputs());
        for (size_t b = 0; b < outs; ++b) {
            AVAudioFormat f = n->outputFormat(b);
            if (pn.kind == PlanKind::input && !pn.channelMap.empty())
                f = *AVAudioFormat::standard(f.isValid() ? f.sampleRate() : 44100, uint32_t(pn.channelMap.size()));
            if (!f.isValid()) f = *AVAudioFormat::standard(44100, 2);
            pn.outputs.push_back(AVAudioPCMBuffer::make(f, maxFrames));
        }
        size_t ins = n->numberOfInputs();
        pn.inputs.resize(ins);
        for (const auto& l : links_)
            if (l.destination == n) {
                if (l.destinationBus >= pn.inputs.size()) pn.inputs.resize(l.destinationBus + 1);
                pn.inputs[l.destinationBus] = {indexOf(l.source), uint32_t(l.sourceBus)};
                pn.anyInput = true;
            }
        if (ins > 0) pn.scratch = AVAudioPCMBuffer::make(n->inputFormat(0).isValid() ? n->inputFormat(0) : *AVAudioFormat::standard(44100, 2), maxFrames);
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
        plan->nodes[i].pull = [raw, index](AudioUnitRenderActionFlags* f, const AudioTimeStamp* ts, AUAudioFrameCount frames,
                                           NSInteger bus, AudioBufferList* into) {
            return raw->pullInto(index, f, ts, frames, bus, into);
        };
    }
    plan->output = output_ ? indexOf(output_.get()) : -1;
    for (AVAudioNode* n : extra) plan->extraRoots.push_back(indexOf(n));
    plan->sampleRate = output_ ? output_->outputFormat(0).sampleRate() : 44100;
    return plan;
}

void AVAudioEngine::publish(std::unique_ptr<RenderPlan> plan) {
    RenderPlan* next = plan.release();
    RenderPlan* old = plan_.exchange(next, std::memory_order_seq_cst);
    // Wait until the render thread has let go of the old plan; then it is ours to free.
    while (old && inUse_.load(std::memory_order_seq_cst) == old) std::this_thread::yield();
    owned_.reset(next);
    (void)old;
}

void AVAudioEngine::allocateUnits(uint32_t maxFrames) {
    for (const auto& node : attached_) {
        auto& unit = *node->unit_;
        if (unit.renderResourcesAllocated()) {
            if (unit.maximumFramesToRender() >= maxFrames) continue;
            unit.deallocateRenderResources();
        }
        unit.setMaximumFramesToRender(maxFrames);
        unit.allocateRenderResources();
    }
}

void AVAudioEngine::deallocateUnits() {
    for (const auto& node : attached_)
        if (node->unit_->renderResourcesAllocated()) node->unit_->deallocateRenderResources();
}

void AVAudioEngine::graphChanged() {
    std::lock_guard graphLock(graphMutex_);
    if (!prepared_) return;
    auto plan = compile();
    // Newly attached or reconfigured units are made ready before the render thread sees them.
    for (auto& pn : plan->nodes)
        if (!pn.unit->renderResourcesAllocated()) {
            try {
                if (pn.unit->maximumFramesToRender() < plan->maxFrames) pn.unit->setMaximumFramesToRender(plan->maxFrames);
                pn.unit->allocateRenderResources();
            } catch (const Error&) {
                pn.kind = PlanKind::mixer;  // renders as silence: a unit that can't allocate is left out
                pn.inputs.clear();
            }
        }
    publish(std::move(plan));
}

void AVAudioEngine::prepare() {
    std::lock_guard graphLock(graphMutex_);
    if (prepared_) return;
    uint32_t maxFrames = manual_ ? manualMaxFrames_ : std::max<uint32_t>(4096, maximumFramesPerRender());
    allocateUnits(maxFrames);
    prepared_ = true;
    publish(compile());
}

void AVAudioEngine::start() {
    std::lock_guard graphLock(graphMutex_);
    if (running_) return;
    if (!manual_) {
        if (!device_) openDevice(input_ ? input_->outputFormat(0).channelCount() : 0);
        rateAdapter_.reset();
        double graphRate = output_->inputFormat(0).isValid() ? output_->inputFormat(0).sampleRate() : device_->sampleRate();
        if (graphRate != device_->sampleRate()) {
            auto adapter = std::make_unique<RateAdapter>();
            adapter->engine = this;
            adapter->ratio = device_->sampleRate() / graphRate;
            adapter->channels = device_->outputChannels();
            adapter->chunk = std::max<uint32_t>(64, device_->bufferFrames());
            int error = 0;
            adapter->state = src_callback_new(&RateAdapter::supply, SRC_SINC_MEDIUM_QUALITY, int(adapter->channels), &error, adapter.get());
            if (!adapter->state) throw Error(kEngineDomain, -10868, "Could not create a sample-rate converter");
            adapter->graphInterleaved.assign(size_t(adapter->chunk) * adapter->channels, 0.0f);
            adapter->deviceInterleaved.assign(size_t(device_->bufferFrames()) * 4 * adapter->channels, 0.0f);
            adapter->graphChannels.assign(adapter->channels, std::vector<float>(adapter->chunk, 0.0f));
            adapter->graphList.mNumberBuffers = adapter->channels;
            for (uint32_t c = 0; c < adapter->channels; ++c) {
                adapter->graphList.mBuffers[c].mNumberChannels = 1;
                adapter->graphList.mBuffers[c].mData = adapter->graphChannels[c].data();
                adapter->graphList.mBuffers[c].mDataByteSize = adapter->chunk * sizeof(float);
            }
            rateAdapter_ = std::move(adapter);
        }
        prepared_ = false;
        prepare();
        running_ = true;
        device_->start([this](const float* const* in, float* const* out, uint32_t frames, uint64_t host) {
            deviceCallback(in, out, frames, host);
        });
    } else {
        prepare();
        running_ = true;
    }
}

void AVAudioEngine::openDevice(uint32_t inputChannels) {
    auto device = makeDefaultAudioDevice();
    if (!device) throw Error(kEngineDomain, -10851, "No output device available");
    AudioDeviceConfig config;
    config.sampleRate = outputNode()->inputFormat(0).isValid() ? outputNode()->inputFormat(0).sampleRate() : 44100;
    config.outputChannels = 2;
    config.inputChannels = inputChannels;
    device->open(config);  // throws when the device can't be opened
    device_ = std::move(device);
    describeDeviceToSession(*device_);
    output_->unit_->outputBusses()[0]->setFormat(*AVAudioFormat::standard(device_->sampleRate(), device_->outputChannels()));
}

void AVAudioEngine::pause() {
    std::lock_guard graphLock(graphMutex_);
    if (device_) device_->stop();
    running_ = false;
}

void AVAudioEngine::stop() {
    std::lock_guard graphLock(graphMutex_);
    if (device_) {
        device_->stop();
        device_->close();
        device_.reset();
    }
    rateAdapter_.reset();
    running_ = false;
    publish(nullptr);
    prepared_ = false;
    deallocateUnits();
}

void AVAudioEngine::reset() {
    std::lock_guard graphLock(graphMutex_);
    for (const auto& node : attached_) node->unit_->reset();
    sampleTime_.store(0);
}

void AVAudioEngine::enableManualRenderingMode(AVAudioEngineManualRenderingMode mode, const AVAudioFormat& format,
                                              AVAudioFrameCount maximumFrameCount) {
    std::lock_guard graphLock(graphMutex_);
    if (running_) throw Error(kEngineDomain, kAudioUnitErr_CannotDoInCurrentContext, "The engine is running");
    if (!format.isStandard() || maximumFrameCount == 0)
        throw Error(kEngineDomain, kAudioUnitErr_FormatNotSupported, "Invalid manual rendering format or frame count");
    stop();
    manual_ = true;
    manualMode_ = mode;
    manualFormat_ = format;
    manualMaxFrames_ = maximumFrameCount;
    outputNode()->unit_->outputBusses()[0]->setFormat(format);
    sampleTime_.store(0);
}

void AVAudioEngine::disableManualRenderingMode() {
    std::lock_guard graphLock(graphMutex_);
    if (!manual_) return;
    stop();
    manual_ = false;
}

OSStatus AVAudioEngine::renderCycle(AVAudioFrameCount frames, AudioBufferList* out, const float* const* deviceInput,
                                    uint32_t deviceInputChannels, uint64_t hostTime) {
    const platform::dsp::ScopedFlushDenormals flushDenormals;
    RenderPlan* plan;
    do {
        plan = plan_.load(std::memory_order_seq_cst);
        inUse_.store(plan, std::memory_order_seq_cst);
    } while (plan != plan_.load(std::memory_order_seq_cst));
    OSStatus status = noErr;
    if (!plan || plan->output < 0) {
        zero(out, frames);
    } else {
        uint32_t done = 0;
        while (done < frames) {
            uint32_t n = std::min(frames - done, plan->maxFrames);
            ++plan->cycle;
            plan->time = {};
            plan->time.mSampleTime = double(sampleTime_.load(std::memory_order_relaxed));
            plan->time.mHostTime = hostTime;
            plan->time.mFlags = kAudioTimeStampSampleHostTimeValid;
            plan->deviceInput = deviceInput;
            plan->deviceInputChannels = deviceInputChannels;
            OSStatus s = plan->render(plan->output, n);
            if (s != noErr) status = s;
            for (int root : plan->extraRoots) plan->render(root, n);
            const AudioBufferList* rendered = plan->outputList(plan->output, 0);
            AudioBufferList slice;
            slice.mNumberBuffers = out->mNumberBuffers;
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
                slice.mBuffers[c] = out->mBuffers[c];
                if (slice.mBuffers[c].mData) slice.mBuffers[c].mData = static_cast<float*>(out->mBuffers[c].mData) + done;
            }
            copyAdapting(rendered, &slice, n);
            sampleTime_.fetch_add(n, std::memory_order_relaxed);
            done += n;
            if (deviceInput) break;  // device input comes one period at a time
        }
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c) out->mBuffers[c].mDataByteSize = frames * sizeof(float);
    }
    inUse_.store(nullptr, std::memory_order_seq_cst);
    return status;
}

void AVAudioEngine::deviceCallback(const float* const* input, float* const* output, uint32_t frames, uint64_t hostTime) {
    if (rateAdapter_ && frames * rateAdapter_->channels <= rateAdapter_->deviceInterleaved.size()) {
        auto& a = *rateAdapter_;
        a.hostTime = hostTime;
        long got = src_callback_read(a.state, a.ratio, long(frames), a.deviceInterleaved.data());
        for (uint32_t c = 0; c < a.channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                output[c][i] = long(i) < got ? a.deviceInterleaved[size_t(i) * a.channels + c] : 0.0f;
        return;
    }
    AudioBufferList list;
    uint32_t channels = device_ ? device_->outputChannels() : 2;
    list.mNumberBuffers = std::min(channels, kAudioBufferListMaxBuffers);
    for (uint32_t c = 0; c < list.mNumberBuffers; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = output[c];
        list.mBuffers[c].mDataByteSize = frames * sizeof(float);
    }
    renderCycle(frames, &list, input, device_ ? device_->inputChannels() : 0, hostTime);
}

AVAudioEngineManualRenderingStatus AVAudioEngine::renderOffline(AVAudioFrameCount frames, AVAudioPCMBuffer& buffer) {
    if (!manual_) throw Error(kEngineDomain, kAudioUnitErr_InvalidOfflineRender, "The engine is not in manual rendering mode");
    if (frames > manualMaxFrames_ || frames > buffer.frameCapacity())
        throw Error(kEngineDomain, kAudio_ParamError, "Too many frames for one render call");
    if (!buffer.format().isStandard())
        throw Error(kEngineDomain, kAudioUnitErr_FormatNotSupported, "The buffer is not in the manual rendering format");
    if (!running_) throw Error(kEngineDomain, kAudioUnitErr_Uninitialized, "The engine is not running");
    buffer.setFrameLength(frames);
    OSStatus status = renderCycle(frames, buffer.mutableAudioBufferList(), nullptr, 0, mach_absolute_time());
    if (status != noErr && status != kAudioUnitErr_NoConnection) return AVAudioEngineManualRenderingStatus::error;
    return AVAudioEngineManualRenderingStatus::success;
}

AVAudioEngineManualRenderingBlock AVAudioEngine::manualRenderingBlock() {
    return [this](AVAudioFrameCount frames, AudioBufferList* out, OSStatus* error) {
        if (!manual_ || !running_ || frames > manualMaxFrames_ || !out) {
            if (error) *error = kAudioUnitErr_CannotDoInCurrentContext;
            return AVAudioEngineManualRenderingStatus::error;
        }
        OSStatus status = renderCycle(frames, out, nullptr, 0, mach_absolute_time());
        if (error) *error = status == kAudioUnitErr_NoConnection ? noErr : status;
        return AVAudioEngineManualRenderingStatus::success;
    };
}

}  // namespace platform
