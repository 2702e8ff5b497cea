// deps: files platform_media
// max_len: 16384 (an audio file's headers and a few thousand frames)
// The asset reader: an asset's tracks and formats, and its first audio track decoded to the end,
// in the track's own sample type or as linear PCM drawn from the input.
#include <cstddef>
#include <cstdint>

#include "files/AudioFileUtilities.h"
#include "fuzz/FuzzFiles.h"
#include "platform/files/Asset.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeInput(data, size);
    const uint64_t h = fuzzfiles::hash(data, size);
    auto asset = std::make_shared<AVURLAsset>(URL(path));
    (void)tessaly::audioFormat(*asset);
    try {
        auto reader = AVAssetReader::make(asset);
        auto tracks = asset->tracks(AVMediaTypeAudio);
        if (!tracks.empty()) {
            for (const auto& description : tracks[0]->formatDescriptions()) (void)makeAudioFormat(description);
            std::optional<AudioSettings> settings;
            if (h & 1) {
                static const double rates[] = {8000, 44100, 48000, 96000};
                static const double depths[] = {16, 24, 32, 8};
                settings = AudioSettings{{AVFormatIDKey, double(kAudioFormatLinearPCM)},
                                         {AVSampleRateKey, rates[(h >> 1) % 4]},
                                         {AVNumberOfChannelsKey, double(1 + (h >> 3) % 6)},
                                         {AVLinearPCMBitDepthKey, depths[(h >> 6) % 4]},
                                         {AVLinearPCMIsFloatKey, double((h >> 8) & 1)},
                                         {AVLinearPCMIsBigEndianKey, 0.0}};
            }
            auto output = std::make_shared<AVAssetReaderTrackOutput>(tracks[0], settings);
            if (reader->canAdd(output)) {
                reader->add(output);
                if (reader->startReading())
                    for (int i = 0; i < 512 && output->copyNextSampleBuffer(); ++i) {
                    }
                (void)reader->error();
            }
        }
    } catch (const Error&) {
    }
    fuzzfiles::remove(path);
    return 0;
}
