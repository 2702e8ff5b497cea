/*
 * Checks that a DLS sound bank is well formed before its tables are used, and returns the first
 * fault as text or nothing when none is found. The public functions wrap memory or a file in a
 * reader, check the RIFF header, and start a recursive walk over the chunks. During the walk each
 * size is checked against its enclosing list, while cue offsets, wave positions, region links and
 * counts are collected. Only after the whole tree has been read are these compared with each
 * other, because a table may refer to chunks that come later.
 */
#include "playback/DLSCheck.h"

#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace tessaly {

namespace {

constexpr int kMaximumDepth = 8;              // DLS nests four deep; more is not a bank
constexpr uint64_t kMaximumChunks = 1 << 20;  // bounds the walk of a file of tiny chunks

// Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a signed
// int. The bytes 01 02 00 00 give 513.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bytes outside printable ASCII become '?', which keeps the fault messages readable even when the
// id is garbage.
std::string idText(const uint8_t* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
    return "'" + s + "'";
}

// Holds the state of one walk. Nothing is reset, so each check needs its own Walk, and the reader
// must outlive it because only a reference is kept.
struct Walk {
    explicit Walk(const ByteReader& reader) : read(reader) {}
    const ByteReader& read;
    uint64_t chunks = 0;
    std::set<std::string> topLevel;

    // The tables the library's reader indexes, checked once the walk is over.
    std::optional<uint32_t> cues;                // the pool table's cue count
    std::vector<uint32_t> cueOffsets;            // where each cue points in the wave pool
    std::set<uint64_t> waves;                    // the wave lists' offsets in the wave pool
    std::vector<uint32_t> waveLinks;             // every region's wave link (a cue number)
    std::optional<uint32_t> instrumentsClaimed;  // the collection header's count
    uint32_t instruments = 0;
    // Each instrument's claimed and present region counts.
    std::vector<std::pair<uint32_t, uint32_t>> regions;

    // Returns false and leaves value untouched when the four bytes cannot be read.
    bool field(uint64_t at, uint32_t& value) {
        uint8_t b[4];
        if (!read(at, b, 4)) return false;
        value = le32(b);
        return true;
    }

    // A table chunk's body at `body` of `size` bytes: its fields within it, its entries within it.
    std::optional<std::string> table(const uint8_t* id, uint64_t pos, uint64_t body, uint64_t size) {
        const std::string name = idText(id);
        auto unreadable = [&] { return "unreadable " + name + " at " + std::to_string(pos); };
        // Checks a table that starts with its own header size. The parameters are the smallest
        // header allowed, the bytes per entry, and where the entry count sits in the header. The
        // size is tested first, so both fields lie inside the chunk when they are read.
        auto header = [&](uint64_t least, uint64_t entry, uint64_t countAt) -> std::optional<std::string> {
            uint32_t cb = 0, count = 0;
            if (size < least) return name + " at " + std::to_string(pos) + " too short for its header";
            if (!field(body, cb) || !field(body + countAt, count)) return unreadable();
            if (cb < least || cb > size)
                return name + " at " + std::to_string(pos) + " with a header size of " + std::to_string(cb);
            // The test above ensures cb does not exceed size, so the subtraction cannot wrap. A
            // pool table of 24 bytes with a header of 8 has room for (24 - 8) / 4 = 4 cues, so a
            // count of 5 is refused.
            if (uint64_t(count) > (size - cb) / entry)
                return name + " at " + std::to_string(pos) + " lists " + std::to_string(count) +
                       " entries, more than its " + std::to_string(size) + " bytes hold";
            if (std::memcmp(id, "ptbl", 4) == 0) {
                // The count comes from the file, so it is capped before the loop below stores one
                // offset per cue.
                if (count > kMaximumChunks) return name + " with more cues than a bank has chunks";
                cues = count;
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t offset = 0;
                    // Entries start after the header size the file states, which may be larger
                    // than the minimum.
                    if (!field(body + cb + 4 * uint64_t(i), offset)) return unreadable();
                    cueOffsets.push_back(offset);
                }
            }
            return std::nullopt;
        };
        if (std::memcmp(id, "ptbl", 4) == 0) return header(8, 4, 4);
        if (std::memcmp(id, "wsmp", 4) == 0) return header(20, 16, 16);
        if (std::memcmp(id, "art1", 4) == 0 || std::memcmp(id, "art2", 4) == 0) return header(8, 12, 4);
        uint32_t value = 0;
        if (std::memcmp(id, "wlnk", 4) == 0) {
            if (size < 12) return name + " at " + std::to_string(pos) + " too short";
            // The link is the last of the three 4-byte fields in the 12 bytes required above.
            if (!field(body + 8, value)) return unreadable();
            waveLinks.push_back(value);
        } else if (std::memcmp(id, "colh", 4) == 0) {
            if (size < 4) return name + " at " + std::to_string(pos) + " too short";
            if (!field(body, value)) return unreadable();
            instrumentsClaimed = value;
        } else if (std::memcmp(id, "insh", 4) == 0) {
            if (size < 12) return name + " at " + std::to_string(pos) + " too short";
            if (!field(body, value)) return unreadable();
            // The walk enters an instrument's list right after adding its entry, so the last entry
            // is the instrument being read. A header met before any instrument is ignored.
            if (!regions.empty()) regions.back().first = value;
        }
        return std::nullopt;
    }

