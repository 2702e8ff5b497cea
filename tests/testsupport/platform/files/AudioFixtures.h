#pragma once
// Audio fixtures for the file tests: a scratch folder that hands out URLs, PCM settings,
// generated buffers, files written and read back, shell tools (sox, ffmpeg) run quietly, and a
// collector of one completion callback.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

namespace testsupport {

class AudioScratch : public ScratchDir {
public:
    AudioScratch() : ScratchDir("tessaly-files") {}
    platform::URL url(const std::string& name) const { return platform::URL(path(name)); }
};

inline platform::AudioSettings pcmSettings(double rate, uint32_t channels, uint32_t bits, bool isFloat = false,
                                           bool bigEndian = false) {
    using namespace platform;
    return {{AVFormatIDKey, double(kAudioFormatLinearPCM)}, {AVSampleRateKey, rate},
            {AVNumberOfChannelsKey, double(channels)},      {AVLinearPCMBitDepthKey, double(bits)},
            {AVLinearPCMIsFloatKey, isFloat ? 1.0 : 0.0},   {AVLinearPCMIsBigEndianKey, bigEndian ? 1.0 : 0.0}};
}

// Values exactly representable at `bits` bits (and in float32), deterministic.
inline std::vector<float> exactSamples(size_t count, uint32_t bits, uint32_t seed = 1) {
    std::vector<float> out(count);
    uint32_t state = seed * 2654435761u + 1;
    uint32_t usable = bits > 24 ? 24 : bits;
    double full = std::ldexp(1.0, int(usable - 1));
    for (auto& v : out) {
        state = state * 1664525u + 1013904223u;
        int64_t k = int64_t(state >> (32 - usable)) - int64_t(full);
        v = float(double(k) / full);
    }
    return out;
}

// A de-interleaved float buffer of `channels` channels of the samples (channel c starts 7c later).
inline platform::AVAudioPCMBufferPtr samplesBuffer(double rate, uint32_t channels, const std::vector<float>& samples) {
    auto buffer =
        platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(rate, channels), uint32_t(samples.size()));
    for (uint32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < samples.size(); ++i)
            buffer->floatChannelData()[c][i] = samples[(i + c * 7) % samples.size()];
    buffer->setFrameLength(uint32_t(samples.size()));
    return buffer;
}

// The same sine on every channel.
inline platform::AVAudioPCMBufferPtr sineBuffer(double rate, uint32_t channels, size_t frames, double hz, float amp) {
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(rate, channels), uint32_t(frames));
    for (size_t i = 0; i < frames; ++i) {
        float s = amp * float(std::sin(2 * kPi * hz * double(i) / rate));
        for (uint32_t c = 0; c < channels; ++c) buffer->floatChannelData()[c][i] = s;
    }
    buffer->setFrameLength(uint32_t(frames));
    return buffer;
}

// Channel c holds a sine at hz * (c + 1) on the 16-bit grid (so 16-bit files keep it exactly),
// or a constant when hz is 0.
inline platform::AVAudioPCMBufferPtr toneBuffer(double rate, uint32_t channels, uint32_t frames, double hz = 440,
                                                float amplitude = 0.5f) {
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(rate, channels), frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData()[c][i] =
                hz == 0 ? amplitude
                        : float(std::round(amplitude * std::sin(2 * kPi * hz * (c + 1) * i / rate) * 32767) / 32768);
    buffer->setFrameLength(frames);
    return buffer;
}

inline void writeAudioFile(const platform::URL& url, const platform::AudioSettings& settings,
                           const platform::AVAudioPCMBuffer& buffer) {
    platform::AVAudioFile::forWriting(url, settings)->write(buffer);
}

// The whole file in its processing format.
inline platform::AVAudioPCMBufferPtr readAudioFile(const platform::URL& url) {
    auto file = platform::AVAudioFile::forReading(url);
    auto buffer = platform::AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(file->length()) + 1);
    file->read(*buffer);
    return buffer;
}

// Runs a shell command with its output discarded; the exit status.
inline int runQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// What a shell command prints on its standard output (its errors discarded).
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

// A file made by ffmpeg from a sine: `seconds` of `hz` at `rate` Hz in `channels` channels, then
// `args` (codec and container options). True when ffmpeg succeeded.
inline bool ffmpegSine(const std::string& path, double hz, int rate, int channels, double seconds,
                       const std::string& args = "") {
    return runQuiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                    ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
                    std::to_string(channels) + " " + args + " '" + path + "'") == 0;
}

// The files' bytes one after the other in `path`: their streams joined end to end.
inline void joinFiles(const std::string& path, const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& part : parts) all += readBytes(part);
    std::ofstream(path, std::ios::binary) << all;
}

// Overwrites the file from `fromFraction` of its size to its end with pseudo-random bytes.
inline void damageFile(const std::string& path, double fromFraction, unsigned seed = 1) {
    std::string bytes = readBytes(path);
    uint32_t state = seed * 2654435761u + 7;
    for (size_t i = size_t(double(bytes.size()) * fromFraction); i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// A FLAC file's bytes with the stream info's 36-bit total frame count replaced.
inline std::string flacWithTotalFrames(std::string bytes, uint64_t total) {
    // "fLaC", a 4-byte block header, then the stream info, whose count ends 18 bytes in.
    uint64_t packed = 0;
    for (int i = 0; i < 8; ++i) packed = packed << 8 | uint8_t(bytes[size_t(18 + i)]);
    packed = (packed & ~((uint64_t(1) << 36) - 1)) | (total & ((uint64_t(1) << 36) - 1));
    for (int i = 7; i >= 0; --i, packed >>= 8) bytes[size_t(18 + i)] = char(packed & 0xff);
    return bytes;
}

// Collects one completion, from whatever thread it arrives on.
class Completion {
public:
    std::function<void(const std::optional<platform::Error>&)> handler() {
        return [this](const std::optional<platform::Error>& error) {
            std::lock_guard lock(mutex_);
            ++calls_;
            error_ = error;
            cv_.notify_all();
        };
    }
    // Waits for the first call; true when it came.
    bool wait(double seconds = 20) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return calls_ > 0; });
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<platform::Error> error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }
    std::string message() const {
        auto e = error();
        return e ? e->localizedDescription() : "";
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
    std::optional<platform::Error> error_;
};

}  // namespace testsupport
