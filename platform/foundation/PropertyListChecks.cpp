/*
 * Tests property-list bytes before they are parsed and reads the binary format. checkBinary loads
 * the trailer and offset table into a Binary, then walks the objects from the root, testing
 * extents, references, cycles, depth and expanded size. readBinary builds the same Binary without
 * those tests and lets BinaryReader turn the root into a PlistValue tree, so it may only be given
 * bytes that checkBinary has accepted. checkXMLDepth stands apart from both: it scans text and
 * counts open array and dictionary tags. Both checks return an empty string on success and a
 * reason otherwise.
 */
#include "platform/foundation/PropertyListChecks.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform::plistcheck {

namespace {

// Big-endian: the bytes 01 02 give 258. n must not exceed 8, or the first bytes are shifted out of
// the result.
uint64_t readBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A view of bytes the caller keeps alive. The methods read an object's marker without a bounds
// test, which holds only once offsets is filled with positions below tableOffset. Extents are
// tested against tableOffset, where the objects end, not against size.
struct Binary {
    const uint8_t* data;
    size_t size;
    size_t offsetSize, refSize;
    uint64_t objectCount, root, tableOffset;
    std::vector<uint64_t> offsets;

    // Length field of a data, string or container marker: the low nibble, or an integer
    // object after the marker when it is 0xF. Sets `start` to the first byte of the content.
    bool count(uint64_t at, uint64_t& n, uint64_t& start) const {
        uint8_t low = data[at] & 0x0F;
        if (low != 0x0F) {
            n = low;
            start = at + 1;
            return true;
        }
        // Two bytes must fit: the object's marker and the marker of the integer after it. For 5F
        // 10 14 the second announces a 1-byte integer, so n becomes 20 and the content starts at
        // at + 3.
        if (at + 2 > tableOffset) return false;
        uint8_t marker = data[at + 1];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
        size_t bytes = size_t(1) << (marker & 0x0F);
        if (at + 2 + bytes > tableOffset) return false;
        n = readBE(data + at + 2, bytes);
        start = at + 2 + bytes;
        return true;
    }

    // Checks one object's extent; fills `children` with its references.
    std::string object(uint64_t index, std::vector<uint64_t>& children) const {
        children.clear();
        uint64_t at = offsets[index];
        uint8_t marker = data[at];
        uint8_t type = marker >> 4, low = marker & 0x0F;
        // Subtracts because start + length could wrap around for a huge length taken from the file
        // and then look small.
        auto within = [&](uint64_t start, uint64_t length) {
            return start <= tableOffset && length <= tableOffset - start;
        };
        switch (type) {
            case 0x0:
                if (low == 0x0 || low == 0x8 || low == 0x9 || low == 0xF) return {};
                return "unknown object type";
            case 0x1:
            case 0x2:
                if (low > 4) return "number too long";
                return within(at + 1, uint64_t(1) << low) ? "" : "number beyond the object table";
            case 0x3:
                return within(at + 1, 8) ? "" : "date beyond the object table";
            case 0x8:
                return within(at + 1, uint64_t(low) + 1) ? "" : "uid beyond the object table";
            case 0x4:
            case 0x5:
            case 0x6: {
                uint64_t n, start;
                if (!count(at, n, start)) return "bad length";
                // n counts 16-bit units here. Without this cap a length of 2^63 would double to 0
                // and pass the extent test.
                if (type == 0x6 && n > (uint64_t(1) << 62)) return "bad length";
                return within(start, type == 0x6 ? n * 2 : n) ? "" : "content beyond the object table";
            }
            case 0xA:
            case 0xC:
            case 0xD: {
                uint64_t n, start;
                if (!count(at, n, start)) return "bad length";
                // A dictionary holds n key references, then n value references. The doubling may
                // wrap for a huge n, but the next condition tests n first and refuses such a count
                // before refs is used.
                uint64_t refs = type == 0xD ? n * 2 : n;
                if (n > (uint64_t(1) << 40) || !within(start, refs * refSize))
                    return "references beyond the object table";
                children.reserve(size_t(refs));
                for (uint64_t i = 0; i < refs; ++i) {
                    uint64_t ref = readBE(data + start + i * refSize, refSize);
                    if (ref >= objectCount) return "reference to a missing object";
                    // The first n references are keys. Reading the target's marker relies on
                    // checkBinary having bounded the whole offset table before the walk, and
                    // BinaryReader::value relies on this test when it dereferences a key as a
                    // string.
                    if (type == 0xD && i < n) {
                        uint8_t keyType = data[offsets[ref]] >> 4;
                        if (keyType != 0x5 && keyType != 0x6) return "dictionary key is not a string";
                    }
                    children.push_back(ref);
                }
                return {};
            }
            default:
                return "unknown object type";
        }
    }
};

}  // namespace

