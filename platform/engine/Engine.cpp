// The engine's control side: graph edits, publishing plans, devices and the lifecycle.
// Rendering is in RenderPlan.cpp, device-rate resampling in RateAdapter.cpp.
#include "platform/engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/audio/AudioSession.h"
#include "platform/engine/RateAdapter.h"
#include "platform/engine/RenderPlan.h"
#include "platform/units/Status.h"

namespace platform {

namespace {

// Slice size reported while no device is open; an open device's own buffer size replaces it.
constexpr uint32_t kDefaultDevicePeriod = 512;

// The session's route and hardware values come from the device in use (unless a test set them).
void describeDeviceToSession(const AudioDevice& device) {
    auto& session = AVAudioSession::sharedInstance();
    // A route that already has outputs is left as it is, so of the session's values just the rate
    // and buffer duration below are refreshed on later openings.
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
    // The duration is in seconds: 512 frames at 48000 Hz give about 0.0107.
    session.setReportedIOBufferDuration(double(device.bufferFrames()) / device.sampleRate());
}

}  // namespace

// The constructor is private, so std::make_shared can't reach it. Engines have to be held by a
// shared_ptr because attach hands each node a weak_from_this().
std::shared_ptr<AVAudioEngine> AVAudioEngine::make() { return std::shared_ptr<AVAudioEngine>(new AVAudioEngine()); }

AVAudioEngine::AVAudioEngine() = default;

// The device goes first, so its callback can no longer enter the engine while the adapter and the
// plans are freed. Units come last, as plans point at them.
AVAudioEngine::~AVAudioEngine() {
    if (device_) {
        device_->stop();
        device_->close();
    }
    rateAdapter_.reset();
    plan_.store(nullptr);
    owned_.reset();
    retired_.clear();
    // releaseUnit looks through attached_ for another node with the same unit. Emptying the list
    // first means that no node still waiting its turn here keeps a unit claimed.
    const auto nodes = std::move(attached_);
    attached_.clear();
    for (auto& node : nodes) {
        node->setEngine(nullptr);
        releaseUnit(*node);
    }
}

// ---- Plans ----

uint64_t AVAudioEngine::publish(std::unique_ptr<RenderPlan> plan) {
    // The units' checks, once for the plan's life: every unit it renders is allocated and claimed by now.
    if (plan)
        for (auto& pn : plan->nodes)
            if (pn.kind == PlanKind::unit) {
                pn.pass = pn.unit->ownerPass(this);
                ++plan->units;
            }
    // The new pointer must be visible before the epoch is asked which cycle is in flight. The
    // other way round, a cycle could begin in between, take the old plan and go uncounted, and
    // that plan would be freed under it.
    plan_.store(plan.get(), std::memory_order_seq_cst);
    // Cycles that start from here on read the new plan; the one in flight, if any, may hold the old.
    const uint64_t inFlight = epoch_.retire();
    // Ownership moves to the retired list instead of ending here, because the cycle in flight may
    // still read the plan. There is nothing to retire on the first publish or after a publish of
    // null.
    if (owned_) retired_.push_back({std::move(owned_), inFlight});
    owned_ = std::move(plan);
    freeReleasedPlans();
    return inFlight;
}

// Frees the retired plans whose recorded cycle the epoch reports as passed. It never waits: plans
// still in use stay for a later call, from the next publish, an unprepared graph edit or the end
// of stopLocked.
void AVAudioEngine::freeReleasedPlans() {
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [this](const Retired& r) { return epoch_.passed(r.cycle); }),
                   retired_.end());
}

// Plans are retired in order, so the last match is the newest cycle that can still hold one.
// Returns 0 when no retired plan is in use.
uint64_t AVAudioEngine::cycleInFlight() const {
    uint64_t cycle = 0;
    for (const auto& r : retired_)
        if (!epoch_.passed(r.cycle)) cycle = r.cycle;
    return cycle;
}

void AVAudioEngine::waitUntilReleased(uint64_t cycle) const { epoch_.wait(cycle); }

void AVAudioEngine::resetSampleTime() {
    sampleTime_.store(0);
    // The flag is stored after the value and with release order, so a thread that sees the flag
    // through an acquire load also sees the zero.
    sampleTimeReset_.store(true, std::memory_order_release);
}

uint32_t AVAudioEngine::planFrames() const {
    // Plans for a device are sized for at least dsp::kMaximumFramesToRender and grow with a larger
    // device buffer. Manual plans use exactly the count given when the mode was enabled.
    return manual_ ? manualMaxFrames_.load() : std::max(dsp::kMaximumFramesToRender, maximumFramesPerRender());
}