    // The chunks in [begin, end), recorded by id (lists by their type) at depth 1. `type` is the
    // list's own type ("" for the RIFF form).
    std::optional<std::string> children(uint64_t begin, uint64_t end, int depth, const std::string& type = {}) {
        if (depth > kMaximumDepth) return "lists nested more than " + std::to_string(kMaximumDepth) + " deep";
        // The test must be "less than": the pad step can carry pos one past end, and end - pos
        // would then wrap to a huge number. A 5-byte chunk at 12 in a list ending at 25 moves pos
        // to 26.
        for (uint64_t pos = begin; pos < end;) {
            // The counter is shared by all levels of the recursion, so the limit applies to the
            // whole file.
            if (++chunks > kMaximumChunks) return "more than " + std::to_string(kMaximumChunks) + " chunks";
            if (end - pos < 8) return "a chunk header at " + std::to_string(pos) + " runs past its list";
            uint8_t header[12];
            if (!read(pos, header, 8)) return "unreadable at " + std::to_string(pos);
            const uint64_t size = le32(header + 4);
            // At least 8 bytes remain after the header test, so this subtraction cannot wrap, and
            // comparing this way avoids adding an unchecked size to pos.
            if (size > end - pos - 8)
                return "chunk " + idText(header) + " at " + std::to_string(pos) + " of " + std::to_string(size) +
                       " bytes runs past its list";
            if (std::memcmp(header, "LIST", 4) == 0) {
                if (size < 4) return "list at " + std::to_string(pos) + " without a type";
                if (!read(pos + 8, header + 8, 4)) return "unreadable at " + std::to_string(pos + 8);
                const std::string listType(reinterpret_cast<const char*>(header + 8), 4);
                if (depth == 1) topLevel.insert(listType);
                // Stored relative to the first byte after the pool's type, the base that cue
                // offsets are compared against. A wave at 1200 in a pool whose contents begin at
                // 1000 is recorded as 200.
                if (type == "wvpl" && listType == "wave") waves.insert(pos - begin);
                if (type == "lins" && listType == "ins ") {
                    ++instruments;
                    regions.emplace_back(0, 0);
                }
                if (type == "lrgn" && (listType == "rgn " || listType == "rgn2") && !regions.empty())
                    ++regions.back().second;
                // A list's size includes its 4-byte type. A list at 12 with size 20 has its
                // children from 24 to 40, and a size of 4 is an empty list.
                if (auto fault = children(pos + 12, pos + 8 + size, depth + 1, listType)) return fault;
            } else {
                if (depth == 1) topLevel.insert(std::string(reinterpret_cast<const char*>(header), 4));
                if (auto fault = table(header, pos, pos + 8, size)) return fault;
            }
            // Odd sizes are padded to even; a missing pad on the list's last chunk is tolerated.
            pos += 8 + size + (size & 1);
        }
        return std::nullopt;
    }

