/*
 * Builds, changes and takes apart the platform audio graph that connections() describes. The
 * public walks start with an empty visited set and pass it to a private recursive overload, so a
 * shared node or a cycle is handled once. makeAVConnections wires only when this node's platform
 * node is already in an engine. The free functions change single links by reading a source's
 * output points, editing that list and connecting again with the whole of it. Parameter lists
 * registered by constructors become the unit's parameter tree in setupParameters.
 */
#include "engine/Node.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/units/RawAPI.h"

namespace tessaly {

using namespace platform;

namespace {

// The placeholder input that keeps an otherwise empty mixer of a running engine alive.
class EngineResetNode final : public AVAudioUnitSampler {
public:
    EngineResetNode() = default;
};

// Makes a readable type name: "tessaly::Foo<a::B>" becomes "Foo<a::B>", because the search for
// "::" runs backwards from the first "<" and so misses the one inside the argument.
std::string unqualified(const char* mangled) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails. The text is copied here because the
    // buffer, which __cxa_demangle allocates with malloc, is freed next; freeing null does
    // nothing.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Drop qualifiers before the last "::" outside template arguments.
    size_t end = name.find('<');
    size_t cut = name.rfind("::", end == std::string::npos ? std::string::npos : end);
    if (cut != std::string::npos) name = name.substr(cut + 2);
    return name;
}

}  // namespace

void Node::start() { play(); }
// Playing and stopping flip only the unit's bypass flag and leave the connections alone; isStarted
// reads the same flag back, inverted.
void Node::play() { avAudioNode()->auAudioUnit()->setShouldBypassEffect(false); }
void Node::stop() { avAudioNode()->auAudioUnit()->setShouldBypassEffect(true); }
void Node::bypass() { stop(); }
bool Node::isStarted() const { return !avAudioNode()->auAudioUnit()->shouldBypassEffect(); }

void Node::reset() {
    auto node = avAudioNode();
    if (auto* unit = dynamic_cast<AVAudioUnit*>(node.get())) AudioUnitReset(unit->audioUnit(), kAudioUnitScope_Global, 0);
}

void Node::scheduleMIDIEvent(const MIDIEvent& event, uint64_t offset) {
    // The unit is reached without copying its block: a block copy allocates.
    auto node = avAudioNode();
    if (!node) return;
    // The immediate constant plus an offset asks for a position that many samples into the render
    // buffer, so 64 means 64 samples in.
    node->auAudioUnit()->scheduleMIDIEvent(AUEventSampleTimeImmediate + int64_t(offset), 0, NSInteger(event.data.size()),
                                           event.data.data());
}

bool Node::scheduleMIDIBytes(uint8_t status, uint8_t data1, uint8_t data2, uint64_t offset) const noexcept {
    // avAudioNode() returns by value; binding the result to a const reference keeps that shared
    // pointer alive until the method ends.
    const auto& node = avAudioNode();
    if (!node) return false;
    const auto& unit = node->auAudioUnit();
    if (!unit) return false;
    const uint8_t bytes[3] = {status, data1, data2};
    return unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + int64_t(offset), 0, 3, bytes);
}

// Every constructor in an inheritance chain can register a list under its own type, so one object
// may hold several. A second list for the same type replaces the first. Only pointers are kept, so
// the members must live as long as the list is used.
void Node::registerParameters(const std::type_info& owner, std::vector<ParameterBase*> members) {
    for (auto& d : declared_)
        if (d.owner == std::type_index(owner)) {
            d.members = std::move(members);
            return;
        }
    declared_.push_back({std::type_index(owner), std::move(members)});
}

std::vector<std::shared_ptr<NodeParameter>> Node::parameters() const {
    std::vector<std::shared_ptr<NodeParameter>> result;
    // Names the most derived type only once the object is fully built; inside a base constructor
    // it would still be the base. A type that registered no list gets an empty result, even if its
    // base has one.
    std::type_index self(typeid(*this));
    for (const auto& d : declared_)
        if (d.owner == self)
            for (auto* member : d.members) result.push_back(member->projectedValue());
    return result;
}