void AVAudioEngine::graphChanged() {
    std::lock_guard graphLock(graphMutex_);
    graphChangedLocked();
}

// Turns the current links into a new plan and returns the cycle a caller must wait for before it
// touches units that the old plan used. The graph lock must be held.
uint64_t AVAudioEngine::graphChangedLocked() {
    // Without a prepared engine there is no plan to replace, but stopLocked may have just
    // withdrawn one that a cycle is still inside. Callers such as detach have to wait for that
    // cycle too.
    if (!prepared_) {
        freeReleasedPlans();
        return cycleInFlight();
    }
    auto plan = compile();
    // Newly attached or reconfigured units are made ready before the render thread sees them.
    for (auto& pn : plan->nodes)
        if (pn.kind != PlanKind::silent && !pn.unit->renderResourcesAllocated()) {
            try {
                // The frame limit has to be raised before allocation, since the unit sizes its
                // resources by it. A limit that is already large enough is kept.
                if (pn.unit->maximumFramesToRender() < plan->maxFrames) pn.unit->setMaximumFramesToRender(plan->maxFrames);
                pn.unit->allocateRenderResources();
            } catch (const Error&) {
                // A unit that can't allocate renders silence and pulls nothing.
                makeSilent(pn);
            }
        }
    return publish(std::move(plan));
}

// ---- Graph ----

std::shared_ptr<AVAudioNode> AVAudioEngine::shared(AVAudioNode* node) const {
    // Links hold raw pointers; this finds the owning pointer again by a linear search. Null means
    // the node is not attached here.
    for (const auto& n : attached_)
        if (n.get() == node) return n;
    return nullptr;
}

void AVAudioEngine::requireAttached(const std::shared_ptr<AVAudioNode>& node) const {
    if (!node || node->engineRaw_.load() != this) throw Error(kEngineErrorDomain, -10876, "The node is not attached to this engine");
}

// Claims the node for this engine and then its unit for rendering. No plan is published: the unit
// is allocated by the next prepare, or by the plan that a later connect publishes.
void AVAudioEngine::attach(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    if (!node) return;
    // Remembered so that a refused unit undoes just the claim made by this call. A node that was
    // attached before keeps its engine.
    const bool already = node->engineRaw_.load() == this;
    if (!node->claimEngine(weak_from_this(), this)) throw Error(kEngineErrorDomain, -10876, "The node belongs to another engine");
    // The engine renders the unit from now on, and nobody else does (see releaseUnit).
    if (!node->unit_->claimRenderer(this)) {
        if (!already) node->setEngine(nullptr);
        throw Error(kEngineErrorDomain, kAudioUnitErr_CannotDoInCurrentContext,
                    "The node's audio unit is rendered by another engine");
    }
    // Attaching again passes both claims, so this search is what keeps the node from being listed
    // twice.
    if (std::find(attached_.begin(), attached_.end(), node) == attached_.end()) attached_.push_back(node);
}

// The node must already be out of attached_, or the loop would find the node itself and the unit
// would stay claimed.
void AVAudioEngine::releaseUnit(AVAudioNode& node) {
    auto& unit = node.unit_;
    if (unit->renderResourcesAllocated()) unit->deallocateRenderResources();
    for (const auto& other : attached_)
        if (other->unit_ == unit) return;  // another node renders the same unit here
    unit->releaseRenderer(this);
}

