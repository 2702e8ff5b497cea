/*
 * Turns the bytes of a sampler instrument into lists of zones, groups and samples. The reader
 * takes the byte order from the first chunk's mark, then walks the chunks in file order and
 * appends each record to its list, so a record's position there is the index by which zones refer
 * to it. Those indices are checked after the walk: zones without a usable sample are dropped, and
 * unknown groups become -1. A failure goes through refuse, which returns nothing and fills in the
 * caller's error if there is one.
 */
#include "playback/EXSInstrument.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

namespace {

constexpr size_t kHead = 84;  // every chunk's head; its data follows

// Matches the low four bits of the signature's top byte. A value outside the list falls to the
// switch's default, and its chunk is stepped over.
enum class ChunkKind : uint32_t { header = 0, zone = 1, group = 2, sample = 3, parameters = 4 };

// Offsets into a zone's, group's and sample's data (after the head).
namespace zoneAt {
// The highest of these, sample, is four bytes wide, so a zone needs 96 bytes of data before all of
// them may be read.
constexpr size_t options = 0, rootKey = 1, fineTune = 2, pan = 3, volume = 4, minKey = 6, maxKey = 7, minVelocity = 9,
                 maxVelocity = 10, sampleStart = 12, sampleEnd = 16, loopStart = 20, loopEnd = 24, loopOptions = 33,
                 coarseTune = 80, group = 88, sample = 92;
// oneShot and loopOn are both 0x01 but belong to different bytes: options and loopOptions.
constexpr uint8_t oneShot = 0x01, fixedPitch = 0x02, reverse = 0x04, loopOn = 0x01;
}  // namespace zoneAt
namespace groupAt {
constexpr size_t volume = 0, pan = 1;
}
namespace sampleAt {
constexpr size_t frames = 4, sampleRate = 8, folder = 80, fileName = 336;
constexpr size_t textLength = 256;
}  // namespace sampleAt

// Reads at absolute positions in the file without checking bounds, so the caller must test the
// chunk's size first.
struct Reader {
    std::span<const uint8_t> bytes;
    bool bigEndian = false;

