#pragma once
// Sampler instruments of the EXS kind, read from their bytes. The file is a run of chunks, each an
// 84-byte head (a signature whose top byte holds the kind, the data size, an index, flags, the
// byte-order mark "TBOS" little-endian or "SOBT" big-endian at offset 16, a 64-byte name) and
// its data: the instrument header, zones, groups, samples and parameters. Zones name their
// sample and group by index; samples name their audio file and the folder it was in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// Larger files are refused unread (an instrument of thousands of zones is far smaller).
constexpr size_t kMaximumEXSBytes = size_t(8) << 20;

struct EXSZone {
    std::string name;
    int rootKey = 60;
    int fineTune = 0;    // cents, -50...50
    int coarseTune = 0;  // semitones
    int pan = 0;         // -50 (left) ... 50 (right)
    int volume = 0;      // dB
    int minKey = 0, maxKey = 127;
    int minVelocity = 1, maxVelocity = 127;
    bool oneShot = false;     // plays to the sample's end whatever the key does
    bool pitchTracks = true;  // false: every key plays at the root's pitch
    bool reverse = false;
    // Frames of the sample the zone plays, and its loop (end exclusive); the reader keeps only
    // ranges that are ordered, and the player keeps only those inside the sample.
    uint32_t sampleStart = 0;
    std::optional<uint32_t> sampleEnd;
    std::optional<std::pair<uint32_t, uint32_t>> loop;
    int group = -1;   // index into groups, -1: none
    int sample = -1;  // index into samples
};

struct EXSGroup {
    std::string name;
    int volume = 0;  // dB, added to its zones'
    int pan = 0;
};

struct EXSSample {
    std::string fileName;  // a bare file name (any folder part taken off)
    std::string folder;    // where the file was when the instrument was made
    uint32_t frames = 0;
    uint32_t sampleRate = 0;
};

struct EXSInstrument {
    std::string name;
    std::vector<EXSZone> zones;  // each with a sample index inside `samples`
    std::vector<EXSGroup> groups;
    std::vector<EXSSample> samples;
};

// Nothing (and the reason in *error) for bytes that are no instrument of this kind, are cut
// inside a chunk, are larger than kMaximumEXSBytes or hold no zone that names a sample. Zones
// that name no sample are left out; key and velocity ranges are clamped to 0...127 and put in order.
std::optional<EXSInstrument> readEXSInstrument(std::span<const uint8_t> bytes, std::string* error = nullptr);

}  // namespace tessaly
