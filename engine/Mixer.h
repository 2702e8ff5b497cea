#pragma once
// The node that sums any number of inputs into one output with a volume and a stereo pan.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Node.h"

namespace tessaly {

class Mixer : public NamedNode {
public:
    // Without a name, the name is the mixer's address as an 18-character pointer text. The volume
    // is stored and applied as a later write would (below 0 becomes 0).
    explicit Mixer(AUValue volume = 1, std::optional<std::string> name = std::nullopt);
    // Stores the inputs without wiring them.
    explicit Mixer(std::vector<std::shared_ptr<Node>> inputs, std::optional<std::string> name = std::nullopt);

    std::vector<std::shared_ptr<Node>> connections() const override { return inputs; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return avAudioNode_; }
    void setAvAudioNode(std::shared_ptr<platform::AVAudioNode> node) { avAudioNode_ = std::move(node); }
    std::string name() const override { return name_; }
    void setName(std::string name) override { name_ = std::move(name); }

    AUValue volume() const { return volume_.load(std::memory_order_relaxed); }
    // Below 0 becomes 0.
    void setVolume(AUValue volume);
    AUValue pan() const { return pan_.load(std::memory_order_relaxed); }
    // Limited to -1...1.
    void setPan(AUValue pan);
    // True while the volume is not 0 (through the Node interface the bypass flag answers).
    bool isStarted() const { return volume() != 0; }

    void addInput(std::shared_ptr<Node> node);
    bool hasInput(const std::shared_ptr<Node>& node) const;
    void removeInput(const std::shared_ptr<Node>& node);
    void removeAllInputs();
    // Grows the platform mixer's input bus array to the size; returns the count that holds.
    int resizeInputBussesArray(int requiredSize);

    const std::shared_ptr<platform::AVAudioMixerNode> mixerAU;
    std::vector<std::shared_ptr<Node>> inputs;

private:
    std::shared_ptr<platform::AVAudioNode> avAudioNode_;
    std::string name_;
    // Read and written from any thread (controls, the instrument's render thread).
    std::atomic<AUValue> volume_{1};
    std::atomic<AUValue> pan_{0};
};

// The resize rule on any bus array: a fixed array answers the smaller of its count and the
// request; a changeable one grows (never shrinks) and answers the request, or its count after
// a failed change.
int resizeInputBussesArray(platform::AUAudioUnitBusArray& busses, int requiredSize);

}  // namespace tessaly
