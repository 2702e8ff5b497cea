#include "playback/DLSCheck.h"

#include <cstring>
#include <fstream>
#include <set>

namespace tessaly {

namespace {

constexpr int kMaximumDepth = 8;              // DLS nests four deep; more is not a bank
constexpr uint64_t kMaximumChunks = 1 << 20;  // bounds the walk of a file of tiny chunks

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string idText(const uint8_t* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
    return "'" + s + "'";
}

struct Walk {
    const ByteReader& read;
    uint64_t chunks = 0;
    std::set<std::string> topLevel;

    // The chunks in [begin, end), recorded by id (lists by their type) at depth 1.
    std::optional<std::string> children(uint64_t begin, uint64_t end, int depth) {
        if (depth > kMaximumDepth) return "lists nested more than " + std::to_string(kMaximumDepth) + " deep";
        for (uint64_t pos = begin; pos < end;) {
            if (++chunks > kMaximumChunks) return "more than " + std::to_string(kMaximumChunks) + " chunks";
            if (end - pos < 8) return "a chunk header at " + std::to_string(pos) + " runs past its list";
            uint8_t header[12];
            if (!read(pos, header, 8)) return "unreadable at " + std::to_string(pos);
            const uint64_t size = le32(header + 4);
            if (size > end - pos - 8)
                return "chunk " + idText(header) + " at " + std::to_string(pos) + " of " + std::to_string(size) +
                       " bytes runs past its list";
            if (std::memcmp(header, "LIST", 4) == 0) {
                if (size < 4) return "list at " + std::to_string(pos) + " without a type";
                if (!read(pos + 8, header + 8, 4)) return "unreadable at " + std::to_string(pos + 8);
                if (depth == 1) topLevel.insert(std::string(reinterpret_cast<const char*>(header + 8), 4));
                if (auto fault = children(pos + 12, pos + 8 + size, depth + 1)) return fault;
            } else if (depth == 1) {
                topLevel.insert(std::string(reinterpret_cast<const char*>(header), 4));
            }
            // Odd sizes are padded to even; a missing pad on the list's last chunk is tolerated.
            pos += 8 + size + (size & 1);
        }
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
    const uint64_t end = 8 + uint64_t(le32(head + 4));
    if (end > size) return "truncated: the RIFF holds " + std::to_string(end) + " bytes, the file " + std::to_string(size);
    if (end < 12) return "a RIFF too short for its form";
    Walk walk{read, 0, {}};
    if (auto fault = walk.children(12, end, 1)) return fault;
    for (const char* required : {"colh", "lins", "ptbl", "wvpl"})
        if (!walk.topLevel.count(required)) return std::string("no '") + required + "' chunk";
    return std::nullopt;
}

std::optional<std::string> dlsStructureFault(std::span<const uint8_t> bytes) {
    return dlsStructureFault(
        [bytes](uint64_t offset, uint8_t* out, size_t n) {
            if (offset > bytes.size() || n > bytes.size() - offset) return false;
            std::memcpy(out, bytes.data() + offset, n);
            return true;
        },
        bytes.size());
}

std::optional<std::string> dlsFileFault(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "cannot be opened";
    const auto size = in.tellg();
    if (size < 0) return "cannot be read";
    return dlsStructureFault(
        [&in](uint64_t offset, uint8_t* out, size_t n) {
            in.clear();
            in.seekg(std::streamoff(offset));
            in.read(reinterpret_cast<char*>(out), std::streamsize(n));
            return in.gcount() == std::streamsize(n);
        },
        uint64_t(size));
}

}  // namespace tessaly
