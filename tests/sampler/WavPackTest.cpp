// WavPack samples decoded into an engine: scaling, channel layouts, and files that are damaged,
// truncated or not files at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sampler/SamplerEntryPoints.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;
using testsupport::encodeWavPack;
using testsupport::region;

namespace {

// Loads a file into a fresh engine; returns the engine and what was printed.
struct Loaded {
    // Loaded owns the engine and the engine owns the buffers, so the pointer from buffer() is good
    // only while the Loaded it came from exists.
    std::unique_ptr<CoreSampler> engine = std::make_unique<CoreSampler>();
    std::string printed;
    // Null means the engine took no sample, which is how the tests below recognise a refused file.
    const CoreSampler::SampleBuffer* buffer() const {
        return engine->sampleBufferList.empty() ? nullptr : engine->sampleBufferList.front().get();
    }
};
Loaded loadFile(const std::string& path) {
    Loaded l;
    SampleFileDescriptor d;
    d.sampleDescriptor = region(60);
    // The descriptor borrows the characters of path, which outlive the load call below.
    d.path = path.c_str();
    // Only the load itself is captured, so whatever ends up in printed is the loader's own
    // message.
    testing::internal::CaptureStdout();
    tyCoreSamplerLoadCompressedFile(l.engine.get(), &d);
    l.printed = testing::internal::GetCapturedStdout();
    return l;
}

}  // namespace

