#pragma once
// The node interface: every audio object owns one platform node and lists the nodes feeding it.
// The default operations below are plain members of Node: a node type may declare a member of
// the same name, which hides the default where the caller knows the type.
//
// Parameter members: a node type declares its Parameter<T> members and lists them in its own
// constructor, in declaration order, with declareParameters(this, a, b, ...). Only the list of
// the object's own (most derived) type is walked; lists made by base types are not.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_set>
#include <vector>

#include "engine/MIDIEvent.h"
#include "engine/NodeParameter.h"
#include "platform/audio/Format.h"
#include "platform/engine/Engine.h"
#include "platform/engine/AudioNode.h"

namespace tessaly {

class Node {
public:
    virtual ~Node() = default;

    // The input nodes; position i feeds input bus i (a mixer takes each on its next free bus).
    virtual std::vector<std::shared_ptr<Node>> connections() const = 0;
    // The platform node that renders this node; owned by it.
    virtual std::shared_ptr<platform::AVAudioNode> avAudioNode() const = 0;

    void start();
    void play();
    void stop();
    void bypass();
    bool isStarted() const;
    // AudioUnitReset on an audio unit (global scope, element 0); other nodes: nothing.
    void reset();
    // Schedules the event's bytes on the unit's MIDI block at immediate + offset, cable 0.
    // Safe on the render thread: no allocation, lock or log.
    void scheduleMIDIEvent(const MIDIEvent& event, uint64_t offset = 0);
    // The same for one three-byte message, without building an event. False when the node has
    // no unit or the unit's queue refused the message. Safe on the render thread.
    bool scheduleMIDIBytes(uint8_t status, uint8_t data1, uint8_t data2, uint64_t offset = 0) const noexcept;

    std::vector<std::shared_ptr<NodeParameter>> parameters() const;
    // Creates the platform parameters of the parameter members and installs them as the unit's tree.
    void setupParameters();

    // One line per node of the tree, without a final line break.
    std::string connectionTreeDescription() const;

    // Attaches and connects the whole input tree in the engine of this node's platform node.
    // These walks visit each node below once, so a graph with a cycle ends too.
    void makeAVConnections();
    void detach();
    void disconnectAVInputs();
    void readLastRenderTimes();

    // The type's own name without namespace qualifiers.
    std::string typeName() const;

protected:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    template <typename Self, typename... Members>
    void declareParameters(const Self*, Members&... members) {
        registerParameters(typeid(Self), {static_cast<ParameterBase*>(&members)...});
    }

private:
    void registerParameters(const std::type_info& owner, std::vector<ParameterBase*> members);
    using Visited = std::unordered_set<const Node*>;
    // `path`: the nodes above this one, so a cycle is printed once and not followed.
    void describe(std::string& text, const std::string& indent, Visited& path) const;
    bool inputsBelongTo(const platform::AVAudioEngine* engine) const;
    void makeAVConnections(Visited& seen);
    void detach(Visited& seen);
    void disconnectAVInputs(Visited& seen);
    void readLastRenderTimes(Visited& seen);

    struct Declared {
        std::type_index owner;
        std::vector<ParameterBase*> members;
    };
    std::vector<Declared> declared_;
};

// A node with a printable name.
class NamedNode : public Node {
public:
    virtual std::string name() const = 0;
    virtual void setName(std::string name) = 0;
};

// A node that wires platform nodes of its own inside itself; makeAVConnections calls this first.
class HasInternalConnections {
public:
    virtual ~HasInternalConnections() = default;
    virtual void makeInternalConnections() = 0;
};

// The playback state the players report.
struct NodeStatus {
    enum class Playback { stopped, playing, paused, scheduling, completed };
};

// Removes every connection from `input` into `node`, keeping the input's other destinations.
void disconnect(const std::shared_ptr<platform::AVAudioNode>& node, const std::shared_ptr<platform::AVAudioNode>& input);

// Connects `input` bus 0 to the mixer's next free bus in the format (none: the input's own),
// keeping its other connections. Nothing when it already feeds the mixer or the mixer has no engine.
void connectMixer(const std::shared_ptr<platform::AVAudioMixerNode>& mixer,
                  const std::shared_ptr<platform::AVAudioNode>& input,
                  std::optional<platform::AVAudioFormat> format = std::nullopt);

// Gives an input-less mixer of a running engine a placeholder input; the caller detaches it.
std::shared_ptr<platform::AVAudioNode> initializeMixer(platform::AVAudioEngine& engine,
                                                       const std::shared_ptr<platform::AVAudioNode>& node);

// Logged when a connection would join nodes of two engines.
inline constexpr const char* kDifferentEnginesMessage = "🛑 Error: Attempt to connect nodes from different engines.";

}  // namespace tessaly
