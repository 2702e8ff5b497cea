// deps: midi
// max_len: 1024 (a few packets of up to 64 words)
// Universal packets from outside: after a first byte that is skipped, each
// packet is a word count (which may claim more words than follow) and its words. They go through
// the parser into dispatch.
#include <cstddef>
#include <cstdint>

#include "engine/Log.h"
#include <cstring>
#include <memory>

#include "midi/MIDI.h"
#include "platform/midi/LoopbackMIDIBackend.h"

namespace {
struct Counter : tessaly::MIDIListener {
    size_t calls = 0;
    void receivedMIDINoteOn(uint8_t, uint8_t, uint8_t, std::optional<platform::MIDIUniqueID>,
                            std::optional<platform::MIDITimeStamp>) override {
        ++calls;
    }
    void receivedMIDISystemCommand(const std::vector<uint8_t>& d, std::optional<platform::MIDIUniqueID>,
                                   std::optional<platform::MIDITimeStamp>) override {
        calls += d.size();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto backend = [] {
        auto b = std::make_shared<platform::LoopbackMIDIBackend>();
        platform::setMIDIBackend(b);
        tessaly::logEnabled = false;
        return b;
    }();
    static tessaly::MIDI midi;
    static auto counter = [] {
        auto c = std::make_shared<Counter>();
        midi.addListener(c);
        return c;
    }();
    if (size == 0) return 0;
    platform::MIDIEventList list;
    size_t i = 1;
    while (i < size && list.packets.size() < 64) {
        auto& packet = list.packets.emplace_back();
        packet.timeStamp = i;
        packet.wordCount = data[i++];
        uint32_t present = 0;
        while (present < platform::MIDIEventPacket::kMaximumWords && i + 4 <= size && present < packet.wordCount) {
            std::memcpy(&packet.words[present++], data + i, 4);
            i += 4;
        }
    }
    // Through the parser into dispatch.
    for (auto& packet : list.packets)
        for (auto& event : midi.processUMPMessages(packet)) midi.handleMIDIMessage(event, 1);
    (void)counter;
    (void)backend;
    return 0;
}
