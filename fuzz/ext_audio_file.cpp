// deps: platform_files files platform_media
// max_len: 16384 (an audio file's headers and a few thousand frames)
// The extended audio file: any file opened, read in a client format drawn from the input (rate,
// channels, sample type and layout converted on the way), with a seek back to the start.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzFiles.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/files/PCMCodec.h"

using namespace platform;

namespace {
// Reads at most `limit` frames; stops at the end or at an error.
void readSome(ExtAudioFileRef file, const AudioStreamBasicDescription& client, uint32_t chunk, uint64_t limit) {
    const bool planar = pcm::isNonInterleaved(client);
    const uint32_t buffers = planar ? client.mChannelsPerFrame : 1;
    std::vector<std::vector<uint8_t>> storage(buffers, std::vector<uint8_t>(size_t(chunk) * client.mBytesPerFrame));
    uint64_t done = 0;
    while (done < limit) {
        AudioBufferList list;
        list.mNumberBuffers = buffers;
        for (uint32_t b = 0; b < buffers; ++b) {
            list.mBuffers[b].mNumberChannels = planar ? 1 : client.mChannelsPerFrame;
            list.mBuffers[b].mDataByteSize = uint32_t(storage[b].size());
            list.mBuffers[b].mData = storage[b].data();
        }
        uint32_t frames = chunk;
        if (ExtAudioFileRead(file, &frames, &list) != noErr || frames == 0) return;
        done += frames;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeInput(data, size);
    const uint64_t h = fuzzfiles::hash(data, size);
    ExtAudioFileRef file = nullptr;
    if (ExtAudioFileOpenURL(URL(path), &file) == noErr && file) {
        AudioStreamBasicDescription stored{};
        uint32_t bytes = sizeof stored;
        ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &bytes, &stored);
        int64_t length = 0;
        bytes = sizeof length;
        ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &bytes, &length);
        static const double rates[] = {0, 8000, 22050, 44100, 48000, 96000};
        static const uint32_t channelCounts[] = {0, 1, 2, 6};
        static const uint32_t depths[] = {16, 24, 32, 8, 32, 64};
        double rate = rates[h % 6] > 0 ? rates[h % 6] : stored.mSampleRate;
        uint32_t channels = channelCounts[(h >> 4) % 4] ? channelCounts[(h >> 4) % 4] : stored.mChannelsPerFrame;
        uint32_t kind = (h >> 8) % 6;
        if (rate > 0 && rate < 1e6 && channels > 0 && channels <= 64) {
            auto client = pcm::makeDescription(rate, channels, depths[kind], kind >= 4, (h >> 12) & 1, (h >> 13) & 1);
            if (ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == noErr) {
                uint32_t chunk = uint32_t(1 + (h >> 16) % 8192);
                readSome(file, client, chunk, 1 << 21);
                if (ExtAudioFileSeek(file, 0) == noErr) readSome(file, client, chunk, 1 << 16);
            }
        }
        ExtAudioFileDispose(file);
    }
    fuzzfiles::remove(path);
    return 0;
}
