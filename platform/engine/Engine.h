#pragma once
// The audio engine: a graph of nodes on the control side, compiled into an immutable render
// plan that the render thread takes through an atomic pointer. The render thread never locks,
// allocates, logs or does I/O; plans it no longer uses are freed on the control side.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/engine/AudioDevice.h"
#include "platform/engine/AudioNode.h"
#include "platform/engine/RenderEpoch.h"

namespace platform {

enum class AVAudioEngineManualRenderingMode { offline = 0, realtime = 1 };
enum class AVAudioEngineManualRenderingStatus : int {
    error = -1,
    success = 0,
    insufficientDataFromInputNode = 1,
    cannotDoInCurrentContext = 2,
};
using AVAudioEngineManualRenderingBlock =
    std::function<AVAudioEngineManualRenderingStatus(AVAudioFrameCount numberOfFrames, AudioBufferList* outBuffer,
                                                     OSStatus* outError)>;

struct RenderPlan;
class RateAdapter;

// The state of one render cycle, kept by the engine for its one renderer (plans point at it).
struct RenderCycle {
    uint64_t number = 0;
    // The cycle sets the sample and host times; the rest stays as it is here.
    AudioTimeStamp time{.mSampleTime = 0, .mHostTime = 0, .mRateScalar = 1, .mWordClockTime = 0,
                        .mFlags = kAudioTimeStampSampleHostTimeValid};
    int64_t sampleTime = 0;  // time.mSampleTime as the nodes' stamps keep it
    const float* const* deviceInput = nullptr;
    uint32_t deviceInputChannels = 0;
};

class AVAudioEngine : public std::enable_shared_from_this<AVAudioEngine> {
public:
    static std::shared_ptr<AVAudioEngine> make();
    ~AVAudioEngine();
    AVAudioEngine(const AVAudioEngine&) = delete;
    AVAudioEngine& operator=(const AVAudioEngine&) = delete;

