// deps: files platform_media
// max_len: 16384 (an audio file's headers and a few thousand frames)
// Reading an audio file: opening it, streaming reads from a position, and the whole-file reads
// (one buffer, float channels, peak) whose size the file's header decides.
#include <cstddef>
#include <cstdint>

#include "files/AudioFileUtilities.h"
#include "fuzz/FuzzFiles.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeInput(data, size);
    const uint64_t h = fuzzfiles::hash(data, size);
    const platform::URL url(path);
    try {
        auto file = (h & 1) ? AVAudioFile::forReading(url)
                            : AVAudioFile::forReading(url, platform::AVAudioCommonFormat::pcmFormatInt16, true);
        // Whole-file reads never throw: they give nothing instead.
        if (auto buffer = toAVAudioPCMBuffer(*file)) (void)peak(*buffer);
        (void)toFloatChannelData(*file);
        (void)duration(*file);
        if (auto chunk = AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(1 + (h >> 8) % 5000))) {
            file->setFramePosition(int64_t((h >> 24) % uint64_t(file->length() + 1)));
            for (int i = 0; i < 64; ++i) {
                file->read(*chunk);
                if (chunk->frameLength() == 0) break;
            }
        }
    } catch (const platform::Error&) {
    }
    try {
        (void)makeBuffer(url);
    } catch (const platform::Error&) {
    }
    fuzzfiles::remove(path);
    return 0;
}
