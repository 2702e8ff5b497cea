#pragma once
// A WAV file longer than a whole-file read takes: 8-bit mono, its sample data left sparse, so it
// takes no room on disk however long it claims to be.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

inline void writeSparseWav(const std::string& path, uint32_t frames) {
    std::string out = "RIFF";
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put(36 + frames, 4);
    out += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(44100, 4), put(1, 2), put(8, 2);
    out += "data";
    put(frames, 4);
    std::ofstream(path, std::ios::binary) << out;
    std::filesystem::resize_file(path, out.size() + frames);
}

}  // namespace testsupport
