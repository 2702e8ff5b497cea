// deps: playback
// max_len: 4096 (a bank of one short wave: the chunk walk reads headers, the library the rest)
// DLS banks loaded into the playback sampler's unit: the chunk walk refuses what does not nest
// (and a bank it refuses never loads), FluidSynth's reader takes the rest; a loaded bank then
// plays every key to finite audio.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fuzz/SamplerUnitPlay.h"
#include "platform/foundation/Error.h"
#include "playback/DLSCheck.h"
#include "playback/PlatformSampler.h"

namespace {

const std::string& inputPath() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : "/tmp") + "/input.dls";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(inputPath().c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const bool refused = tessaly::isDLSHeader(std::span(data, size)) &&
                         tessaly::dlsStructureFault(std::span(data, size)).has_value();
    tessaly::SamplerUnit unit;
    unit.allocateRenderResources();
    try {
        unit.loadInstrument(platform::URL(inputPath()));
    } catch (const platform::Error&) {
        return 0;
    }
    if (refused) __builtin_trap();
    fuzzsampler::playEveryKey(unit);
    return 0;
}
