#pragma once
// What kernel-based nodes add to the node interface: the node's TessalyAU and the note
// conveniences of gated and MIDI-triggered nodes.
#include <cstdint>

#include "engine/Node.h"
#include "kernels/TessalyAU.h"

namespace tessaly {

// The node's audio unit as a TessalyAU; any other unit ends the program with "Wrong audio unit type.".
TessalyAU& au(const Node& node);

// For nodes whose kernel opens on a note-on and closes on a note-on with velocity 0.
// The defaults work on the node this object is; they end the program when the unit takes no MIDI.
class Gated {
public:
    virtual ~Gated() = default;
    virtual void openGate();   // note 64, velocity 127, channel 0, at the next render call
    virtual void closeGate();  // note 64, velocity 0 (a note-on, not a note-off)
};

class MIDITriggerable {
public:
    virtual ~MIDITriggerable() = default;
    // Starts the node (clears bypass), then sends the note-on on channel 0.
    virtual void trigger(uint8_t note, uint8_t velocity);
};

}  // namespace tessaly
