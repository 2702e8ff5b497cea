// deps: sampler
// max_len: 8192 (an SFZ text of a few regions, or a small WavPack file)
// The SFZ loader and the WavPack decoder on arbitrary bytes. The first byte chooses: even, the
// rest is SFZ text loaded from a folder that holds a few samples, a sub-folder, a FIFO and a
// damaged file; odd, the rest is a WavPack stream. Either way the engine is then played and
// rendered, so loop and playback points from the input are exercised too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/OSLog.h"
#include "sampler/SamplerData.h"
#include "sampler/SamplerEntryPoints.h"

using namespace tessaly;

namespace {

void writeWav(const std::string& path, int channels, int frames) {
    // A minimal 16-bit PCM WAVE file.
    const uint32_t dataBytes = uint32_t(frames * channels * 2);
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(22050);
    u32(uint32_t(22050 * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    for (int i = 0; i < frames * channels; ++i) u16(uint16_t(int16_t((i * 977) % 20000 - 10000)));
}

struct Folder {
    std::string root;
    Folder() {
        char pattern[] = "/tmp/tessaly-fuzz-sfz-XXXXXX";
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root + "/sub/deeper");
        writeWav(root + "/a.wav", 1, 300);
        writeWav(root + "/sub/b.wav", 2, 200);
        writeWav(root + "/sub/deeper/c d.wav", 1, 5);
        std::ofstream(root + "/bad.wv") << "wvpk broken";
        std::ofstream(root + "/bad.wav") << "RIFF????WAVE";
        std::filesystem::create_directory(root + "/dir.wav");
        ::mkfifo((root + "/fifo.wav").c_str(), 0600);
        ::mkfifo((root + "/fifo.wv").c_str(), 0600);
        platform::setOSLogSink([](const platform::OSLogRecord&) {});
        std::fflush(stdout);
        std::freopen("/dev/null", "w", stdout);  // WavPack errors are printed
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void play(CoreSampler& engine, uint8_t seed) {
    engine.init(44100);
    engine.isMonophonic = seed & 1;
    engine.isLegato = seed & 2;
    engine.glideRate = (seed & 4) ? 0.05f : 0.0f;
    engine.isFilterEnabled = seed & 8;
    float left[16], right[16];
    float* out[2] = {left, right};
    for (unsigned note : {0u, 37u, 60u, 61u, 127u}) engine.playNote((note + seed) % 128, (seed * 7u + note) % 128);
    for (int i = 0; i < 40; ++i) {
        for (int k = 0; k < 16; ++k) left[k] = right[k] = 0;
        engine.render(2, 16, out);
        if (i == 20) engine.stopNote(60, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode & 1) {
        DecodedSamples decoded;
        std::string reason;
        if (decodeWavPack(data + 1, size - 1, decoded, reason)) {
            CoreSampler engine;
            SampleDataDescriptor d;
            d.sampleRate = decoded.sampleRate;
            d.channelCount = decoded.channelCount;
            d.sampleCount = decoded.frameCount;
            d.isInterleaved = false;
            d.data = decoded.samples.get();
            d.sampleDescriptor.isLooping = mode & 2;
            d.sampleDescriptor.loopStartPoint = 0.25f;
            engine.loadSampleData(d);
            engine.buildKeyMap();
            play(engine, mode);
        }
        return 0;
    }
    const std::string path = folder.root + "/sub/set.sfz";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    SamplerData sfz;
    sfz.loadSFZ(platform::URL::fileURLWithPath(path));
    play(*sfz.coreDataRef(), mode);
    return 0;
}