void Node::setupParameters() {
    auto node = avAudioNode();
    std::vector<std::shared_ptr<AUParameterNode>> children;
    for (const auto& parameter : parameters()) {
        const NodeParameterDef& def = parameter->def();
        auto created = AUParameterTree::createParameter(def.identifier, def.name, def.address, def.range.lower,
                                                        def.range.upper, def.unit, {}, def.flags, {}, {});
        // The parameter needs the node as well as the platform parameter: setAvAudioNode also
        // notes the raw unit that setValue writes to.
        parameter->setAvAudioNode(node);
        parameter->setParameter(created);
        children.push_back(created);
    }
    // Installed last, when the list of children is complete, so the unit receives the whole tree
    // in one step.
    node->auAudioUnit()->setParameterTree(AUParameterTree::createTree(std::move(children)));
}

std::string Node::typeName() const { return unqualified(typeid(*this).name()); }

void Node::describe(std::string& text, const std::string& indent, Visited& path) const {
    text += "Tessaly | " + indent + "↳" + typeName();
    if (auto* named = dynamic_cast<const NamedNode*>(this)) text += "(\"" + named->name() + "\")";
    // The set holds only the nodes above this one, so meeting one again means a cycle. Its name is
    // already printed by then, and the mark ends that line.
    if (!path.insert(this).second) {
        text += " (cycle)\n";
        return;
    }
    text += "\n";
    for (const auto& input : connections())
        if (input) input->describe(text, " " + indent, path);
    // Taken out again on the way back, so a node that feeds two branches is printed under both and
    // not taken for a cycle.
    path.erase(this);
}

std::string Node::connectionTreeDescription() const {
    std::string text;
    Visited path;
    describe(text, "", path);
    if (!text.empty()) text.pop_back();
    return text;
}

bool Node::inputsBelongTo(const AVAudioEngine* engine) const {
    // Every node below this one must be free or already in `engine`.
    std::vector<const Node*> stack{this};
    std::unordered_set<const Node*> seen;
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (!seen.insert(n).second) continue;
        for (const auto& input : n->connections()) {
            if (!input) continue;
            auto other = input->avAudioNode()->engine();
            // A node in no engine passes, but its own inputs are still checked, since one of
            // another engine may sit below it.
            if (other && other.get() != engine) return false;
            stack.push_back(input.get());
        }
    }
    return true;
}

void Node::makeAVConnections() {
    Visited seen;
    makeAVConnections(seen);
}

void Node::makeAVConnections(Visited& seen) {
    if (!seen.insert(this).second) return;
    // Runs before the engine test, so internal wiring is made even for a node that is in no engine
    // yet.
    if (auto* internal = dynamic_cast<HasInternalConnections*>(this)) internal->makeInternalConnections();
    auto engine = avAudioNode()->engine();
    // Without an engine the walk ends here and the inputs are not visited.
    if (!engine) return;
    // Refuse the whole tree before anything is wired, so it never ends up half connected.
    if (!inputsBelongTo(engine.get())) {
        Log(kDifferentEnginesMessage, OSLogType::error);
        return;
    }
    auto self = avAudioNode();
    auto* mixer = dynamic_cast<AVAudioMixerNode*>(self.get());
    auto inputs = connections();
    for (size_t bus = 0; bus < inputs.size(); ++bus) {
        const auto& input = inputs[bus];
        // A null entry still uses up its position: for a node that is not a mixer, {a, null, b}
        // feeds buses 0 and 2.
        if (!input) continue;
        auto source = input->avAudioNode();
        // Must come before connecting, which works only on nodes of the engine. It also gives the
        // input the engine that its own makeAVConnections call looks for below.
        engine->attach(source);
        // Connecting with a list of points replaces the source's earlier ones, so the present
        // points are read first and the new one is added to them.
        auto points = engine->outputConnectionPoints(source, 0);
        bool connected = std::any_of(points.begin(), points.end(), [&](const AVAudioConnectionPoint& p) {
            // A mixer input took whichever bus was free, so a link on any bus counts as connected;
            // for other nodes the bus must equal the list position.
            return p.node == self && (mixer || p.bus == bus);
        });
        if (!connected) {
            points.emplace_back(self, mixer ? mixer->nextAvailableInputBus() : bus);
            engine->connect(source, points, 0, Settings::audioFormat());
        }
        // Done even when this link already existed, so that changes deeper in the tree are picked
        // up.
        input->makeAVConnections(seen);
    }
}

