// deps: playback
// max_len: 16384 (an instrument of a few dozen zones)
// EXS instruments from outside: the reader either refuses them or gives zones whose ranges and
// indices the player can use as they are.
#include <cstddef>
#include <cstdint>
#include <span>

#include "playback/EXSInstrument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto instrument = tessaly::readEXSInstrument(std::span<const uint8_t>(data, size), &error);
    if (!instrument) return 0;
    if (instrument->zones.empty()) __builtin_trap();
    for (const auto& z : instrument->zones) {
        if (z.minKey < 0 || z.maxKey > 127 || z.minKey > z.maxKey || z.rootKey < 0 || z.rootKey > 127) __builtin_trap();
        if (z.minVelocity < 0 || z.maxVelocity > 127 || z.minVelocity > z.maxVelocity) __builtin_trap();
        if (z.sample < 0 || size_t(z.sample) >= instrument->samples.size()) __builtin_trap();
        if (z.group >= int(instrument->groups.size())) __builtin_trap();
        if (z.loop && z.loop->first >= z.loop->second) __builtin_trap();
        if (z.sampleEnd && *z.sampleEnd <= z.sampleStart) __builtin_trap();
        const auto& file = instrument->samples[size_t(z.sample)].fileName;
        if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) __builtin_trap();
    }
    return 0;
}
