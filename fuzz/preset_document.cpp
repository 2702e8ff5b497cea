// deps: playback
// max_len: 16384 (a document of a few dozen zones)
// Sampler instrument documents from outside: the reader either refuses them or gives zones that
// hold usable keys.
#include <cstddef>
#include <cstdint>
#include <span>

#include "playback/PresetDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > tessaly::kMaximumPresetDocumentBytes) return 0;
    std::string error;
    auto doc = tessaly::readPresetDocument(std::span<const uint8_t>(data, size), &error);
    if (!doc) return 0;
    for (const auto& z : doc->zones)
        if (z.file.empty() || z.minKey < 0 || z.maxKey > 127 || z.minKey > z.maxKey || z.rootKey < 0 || z.rootKey > 127)
            __builtin_trap();
    if (!(doc->attack >= 0) || !(doc->release >= 0)) __builtin_trap();
    return 0;
}
