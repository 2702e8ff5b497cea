/*
 * Converts between property-list bytes and PlistValue trees. Reading picks the format from the
 * first bytes, runs the matching check from plistcheck, then goes through readBinary or, for XML,
 * through libplist and fromNode; the URL overload loads the file and hands its bytes on. Writing
 * builds a libplist tree with toNode and lets the library serialise it. Dates that 32-bit seconds
 * cannot carry cross the library as raw doubles inside a tiny binary list. Node owns the libplist
 * trees, so a throw midway still frees them.
 */
#include "platform/foundation/PropertyListSerialization.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListChecks.h"

namespace platform {

namespace {


Error plistError(const std::string& reason) {
    return Error(NSCocoaErrorDomain, PropertyListSerialization::kPropertyListErrorCode,
                 "The data couldn't be read because it isn't in the correct format: " + reason);
}

// libplist keeps a date as a double but its date calls take 32-bit seconds (1933 to 2069).
// Dates beyond pass through a one-object binary list, which carries the double itself.
plist_t dateNode(double t) {
    // Header, marker with 8 date bytes, one table byte and the trailer make 50 bytes. Those not
    // set below stay zero, which supplies the root index 0 and the high bytes of the big-endian
    // counts.
    uint8_t bytes[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    uint64_t bits;
    std::memcpy(&bits, &t, 8);
    for (int i = 0; i < 8; ++i) bytes[9 + i] = uint8_t(bits >> (56 - 8 * i));
    bytes[17] = 8;  // offset table: the one object at 8
    uint8_t* trailer = bytes + 18;
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object, the root (0), table at 17
    trailer[31] = 17;
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes), sizeof bytes, &node);
    if (!node || plist_get_node_type(node) != PLIST_DATE) {
        if (node) plist_free(node);
        throw plistError("date out of range");
    }
    return node;
}

// Serialises the node by itself to get at the double. The only object then starts at byte 8, so
// its marker and 8 big-endian bytes end at 17, the least length accepted.
double dateSeconds(plist_t node) {
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &out, &length);
    std::unique_ptr<char, decltype(&std::free)> owner(out, &std::free);
    if (!out || length < 17 || uint8_t(out[8]) != 0x33) throw plistError("unreadable date");
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | uint8_t(out[9 + i]);
    double t;
    std::memcpy(&t, &bits, 8);
    return t;
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Copies the tree, so the result stays valid after libplist's nodes are freed. depth is the number
// of containers around the node, 0 at the root: with a limit of 128, a string inside 128 arrays
// passes and one inside 129 throws.
PlistValue fromNode(plist_t node, size_t depth, const PropertyListReadLimits& limits) {
    if (depth > limits.maximumDepth) throw plistError("nested too deeply");
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PlistValue(v != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return PlistValue(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PlistValue(v);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            return PlistValue(p ? std::string(p, size_t(length)) : std::string());
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            const auto* bytes = reinterpret_cast<const uint8_t*>(p);
            return PlistValue(bytes ? PlistData(bytes, bytes + length) : PlistData());
        }
        case PLIST_DATE: {
            double t = dateSeconds(node);
            if (!plistcheck::isStorableDate(t)) throw plistError("date out of range");
            return PlistValue(PlistDate{t});
        }
        case PLIST_ARRAY: {
            PlistArray array;
            uint32_t n = plist_array_get_size(node);
            array.reserve(n);
            for (uint32_t i = 0; i < n; ++i) array.push_back(fromNode(plist_array_get_item(node, i), depth + 1, limits));
            return PlistValue(std::move(array));
        }
        case PLIST_DICT: {
            PlistDictionary dict;
            plist_dict_iter raw = nullptr;
            plist_dict_new_iter(node, &raw);
            // Freed also when a nested value throws.
            std::unique_ptr<void, decltype(&std::free)> it(raw, &std::free);
            for (;;) {
                char* rawKey = nullptr;
                plist_t value = nullptr;
                // The key is a fresh allocation to be freed each round, while value still belongs
                // to the dictionary. A null value marks the end.
                plist_dict_next_item(node, it.get(), &rawKey, &value);
                std::unique_ptr<char, decltype(&std::free)> key(rawKey, &std::free);
                if (!value) break;
                std::string name = key ? key.get() : "";
                dict.insert_or_assign(std::move(name), fromNode(value, depth + 1, limits));
            }
            return PlistValue(std::move(dict));
        }
        default:
            throw plistError("unsupported value type");
    }
}

// Returns a node the caller must free or hand to a parent. At most one alternative of the storage
// matches, and an empty value falls through to the throw at the end. The fixed depth limit bounds
// the recursion, as PropertyListReadLimits plays no part in writing.
plist_t toNode(const PlistValue& value, size_t depth) {
    if (depth > 10000) throw plistError("nested too deeply");
    const auto& s = value.storage();
    if (auto* b = std::get_if<bool>(&s)) return plist_new_bool(*b ? 1 : 0);
    if (auto* i = std::get_if<int64_t>(&s)) return plist_new_uint(static_cast<uint64_t>(*i));
    if (auto* d = std::get_if<double>(&s)) return plist_new_real(*d);
    if (auto* str = std::get_if<std::string>(&s)) {
        // libplist takes text as a C string, so whatever follows a NUL would be dropped without
        // notice.
        if (str->find('\0') != std::string::npos) throw plistError("text holds a NUL character");
        return plist_new_string(str->c_str());
    }
    if (auto* data = std::get_if<PlistData>(&s))
        return plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
    if (auto* date = std::get_if<PlistDate>(&s)) {
        double t = date->timeIntervalSinceReferenceDate;
        if (!plistcheck::isStorableDate(t)) throw plistError("date out of range");
        // floor, not truncation, keeps the microseconds non-negative: -1.25 becomes -2 seconds and
        // 750000 microseconds.
        double whole = std::floor(t);
        if (whole < double(std::numeric_limits<int32_t>::min()) || whole > double(std::numeric_limits<int32_t>::max()))
            return dateNode(t);
        int32_t usec = int32_t(std::lround((t - whole) * 1e6));
        // Rounding can reach a full second: a fraction of 0.9999996 gives 1000000, which is held
        // at 999999 and not carried into the seconds.
        if (usec >= 1000000) usec = 999999;
        return plist_new_date(int32_t(whole), usec);
    }
    if (auto* array = std::get_if<PlistArray>(&s)) {
        Node node(plist_new_array());
        // The array takes ownership of each appended node. If a nested toNode throws, the wrapper
        // frees the array with the items added so far; release gives it up only once it is
        // complete.
        for (const auto& item : *array) plist_array_append_item(node.get(), toNode(item, depth + 1));
        return node.release();
    }
    if (auto* dict = std::get_if<PlistDictionary>(&s)) {
        // std::map iterates in key order, and libplist keeps insertion order: sorted keys.
        Node node(plist_new_dict());
        for (const auto& [key, item] : *dict) {
            if (key.find('\0') != std::string::npos) throw plistError("key holds a NUL character");
            plist_dict_set_item(node.get(), key.c_str(), toNode(item, depth + 1));
        }
        return node.release();
    }
    throw plistError("an empty value cannot be written");
}

}  // namespace