    // Graph. Attaching twice is harmless; a node attached to another engine is refused (throws).
    void attach(const std::shared_ptr<AVAudioNode>& node);
    // Waits, without holding up other graph calls, until the render thread has let go of the node.
    void detach(const std::shared_ptr<AVAudioNode>& node);
    const std::vector<std::shared_ptr<AVAudioNode>>& attachedNodes() const { return attached_; }
    // Source bus 0 to destination bus 0 (a mixer: its next free bus). No format: the source's output format.
    void connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 std::optional<AVAudioFormat> format);
    void connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 AVAudioNodeBus fromBus, AVAudioNodeBus toBus, std::optional<AVAudioFormat> format);
    // Replaces every connection of the source's output bus with the given points (fan-out).
    // A listed destination bus drops whatever fed it before.
    void connect(const std::shared_ptr<AVAudioNode>& source, const std::vector<AVAudioConnectionPoint>& points,
                 AVAudioNodeBus fromBus, std::optional<AVAudioFormat> format);
    void disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node);
    void disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus);
    void disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node);
    void disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus);
    std::vector<AVAudioConnectionPoint> outputConnectionPoints(const std::shared_ptr<AVAudioNode>& node,
                                                               AVAudioNodeBus bus) const;
    std::optional<AVAudioConnectionPoint> inputConnectionPoint(const std::shared_ptr<AVAudioNode>& node,
                                                               AVAudioNodeBus bus) const;

    std::shared_ptr<AVAudioOutputNode> outputNode();
    // Made on first use; its format is the device's input.
    std::shared_ptr<AVAudioInputNode> inputNode();
    // The engine's own mixer, made on first use and connected to the output node.
    std::shared_ptr<AVAudioMixerNode> mainMixerNode();

    // Real time (or manual rendering, when enabled).
    void prepare();
    // Throws platform::Error when the device cannot be opened or a unit fails to allocate.
    void start();
    void pause();
    void stop();
    // Resets every unit (their scheduled events go too) and sets the manual rendering sample time back to 0.
    void reset();
    bool isRunning() const { return running_.load(); }

    // Manual rendering. Enabling while running, with an invalid format or a zero count, throws.
    void enableManualRenderingMode(AVAudioEngineManualRenderingMode mode, const AVAudioFormat& format,
                                   AVAudioFrameCount maximumFrameCount);
    void disableManualRenderingMode();
    bool isInManualRenderingMode() const { return manual_.load(); }
    AVAudioEngineManualRenderingMode manualRenderingMode() const { return manualMode_; }
    const AVAudioFormat& manualRenderingFormat() const { return manualFormat_; }
    AVAudioFrameCount manualRenderingMaximumFrameCount() const { return manualMaxFrames_.load(); }
    int64_t manualRenderingSampleTime() const { return sampleTime_.load(); }
    // Renders into `buffer` (frameLength set to the frames on success). Throws on an invalid request.
    // One renderer at a time: a call while another thread renders answers cannotDoInCurrentContext.
    AVAudioEngineManualRenderingStatus renderOffline(AVAudioFrameCount numberOfFrames, AVAudioPCMBuffer& buffer);
    // Callable on a host's render thread; a call while another thread renders answers
    // cannotDoInCurrentContext.
    AVAudioEngineManualRenderingBlock manualRenderingBlock();

    // Render thread, for a caller that knows every source of the graph is silent and every tail
    // over: `frames` pass unrendered (each unit moves on what runs free of its input, the sample
    // time moves on). False, with nothing done, while anything is scheduled on a unit or watches
    // its renders, or another thread renders: the caller renders the frames then.
    bool skipSilence(AVAudioFrameCount frames) noexcept;

    // Where this engine gets its device from (default: makeDefaultAudioDevice) and who hears the
    // device's events; both take effect at the next device opening.
    void setDeviceFactory(AudioDeviceFactory factory);
    void setDeviceEventHandler(AudioDeviceEventHandler handler);

    // For tests: the device currently open (null when none).
    AudioDevice* device() const { return device_.get(); }
    // Frames per real-time render slice (the device's buffer size once started).
    uint32_t maximumFramesPerRender() const;

