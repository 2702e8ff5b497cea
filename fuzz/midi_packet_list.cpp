// deps: midi
// max_len: 4096 (a packet list of a few packets, one longer than 256 bytes)
// Packet lists from outside: the bytes are a packet list as it lies in memory (count, then
// packets), walked and parsed by one input's parser across two calls.
#include <cstddef>
#include <cstdint>

#include "engine/Log.h"
#include "midi/MIDIEventBuilding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        tessaly::logEnabled = false;
        return true;
    }();
    (void)quiet;
    tessaly::MIDIPacketParser parser;
    parser.sysExLimit = 4096;
    platform::MIDIPacketList list(data, size);
    size_t bytes = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& packet : list) parser.parse(packet, [&](tessaly::MIDIEvent&& e) { bytes += e.data.size(); });
    auto one = tessaly::midiEventsFrom(list, parser);
    volatile size_t sink = bytes > size * 4 + one.size() * 8192 ? 1 : 0;
    (void)sink;
    return 0;
}
