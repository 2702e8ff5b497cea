#pragma once
// Reading and writing property lists (through libplist). Reading accepts the XML and the
// binary format; writing makes XML plist 1.0 with the standard header and the keys of every
// dictionary sorted, or binary. Input from outside is parsed within limits: its size, its
// nesting depth and (binary) its offsets, references and expanded size are checked first, so a
// hostile file is refused with a message instead of crashing or hanging the reader.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace platform {

enum class PropertyListFormat { xml, binary };

struct PropertyListReadLimits {
    size_t maximumSize = size_t(32) << 20;  // bytes of the file
    size_t maximumDepth = 128;              // nested arrays and dictionaries
    size_t maximumObjects = size_t(1) << 20;  // values after expanding shared binary objects
};

class PropertyListSerialization {
public:
    // Error code of every read and write failure (domain "NSCocoaErrorDomain").
    static constexpr int64_t kPropertyListErrorCode = 3840;

    // Parses a whole property list; throws platform::Error with the reason on failure.
    static PlistValue propertyList(const void* data, size_t size, PropertyListFormat* format = nullptr,
                                   const PropertyListReadLimits& limits = {});
    static PlistValue propertyList(const PlistData& data, PropertyListFormat* format = nullptr,
                                   const PropertyListReadLimits& limits = {}) {
        return propertyList(data.data(), data.size(), format, limits);
    }
    // Reads a file (regular files only, refused before reading when over the size limit).
    static PlistValue propertyList(const URL& url, PropertyListFormat* format = nullptr,
                                   const PropertyListReadLimits& limits = {});

    // Serialises a value; throws platform::Error for values a property list cannot hold
    // (an empty value, text with a NUL, a date outside what the format stores).
    static PlistData data(const PlistValue& value, PropertyListFormat format = PropertyListFormat::xml);
};

// The dictionary at the top level of a property-list file, or nothing when the file is missing,
// unreadable, refused or holds something else; `error` gets the reason.
std::optional<PlistDictionary> dictionaryWithContentsOf(const URL& url, std::string* error = nullptr);

// Writes `value` as an XML property list, atomically (see AtomicFile.h); throws platform::Error.
void writePropertyList(const PlistValue& value, const URL& url, PropertyListFormat format = PropertyListFormat::xml);

}  // namespace platform
