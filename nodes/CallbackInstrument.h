#pragma once
// An instrument node that renders silence and hands every three-byte MIDI message reaching its
// unit to a function, on a thread of its kernel (never the render thread), within about 10 ms.
#include <cstdint>
#include <functional>

#include "nodes/KernelNode.h"

namespace tessaly {

class CallbackInstrument final : public KernelNode<> {
public:
    using Callback = std::function<void(uint8_t status, uint8_t data1, uint8_t data2)>;

    explicit CallbackInstrument(Callback midiCallback = {});
};

}  // namespace tessaly
