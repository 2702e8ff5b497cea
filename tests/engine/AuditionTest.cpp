// Buffer audition on the null device: it plays and returns after the buffer's duration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "engine/Audition.h"
#include "tests/testsupport/Signals.h"

TEST(Audition, ReturnsAfterTheBuffersDurationNotWholeSeconds) {
    // The null device, restored afterwards for the tests that share this process.
    const char* before = std::getenv("TESSALY_AUDIO_DEVICE");
    const std::string previous = before ? before : "";
    setenv("TESSALY_AUDIO_DEVICE", "null", 1);
    for (double seconds : {0.3, 1.25}) {
        auto format = platform::AVAudioFormat::standard(44100, 2);
        const auto frames = uint32_t(seconds * 44100);
        auto buffer = platform::AVAudioPCMBuffer::make(*format, frames);
        buffer->setFrameLength(frames / 2);  // the capacity counts, not the filled length
        const auto tone = testsupport::sine(frames, 440, 44100, 0.2f);
        std::copy_n(tone.data(), frames / 2, buffer->floatChannelData()[0]);
        const auto start = std::chrono::steady_clock::now();
        tessaly::audition(*buffer);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, seconds * 0.99) << seconds;
        EXPECT_LT(took, seconds + 5.0) << seconds;
    }
    if (before)
        setenv("TESSALY_AUDIO_DEVICE", previous.c_str(), 1);
    else
        unsetenv("TESSALY_AUDIO_DEVICE");
}
