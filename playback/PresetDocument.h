#pragma once
// Reads sampler instrument documents (the layout the preset builder writes): key zones naming
// sample files, and the amplitude envelope's attack and release. Outside bytes: anything that is
// not such a document gives no result and the reason.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

struct PresetZone {
    std::string file;  // as written; relative paths count from the document's folder
    int minKey = 0, maxKey = 127, rootKey = 60;
    bool loop = false;
};

struct PresetDocument {
    std::vector<PresetZone> zones;
    double attack = 0, release = 0;  // seconds, from the first layer that gives them
};

// Documents above this size are refused.
inline constexpr size_t kMaximumPresetDocumentBytes = size_t(4) << 20;

std::optional<PresetDocument> readPresetDocument(std::span<const uint8_t> bytes, std::string* error = nullptr);

}  // namespace tessaly