std::string checkBinary(const uint8_t* data, size_t size, const PropertyListReadLimits& limits) {
    if (size < 8 + 1 + 32 || std::memcmp(data, "bplist00", 8) != 0) return "not a binary property list";
    const uint8_t* trailer = data + size - 32;
    Binary b{data, size, trailer[6], trailer[7], readBE(trailer + 8, 8), readBE(trailer + 16, 8),
             readBE(trailer + 24, 8), {}};
    if (b.offsetSize < 1 || b.offsetSize > 8 || b.refSize < 1 || b.refSize > 8) return "bad trailer";
    if (b.objectCount == 0 || b.root >= b.objectCount) return "bad trailer";
    const uint64_t tableEnd = size - 32;
    // Divides the space, as objectCount * offsetSize could wrap. In a 50-byte file with the table
    // at 17, the space is 18 - 17 = 1 byte: room for one object with a 1-byte offset.
    if (b.tableOffset < 9 || b.tableOffset > tableEnd || b.objectCount > (tableEnd - b.tableOffset) / b.offsetSize)
        return "offset table outside the file";
    b.offsets.resize(size_t(b.objectCount));
    for (uint64_t i = 0; i < b.objectCount; ++i) {
        uint64_t off = readBE(data + b.tableOffset + i * b.offsetSize, b.offsetSize);
        if (off < 8 || off >= b.tableOffset) return "object offset outside the object table";
        b.offsets[size_t(i)] = off;
    }

    // Post-order walk from the root without recursion: depth and expanded size of every object
    // reached, with cycles refused. Shared objects are counted once per reference, as a parser
    // that builds a tree expands them.
    enum : uint8_t { unseen, active, done };
    std::vector<uint8_t> state(size_t(b.objectCount), unseen);
    // depth is the longest chain of containers from an object downwards, 0 for a leaf; expanded is
    // the number of values it becomes once shared references are copied out. Both are valid only
    // when the object is done.
    std::vector<uint64_t> depth(size_t(b.objectCount), 0), expanded(size_t(b.objectCount), 0);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    std::vector<uint64_t> children;
    const uint64_t cap = limits.maximumObjects;
    auto enter = [&](uint64_t index) -> std::string {
        std::string error = b.object(index, children);
        if (!error.empty()) return error;
        state[size_t(index)] = active;
        stack.push_back({index, children, 0});
        return {};
    };
    if (auto error = enter(b.root); !error.empty()) return error;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            uint64_t child = top.children[top.next++];
            if (state[size_t(child)] == active) return "reference cycle";
            if (state[size_t(child)] == unseen) {
                // The stack holds the child's ancestors. With a limit of 2, a number inside two
                // arrays gets in; a third, empty array also gets in here but is refused by the
                // depth test below, when the root reaches 3.
                if (stack.size() > limits.maximumDepth) return "nested too deeply";
                // enter may reallocate the stack and leave top dangling, so top is not used again
                // until the loop refetches it.
                if (auto error = enter(child); !error.empty()) return error;
            }
            continue;
        }
        uint64_t d = 0, e = 1;
        uint8_t type = data[b.offsets[size_t(top.index)]] >> 4;
        bool container = type == 0xA || type == 0xC || type == 0xD;
        for (uint64_t c : top.children) {
            d = std::max(d, depth[size_t(c)]);
            // Stopping at cap + 1 keeps the sum small yet still over the limit. Arrays that each
            // hold the next one twice expand to 1, 3, 7, 15 values, so about twenty tiny objects
            // pass a million.
            e = std::min(cap + 1, e + expanded[size_t(c)]);
        }
        depth[size_t(top.index)] = d + (container ? 1 : 0);
        expanded[size_t(top.index)] = e;
        // Needed besides the stack test: a finished object reached again by a deeper path is not
        // entered a second time, and only its stored depth reveals the nesting.
        if (depth[size_t(top.index)] > limits.maximumDepth) return "nested too deeply";
        if (e > cap) return "too many objects";
        state[size_t(top.index)] = done;
        stack.pop_back();
    }
    return {};
}

namespace {

void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

struct BinaryReader {
    Binary b;