void AVAudioEngine::detach(const std::shared_ptr<AVAudioNode>& node) {
    std::unique_lock graphLock(graphMutex_);
    // A null node or one of another engine is ignored here, whereas connect throws for it.
    if (!node || node->engineRaw_.load() != this) return;
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.source == node.get() || l.destination == node.get(); }),
                 links_.end());
    attached_.erase(std::remove(attached_.begin(), attached_.end(), node), attached_.end());
    // Links and list entry are gone by now, so the new plan can't contain the node. The result is
    // the cycle that may still be rendering it through the old one.
    uint64_t busy = graphChangedLocked();
    node->setEngine(nullptr);
    // The next mainMixerNode call then makes and connects a new mixer.
    if (node == mainMixer_) mainMixer_.reset();
    // The render thread may still be inside the node: let it go first, holding up no other graph call.
    if (busy) {
        // The mutex is recursive, so this frees it for other threads just when the caller doesn't
        // hold it already.
        graphLock.unlock();
        waitUntilReleased(busy);
        graphLock.lock();
    }
    // While the lock was free, another thread may have attached the node again, here or to another
    // engine. Its unit then belongs to that attachment and must not be released.
    if (!node->engineRaw_.load()) releaseUnit(*node);
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            std::optional<AVAudioFormat> format) {
    std::unique_lock graphLock(graphMutex_);
    AVAudioNodeBus toBus = 0;
    if (auto* mixer = dynamic_cast<AVAudioMixerNode*>(destination.get())) {
        requireAttached(destination);
        // The bus is chosen under the same lock that records the link, so two threads connecting
        // to one mixer don't get the same free bus.
        toBus = mixer->nextAvailableInputBus();
    }
    connectLocked(graphLock, source, {AVAudioConnectionPoint(destination, toBus)}, 0, format);
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            AVAudioNodeBus fromBus, AVAudioNodeBus toBus, std::optional<AVAudioFormat> format) {
    std::unique_lock graphLock(graphMutex_);
    connectLocked(graphLock, source, {AVAudioConnectionPoint(destination, toBus)}, fromBus, format);
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::vector<AVAudioConnectionPoint>& points,
                            AVAudioNodeBus fromBus, std::optional<AVAudioFormat> format) {
    std::unique_lock graphLock(graphMutex_);
    connectLocked(graphLock, source, points, fromBus, format);
}