PlistValue PropertyListSerialization::propertyList(const void* data, size_t size, PropertyListFormat* format,
                                                   const PropertyListReadLimits& limits) {
    if (!data || size == 0) throw plistError("no data");
    // libplist lengths are 32-bit, so a larger size would be cut by the cast below even where the
    // caller's limit allowed it.
    if (size > limits.maximumSize || size > std::numeric_limits<uint32_t>::max()) throw plistError("file too large");
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Six bytes decide the format, while checkBinary wants the full bplist00: another version is
    // refused as binary and not tried as XML.
    const bool binary = size >= 8 && std::memcmp(bytes, "bplist", 6) == 0;
    std::string reason = binary ? plistcheck::checkBinary(bytes, size, limits)
                                : plistcheck::checkXMLDepth(static_cast<const char*>(data), size, limits.maximumDepth);
    if (!reason.empty()) throw plistError(reason);
    if (binary) {
        // Read by our own checked reader: libplist's binary parser aborts on some hostile files.
        try {
            PlistValue value = plistcheck::readBinary(bytes, size);
            // Set only after a successful read, so a throw leaves the caller's variable as it was.
            if (format) *format = PropertyListFormat::binary;
            return value;
        } catch (const std::runtime_error& e) {
            throw plistError(e.what());
        }
    }
    plist_t root = nullptr;
    plist_from_xml(static_cast<const char*>(data), uint32_t(size), &root);
    if (!root) throw plistError("malformed XML property list");
    Node owner(root);
    PlistValue value = fromNode(root, 0, limits);
    if (format) *format = PropertyListFormat::xml;
    return value;
}

PlistValue PropertyListSerialization::propertyList(const URL& url, PropertyListFormat* format,
                                                   const PropertyListReadLimits& limits) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
    // turns it down as not regular.
    int fd = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw Error(NSCocoaErrorDomain, errno == ENOENT ? 260 : 257,
                    "The file \"" + url.lastPathComponent() + "\" couldn't be opened: " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the file tested is the one read even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(NSCocoaErrorDomain, 256, "The file \"" + url.lastPathComponent() + "\" is not a regular file.");
    if (uint64_t(st.st_size) > limits.maximumSize) throw plistError("file too large");
    PlistData bytes(size_t(st.st_size));
    size_t done = 0;
    // If the file shrank since fstat, the buffer is cut to the bytes received; if it grew, reading
    // stops at the size already checked against the limit.
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bytes.resize(done);
    return propertyList(bytes, format, limits);
}

PlistData PropertyListSerialization::data(const PlistValue& value, PropertyListFormat format) {
    Node root(toNode(value, 0));
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    if (!out) throw plistError("could not serialise");
    PlistData bytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
    if (format == PropertyListFormat::binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    return bytes;
}

std::optional<PlistDictionary> dictionaryWithContentsOf(const URL& url, std::string* error) {
    // Only Error becomes a message; other exceptions, such as a failed allocation, pass to the
    // caller.
    try {
        PlistValue value = PropertyListSerialization::propertyList(url);
        if (auto* dict = value.get<PlistDictionary>()) return std::move(*dict);
        if (error) *error = "the top level is not a dictionary";
    } catch (const Error& e) {
        if (error) *error = e.localizedDescription();
    }
    return std::nullopt;
}

void writePropertyList(const PlistValue& value, const URL& url, PropertyListFormat format) {
    // Serialised in full first, so a value that cannot be written throws before the file is
    // touched.
    PlistData bytes = PropertyListSerialization::data(value, format);
    writeAtomically(url, bytes.data(), bytes.size());
}

}  // namespace platform
