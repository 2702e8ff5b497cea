// deps: playback
// max_len: 4096 (a bank of one short sample: headers, generators, sample headers)
// SoundFont banks loaded into the playback sampler's unit through FluidSynth's reader: a bank it
// refuses never loads, and a loaded bank plays every key to finite audio.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/SamplerUnitPlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsampler::writeInput(data, size, "sf2");
    fuzzsampler::loadAndPlayEveryKey(path);
    return 0;
}
