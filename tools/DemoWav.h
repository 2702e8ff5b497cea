#pragma once
// The demos' last offline step: two rendered channels written as integer PCM, with the file's
// length, peak and loudness printed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/AudioFile.h"

namespace demowav {

// Writes `channels` (two of equal length) at `rate` with `bitDepth` bits; `shownPath` is what the
// summary names. Returns the program's exit code.
inline int writeStereoAndSummarise(const std::vector<std::vector<float>>& channels, double rate,
                                   const platform::URL& url, double bitDepth, const std::string& shownPath) {
    using namespace platform;
    const auto total = int64_t(channels[0].size());
    float peak = 0;
    double sumSquares = 0;
    for (const auto& ch : channels)
        for (float v : ch) {
            peak = std::max(peak, std::fabs(v));
            sumSquares += double(v) * v;
        }
    const double rms = std::sqrt(sumSquares / double(channels.size() * channels[0].size()));

    auto format = AVAudioFormat::standard(rate, 2);
    auto buffer = AVAudioPCMBuffer::make(*format, AVAudioFrameCount(total));
    buffer->setFrameLength(AVAudioFrameCount(total));
    for (uint32_t c = 0; c < 2; ++c) std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData()[c]);
    AudioSettings settings = format->settings();
    settings[AVLinearPCMBitDepthKey] = bitDepth;
    settings[AVLinearPCMIsFloatKey] = 0.0;
    try {
        auto file = AVAudioFile::forWriting(url, settings);
        file->write(*buffer);
    } catch (const Error& error) {
        std::fprintf(stderr, "Writing failed: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    const double duration = double(total) / rate;
    std::printf("File: %s\n", shownPath.c_str());
    std::printf("Length: %.3f s (%lld frames at %.0f Hz, 2 channels)\n", duration, static_cast<long long>(total), rate);
    std::printf("Peak: %.4f (%.2f dBFS)\n", peak, peak > 0 ? 20 * std::log10(peak) : -INFINITY);
    std::printf("Loudness: %.2f dBFS RMS (unweighted, whole file)\n", rms > 0 ? 20 * std::log10(rms) : -INFINITY);
    return 0;
}

}  // namespace demowav
