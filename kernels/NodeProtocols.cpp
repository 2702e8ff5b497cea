/*
 * Turns gate and trigger calls into notes on the audio unit of the node that the object also is.
 */
#include "kernels/NodeProtocols.h"

#include <cstdio>
#include <cstdlib>

#include "kernels/Instantiation.h"
#include "platform/foundation/Error.h"

namespace tessaly {

namespace {

// The protocol classes do not derive from Node, so this casts across to a Node base of the
// complete object and fails if there is none.
template <typename Protocol>
Node& nodeOf(Protocol* self) {
    auto* node = dynamic_cast<Node*>(self);
    if (!node) {
        platform::failure("Gated or triggerable object is not a node.");
    }
    return *node;
}

}  // namespace

TessalyAU& au(const Node& node) {
    auto avNode = node.avAudioNode();
    if (!avNode) platform::failure("Wrong audio unit type.");
    return tessalyAU(*avNode);
}

void Gated::openGate() { au(nodeOf(this)).trigger(64, 127); }

void Gated::closeGate() { au(nodeOf(this)).trigger(64, 0); }

void MIDITriggerable::trigger(uint8_t note, uint8_t velocity) {
    Node& node = nodeOf(this);
    node.start();
    au(node).trigger(note, velocity);
}

}  // namespace tessaly