// Works in steps: check everything, list the bus changes, take units that must be reallocated out
// of rendering, change the buses, replace the links and publish. The lock is passed in because it
// is given up while waiting for the render thread, so the graph can change in the middle of this
// call.
void AVAudioEngine::connectLocked(std::unique_lock<std::recursive_mutex>& graphLock,
                                  const std::shared_ptr<AVAudioNode>& source,
                                  const std::vector<AVAudioConnectionPoint>& points, AVAudioNodeBus fromBus,
                                  std::optional<AVAudioFormat> format) {
    requireAttached(source);
    // Every point is checked before anything is changed, so one unattached node in the list leaves
    // the graph as it was.
    for (const auto& p : points) requireAttached(p.node);
    // A missing format and an invalid one are treated alike: both fall back to the source's output
    // format.
    const AVAudioFormat f = format && format->isValid() ? *format : source->outputFormat(fromBus);
    if (!f.isValid()) throw Error(kEngineErrorDomain, kAudioUnitErr_FormatNotSupported, "Invalid connection format");

    // The buses the connection sets: a bus array that can grow takes the bus (a new bus starts in
    // the format of the one before it), and a bus in another format takes this one.
    struct Change {
        AVAudioNode* node;
        AUAudioUnitBusArray* busses;
        AVAudioNodeBus bus;
        // True when the bus has to take the connection's format, false when the array just has to
        // grow.
        bool format;
    };
    std::vector<Change> changes;
    auto want = [&](AVAudioNode* node, AUAudioUnitBusArray& busses, AVAudioNodeBus bus) {
        const size_t count = busses.count();
        if (bus >= count && !busses.isCountChangeable()) return;
        // Example: an array that can grow has one bus and bus 3 is wanted. The new buses will
        // start in bus 0's format, so that one is compared; if it equals f, the change asks for
        // growth alone.
        const AVAudioFormat current = bus < count ? busses[bus]->format()
                                      : count   ? busses[count - 1]->format()
                                                : *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2);
        if (bus < count && current == f) return;
        changes.push_back({node, &busses, bus, !(current == f)});
    };
    want(source.get(), source->unit_->outputBusses(), fromBus);
    // Mixers adapt every input, so their input bus formats just record what arrives.
    for (const auto& p : points) want(p.node.get(), p.node->unit_->inputBusses(), p.bus);

    // An allocated unit can't change a format. The engine renders mixers, inputs and outputs
    // itself, so their units are simply reallocated; a unit the render thread calls is first left
    // out of the plan, and the render thread finishes with it without holding up other graph calls.
    std::vector<AVAudioNode*> reallocate, rendered;
    for (const auto& c : changes) {
        AVAudioNode* n = c.node;
        // Growing an array without changing a format needs no reallocation, nor does a unit that
        // isn't allocated yet.
        if (!c.format || !n->unit_->renderResourcesAllocated()) continue;
        // A node can appear in several changes, for instance when two of its input buses are
        // connected at once, but is listed once.
        if (std::find(reallocate.begin(), reallocate.end(), n) != reallocate.end()) continue;
        reallocate.push_back(n);
        if (!dynamic_cast<AVAudioMixerNode*>(n) && !dynamic_cast<AVAudioIONode*>(n)) rendered.push_back(n);
    }
    // Removes the nodes from reconfiguring_, so the next compiled plan may include them again.
    auto leaveOut = [this](const std::vector<AVAudioNode*>& nodes) {
        for (AVAudioNode* n : nodes)
            reconfiguring_.erase(std::remove(reconfiguring_.begin(), reconfiguring_.end(), n), reconfiguring_.end());
    };
    if (!rendered.empty()) {
        reconfiguring_.insert(reconfiguring_.end(), rendered.begin(), rendered.end());
        // This plan goes without the listed nodes. Once the returned cycle has ended, no render
        // call is inside their units and they can be deallocated.
        uint64_t busy = graphChangedLocked();
        graphLock.unlock();
        waitUntilReleased(busy);
        graphLock.lock();
        try {
            // Another thread may have edited the graph meanwhile.
            requireAttached(source);
            for (const auto& p : points) requireAttached(p.node);
        } catch (...) {
            // Before the error goes on, the nodes return to the plan. No bus or link of this
            // connection has been changed yet, so they render as before.
            leaveOut(rendered);
            graphChangedLocked();
            throw;
        }
    }
    for (AVAudioNode* n : reallocate)
        if (n->unit_->renderResourcesAllocated()) n->unit_->deallocateRenderResources();
    for (const auto& c : changes) {
        // Growth comes before the format, as the bus must exist to be indexed: bus 3 needs a count
        // of 4.
        if (c.bus >= c.busses->count()) c.busses->setBusCount(c.bus + 1);
        if (c.format) (*c.busses)[c.bus]->setFormat(f);
    }

    // The source's bus feeds exactly the given points from now on; each point drops what fed it.
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) {
                                    if (l.source == source.get() && l.sourceBus == fromBus) return true;
                                    for (const auto& p : points)
                                        if (l.destination == p.node.get() && l.destinationBus == p.bus) return true;
                                    return false;
                                }),
                 links_.end());
    // The link keeps the agreed format itself, because a mixer or a fixed bus array may not carry
    // it for this connection.
    for (const auto& p : points) links_.push_back({source.get(), fromBus, p.node.get(), p.bus, f});
    // Must come before the last publish; otherwise the nodes would be missing from the plan that
    // is meant to bring them back.
    leaveOut(rendered);
    graphChangedLocked();
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const Link& l) { return l.destination == node.get(); }),
                 links_.end());
    // The returned cycle is ignored: the units stay attached and allocated, so a cycle still in
    // the old plan can finish with them. That holds for all four disconnect calls.
    graphChangedLocked();
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.destination == node.get() && l.destinationBus == bus; }),
                 links_.end());
    graphChangedLocked();
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const Link& l) { return l.source == node.get(); }),
                 links_.end());
    graphChangedLocked();
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus) {
    std::lock_guard graphLock(graphMutex_);
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return l.source == node.get() && l.sourceBus == bus; }),
                 links_.end());
    graphChangedLocked();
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
    // The first match is the answer, because connectLocked drops whatever fed a destination bus
    // before it adds a link to it.
    for (const auto& l : links_)
        if (l.destination == node.get() && l.destinationBus == bus) return AVAudioConnectionPoint(shared(l.source), l.sourceBus);
    return std::nullopt;
}

std::shared_ptr<AVAudioOutputNode> AVAudioEngine::outputNode() {
    std::lock_guard graphLock(graphMutex_);
    if (!output_) {
        output_ = std::make_shared<AVAudioOutputNode>();
        // attach takes the graph lock again, which works because the mutex is recursive.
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
                // Asks for two input channels. If the opening fails, device_ stays null, the
                // defaults below apply and start tries again.
                openDevice(2);
            } catch (const Error&) {
            }
        }
        input_ = std::make_shared<AVAudioInputNode>();
        // The input's format is the device's; without a device at hand, a stereo standard input.
        double rate = device_ ? device_->sampleRate() : dsp::kDefaultSampleRate;
        // A device without inputs counts like no device here. One with a mono input at 44100 Hz
        // gives a one-channel format at that rate.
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
        // The ends are a mixer and the output node, which connectLocked never puts in its list of
        // rendered nodes. So it doesn't wait for the render thread while this function still holds
        // the lock.
        connect(mainMixer_, outputNode(), 0, 0, outputNode()->outputFormat(0));
    }
    return mainMixer_;
}

