// deps: files
// max_len: 16384 (an audio file's headers and a few thousand frames)
// Waveform data of any file: a request with a value count, start and length drawn from the input,
// from a read position drawn from it too.
#include <cstddef>
#include <cstdint>

#include "files/WaveformDataRequest.h"
#include "fuzz/FuzzFiles.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeInput(data, size);
    const uint64_t h = fuzzfiles::hash(data, size);
    try {
        auto request = std::make_shared<WaveformDataRequest>(platform::URL(path));
        request->audioFile->setFramePosition(int64_t((h >> 40) % uint64_t(request->audioFile->length() + 1)));
        std::optional<int64_t> offset;
        std::optional<uint64_t> length;
        if (h & 1) offset = int64_t((h >> 8) % 4096) - 1024;
        if (h & 2) length = (h >> 24) % 8192;
        (void)request->getData(int64_t((h >> 2) % 8192), offset, length);
    } catch (const platform::Error&) {
    }
    fuzzfiles::remove(path);
    return 0;
}
