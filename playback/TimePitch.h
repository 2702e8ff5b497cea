#pragma once
// Time-pitch (rate and pitch changed apart) and varispeed (both together, like tape) units and
// the nodes over them. The units pull their input at the rate they consume it, so the nodes
// feeding one should feed nothing else.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/Node.h"
#include "platform/engine/AudioNode.h"
#include "platform/units/AudioUnit.h"

namespace RubberBand {
class RubberBandStretcher;
}
struct SRC_STATE_tag;

namespace tessaly {

// Pulled input kept between cycles, de-interleaved.
struct PulledInput {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    uint32_t frames = 0;  // valid frames
    uint32_t offset = 0;  // frames already taken
    void prepare(uint32_t channelCount, uint32_t capacity);
};

// One input and one output bus in the same format.
class RateChangingUnit : public platform::AUAudioUnit {
protected:
    explicit RateChangingUnit(const platform::AudioComponentDescription& description);
};

class TimePitchUnit : public RateChangingUnit {
public:
    TimePitchUnit();
    ~TimePitchUnit() override;
    void setRate(float rate) { rate_.store(rate); }
    void setPitch(float cents) { pitch_.store(cents); }
    // Taken when render resources are allocated: 3...32 picks a short, standard or long window.
    void setOverlap(float overlap) { overlap_.store(overlap); }
    bool canProcessInPlace() const override { return false; }
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    void reset() override;
    platform::AUInternalRenderBlock internalRenderBlock() override;

private:
    platform::OSStatus render(const platform::AudioTimeStamp* ts, uint32_t frames, platform::AudioBufferList* out,
                              const platform::AURenderPullInputBlock* pull) noexcept;
    std::atomic<float> rate_{1}, pitch_{0}, overlap_{8};
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    PulledInput input_;
    std::vector<float*> outPointers_;
    uint32_t channels_ = 0;
    std::atomic<bool> resetPending_{false};
};

class VarispeedUnit : public RateChangingUnit {
public:
    VarispeedUnit();
    ~VarispeedUnit() override;
    void setRate(float rate) { rate_.store(rate); }
    bool canProcessInPlace() const override { return false; }
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    void reset() override;
    platform::AUInternalRenderBlock internalRenderBlock() override;

private:
    platform::OSStatus render(const platform::AudioTimeStamp* ts, uint32_t frames, platform::AudioBufferList* out,
                              const platform::AURenderPullInputBlock* pull) noexcept;
    std::atomic<float> rate_{1};
    SRC_STATE_tag* src_ = nullptr;
    PulledInput input_;
    std::vector<float> interleavedIn_, interleavedOut_;
    uint32_t channels_ = 0;
    std::atomic<bool> resetPending_{false};
};

// Platform-style nodes: values are written straight to the unit.
class AVAudioUnitTimePitch : public platform::AVAudioUnitEffect {
public:
    AVAudioUnitTimePitch();
    TimePitchUnit& unit() const { return static_cast<TimePitchUnit&>(*auAudioUnit()); }
    std::string typeName() const override { return "AVAudioUnitTimePitch"; }
};

class AVAudioUnitVarispeed : public platform::AVAudioUnitEffect {
public:
    AVAudioUnitVarispeed();
    VarispeedUnit& unit() const { return static_cast<VarispeedUnit&>(*auAudioUnit()); }
    std::string typeName() const override { return "AVAudioUnitVarispeed"; }
};

class TimePitch : public Node {
public:
    explicit TimePitch(std::shared_ptr<Node> input, float rate = 1, float pitch = 0, float overlap = 8);
    std::vector<std::shared_ptr<Node>> connections() const override { return {input}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return node_; }
    void setAVAudioNode(std::shared_ptr<platform::AVAudioNode> node) { node_ = std::move(node); }

    // 1/32...32; NaN is refused.
    float rate() const { return rate_; }
    void setRate(float rate);
    // Cents, -2400...2400.
    float pitch() const { return pitch_; }
    void setPitch(float cents);
    // 3...32; the library's window only approximates what it stands for.
    float overlap() const { return overlap_; }
    void setOverlap(float overlap);
    bool isStarted() const { return !timePitchAU->bypass(); }
    void start() { timePitchAU->setBypass(false); }
    void stop() { timePitchAU->setBypass(true); }

    const std::shared_ptr<AVAudioUnitTimePitch> timePitchAU = std::make_shared<AVAudioUnitTimePitch>();
    const std::shared_ptr<Node> input;

private:
    std::shared_ptr<platform::AVAudioNode> node_ = timePitchAU;
    float rate_ = 1, pitch_ = 0, overlap_ = 8;
};

class VariSpeed : public Node {
public:
    explicit VariSpeed(std::shared_ptr<Node> input, float rate = 1);
    std::vector<std::shared_ptr<Node>> connections() const override { return {input}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return node_; }
    void setAVAudioNode(std::shared_ptr<platform::AVAudioNode> node) { node_ = std::move(node); }

    // 0.25...4; NaN is refused.
    float rate() const { return rate_; }
    void setRate(float rate);
    bool isStarted() const { return rate_ != 1; }
    // Back to the rate stop() left.
    void start();
    // Plays at rate 1, remembering the rate; a second stop changes nothing.
    void stop();

    const std::shared_ptr<AVAudioUnitVarispeed> variSpeedAU = std::make_shared<AVAudioUnitVarispeed>();
    const std::shared_ptr<Node> input;

private:
    std::shared_ptr<platform::AVAudioNode> node_ = variSpeedAU;
    float rate_ = 1;
    float lastKnownRate_ = 1;
    bool stopped_ = false;
};

}  // namespace tessaly
