// deps: midi
// max_len: 1024 (a few Bluetooth packets of up to 512 bytes)
// Bluetooth LE MIDI packets from outside: the input is cut into packets at each 0xFF 0x00 pair
// and fed to one connection's parser, then read again as one packet on its own.
#include <cstddef>
#include <cstdint>
#include <span>

#include "midi/MIDIEventBuilding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessaly::BluetoothMIDIParser parser;
    parser.sysExLimit = 4096;
    size_t start = 0, events = 0;
    for (size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0x00) {
            events += parser.parse(std::span<const uint8_t>(data + start, i - start)).size();
            start = i + 2;
        }
    if (start <= size) events += parser.parse(std::span<const uint8_t>(data + start, size - start)).size();
    events += tessaly::generateFrom(std::span<const uint8_t>(data, size)).size();
    volatile size_t sink = events > size * 2 ? 1 : 0;
    (void)sink;
    return 0;
}