    // Every index points at something that is there.
    std::optional<std::string> indices() const {
        // A cue must hit the exact start of a wave list; an offset into the middle of one is a
        // fault.
        for (size_t i = 0; i < cueOffsets.size(); ++i)
            if (!waves.count(cueOffsets[i]))
                return "cue " + std::to_string(i) + " of the pool table points at " + std::to_string(cueOffsets[i]) +
                       ", where the wave pool holds no wave";
        // Links count from 0, so a table of 4 cues accepts 0 to 3. Without a pool table any link
        // is a fault.
        for (uint32_t link : waveLinks)
            if (!cues || link >= *cues)
                return "a region links to cue " + std::to_string(link) + " of a pool table of " +
                       std::to_string(cues.value_or(0)) + " cues";
        // Only claiming too many is a fault, since a reader trusting the count would run past what
        // is there. Holding more than claimed passes, here and for regions.
        if (instrumentsClaimed && *instrumentsClaimed > instruments)
            return "the collection claims " + std::to_string(*instrumentsClaimed) + " instruments and holds " +
                   std::to_string(instruments);
        for (const auto& [claimed, present] : regions)
            if (claimed > present)
                return "an instrument claims " + std::to_string(claimed) + " regions and holds " + std::to_string(present);
        return std::nullopt;
    }
};

}  // namespace

bool isDLSHeader(std::span<const uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "DLS ", 4) == 0;
}

std::optional<std::string> dlsStructureFault(const ByteReader& read, uint64_t size) {
    uint8_t head[12];
    if (size < 12 || !read(0, head, 12)) return "shorter than a RIFF header";
    if (!isDLSHeader(head)) return "not a RIFF of form 'DLS '";
    // The RIFF size leaves out its own 8-byte header, so a stored 100 ends at 108. The sum is made
    // in 64 bits so a size near the 32-bit limit does not wrap. Bytes after the end are ignored.
    const uint64_t end = 8 + uint64_t(le32(head + 4));
    if (end > size) return "truncated: the RIFF holds " + std::to_string(end) + " bytes, the file " + std::to_string(size);
    // A stored size below 4 would end before the form type, where the walk begins.
    if (end < 12) return "a RIFF too short for its form";
    Walk walk{read};
    if (auto fault = walk.children(12, end, 1)) return fault;
    for (const char* required : {"colh", "lins", "ptbl", "wvpl"})
        if (!walk.topLevel.count(required)) return std::string("no '") + required + "' chunk";
    return walk.indices();
}

std::optional<std::string> dlsStructureFault(std::span<const uint8_t> bytes) {
    return dlsStructureFault(
        [bytes](uint64_t offset, uint8_t* out, size_t n) {
            // Testing the offset first keeps the subtraction from wrapping, and avoids offset + n,
            // which could overflow.
            if (offset > bytes.size() || n > bytes.size() - offset) return false;
            std::memcpy(out, bytes.data() + offset, n);
            return true;
        },
        bytes.size());
}

std::optional<std::string> dlsFileFault(const std::string& path) {
    // Opening at the end lets tellg give the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "cannot be opened";
    const auto size = in.tellg();
    if (size < 0) return "cannot be read";
    return dlsStructureFault(
        [&in](uint64_t offset, uint8_t* out, size_t n) {
            // A short read leaves the stream in a failed state that would make the next seek fail,
            // so the flags are cleared before each read.
            in.clear();
            in.seekg(std::streamoff(offset));
            in.read(reinterpret_cast<char*>(out), std::streamsize(n));
            return in.gcount() == std::streamsize(n);
        },
        uint64_t(size));
}

}  // namespace tessaly