    uint32_t u32(size_t at) const {
        const uint8_t* p = bytes.data() + at;
        // 258 is stored as 00 00 01 02 big-endian and as 02 01 00 00 little-endian.
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // The text of a fixed field, up to its first zero byte.
    std::string text(size_t at, size_t length) const {
        const char* p = reinterpret_cast<const char*>(bytes.data() + at);
        // strnlen stops at the field's length, so a text that fills its field without a zero byte
        // does not run into the next one.
        return std::string(p, strnlen(p, length));
    }
};

// The byte order a head's mark gives; nothing for a head without one.
std::optional<bool> bigEndianMark(std::span<const uint8_t> head) {
    // Needs at least 20 bytes of head; both callers pass kHead.
    const auto mark = head.subspan(16, 4);
    auto is = [&](const char* m) { return std::memcmp(mark.data(), m, 4) == 0; };
    if (is("TBOS") || is("JBOS")) return false;
    if (is("SOBT") || is("SOBJ")) return true;
    return std::nullopt;
}

int clampedKey(int v) { return std::clamp(v, 0, 127); }

// A file name from outside: its last part only, never a folder of its own.
std::string bareFileName(const std::string& name) {
    // Both separators count on every platform: "Audio/Kick.wav" and "Audio\Kick.wav" both give
    // "Kick.wav". A name that ends in a separator becomes empty.
    const size_t cut = name.find_last_of("/\\");
    std::string bare = cut == std::string::npos ? name : name.substr(cut + 1);
    // These would name a folder; emptied, they cause the zones of this sample to be dropped at the
    // end of the read.
    if (bare == "." || bare == "..") bare.clear();
    return bare;
}

std::optional<EXSInstrument> refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace

std::optional<EXSInstrument> readEXSInstrument(std::span<const uint8_t> bytes, std::string* error) {
    if (bytes.size() > kMaximumEXSBytes) return refuse(error, "larger than an instrument can be");
    if (bytes.size() < kHead) return refuse(error, "too short for an instrument");
    const auto order = bigEndianMark(bytes.subspan(0, kHead));
    if (!order) return refuse(error, "no instrument of the EXS kind");
    Reader r{bytes, *order};
    EXSInstrument instrument;
    // Trailing bytes too few for a head are padding.
    for (size_t at = 0; bytes.size() - at >= kHead;) {
        // Every chunk must carry the byte order of the first; a missing or differing mark refuses
        // the whole file.
        if (bigEndianMark(bytes.subspan(at, kHead)) != order)
            return refuse(error, "a chunk without its mark at byte " + std::to_string(at));
        const uint32_t signature = r.u32(at);
        const uint32_t size = r.u32(at + 4);
        // Compared with what remains instead of adding to the position, so a huge size cannot
        // wrap. It also keeps the next position within the bytes, which the loop's subtraction
        // relies on.
        if (size > bytes.size() - at - kHead)
            return refuse(error, "a chunk cut short at byte " + std::to_string(at));
        const size_t data = at + kHead;
        const std::string name = r.text(at + 20, 64);
        // Measured against this chunk's own size, so a short chunk never takes its fields from the
        // chunk after it.
        auto has = [&](size_t offset, size_t width) { return offset + width <= size; };
        auto byte = [&](size_t offset) { return bytes[data + offset]; };
        // The byte 0xF6 reads as -10 here and as 246 through byte.
        auto signedByte = [&](size_t offset) { return int(int8_t(bytes[data + offset])); };
        // Only the low half of the top byte counts: 0x03 and 0x43 both select a sample.
        switch (ChunkKind((signature >> 24) & 0x0F)) {
            case ChunkKind::header:
                if (instrument.name.empty()) instrument.name = name;
                break;
            case ChunkKind::zone: {
                // A zone too short to name its sample plays nothing.
                if (!has(zoneAt::sample, 4)) break;
                EXSZone z;
                z.name = name;
                const uint8_t options = byte(zoneAt::options);
                z.oneShot = options & zoneAt::oneShot;
                z.pitchTracks = !(options & zoneAt::fixedPitch);
                z.reverse = options & zoneAt::reverse;
                z.rootKey = clampedKey(byte(zoneAt::rootKey));
                z.fineTune = std::clamp(signedByte(zoneAt::fineTune), -50, 50);
                z.pan = std::clamp(signedByte(zoneAt::pan), -50, 50);
                z.volume = signedByte(zoneAt::volume);
                z.minKey = clampedKey(byte(zoneAt::minKey));
                z.maxKey = clampedKey(byte(zoneAt::maxKey));
                if (z.minKey > z.maxKey) std::swap(z.minKey, z.maxKey);
                // An unset range (both 0) is the whole range.
                const int lowVelocity = clampedKey(byte(zoneAt::minVelocity));
                const int highVelocity = clampedKey(byte(zoneAt::maxVelocity));
                // Bytes 0 and 0 keep the defaults 1...127, while 100 and 20 become 20...100.
                if (highVelocity > 0) {
                    z.minVelocity = std::min(lowVelocity, highVelocity);
                    z.maxVelocity = std::max(lowVelocity, highVelocity);
                }
                z.sampleStart = r.u32(data + zoneAt::sampleStart);
                // An end at or before the start leaves sampleEnd empty instead of giving a
                // backwards range.
                if (const uint32_t end = r.u32(data + zoneAt::sampleEnd); end > z.sampleStart) z.sampleEnd = end;
                const uint32_t loopStart = r.u32(data + zoneAt::loopStart), loopEnd = r.u32(data + zoneAt::loopEnd);
                // The loop needs both its flag and an end past its start; otherwise the zone has
                // none.
                if ((byte(zoneAt::loopOptions) & zoneAt::loopOn) && loopEnd > loopStart) z.loop = std::pair{loopStart, loopEnd};
                z.coarseTune = std::clamp(signedByte(zoneAt::coarseTune), -36, 36);
                const uint32_t group = r.u32(data + zoneAt::group), sample = r.u32(data + zoneAt::sample);
                // Anything above 0xFFFF, such as 0xFFFFFFFF, becomes -1, so the cast to int cannot
                // yield some other negative index.
                z.group = group <= 0xFFFF ? int(group) : -1;
                z.sample = sample <= 0xFFFF ? int(sample) : -1;
                instrument.zones.push_back(std::move(z));
                break;
            }
            case ChunkKind::group: {
                EXSGroup g;
                g.name = name;
                if (has(groupAt::volume, 1)) g.volume = signedByte(groupAt::volume);
                if (has(groupAt::pan, 1)) g.pan = std::clamp(signedByte(groupAt::pan), -50, 50);
                instrument.groups.push_back(std::move(g));
                break;
            }
            case ChunkKind::sample: {
                // Appended even when too short for its fields: leaving it out would shift the
                // index of every later sample. The same holds for groups.
                EXSSample s;
                // The rate lies after the frame count, so room for the rate means room for both.
                if (has(sampleAt::sampleRate, 4)) {
                    s.frames = r.u32(data + sampleAt::frames);
                    s.sampleRate = r.u32(data + sampleAt::sampleRate);
                }
                if (has(sampleAt::folder, sampleAt::textLength)) s.folder = r.text(data + sampleAt::folder, sampleAt::textLength);
                // Newer files keep the file name in the chunk; older ones only in its name.
                std::string file = has(sampleAt::fileName, sampleAt::textLength)
                                       ? r.text(data + sampleAt::fileName, sampleAt::textLength)
                                       : std::string();
                s.fileName = bareFileName(file.empty() ? name : file);
                instrument.samples.push_back(std::move(s));
                break;
            }
            case ChunkKind::parameters:
            default:
                break;
        }
        // A chunk without data still advances by the 84 bytes of its head, so the walk always
        // ends.
        at = data + size;
    }
    // Indices are only known once every chunk is read: samples may follow their zones.
    std::erase_if(instrument.zones, [&](const EXSZone& z) {
        return z.sample < 0 || size_t(z.sample) >= instrument.samples.size() ||
               instrument.samples[size_t(z.sample)].fileName.empty();
    });
    // A wrong group does not cost the zone its place; it merely belongs to none.
    for (auto& z : instrument.zones)
        if (z.group >= 0 && size_t(z.group) >= instrument.groups.size()) z.group = -1;
    if (instrument.zones.empty()) return refuse(error, "no zone names a sample");
    return instrument;
}

}  // namespace tessaly
