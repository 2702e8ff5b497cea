#pragma once
// Names for files the audio-file operations create beside their targets.
#include <optional>
#include <source_location>
#include <string>

#include "engine/Log.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

// Creates an empty file directory/stem.ext, or "stem n.ext" (n = 2, 3, ...) when that name is taken,
// so that no existing file is ever overwritten; absent when none can be created.
std::optional<platform::URL> reserveUniqueFile(const platform::URL& directory, const std::string& stem,
                                               const std::string& ext);

// Lower case, for extensions and format texts.
std::string lowercased(std::string text);

// Two URLs naming the same file (also through links or "..").
bool sameFile(const platform::URL& a, const platform::URL& b);

// A log location naming the operation as the log lines of these operations do.
inline LogLocation logAt(const char* function, const std::source_location& location = std::source_location::current()) {
    return LogLocation{location.file_name(), function, int(location.line())};
}

}  // namespace tessaly
