#pragma once
// Writes a small Level 1 DLS bank for tests: one instrument with one region over one wave, a
// 16-bit mono sine looped over a whole number of periods (so it sustains while the key is held).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct DLSSine {
    double hz = 440;
    uint32_t sampleRate = 44000;  // 440 Hz is then exactly 100 frames a period
    uint32_t periods = 44;
    uint16_t rootKey = 69;
    uint32_t program = 0;
    uint32_t bankMSB = 0, bankLSB = 0;
    uint16_t lowKey = 0, highKey = 127;
};

namespace dls {

inline void le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> chunk(const char id[4], const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out(id, id + 4);
    le(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

inline std::vector<uint8_t> list(const char type[4], const std::vector<std::vector<uint8_t>>& children,
                                 const char id[4] = "LIST") {
    std::vector<uint8_t> body(type, type + 4);
    for (const auto& c : children) body.insert(body.end(), c.begin(), c.end());
    return chunk(id, body);
}

// The sample's unity note and its one forward loop over frames [0, frames).
inline std::vector<uint8_t> wsmp(uint16_t root, uint32_t frames) {
    std::vector<uint8_t> b;
    le(b, 20, 4);    // cbSize
    le(b, root, 2);  // usUnityNote
    le(b, 0, 2);     // sFineTune
    le(b, 0, 4);     // lAttenuation
    le(b, 0, 4);     // fulOptions
    le(b, 1, 4);     // cSampleLoops
    le(b, 16, 4);    // loop cbSize
    le(b, 0, 4);     // forward
    le(b, 0, 4);     // start
    le(b, frames, 4);
    return chunk("wsmp", b);
}

}  // namespace dls

inline std::vector<uint8_t> dlsBank(const DLSSine& s = {}) {
    using namespace dls;
    const uint32_t frames = uint32_t(std::lround(s.sampleRate / s.hz * s.periods));
    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < frames; ++i)
        le(pcm, uint16_t(int16_t(std::lround(16000 * std::sin(2 * M_PI * s.hz * i / s.sampleRate)))), 2);

    std::vector<uint8_t> fmt;
    le(fmt, 1, 2);  // PCM
    le(fmt, 1, 2);  // mono
    le(fmt, s.sampleRate, 4);
    le(fmt, s.sampleRate * 2, 4);
    le(fmt, 2, 2);
    le(fmt, 16, 2);
    const auto wave = list("wave", {chunk("fmt ", fmt), wsmp(s.rootKey, frames), chunk("data", pcm)});

    std::vector<uint8_t> rgnh;
    le(rgnh, s.lowKey, 2);
    le(rgnh, s.highKey, 2);
    le(rgnh, 0, 2);
    le(rgnh, 127, 2);
    le(rgnh, 0, 2);  // fusOptions
    le(rgnh, 0, 2);  // usKeyGroup
    std::vector<uint8_t> wlnk;
    le(wlnk, 0, 2);  // fusOptions
    le(wlnk, 0, 2);  // usPhaseGroup
    le(wlnk, 1, 4);  // ulChannel: left (mono)
    le(wlnk, 0, 4);  // ulTableIndex: the first cue of the pool table
    const auto region = list("rgn ", {chunk("rgnh", rgnh), wsmp(s.rootKey, frames), chunk("wlnk", wlnk)});

    std::vector<uint8_t> insh;
    le(insh, 1, 4);  // cRegions
    le(insh, (s.bankMSB << 8) | s.bankLSB, 4);
    le(insh, s.program, 4);
    const auto instrument = list("ins ", {chunk("insh", insh), list("lrgn", {region})});

    std::vector<uint8_t> colh;
    le(colh, 1, 4);
    std::vector<uint8_t> ptbl;
    le(ptbl, 8, 4);  // cbSize
    le(ptbl, 1, 4);  // cCues
    le(ptbl, 0, 4);  // the wave's offset in the pool
    std::vector<uint8_t> body = {'D', 'L', 'S', ' '};
    for (const auto& c : {chunk("colh", colh), list("lins", {instrument}), chunk("ptbl", ptbl), list("wvpl", {wave})})
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

// Where the size field of the first chunk with this id sits, if there is one.
inline std::optional<size_t> dlsChunkSizeAt(const std::vector<uint8_t>& bytes, const char id[4]) {
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, id, 4) == 0) return i + 4;
    return std::nullopt;
}

inline void dlsSetSize(std::vector<uint8_t>& bytes, size_t at, uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(size >> (8 * i));
}

}  // namespace testsupport
