#pragma once
// File names made from names that users type or imported files carry.
#include <optional>
#include <string>

#include "platform/foundation/FileManager.h"

namespace tessaly {

// `name` + "." + `suffix` as one valid file name: separators, NUL and control characters become
// "_", a name that is empty or only dots becomes "Untitled", and the whole stays within 255
// bytes (cut at a character boundary).
std::string safeFileName(const std::string& name, const std::string& suffix);

// The file of that name directly inside `folder`; nothing if the result would lie elsewhere.
std::optional<platform::URL> fileURLInside(const platform::URL& folder, const std::string& name,
                                           const std::string& suffix);

}  // namespace tessaly
