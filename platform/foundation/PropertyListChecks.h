#pragma once
// Structural checks of property-list bytes made before a parser sees them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/PropertyListSerialization.h"

namespace platform::plistcheck {

// Empty when the binary property list is well-formed within the limits: trailer, offset table,
// every object's extent and references inside the file, no reference cycles, nesting and
// expanded size within bounds. Otherwise the reason.
std::string checkBinary(const uint8_t* data, size_t size, const PropertyListReadLimits& limits);

// Reads a binary property list that checkBinary accepted; throws std::runtime_error with the
// reason for values a property list of ours cannot hold (null, uid).
PlistValue readBinary(const uint8_t* data, size_t size);

// Empty when the XML text nests arrays and dictionaries no deeper than the limit.
std::string checkXMLDepth(const char* text, size_t size, size_t maximumDepth);

}  // namespace platform::plistcheck
