/*
 * Builds a whole instrument file in memory. exsFile walks the instrument and has Out append one
 * chunk after another, while the data of groups, samples and zones is first laid out in a
 * zero-filled Data buffer at fixed offsets. Both take the same byte order flag, and a mismatch
 * would give a file with mixed orders. Nothing is validated, so a test can write ranges or
 * references that make no sense.
 */
#pragma once
// Writes small sampler instruments of the EXS kind for tests and fuzz seeds: an instrument head,
// then groups, samples and zones as chunks (an 84-byte head, then the data), in either byte order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct EXSWriterZone {
    std::string name = "zone";
    uint8_t options = 0;  // 1 one-shot, 2 fixed pitch, 4 reversed
    uint8_t rootKey = 60;
    int8_t fineTune = 0, coarseTune = 0, pan = 0, volume = 0;
    uint8_t minKey = 0, maxKey = 127, minVelocity = 0, maxVelocity = 127;
    uint32_t sampleStart = 0, sampleEnd = 0;
    bool loop = false;
    uint32_t loopStart = 0, loopEnd = 0;
    uint32_t group = 0xFFFFFFFF;
    // Written as given. Sample chunks are numbered by their position in the instrument's list, so
    // 0 names the first.
    uint32_t sample = 0;
};

struct EXSWriterGroup {
    std::string name = "group";
    int8_t volume = 0, pan = 0;
};

struct EXSWriterSample {
    std::string name;      // the chunk's name
    std::string fileName;  // kept in the data unless empty (older files: the chunk's name only)
    std::string folder;
    uint32_t frames = 0, sampleRate = 44100;
};

struct EXSWriterInstrument {
    std::string name = "Test Instrument";
    std::vector<EXSWriterGroup> groups;
    std::vector<EXSWriterSample> samples;
    std::vector<EXSWriterZone> zones;
    bool bigEndian = false;
    bool zonesFirst = false;  // zones before the samples they name
};

namespace exs {

struct Out {
    bool bigEndian;
    std::vector<uint8_t> bytes;
    void u32(uint32_t v) {
        // 0x01020304 comes out as 01 02 03 04 in big-endian order and 04 03 02 01 in
        // little-endian.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
    }
    // Always writes exactly width bytes: longer text is cut, with no closing zero, and shorter
    // text is padded with zeros.
    void text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i) bytes.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    }
    // A chunk of `kind` (0 instrument, 1 zone, 2 group, 3 sample, 4 parameters) over its data.
    void chunk(uint32_t kind, uint32_t index, const std::string& name, const std::vector<uint8_t>& data) {
        // The kind sits in the top byte, so a sample chunk starts with 0x03000101.
        u32(kind << 24 | 0x0101);
        // Counts the data alone; a reader must add the 84 bytes of head to reach the next chunk.
        u32(uint32_t(data.size()));
        u32(index);
        u32(0);
        // The four letters swap ends with the byte order, like a 32-bit number would.
        text(bigEndian ? "SOBT" : "TBOS", 4);
        text(name, 64);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
};

struct Data {
    bool bigEndian;
    std::vector<uint8_t> bytes;
    Data(bool big, size_t size) : bigEndian(big), bytes(size, 0) {}
    // Offsets are not checked here, so at + 4 must stay within the size given to the constructor.
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
    // Negative values keep their two's complement byte: -5 is stored as 0xFB.
    void put8(size_t at, int v) { bytes[at] = uint8_t(v); }
    void text(size_t at, const std::string& s) { std::memcpy(bytes.data() + at, s.data(), s.size()); }
};

inline std::vector<uint8_t> zoneData(const EXSWriterZone& z, bool big) {
    Data d(big, 104);
    d.put8(0, z.options);
    d.put8(1, z.rootKey);
    d.put8(2, z.fineTune);
    d.put8(3, z.pan);
    d.put8(4, z.volume);
    d.put8(6, z.minKey);
    d.put8(7, z.maxKey);
    d.put8(9, z.minVelocity);
    d.put8(10, z.maxVelocity);
    d.put32(12, z.sampleStart);
    d.put32(16, z.sampleEnd);
    d.put32(20, z.loopStart);
    d.put32(24, z.loopEnd);
    d.put8(33, z.loop ? 1 : 0);
    d.put8(80, z.coarseTune);
    d.put32(88, z.group);
    d.put32(92, z.sample);
    return d.bytes;
}

inline std::vector<uint8_t> sampleData(const EXSWriterSample& s, bool big) {
    // The file name field starts at 336, so the short form ends just before it and the long one
    // adds 256 bytes.
    Data d(big, s.fileName.empty() ? 336 : 592);
    d.put32(4, s.frames);
    d.put32(8, s.sampleRate);
    d.put32(12, 16);
    d.put32(16, 1);
    d.text(28, "WAVE");
    // Cutting at 255 leaves a zero at the end of the 256-byte field and keeps the folder from
    // running into the file name at 336.
    d.text(80, s.folder.substr(0, 255));
    if (!s.fileName.empty()) d.text(336, s.fileName.substr(0, 255));
    return d.bytes;
}

}  // namespace exs

inline std::vector<uint8_t> exsFile(const EXSWriterInstrument& instrument) {
    exs::Out out{instrument.bigEndian, {}};
    out.chunk(0, 0, instrument.name, std::vector<uint8_t>(20, 0));
    for (size_t i = 0; i < instrument.groups.size(); ++i) {
        exs::Data d(instrument.bigEndian, 104);
        d.put8(0, instrument.groups[i].volume);
        d.put8(1, instrument.groups[i].pan);
        out.chunk(2, uint32_t(i), instrument.groups[i].name, d.bytes);
    }
    // Held in a lambda so the samples can go before or after the zones; their numbers are the same
    // either way.
    auto samples = [&] {
        for (size_t i = 0; i < instrument.samples.size(); ++i)
            out.chunk(3, uint32_t(i), instrument.samples[i].name, exs::sampleData(instrument.samples[i], instrument.bigEndian));
    };
    if (!instrument.zonesFirst) samples();
    for (size_t i = 0; i < instrument.zones.size(); ++i)
        out.chunk(1, uint32_t(i), instrument.zones[i].name, exs::zoneData(instrument.zones[i], instrument.bigEndian));
    if (instrument.zonesFirst) samples();
    out.chunk(4, 0, "parameters", std::vector<uint8_t>(48, 0));
    return out.bytes;
}

}  // namespace testsupport
