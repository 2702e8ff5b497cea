#pragma once
// The one shape every node over a real-time kernel has: an audio node made for the kernel's
// four-character code, the input nodes it processes, one static definition per kernel parameter
// (its address looked up by the registered name, built once on first use) and one Parameter
// member per definition.
//
// A node type derives from KernelNode<> (or KernelNode<SomeNodeInterface>), builds its Parameter
// members from its definitions, then in its constructor calls setupKernelParameters(this, ...)
// with the members in definition order and sets their values from its arguments:
//
//     class KorgLowPassFilter final : public KernelNode<> {
//     public:
//         static const NodeParameterDef& cutoffFrequencyDef();
//         KorgLowPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = ...)
//             : KernelNode(KernelUnitForm::effect, "klpf", {std::move(input)}),
//               cutoffFrequency(cutoffFrequencyDef()) {
//             setupKernelParameters(this, cutoffFrequency);
//             cutoffFrequency = cutoffFrequency_;
//         }
//         Parameter<float> cutoffFrequency;
//     };
//
// with the definition made by nodeParameterDefinition<table, index>() from a table of
// KernelParameterSpec rows. Values set before the engine allocates render resources reach the
// kernel at once (an uninitialised kernel does not glide).
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "engine/NodeParameter.h"
#include "kernels/Instantiation.h"
#include "kernels/NodeProtocols.h"

namespace tessaly {

// One row of a node's parameter table. The address is not written here: it comes from the
// kernel registry under `registeredName` when the definition is first built.
struct KernelParameterSpec {
    const char* identifier;
    const char* name;
    const char* registeredName;
    AUValue defaultValue;
    AUValue minimum;
    AUValue maximum;
    platform::AudioUnitParameterUnit unit;
    platform::AudioUnitParameterOptions flags = AudioUnitParameterOptionsDefault;
};

// Readable and writable, not rampable: switches and settings that must not glide.
inline constexpr platform::AudioUnitParameterOptions AudioUnitParameterOptionsNoRamp =
    platform::kAudioUnitParameterFlag_IsWritable | platform::kAudioUnitParameterFlag_IsReadable;

// Builds the definition of a row, looking its address up in the kernel registry.
NodeParameterDef makeNodeParameterDef(const KernelParameterSpec& spec);

// The definition of row `Index` of `Table`, built once per process on first use (a function-local
// static: safe against concurrent first uses) and the same for every node of the type.
template <const auto& Table, size_t Index>
const NodeParameterDef& nodeParameterDefinition() {
    static_assert(Index < std::size(Table));
    static const NodeParameterDef definition = makeNodeParameterDef(Table[Index]);
    return definition;
}

template <typename NodeBase = Node>
class KernelNode : public NodeBase {
public:
    // The input nodes in initialiser order: one for an effect, two for a two-input node, none
    // for a generator or instrument.
    std::vector<std::shared_ptr<Node>> connections() const override { return inputs_; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return avAudioNode_; }
    void setAvAudioNode(std::shared_ptr<platform::AVAudioNode> node) { avAudioNode_ = std::move(node); }

protected:
    // Makes the kernel's unit (blocking until it exists; a failure ends the program).
    KernelNode(KernelUnitForm form, const std::string& code, std::vector<std::shared_ptr<Node>> inputs = {})
        : avAudioNode_(instantiate(form, code)), inputs_(std::move(inputs)) {}

    // Lists the parameter members in definition order and installs the unit's parameter tree.
    // Writes no value.
    template <typename Self, typename... Members>
    void setupKernelParameters(const Self* self, Members&... members) {
        this->declareParameters(self, members...);
        this->setupParameters();
    }

private:
    std::shared_ptr<platform::AVAudioNode> avAudioNode_;
    std::vector<std::shared_ptr<Node>> inputs_;
};

}  // namespace tessaly
