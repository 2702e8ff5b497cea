/*
 * Gives file tests a temporary folder that removes itself, repeatable sample data, ready-filled
 * audio buffers, and small helpers to run commands and to read or write whole files. The functions
 * are inline so that several test sources can include the header.
 */
#pragma once
// Scratch folders and generated signals for the file tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/foundation/FileManager.h"

namespace testfiles {

// Owns its folder: the constructor creates it and the destructor deletes it with everything
// inside, so paths taken from it are valid only while the object lives.
class ScratchDir {
public:
    ScratchDir() {
        auto base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "tessaly-files-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable copy that ends in a
        // zero byte.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        path_ = ::mkdtemp(buf.data());
    }
    ~ScratchDir() {
        // With an error code the removal reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }
    platform::URL url(const std::string& name) const { return platform::URL(path(name)); }
    const std::filesystem::path& dir() const { return path_; }

private:
    std::filesystem::path path_;
};

// Values exactly representable at `bits` bits (and in float32), deterministic.
inline std::vector<float> exactSamples(size_t count, uint32_t bits, uint32_t seed = 1) {
    std::vector<float> out(count);
    uint32_t state = seed * 2654435761u + 1;
    // A float holds 24 significant bits, so wider requests are cut to 24 to stay exact. At least 1
    // bit is required, or the shift below would be by 32.
    uint32_t usable = bits > 24 ? 24 : bits;
    double full = std::ldexp(1.0, int(usable - 1));
    for (auto& v : out) {
        state = state * 1664525u + 1013904223u;
        // Takes the top bits, the better mixed ones in this kind of generator, and centres them.
        // At 8 bits, 0 to 255 becomes -128 to 127, and dividing by 128 gives -1 to 0.992.
        int64_t k = int64_t(state >> (32 - usable)) - int64_t(full);
        v = float(double(k) / full);
    }
    return out;
}

// A de-interleaved float buffer holding `channels` channels of the given samples (channel c offset by c).
inline platform::AVAudioPCMBufferPtr floatBuffer(double rate, uint32_t channels, const std::vector<float>& samples) {
    auto format = platform::AVAudioFormat::standard(rate, channels);
    auto buffer = platform::AVAudioPCMBuffer::make(*format, platform::AVAudioFrameCount(samples.size()));
    // Channel c starts 7 * c samples in and wraps round, so mixed-up channels can be noticed. With
    // 10 samples, channel 1 starts at sample 7 and is back at sample 0 when i is 3.
    for (uint32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < samples.size(); ++i)
            buffer->floatChannelData()[c][i] = samples[(i + c * 7) % samples.size()];
    buffer->setFrameLength(platform::AVAudioFrameCount(samples.size()));
    return buffer;
}

inline platform::AVAudioPCMBufferPtr sineBuffer(double rate, uint32_t channels, size_t frames, double hz, float amp) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = amp * float(std::sin(2 * M_PI * hz * double(i) / rate));
    auto format = platform::AVAudioFormat::standard(rate, channels);
    auto buffer = platform::AVAudioPCMBuffer::make(*format, platform::AVAudioFrameCount(frames));
    for (uint32_t c = 0; c < channels; ++c) std::copy(s.begin(), s.end(), buffer->floatChannelData()[c]);
    buffer->setFrameLength(platform::AVAudioFrameCount(frames));
    return buffer;
}

// Returns 0 on success. The redirection applies to the last command only if several are joined by
// semicolons.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string readBytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file gives an empty string, the same as an empty file.
    if (!f) return {};
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace testfiles
