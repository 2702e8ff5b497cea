#pragma once
// Writes Standard MIDI Files for tests and benchmarks: formats 0 and 1, any division, with or
// without running status. Events are given with absolute ticks; meta events as FF, kind, payload;
// SysEx as F0 … F7 (the writer adds the lengths).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "midi/MIDIByteHelpers.h"

namespace testsupport {

struct SMFEvent {
    int64_t tick;
    std::vector<uint8_t> bytes;
};

inline void appendQuantity(std::vector<uint8_t>& out, uint32_t v) { tessaly::MIDIVariableLengthQuantity::append(out, v); }

inline void appendBigEndian(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// One track chunk; an end-of-track event is added after the last event.
inline std::vector<uint8_t> trackChunk(std::vector<SMFEvent> events, bool runningStatus) {
    std::stable_sort(events.begin(), events.end(), [](const SMFEvent& a, const SMFEvent& b) { return a.tick < b.tick; });
    std::vector<uint8_t> body;
    int64_t last = 0;
    uint8_t running = 0;
    for (auto& e : events) {
        appendQuantity(body, uint32_t(e.tick - last));
        last = e.tick;
        const auto& b = e.bytes;
        if (b[0] == 0xFF) {
            body.push_back(0xFF);
            body.push_back(b[1]);
            appendQuantity(body, uint32_t(b.size() - 2));
            body.insert(body.end(), b.begin() + 2, b.end());
            running = 0;
        } else if (b[0] == 0xF0) {
            body.push_back(0xF0);
            appendQuantity(body, uint32_t(b.size() - 1));
            body.insert(body.end(), b.begin() + 1, b.end());
            running = 0;
        } else {
            if (!(runningStatus && b[0] == running)) body.push_back(b[0]);
            running = b[0];
            body.insert(body.end(), b.begin() + 1, b.end());
        }
    }
    appendQuantity(body, 0);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> out{'M', 'T', 'r', 'k'};
    appendBigEndian(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<uint8_t> smfFile(int format, uint16_t division, const std::vector<std::vector<SMFEvent>>& tracks,
                                    bool runningStatus = true) {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    appendBigEndian(out, uint32_t(format), 2);
    appendBigEndian(out, uint32_t(tracks.size()), 2);
    appendBigEndian(out, division, 2);
    for (auto& t : tracks) {
        auto chunk = trackChunk(t, runningStatus);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

inline std::vector<uint8_t> tempoEvent(uint32_t microsecondsPerBeat) {
    return {0xFF, 0x51, uint8_t(microsecondsPerBeat >> 16), uint8_t(microsecondsPerBeat >> 8), uint8_t(microsecondsPerBeat)};
}

}  // namespace testsupport
