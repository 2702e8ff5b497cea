#pragma once
// Unique names and ids for new presets and banks.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

struct Uniquifier {
    // The proposed name, trimmed, made unique against `to` (exact comparison): a trailing number
    // word is counted on ("Pad 3" → "Pad 4"), other names get " 1", " 2" …; with added text the
    // text is appended again on each pass instead.
    static std::string getUniqueName(const std::string& compare, const std::vector<std::string>& to,
                                     const std::optional<std::string>& addingText = std::nullopt);
    static std::string getUniqueName(const std::string& compare, const std::set<std::string>& taken,
                                     const std::optional<std::string>& addingText = std::nullopt);
    // One above the highest id (1 for none), or with `usesNegativeIDs` min(lowest − 1, −1).
    // Never an id of the list, also at the ends of the 64-bit range.
    static int64_t getSafeID(const std::vector<int64_t>& ids, bool usesNegativeIDs);
    static int64_t getSafeID(const std::set<int64_t>& ids, bool usesNegativeIDs);
};

// Anything that can list the ids and names it uses.
class UniqueNameAndIDList {
public:
    virtual ~UniqueNameAndIDList() = default;
    virtual std::vector<int64_t> idsInUse() const = 0;
    virtual std::vector<std::string> namesInUse() const = 0;

    int64_t getUniqueID(bool useNegative) const { return Uniquifier::getSafeID(idsInUse(), useNegative); }
    std::string getUniqueName(const std::string& suggestedName,
                              const std::optional<std::string>& addingText = std::nullopt) const {
        return Uniquifier::getUniqueName(suggestedName, namesInUse(), addingText);
    }
};

}  // namespace tessaly
