// deps: playback
// max_len: 16384 (a document of a few dozen zones)
// Sampler instrument documents loaded into the playback sampler's unit: the zones name sample
// files of a scratch folder (mono, stereo, damaged, empty, a folder, missing ones), and every key
// is then played and rendered. A load either fails with the unit's error or plays finite audio.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/SamplerUnitPlay.h"
#include "platform/foundation/Error.h"
#include "playback/PlatformSampler.h"

namespace {

void put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

// A 16-bit PCM WAVE file of a short sine.
std::string wave(uint16_t channels, uint32_t frames, uint32_t rate) {
    std::string data;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c) put(data, uint16_t(int16_t(std::lround(12000 * std::sin(f * 0.3 + c)))), 2);
    std::string out = "RIFF";
    put(out, uint32_t(36 + data.size()), 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    put(out, rate * channels * 2, 4);
    put(out, channels * 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, uint32_t(data.size()), 4);
    return out + data;
}

void write(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

const std::string& folder() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        std::string dir = made ? made : "/tmp";
        write(dir + "/a.wav", wave(1, 400, 44100));
        write(dir + "/s.wav", wave(2, 300, 22050));
        write(dir + "/one.wav", wave(1, 1, 8000));
        std::string cut = wave(1, 400, 44100);
        write(dir + "/cut.wav", cut.substr(0, 60));
        write(dir + "/bad.wav", "RIFF\xff\xff\xff\xffWAVEjunk");
        write(dir + "/empty.wav", "");
        std::error_code ec;
        std::filesystem::create_directory(dir + "/dir.wav", ec);
        return dir;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/input.aupreset";
    write(path, std::string(reinterpret_cast<const char*>(data), size));
    fuzzsampler::loadAndPlayEveryKey(path);
    return 0;
}
