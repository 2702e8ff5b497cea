/*
 * Turns a free-form name into a single path component and places it in a folder. fileURLInside
 * builds on safeFileName, then compares the finished paths as text, so symbolic links are not
 * resolved.
 */
#include "presets/SafeFileName.h"

#include <filesystem>

namespace tessaly {

namespace {
constexpr size_t kMaximumFileNameBytes = 255;
constexpr const char* kFallbackName = "Untitled";
}  // namespace

std::string safeFileName(const std::string& name, const std::string& suffix) {
    std::string cleaned;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        cleaned += (c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    if (cleaned.find_first_not_of('.') == std::string::npos) cleaned = kFallbackName;
    const std::string tail = suffix.empty() ? std::string() : "." + suffix;
    // Counted in bytes: the suffix "bank" makes a 5-byte tail and leaves 250 for the name.
    const size_t room = tail.size() < kMaximumFileNameBytes ? kMaximumFileNameBytes - tail.size() : 1;
    if (cleaned.size() > room) {
        size_t cut = room;
        // Never split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) --cut;
        cleaned.resize(cut);
        // The cut can leave only dots, as with 300 dots before a letter, so the test runs again.
        if (cleaned.find_first_not_of('.') == std::string::npos) cleaned = kFallbackName;
    }
    return cleaned + tail;
}

std::optional<platform::URL> fileURLInside(const platform::URL& folder, const std::string& name,
                                           const std::string& suffix) {
    const std::string file = safeFileName(name, suffix);
    platform::URL url = folder.appendingPathComponent(file);
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(url.path()).lexically_normal().parent_path();
    // The added slash makes parent_path() yield the folder itself: "/a/b/" gives "/a/b", while
    // "/a/b" would give "/a".
    const fs::path expected = fs::path(folder.path() + "/").lexically_normal().parent_path();
    if (parent != expected || fs::path(url.path()).filename() != file) return std::nullopt;
    return url;
}

}  // namespace tessaly
