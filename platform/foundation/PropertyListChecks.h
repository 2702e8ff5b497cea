#pragma once
// Structural checks of property-list bytes made before a parser sees them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/PropertyListSerialization.h"

namespace platform::plistcheck {

// Dates both formats hold, reader and writer alike: years 0001 to 9999 (the XML form's four
// digits), in seconds since 2001-01-01.
constexpr double kEarliestDate = -63113904000.0;  // 0001-01-01T00:00:00Z
constexpr double kEndOfDates = 252423993600.0;    // 10000-01-01T00:00:00Z
constexpr bool isStorableDate(double t) { return t >= kEarliestDate && t < kEndOfDates; }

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