void Node::detach() {
    Visited seen;
    detach(seen);
}

void Node::detach(Visited& seen) {
    if (!seen.insert(this).second) return;
    auto node = avAudioNode();
    if (auto engine = node->engine()) engine->detach(node);
    // The inputs are walked even when this node had no engine, unlike in disconnectAVInputs, which
    // stops at such a node.
    for (const auto& input : connections())
        if (input) input->detach(seen);
}

void Node::disconnectAVInputs() {
    Visited seen;
    disconnectAVInputs(seen);
}

void Node::disconnectAVInputs(Visited& seen) {
    if (!seen.insert(this).second) return;
    auto node = avAudioNode();
    auto engine = node->engine();
    if (!engine) return;
    // Cuts the links into this node but leaves it attached to the engine, where detach would take
    // it out.
    engine->disconnectNodeInput(node);
    for (const auto& input : connections())
        if (input) input->disconnectAVInputs(seen);
}

void Node::readLastRenderTimes() {
    Visited seen;
    readLastRenderTimes(seen);
}

void Node::readLastRenderTimes(Visited& seen) {
    // The render times are read and dropped; making that call once on each node reached is all
    // this walk does.
    if (!seen.insert(this).second) return;
    (void)avAudioNode()->lastRenderTime();
    for (const auto& input : connections())
        if (input) input->readLastRenderTimes(seen);
}

void disconnect(const std::shared_ptr<AVAudioNode>& node, const std::shared_ptr<AVAudioNode>& input) {
    if (!node || !input) return;
    auto engine = node->engine();
    if (!engine) return;
    bool feeds = false;
    for (size_t bus = 0; bus < node->numberOfInputs() && !feeds; ++bus) {
        auto point = engine->inputConnectionPoint(node, bus);
        feeds = point && point->node == input;
    }
    // When the input does not feed the node, its connections are left untouched and not made anew.
    if (!feeds) return;
    auto points = engine->outputConnectionPoints(input, 0);
    points.erase(std::remove_if(points.begin(), points.end(), [&](const AVAudioConnectionPoint& p) { return p.node == node; }),
                 points.end());
    // With no destination left the output is disconnected; otherwise the shorter list replaces the
    // old one. An input feeding A and B that is taken off A is connected again with B alone.
    if (points.empty())
        engine->disconnectNodeOutput(input);
    else
        engine->connect(input, points, 0, Settings::audioFormat());
}

void connectMixer(const std::shared_ptr<AVAudioMixerNode>& mixer, const std::shared_ptr<AVAudioNode>& input,
                  std::optional<AVAudioFormat> format) {
    if (!mixer || !input) return;
    auto engine = mixer->engine();
    if (!engine) return;
    // An input in no engine passes this test and is attached just below; one already in another
    // engine is refused before anything changes.
    if (auto other = input->engine(); other && other != engine) {
        Log(kDifferentEnginesMessage, OSLogType::error);
        return;
    }
    engine->attach(input);
    auto points = engine->outputConnectionPoints(input, 0);
    for (const auto& p : points)
        if (p.node == mixer) return;
    // Added to the points already there, because the call below replaces the input's whole set of
    // destinations.
    points.emplace_back(mixer, mixer->nextAvailableInputBus());
    engine->connect(input, points, 0, format);
}

std::shared_ptr<AVAudioNode> initializeMixer(AVAudioEngine& engine, const std::shared_ptr<AVAudioNode>& node) {
    // Returns null when no placeholder is needed: the engine is not running, the node is not a
    // mixer, or at least one bus already has an input. Callers test for null before detaching.
    if (!engine.isRunning()) return nullptr;
    auto mixer = std::dynamic_pointer_cast<AVAudioMixerNode>(node);
    if (!mixer) return nullptr;
    for (size_t bus = 0; bus < mixer->numberOfInputs(); ++bus)
        if (engine.inputConnectionPoint(mixer, bus)) return nullptr;
    auto placeholder = std::make_shared<EngineResetNode>();
    engine.attach(placeholder);
    auto format = Settings::audioFormat();
    engine.connect(placeholder, mixer, format);
    Log("⚠️🎚 Added dummy to mixer (" + mixer->description() + " with format", format);
    return placeholder;
}

}  // namespace tessaly