    // Recurses into containers. Its stack use and total work are bounded only by the nesting and
    // expanded size that checkBinary tested, because an object referenced twice is read twice into
    // separate copies.
    PlistValue value(uint64_t index) const {
        const uint64_t at = b.offsets[size_t(index)];
        const uint8_t marker = b.data[at];
        const uint8_t type = marker >> 4, low = marker & 0x0F;
        uint64_t n = 0, start = 0;
        switch (type) {
            case 0x0:
                if (low == 0x8 || low == 0x9) return PlistValue(low == 0x9);
                throw std::runtime_error("unsupported value type");
            case 0x1: {
                // checkBinary keeps low at 4 or less. Integers shorter than 8 bytes are
                // zero-extended: a single FF reads as 255, not -1.
                size_t bytes = size_t(1) << low;
                // 16-byte integers keep their low 64 bits.
                const uint8_t* p = b.data + at + 1 + (bytes > 8 ? bytes - 8 : 0);
                return PlistValue(static_cast<int64_t>(readBE(p, bytes > 8 ? 8 : bytes)));
            }
            case 0x2: {
                if (low == 2) {
                    uint32_t bits = uint32_t(readBE(b.data + at + 1, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    return PlistValue(double(f));
                }
                if (low != 3) throw std::runtime_error("unsupported real size");
                uint64_t bits = readBE(b.data + at + 1, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return PlistValue(d);
            }
            case 0x3: {
                uint64_t bits = readBE(b.data + at + 1, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                if (!isStorableDate(d)) throw std::runtime_error("date out of range");
                return PlistValue(PlistDate{d});
            }
            case 0x4:
                // The result of count is ignored because checkBinary has already seen it succeed
                // on this object.
                b.count(at, n, start);
                return PlistValue(PlistData(b.data + start, b.data + start + n));
            case 0x5:
                b.count(at, n, start);
                return PlistValue(std::string(reinterpret_cast<const char*>(b.data + start), size_t(n)));
            case 0x6: {
                b.count(at, n, start);
                std::string out;
                for (uint64_t i = 0; i < n; ++i) {
                    uint32_t u = uint32_t(readBE(b.data + start + 2 * i, 2));
                    // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000
                    // + 0xF400 + 0x200 = 0x1F600. One without its partner becomes U+FFFD below.
                    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
                        uint32_t lowUnit = uint32_t(readBE(b.data + start + 2 * (i + 1), 2));
                        if (lowUnit >= 0xDC00 && lowUnit < 0xE000) {
                            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lowUnit - 0xDC00));
                            ++i;
                            continue;
                        }
                    }
                    appendUTF8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
                }
                return PlistValue(std::move(out));
            }
            case 0x8:
                throw std::runtime_error("unsupported value type");
            default: {  // arrays, sets and dictionaries: checked by checkBinary
                std::vector<uint64_t> refs;
                b.object(index, refs);
                if (type == 0xD) {
                    PlistDictionary dict;
                    // Entry i pairs refs[i] with refs[half + i]. When a key occurs twice, the
                    // later entry replaces the earlier one.
                    const size_t half = refs.size() / 2;
                    for (size_t i = 0; i < half; ++i) {
                        PlistValue key = value(refs[i]);
                        dict.insert_or_assign(*key.get<std::string>(), value(refs[half + i]));
                    }
                    return PlistValue(std::move(dict));
                }
                PlistArray array;
                array.reserve(refs.size());
                for (uint64_t r : refs) array.push_back(value(r));
                return PlistValue(std::move(array));
            }
        }
    }
};

}  // namespace

PlistValue readBinary(const uint8_t* data, size_t size) {
    const uint8_t* trailer = data + size - 32;
    Binary b{data, size, trailer[6], trailer[7], readBE(trailer + 8, 8), readBE(trailer + 16, 8),
             readBE(trailer + 24, 8), {}};
    b.offsets.resize(size_t(b.objectCount));
    for (uint64_t i = 0; i < b.objectCount; ++i)
        b.offsets[size_t(i)] = readBE(data + b.tableOffset + i * b.offsetSize, b.offsetSize);
    BinaryReader reader{std::move(b)};
    return reader.value(reader.b.root);
}

std::string checkXMLDepth(const char* text, size_t size, size_t maximumDepth) {
    auto startsWith = [&](size_t at, const char* s) {
        size_t n = std::strlen(s);
        return at + n <= size && std::memcmp(text + at, s, n) == 0;
    };
    auto skipTo = [&](size_t at, const char* end) -> size_t {
        size_t n = std::strlen(end);
        for (size_t i = at; i + n <= size; ++i)
            if (std::memcmp(text + i, end, n) == 0) return i + n;
        return size;
    };
    auto isContainer = [&](size_t nameAt) {
        for (const char* name : {"array", "dict"}) {
            size_t n = std::strlen(name);
            if (!startsWith(nameAt, name)) continue;
            if (nameAt + n == size) return true;
            char c = text[nameAt + n];
            if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
        }
        return false;
    };
    size_t depth = 0;
    for (size_t i = 0; i < size;) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA sections must be tested before the general declaration case, which
        // would stop at the first closing bracket inside them. Array tags quoted in them do not
        // count.
        if (startsWith(i, "<!--")) {
            i = skipTo(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
        } else if (startsWith(i, "<?")) {
            i = skipTo(i + 2, "?>");
        } else if (startsWith(i, "<!")) {
            i = skipTo(i + 2, ">");
        } else if (startsWith(i, "</")) {
            // depth is unsigned, so a stray closing tag at 0 would wrap it to a huge number.
            if (isContainer(i + 2) && depth > 0) --depth;
            i = skipTo(i + 2, ">");
        } else {
            bool container = isContainer(i + 1);
            size_t end = skipTo(i + 1, ">");
            // end is one past the closing bracket, which puts the slash at end - 2. An empty
            // self-closing container leaves depth unchanged.
            bool selfClosing = end >= 2 && end <= size && text[end - 2] == '/';
            if (container && !selfClosing && ++depth > maximumDepth) return "nested too deeply";
            i = end;
        }
    }
    return {};
}

}  // namespace platform::plistcheck