private:
    AVAudioEngine();
    friend class AVAudioNode;
    struct Link {
        AVAudioNode* source;
        AVAudioNodeBus sourceBus;
        AVAudioNode* destination;
        AVAudioNodeBus destinationBus;
        AVAudioFormat format;
    };
    // Graph (Engine.cpp). "Locked" functions expect the graph lock held.
    std::shared_ptr<AVAudioNode> shared(AVAudioNode* node) const;
    void requireAttached(const std::shared_ptr<AVAudioNode>& node) const;
    // After the render thread let go of a detached node: frees its unit's render resources and
    // lets go of the unit, unless another attached node shares it.
    void releaseUnit(AVAudioNode& node);
    void connectLocked(std::unique_lock<std::recursive_mutex>& graph, const std::shared_ptr<AVAudioNode>& source,
                       const std::vector<AVAudioConnectionPoint>& points, AVAudioNodeBus fromBus,
                       std::optional<AVAudioFormat> format);
    void graphChanged();
    // Publishes a new plan when prepared; returns the cycle that may still hold an older one (or 0).
    uint64_t graphChangedLocked();
    void openDevice(uint32_t inputChannels);
    void prepareLocked();
    void stopLocked();
    void allocateUnits(uint32_t maxFrames);
    void deallocateUnits();
    uint32_t planFrames() const;

    // Plans (Engine.cpp): publishing never waits for the render thread; a replaced plan is freed
    // once the render thread has let go of it. publish returns the render cycle that may still be
    // in the replaced plan (0 when none), for callers that must wait before touching its units.
    uint64_t publish(std::unique_ptr<RenderPlan> plan);
    void freeReleasedPlans();
    uint64_t cycleInFlight() const;
    void waitUntilReleased(uint64_t cycle) const;
    // Sets the sample time back to 0 (the render thread applies it at its next cycle).
    void resetSampleTime();

    // Rendering (RenderPlan.cpp).
    std::unique_ptr<RenderPlan> compile();
    // Refuses (sets `refused`, renders nothing) while another thread renders.
    // A host time of kHostTimeFromSampleTime: the clock read at start, moved on by the sample time.
    static constexpr uint64_t kHostTimeFromSampleTime = UINT64_MAX;
    OSStatus renderCycle(AVAudioFrameCount frames, AudioBufferList* out, const float* const* deviceInput,
                         uint32_t deviceInputChannels, uint64_t hostTime, bool* refused = nullptr) noexcept;
    bool enterRenderer() noexcept;
    void leaveRenderer() noexcept;
    void deviceCallback(const float* const* input, float* const* output, uint32_t frames, uint64_t hostTime) noexcept;
    static OSStatus renderForAdapter(void* engine, uint32_t frames, AudioBufferList* out, uint64_t hostTime) noexcept;

    // Lifecycle calls (start, stop, pause, prepare, manual rendering switches) are serialised by
    // this lock and may wait for the render thread while holding it. Graph edits and queries take
    // only the graph lock, which nobody holds while waiting for the render thread; the render
    // thread takes neither. Order: lifecycle, then graph.
    std::mutex lifecycleMutex_;
    mutable std::recursive_mutex graphMutex_;
    std::vector<std::shared_ptr<AVAudioNode>> attached_;
    std::vector<Link> links_;
    std::vector<AVAudioNode*> reconfiguring_;  // left out of plans while their formats change
    std::shared_ptr<AVAudioOutputNode> output_;
    std::shared_ptr<AVAudioInputNode> input_;
    std::shared_ptr<AVAudioMixerNode> mainMixer_;

    std::atomic<bool> running_{false};
    bool prepared_ = false;
    AudioDeviceFactory deviceFactory_;
    AudioDeviceEventHandler deviceEvents_;
    std::atomic<bool> manual_{false};
    AVAudioEngineManualRenderingMode manualMode_ = AVAudioEngineManualRenderingMode::offline;
    AVAudioFormat manualFormat_;
    std::atomic<AVAudioFrameCount> manualMaxFrames_{0};
    std::atomic<int64_t> sampleTime_{0};
    std::atomic<bool> sampleTimeReset_{false};
    // Manual rendering's host times: the clock at start, and host ticks per frame since.
    std::atomic<uint64_t> hostAnchor_{0};
    std::atomic<int64_t> hostAnchorSample_{0};
    std::atomic<double> hostTicksPerFrame_{0};
    std::unique_ptr<AudioDevice> device_;
    // What the render thread needs of the device, fixed before it starts.
    uint32_t deviceOutputChannels_ = 2;
    uint32_t deviceInputChannels_ = 0;
    // When the device runs at another rate than the graph, the output is resampled.
    std::unique_ptr<RateAdapter> rateAdapter_;

    // The plan the render thread uses; retired plans wait in retired_ until no cycle can hold them.
    std::atomic<RenderPlan*> plan_{nullptr};
    RenderEpoch epoch_;
    std::unique_ptr<RenderPlan> owned_;
    struct Retired {
        std::unique_ptr<RenderPlan> plan;
        uint64_t cycle;  // the cycle that may still be in it, 0 when none
    };
    std::vector<Retired> retired_;
    // One renderer at a time: a second thread calling in is refused.
    std::atomic<bool> rendering_{false};
    uint64_t plansCompiled_ = 0;
    // The renderer's own: the cycle, the slice of the caller's buffers, the device's buffers.
    RenderCycle cycle_;
    // The plan skipSilence last found with nothing scheduled on any unit, and the count of
    // arrivals then; a render cycle forgets it (it may leave events held for later).
    uint64_t quietPlan_ = 0;
    uint64_t quietArrivals_ = 0;
    AudioBufferList slice_;
    AudioBufferList deviceList_;
};

}  // namespace platform
