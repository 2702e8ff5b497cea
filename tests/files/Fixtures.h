/*
 * Gives audio tests a temporary directory, generated signals, whole-file reading and writing,
 * shell commands and a way to wait for an asynchronous result. A typical path is to make a signal,
 * write it into a ScratchDir with settings from pcm, let the code under test work on it, and read
 * the output back as samples or raw bytes. Completion connects a callback on another thread to the
 * waiting test, with a mutex around the state they share.
 */
#pragma once
// Generated audio fixtures and small helpers for the audio-file tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

namespace fixtures {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-convert-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy
        // of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        path_ = ::mkdtemp(buf.data());
    }
    ~ScratchDir() {
        // With an error code, a failed removal is not thrown; an exception leaving a destructor
        // would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }
    platform::URL url(const std::string& name) const { return platform::URL(path(name)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets a test compare with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path path_;
};

inline platform::AudioSettings pcm(double rate, uint32_t channels, uint32_t bits, bool isFloat = false,
                                   bool bigEndian = false) {
    using namespace platform;
    // All values are doubles, so flags are stored as 1.0 or 0.0. The defaults give little-endian
    // integers.
    return {{AVFormatIDKey, double(kAudioFormatLinearPCM)}, {AVSampleRateKey, rate},
            {AVNumberOfChannelsKey, double(channels)},      {AVLinearPCMBitDepthKey, double(bits)},
            {AVLinearPCMIsFloatKey, isFloat ? 1.0 : 0.0},   {AVLinearPCMIsBigEndianKey, bigEndian ? 1.0 : 0.0}};
}

// A buffer of a sine per channel (channel c at hz * (c + 1)), or of a constant when hz is 0.
inline platform::AVAudioPCMBufferPtr signal(double rate, uint32_t channels, uint32_t frames, double hz = 440,
                                            float amplitude = 0.5f) {
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(rate, channels), frames);
    // Sine values are rounded to multiples of 1/32768, the steps of 16-bit audio: at amplitude 0.5
    // the crest is 16383.5, rounded to 16384, which gives 0.5. A constant is stored as it is.
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData()[c][i] =
                hz == 0 ? amplitude
                        : float(std::round(amplitude * std::sin(2 * M_PI * hz * (c + 1) * i / rate) * 32767) / 32768);
    buffer->setFrameLength(frames);
    return buffer;
}

inline void writeFile(const platform::URL& url, const platform::AudioSettings& settings,
                      const platform::AVAudioPCMBuffer& buffer) {
    platform::AVAudioFile::forWriting(url, settings)->write(buffer);
}

inline platform::AVAudioPCMBufferPtr readFile(const platform::URL& url) {
    auto file = platform::AVAudioFile::forReading(url);
    // One frame more than the file states, so even an empty file asks for a buffer of 1. Take the
    // number of frames from frameLength, not from the capacity.
    auto buffer = platform::AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(file->length()) + 1);
    file->read(*buffer);
    return buffer;
}

inline std::string bytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file gives this marker and an empty one gives "", so a comparison can tell them
    // apart.
    if (!f) return "<missing>";
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void writeBytes(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// The redirections bind to the last command of a pipeline or list. The result is the raw status of
// system: 0 for success, but on POSIX an exit code of 1 arrives as 256.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Collects one completion, from whatever thread it arrives on.
class Completion {
public:
    std::function<void(const std::optional<platform::Error>&)> handler() {
        // The handler keeps a plain pointer to this object, which must outlive every call. A later
        // call replaces the stored error and raises the count.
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
        // The condition is tested before sleeping, so a completion that came before wait is not
        // missed; a timeout returns false.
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
        // Empty both for success and before any completion, so wait first. The lock is taken
        // inside error(); holding it here as well would deadlock, since the mutex is not
        // recursive.
        auto e = error();
        return e ? e->localizedDescription() : "";
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
    std::optional<platform::Error> error_;
};

}  // namespace fixtures
