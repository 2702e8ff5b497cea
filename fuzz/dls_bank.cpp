// deps: playback
// max_len: 4096 (a bank of one short wave: the chunk walk reads headers, the library the rest)
// DLS banks loaded into the playback sampler's unit: the chunk walk refuses what does not nest
// (and a bank it refuses never loads), FluidSynth's reader takes the rest; a loaded bank then
// plays every key to finite audio.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/SamplerUnitPlay.h"
#include "playback/DLSCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsampler::writeInput(data, size, "dls");
    const bool refused = tessaly::isDLSHeader(std::span(data, size)) &&
                         tessaly::dlsStructureFault(std::span(data, size)).has_value();
    fuzzsampler::loadAndPlayEveryKey(path, [refused] {
        if (refused) __builtin_trap();
    });
    return 0;
}