uint32_t AVAudioEngine::maximumFramesPerRender() const {
    if (manual_) return manualMaxFrames_;
    // A device that reports no buffer size counts as one frame, so the result is never zero.
    return device_ ? std::max<uint32_t>(device_->bufferFrames(), 1) : kDefaultDevicePeriod;
}

// ---- Lifecycle ----

void AVAudioEngine::allocateUnits(uint32_t maxFrames) {
    for (const auto& node : attached_) {
        auto& unit = *node->unit_;
        if (unit.renderResourcesAllocated()) {
            // A unit allocated for 4096 frames is kept when 512 are needed. In the opposite case
            // it is deallocated first, because the limit is fixed while resources are allocated.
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

void AVAudioEngine::prepare() {
    std::lock_guard lifecycle(lifecycleMutex_);
    prepareLocked();
}

void AVAudioEngine::prepareLocked() {
    std::lock_guard graphLock(graphMutex_);
    if (prepared_) return;
    allocateUnits(planFrames());
    // Set after allocation has succeeded, so a failed prepare can be tried again. The plan comes
    // after that, as publish expects its units to be allocated.
    prepared_ = true;
    publish(compile());
}

void AVAudioEngine::start() {
    std::lock_guard lifecycle(lifecycleMutex_);
    std::lock_guard graphLock(graphMutex_);
    if (running_) return;
    if (manual_) {
        prepareLocked();
        // Host times of manual rendering follow the sample time from the clock read now.
        mach_timebase_info_data_t timebase;
        mach_timebase_info(&timebase);
        const double rate = manualFormat_.sampleRate() > 0 ? manualFormat_.sampleRate() : dsp::kDefaultSampleRate;
        // Converts nanoseconds to host ticks and then to one frame. With a timebase of 125/3 there
        // are 24 million ticks a second, which is 500 ticks per frame at 48000 Hz.
        hostTicksPerFrame_.store(1e9 * double(timebase.denom) / double(timebase.numer) / rate, std::memory_order_relaxed);
        hostAnchorSample_.store(sampleTime_.load(), std::memory_order_relaxed);
        hostAnchor_.store(mach_absolute_time(), std::memory_order_relaxed);
        running_ = true;
        return;
    }
    // A device left open by pause or opened by inputNode is used again. Without an input node no
    // input channels are requested.
    if (!device_) openDevice(input_ ? input_->outputFormat(0).channelCount() : 0);
    rateAdapter_.reset();
    const double deviceRate = device_->sampleRate();
    const double graphRate = output_->inputFormat(0).isValid() ? output_->inputFormat(0).sampleRate() : deviceRate;
    // A graph at 44100 Hz on a 48000 Hz device gets an adapter; equal rates render directly. An
    // invalid graph format counts as the device's rate.
    if (graphRate != deviceRate)
        rateAdapter_ = std::make_unique<RateAdapter>(graphRate, deviceRate, device_->outputChannels(), device_->bufferFrames(),
                                                     &AVAudioEngine::renderForAdapter, this);
    deviceOutputChannels_ = device_->outputChannels();
    deviceInputChannels_ = device_->inputChannels();
    // prepareLocked returns at once when prepared, and an earlier prepare may have run before the
    // device's buffer size was known. Units that are already large enough keep their resources.
    prepared_ = false;  // again, for the device's period
    prepareLocked();
    running_ = true;
    // The device starts last, since its callback may run at once and needs the plan, the adapter
    // and the channel counts. It captures a plain this, so stopLocked and the destructor stop the
    // device before what it uses goes away.
    device_->start([this](const float* const* in, float* const* out, uint32_t frames, uint64_t host) {
        deviceCallback(in, out, frames, host);
    });
}

void AVAudioEngine::setDeviceFactory(AudioDeviceFactory factory) {
    std::lock_guard lifecycle(lifecycleMutex_);
    deviceFactory_ = std::move(factory);
}

void AVAudioEngine::setDeviceEventHandler(AudioDeviceEventHandler handler) {
    std::lock_guard lifecycle(lifecycleMutex_);
    deviceEvents_ = std::move(handler);
}

void AVAudioEngine::openDevice(uint32_t inputChannels) {
    auto device = deviceFactory_ ? deviceFactory_() : makeDefaultAudioDevice();
    if (!device) throw Error(kEngineErrorDomain, -10851, "No output device available");
    AudioDeviceConfig config;
    // outputNode() also creates the node when needed, which the use of output_ at the end relies
    // on.
    config.sampleRate = outputNode()->inputFormat(0).isValid() ? outputNode()->inputFormat(0).sampleRate()
                                                               : dsp::kDefaultSampleRate;
    config.outputChannels = 2;
    config.inputChannels = inputChannels;
    // A device that picks its own period (JACK) ignores the session's preference.
    const double preferred = AVAudioSession::sharedInstance().preferredIOBufferDuration();
    // A preference of 0.01 s at 48000 Hz asks for 480 frames. A tiny one that rounds to 0 asks for
    // 1, and without a preference the config's default stands.
    if (preferred > 0) config.bufferFrames = std::max<uint32_t>(1, uint32_t(std::lround(preferred * config.sampleRate)));
    if (deviceEvents_) device->setEventHandler(deviceEvents_);
    device->open(config);  // throws when the device can't be opened
    // Kept after a successful open, so a throw above leaves device_ as it was.
    device_ = std::move(device);
    describeDeviceToSession(*device_);
    // The output node's far side takes the device's format while its input side keeps the graph's.
    // start compares the two rates to decide on resampling.
    output_->unit_->outputBusses()[0]->setFormat(*AVAudioFormat::standard(device_->sampleRate(), device_->outputChannels()));
}

// The device stays open and the plan published, so a later start needs no new device.
void AVAudioEngine::pause() {
    std::lock_guard lifecycle(lifecycleMutex_);
    AudioDevice* device;
    {
        std::lock_guard graphLock(graphMutex_);
        // The pointer stays valid after the graph lock is dropped, because stopLocked, which gives
        // the device up, needs the lifecycle lock held here.
        device = device_.get();
        running_ = false;
    }
    // Waits for the device's render thread: only lifecycle calls wait with it.
    if (device) device->stop();
}

void AVAudioEngine::stop() {
    std::lock_guard lifecycle(lifecycleMutex_);
    stopLocked();
}

// Expects the lifecycle lock held and the graph lock free, because it waits for render threads.
void AVAudioEngine::stopLocked() {
    std::unique_ptr<AudioDevice> device;
    uint64_t busy;
    {
        std::lock_guard graphLock(graphMutex_);
        // Taking the device out of the engine lets it be stopped without the graph lock. Graph
        // edits made meanwhile find prepared_ false and publish nothing.
        device = std::move(device_);
        running_ = false;
        prepared_ = false;
        busy = publish(nullptr);
    }
    // The device's thread ends here; a host thread still in the manual rendering block leaves the
    // plan it holds. Graph calls go on meanwhile.
    if (device) {
        device->stop();
        device->close();
    }
    // The device's callback may resample through the adapter, so this has to follow the stop
    // above.
    rateAdapter_.reset();
    waitUntilReleased(busy);
    std::lock_guard graphLock(graphMutex_);
    // Units can be deallocated now that the wait is over and no cycle is left inside them.
    deallocateUnits();
    freeReleasedPlans();
}

void AVAudioEngine::reset() {
    std::lock_guard graphLock(graphMutex_);
    for (const auto& node : attached_) node->reset();
    resetSampleTime();
}

void AVAudioEngine::enableManualRenderingMode(AVAudioEngineManualRenderingMode mode, const AVAudioFormat& format,
                                              AVAudioFrameCount maximumFrameCount) {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (running_) throw Error(kEngineErrorDomain, kAudioUnitErr_CannotDoInCurrentContext, "The engine is running");
    if (!format.isStandard() || maximumFrameCount == 0)
        throw Error(kEngineErrorDomain, kAudioUnitErr_FormatNotSupported, "Invalid manual rendering format or frame count");
    // Closes a device that inputNode or a pause left open and deallocates the units, so that the
    // output's format can change and the next prepare allocates for the new frame count.
    stopLocked();
    std::lock_guard graphLock(graphMutex_);
    manualMode_ = mode;
    manualFormat_ = format;
    manualMaxFrames_ = maximumFrameCount;
    manual_ = true;
    outputNode()->unit_->outputBusses()[0]->setFormat(format);
    resetSampleTime();
}

void AVAudioEngine::disableManualRenderingMode() {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (!manual_) return;
    // Works on a running engine too, and ends its rendering before the mode changes. The output
    // bus keeps the manual format until openDevice sets the device's.
    stopLocked();
    manual_ = false;
}

}  // namespace platform
