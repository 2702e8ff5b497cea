#pragma once
// Files picked for import: checked before any of their bytes reach the store. Only a regular
// file within the size cap is copied (into a folder of its own, removed with the copy) and read,
// within the property-list reader's limits on size and depth.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace tessaly {

struct PresetFileDialogs {
    // The picked files; empty when cancelled. The platform's file dialog unless a test sets it.
    static inline std::function<std::vector<std::string>()> choose;
};

// A private copy of a picked file; the folder goes with the object.
struct ImportCopy {
    std::string file;
    std::string folder;
    ~ImportCopy();
};

struct CheckedImport {
    std::unique_ptr<ImportCopy> copy;
    std::optional<platform::PlistDictionary> dictionary;
    std::string error;  // empty when the copy and its dictionary are there
};

inline constexpr uintmax_t kMaximumImportBytes = 32u << 20;

CheckedImport checkedImportCopy(const std::string& path, uintmax_t maximumBytes = kMaximumImportBytes);

}  // namespace tessaly