TEST(WavPack, IntegerAndFloatSamplesAreScaledByTheirSize) {
    testsupport::ScratchDir dir;
    struct Case {
        const char* name;
        int channels, bits;
        bool isFloat;
        std::vector<int32_t> samples;
        std::vector<float> expected;  // channel after channel
    };
    float f[4] = {0.5f, -0.25f, 1.5f, -3.0f};
    // The encoder takes 32-bit integers, so the floats travel as their bit patterns. Converting
    // them by value would turn 0.5 into 0.
    std::vector<int32_t> floatBits(4);
    std::memcpy(floatBits.data(), f, sizeof f);
    // Integers are divided by two to the power of bits - 1: 32768 for 16 bits, 8388608 for 24 and
    // 128 for 8, so 64 in 8 bits is 0.5. The lowest integer gives exactly -1 and the highest stays
    // just below 1. Float samples pass unchanged, even beyond one.
    const std::vector<Case> cases = {
        {"mono16", 1, 16, false, {-32768, -1, 0, 16384, 32767}, {-1.0f, -1.0f / 32768, 0, 0.5f, 32767.0f / 32768}},
        {"stereo16", 2, 16, false, {100, -100, 200, -200, 300, -300},
         {100.0f / 32768, 200.0f / 32768, 300.0f / 32768, -100.0f / 32768, -200.0f / 32768, -300.0f / 32768}},
        {"mono24", 1, 24, false, {-8388608, 4194304, 8388607}, {-1.0f, 0.5f, 8388607.0f / 8388608}},
        {"mono8", 1, 8, false, {-128, 64}, {-1.0f, 0.5f}},
        {"float", 1, 32, true, floatBits, {0.5f, -0.25f, 1.5f, -3.0f}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path(std::string(c.name) + ".wv");
        testsupport::writeBytes(path, encodeWavPack(c.samples, c.channels, 48000, c.bits, c.isFloat));
        const Loaded l = loadFile(path);
        ASSERT_NE(l.buffer(), nullptr) << c.name << ": " << l.printed;
        const auto& b = *l.buffer();
        EXPECT_EQ(b.channelCount, c.channels) << c.name;
        EXPECT_EQ(b.sampleRate, 48000.0f) << c.name;
        // sampleCount counts frames, not values: the six stereo values make three frames.
        EXPECT_EQ(size_t(b.sampleCount) * size_t(c.channels), c.expected.size()) << c.name;
        // The input interleaves the channels, while the buffer holds the whole first channel
        // followed by the whole second.
        EXPECT_EQ(std::vector<float>(b.data.get(), b.data.get() + b.valueCount()), c.expected) << c.name;
        EXPECT_EQ(b.noteNumber, 60);
        EXPECT_TRUE(l.printed.empty()) << l.printed;
    }
}

TEST(WavPack, MoreThanTwoChannelsKeepTheFirstTwo) {
    testsupport::ScratchDir dir;
    // Each value names its place: frame 5 holds 1005, 2005, 3005 and 4005. A mixed-down, swapped
    // or shifted channel would show at once.
    std::vector<int32_t> four;
    for (int i = 0; i < 100; ++i)
        for (int c = 0; c < 4; ++c) four.push_back((c + 1) * 1000 + i);
    const std::string path = dir.path("quad.wv");
    testsupport::writeBytes(path, encodeWavPack(four, 4, 44100, 16));
    const Loaded l = loadFile(path);
    ASSERT_NE(l.buffer(), nullptr) << l.printed;
    const auto& b = *l.buffer();
    EXPECT_EQ(b.channelCount, 2);
    // Stops here on a wrong length, because the loop below indexes by it and finds the second
    // channel at offset 100.
    ASSERT_EQ(b.sampleCount, 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(b.data[size_t(i)], float(1000 + i) / 32768) << i;
        EXPECT_EQ(b.data[size_t(100 + i)], float(2000 + i) / 32768) << i;
    }
}

TEST(WavPack, DamagedFilesGiveOnlyTheirGoodFramesNeverGarbage) {
    testsupport::ScratchDir dir;
    std::vector<int32_t> samples(200000);
    // A smooth wave known for every index, so any decoded frame can be compared with what went in.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int32_t(10000 * std::sin(0.01 * double(i)));
    const auto bytes = encodeWavPack(samples, 1, 44100, 16);

    // Gives the number of frames that match the source. A damaged file may load in part or be
    // refused, but a refusal needs its message, and a frame that doesn't match has to be silence.
    auto check = [&](const std::vector<uint8_t>& damaged, const char* what) {
        const std::string path = dir.path(std::string(what) + ".wv");
        testsupport::writeBytes(path, damaged);
        const Loaded l = loadFile(path);
        if (!l.buffer()) {
            EXPECT_NE(l.printed.find("Wavpack error loading " + path + ": "), std::string::npos) << what;
            return size_t(0);
        }
        const auto& b = *l.buffer();
        // Damaged input must not make the buffer longer than the recording; it also keeps the
        // index into samples within range.
        EXPECT_LE(size_t(b.sampleCount), samples.size()) << what;
        size_t good = 0;
        for (size_t i = 0; i < size_t(b.sampleCount); ++i) {
            const float expected = float(samples[i]) / 32768;
            if (b.data[i] == expected) {
                ++good;
            } else {
                EXPECT_EQ(b.data[i], 0.0f) << what << " frame " << i;
                // One wrong frame is enough to fail; going on could print a message for each of up
                // to 200000 frames.
                if (b.data[i] != 0.0f) break;
            }
        }
        return good;
    };
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    // WavPack stores audio in separate blocks, so those before the cut still decode. The limit
    // asks for far less than half of the 200000 frames.
    EXPECT_GT(check(truncated, "truncated"), 10000u);
    std::vector<uint8_t> flipped = bytes;
    // XOR with a value other than zero changes every one of the 64 bytes, a third of the way into
    // the file.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) flipped[i] ^= 0x5A;
    // How many frames survive depends on where the blocks lie, so the count is not checked, only
    // that nothing but source values or silence comes out.
    check(flipped, "flipped");
    // Forty bytes hold the 32-byte block header and hardly anything of the audio behind it.
    check(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), "header only");
    check(std::vector<uint8_t>(), "empty");
}

TEST(WavPack, PathsThatAreNotRegularFilesAreRefusedWithTheMessage) {
    testsupport::ScratchDir dir;
    const std::string missing = dir.path("missing.wv");
    const std::string folder = dir.path("folder.wv");
    const std::string fifo = dir.path("fifo.wv");
    const std::string text = dir.write("text.wv", "not a WavPack file");
    std::filesystem::create_directory(folder);
    // Nothing ever writes to this pipe. A plain open for reading would wait for a writer, so the
    // loader has to look at the kind of file first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero opens and reads without an end, so it too must be turned away by its kind and not
    // by its contents.
    for (const std::string& path : {missing, folder, fifo, text, std::string("/dev/zero")}) {
        const Loaded l = loadFile(path);
        EXPECT_EQ(l.buffer(), nullptr) << path;
        // rfind with position 0 matches only at the beginning, so the message has to be the first
        // thing printed.
        EXPECT_EQ(l.printed.rfind("Wavpack error loading " + path + ": ", 0), 0u) << l.printed;
    }
}
