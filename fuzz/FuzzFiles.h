// deps: files
#pragma once
// Shared by the file fuzz targets: the input written to a file in a scratch folder of the
// process, named with the extension its content suggests (the converter and the compressedness
// probe go by extension), and a few numbers drawn from the input for the call's parameters.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/Settings.h"
#include "files/BufferProcessing.h"

namespace fuzzfiles {

inline const std::string& folder() {
    static const std::string path = [] {
        // Quiet logs, and a memory bound that keeps a run fast (the bound itself is what is tested).
        tessaly::Settings::enableLogging = false;
        tessaly::setMaximumFileBufferBytes(size_t(64) << 20);
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : "/tmp");
    }();
    return path;
}

inline bool startsWith(const uint8_t* data, size_t size, const char* text, size_t at = 0) {
    size_t n = std::strlen(text);
    return size >= at + n && std::memcmp(data + at, text, n) == 0;
}

// An FNV-1a hash of the input: parameters follow the bytes, so mutations explore them too.
inline uint64_t hash(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

inline std::string extensionFor(const uint8_t* data, size_t size) {
    if (startsWith(data, size, "RIFF") || startsWith(data, size, "RF64")) return "wav";
    if (startsWith(data, size, "FORM")) return startsWith(data, size, "AIFC", 8) ? "aifc" : "aif";
    if (startsWith(data, size, "caff")) return "caf";
    if (startsWith(data, size, "fLaC")) return "flac";
    if (startsWith(data, size, "OggS")) return "ogg";
    if (startsWith(data, size, "ftyp", 4)) return "m4a";
    if (startsWith(data, size, "ID3")) return "mp3";
    if (size >= 2 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) return "aac";  // ADTS
    if (size >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) return "mp3";
    static const char* const others[] = {"wav", "mp3", "aac", "au", "", "caf"};
    return others[hash(data, size) % 6];
}

// The input as "<stem>.<ext>" in the folder; its path.
inline std::string writeInput(const uint8_t* data, size_t size, const std::string& stem = "input") {
    std::string ext = extensionFor(data, size);
    std::string path = folder() + "/" + stem + (ext.empty() ? "" : "." + ext);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

inline void remove(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace fuzzfiles
