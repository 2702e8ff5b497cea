#pragma once
// A tiny asset root in a scratch folder for the instrument tests: the sound table (CRLF rows,
// header first) and generated sample sets, each a looping mono sample under every key:
//   17  "Sine Keys"    a 441 Hz sine, WAV           (the layers' default sound)
//    3  "Saw Pad"      a 441 Hz sawtooth, WAV
//    5  "Sine Packed"  a 882 Hz sine, WavPack (made with the wavpack tool)
//  300  "Oxal Hiss"    white noise, WAV              (left out with withHiss = false)
// Each sample is 0.5 s at 44.1 kHz, loops seamlessly over its first 22,000 frames (whole periods
// of both tones) and peaks at 0.5.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/SoundCollection.h"
#include "tests/testsupport/AssetRoot.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

namespace testsupport {

inline constexpr int64_t kSineId = 17;
inline constexpr int64_t kSawId = 3;
inline constexpr int64_t kPackedId = 5;
inline constexpr int64_t kHissId = 300;
inline constexpr int kSampleRate = 44100;
inline constexpr int kSampleFrames = 22050;
// The loop's end: the frame the sampler jumps back at, the one that equals the loop's first.
inline constexpr int kLoopEnd = 22000;

// A 16-bit mono PCM WAV file.
inline void writeWav16(const std::string& path, const std::vector<float>& samples, int rate = kSampleRate) {
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [](std::string& s, uint16_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char(v >> 8));
    };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, uint32_t(rate));
    put32(out, uint32_t(rate * 2));
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (float v : samples) {
        const float c = std::fmax(-1.0f, std::fmin(1.0f, v));
        put16(out, uint16_t(int16_t(std::lrint(c * 32767.0f))));
    }
    std::ofstream(path, std::ios::binary) << out;
}

// One region over every key and velocity, looping from the first frame to `loopEnd`.
inline std::string loopingSFZ(const std::string& sample, int rootKey = 69, int loopEnd = kLoopEnd) {
    return "<group> lokey=0 hikey=127 pitch_keycenter=" + std::to_string(rootKey) +
           "\n<region> lovel=0 hivel=127 loop_mode=loop_continuous loop_start=0 loop_end=" +
           std::to_string(loopEnd) + " sample=" + sample + "\n";
}

struct AssetOptions {
    bool withHiss = true;
    // Rows appended to the table after the built-in ones (fields joined by tabs).
    std::vector<std::string> extraRows;
};

class InstrumentAssets {
public:
    explicit InstrumentAssets(AssetOptions options = {}) : dir_("tessaly-instrument") {
        const auto set = [](const char* name) {
            return (std::filesystem::path(oxal::FileConstants::kSampleSetsResource) / name).string();
        };
        std::vector<float> sine(kSampleFrames), saw(kSampleFrames), packed(kSampleFrames), hiss(kSampleFrames);
        uint32_t state = 12345;
        for (int i = 0; i < kSampleFrames; ++i) {
            const double t = double(i) / kSampleRate;
            sine[size_t(i)] = 0.5f * float(std::sin(2 * testsupport::kPi * 441 * t));
            saw[size_t(i)] = 0.5f * (2.0f * float((i % 100) / 100.0) - 1.0f);
            packed[size_t(i)] = 0.5f * float(std::sin(2 * testsupport::kPi * 882 * t));
            state = state * 1664525u + 1013904223u;
            hiss[size_t(i)] = 0.5f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
        }
        dir_.write(set("Sine/Sine.sfz"), loopingSFZ("samples/sine.wav"));
        std::filesystem::create_directories(dir_.path(set("Sine/samples")));
        writeWav16(dir_.path(set("Sine/samples/sine.wav")), sine);
        dir_.write(set("Saw/Saw.sfz"), loopingSFZ("saw.wav"));
        writeWav16(dir_.path(set("Saw/saw.wav")), saw);
        dir_.write(set("Packed/Packed.sfz"), loopingSFZ("packed.wv"));
        if (const auto& wv = packedSample(packed)) {
            std::error_code ec;
            packedMade_ = std::filesystem::copy_file(*wv, dir_.path(set("Packed/packed.wv")), ec);
        }

        std::string table = "id\tfile\tname\r\n";
        table += std::to_string(kSineId) + "\tSine/Sine.sfz\tSine Keys\r\n";
        table += std::to_string(kSawId) + "\tSaw/Saw.sfz\tSaw Pad\r\n";
        table += std::to_string(kPackedId) + "\tPacked/Packed.sfz\tSine Packed\r\n";
        if (options.withHiss) {
            dir_.write(set("Oxal Hiss/Oxal Hiss.sfz"), loopingSFZ("samples/Oxal Hiss.wav", 60));
            std::filesystem::create_directories(dir_.path(set("Oxal Hiss/samples")));
            writeWav16(dir_.path(set("Oxal Hiss/samples/Oxal Hiss.wav")), hiss);
            table += std::to_string(kHissId) + "\tOxal Hiss/Oxal Hiss.sfz\tOxal Hiss\r\n";
        }
        for (const auto& row : options.extraRows) table += row + "\r\n";
        dir_.write(oxal::SFZCollectionFromDB::kPathToTSV, table);
    }

    const std::string& root() const { return dir_.root().native(); }
    std::string path(const std::string& name) const { return dir_.path(name); }
    std::string sfzFolder() const { return dir_.path(oxal::FileConstants::kSampleSetsResource); }
    oxal::AssetsBundle bundle() const { return {oxal::FileConstants::kAssetsBundleIdentifier, root()}; }
    // The collection the conductor would read from this root.
    std::shared_ptr<oxal::SFZCollectionFromDB> collection() const {
        return oxal::SFZCollectionFromDB::make(bundle(), sfzFolder());
    }
    // False when the wavpack tool was missing (the packed sound then has no sample).
    bool packedMade() const { return packedMade_; }

private:
    // The tool runs once a process (it is most of an asset set's making); every set copies the file.
    static const std::optional<std::string>& packedSample(const std::vector<float>& samples) {
        static const testsupport::ScratchDir dir("tessaly-packed");
        static const std::optional<std::string> made = [&]() -> std::optional<std::string> {
            const std::string wav = dir.path("packed.wav"), wv = dir.path("packed.wv");
            writeWav16(wav, samples);
            const std::string command = "wavpack -q -y '" + wav + "' -o '" + wv + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return std::nullopt;
            return wv;
        }();
        return made;
    }

    testsupport::ScratchDir dir_;
    bool packedMade_ = false;
};

}  // namespace testsupport
