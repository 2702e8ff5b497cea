// A chord from a generated two-region SFZ set, rendered through the kernel: the pitches the key
// map gives, and an amplitude envelope that follows the ADSR settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sampler/SamplerData.h"
#include "sampler/SamplerDSP.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;

namespace {

constexpr double kRate = 44100;

// Region a: a sine at middle C for keys 0-63; region b: a sine at A4 for keys 64-127.
std::unique_ptr<CoreSampler> twoRegionSet(const testsupport::ScratchDir& dir) {
    testsupport::writeWav(dir.path("a.wav"), {testsupport::sine(88200, CoreSampler::noteHz(60), kRate, 0.3f)}, 44100,
                          SF_FORMAT_FLOAT);
    testsupport::writeWav(dir.path("b.wav"), {testsupport::sine(88200, 440.0, kRate, 0.3f)}, 44100, SF_FORMAT_FLOAT);
    const std::string sfz = dir.write("set.sfz",
                                      "<group> lokey=0 hikey=63 pitch_keycenter=60\n<region> sample=a.wav\n"
                                      "<group> lokey=64 hikey=127 pitch_keycenter=69\n<region> sample=b.wav\n");
    SamplerData data(platform::URL::fileURLWithPath(sfz));
    return data.takeEngine();
}

// Plays notes 55, 64 and 72 at frame 0; releases them at `releaseAt` frames (0: never).
std::vector<float> renderChord(const testsupport::ScratchDir& dir, bool shaped, size_t frames, size_t releaseAt) {
    SamplerDSP kernel;
    testsupport::KernelDriver d(kernel);
    if (shaped) {
        kernel.setParameter(samplerAttackDuration, 0.1f, false);
        kernel.setParameter(samplerDecayDuration, 0.2f, false);
        kernel.setParameter(samplerSustainLevel, 0.5f, false);
        kernel.setParameter(samplerReleaseDuration, 0.3f, false);
    }
    kernel.updateCoreSampler(twoRegionSet(dir));
    for (uint8_t n : {55, 64, 72}) d.midi(0x90, n, 127);
    std::vector<float> out;
    // Control steps are 16-frame chunks of each render call; the host's calls are multiples of 16.
    const uint32_t block = 512;
    while (out.size() < frames) {
        if (releaseAt && out.size() == releaseAt)
            for (uint8_t n : {55, 64, 72}) d.midi(0x80, n, 0);
        const auto& o = d.render(block);
        out.insert(out.end(), o[0].begin(), o[0].end());
    }
    return out;
}

}  // namespace

TEST(RenderedChord, PitchesFollowTheKeyMapWithinOneCent) {
    testsupport::ScratchDir dir;
    const auto out = renderChord(dir, false, 22050, 0);
    const std::vector<float> window(out.begin() + 4410, out.begin() + 4410 + 16384);
    struct Expect {
        double hz, low, high;
    };
    // 55 from the middle-C region, 64 and 72 from the A4 region.
    for (const Expect& e : {Expect{CoreSampler::noteHz(55), 180, 215}, Expect{CoreSampler::noteHz(64), 300, 360},
                            Expect{CoreSampler::noteHz(72), 480, 570}}) {
        const double measured = testsupport::dominantFrequency(window, kRate, e.low, e.high);
        EXPECT_NEAR(testsupport::cents(measured, e.hz), 0.0, 1.0) << e.hz << " measured " << measured;
    }
}

TEST(RenderedChord, AmplitudeFollowsAttackDecaySustainAndRelease) {
    testsupport::ScratchDir dir;
    const size_t frames = 45056, releaseAt = 22528;
    const auto shaped = renderChord(dir, true, frames, releaseAt);
    const auto flat = renderChord(dir, false, frames, 0);
    // The same voices start at the same frames, so the ratio is the envelope itself.
    std::vector<double> gain(frames, -1);
    for (size_t i = 0; i < frames; ++i)
        if (std::fabs(flat[i]) > 0.05f) gain[i] = shaped[i] / flat[i];
    auto firstAtOrBelow = [&](size_t from, double level) {
        for (size_t i = from; i < frames; ++i)
            if (gain[i] >= 0 && gain[i] <= level + 1e-6) return i;
        return frames;
    };
    const size_t peakAt = size_t(std::max_element(gain.begin(), gain.end()) - gain.begin());
    const double step = 16;
    EXPECT_NEAR(gain[peakAt], 1.0, 0.01);
    EXPECT_NEAR(double(peakAt), 0.1 * kRate, step) << "attack";
    EXPECT_NEAR(double(firstAtOrBelow(peakAt, 0.5)), 0.3 * kRate, step) << "decay to sustain";
    for (size_t i = size_t(0.32 * kRate); i < releaseAt; ++i) {
        if (gain[i] >= 0) {
            ASSERT_NEAR(gain[i], 0.5, 1e-4) << "sustain at frame " << i;
        }
    }
    // Released: the level falls from sustain to silence in the release time, and the voice ends.
    size_t lastSound = releaseAt;
    for (size_t i = releaseAt; i < frames; ++i)
        if (shaped[i] != 0.0f) lastSound = i;
    EXPECT_NEAR(double(lastSound + 1), double(releaseAt) + 0.3 * kRate, step) << "release";
    EXPECT_LT(std::fabs(shaped[releaseAt + 4410]), 0.3f * 3 * 0.5f) << "falling";
    // The curve falls monotonically through the decay.
    for (size_t i = peakAt + 16; i < size_t(0.3 * kRate); i += 16) {
        if (gain[i] >= 0 && gain[i + 16] >= 0) {
            EXPECT_LE(gain[i + 16], gain[i] + 1e-6) << i;
        }
    }
}
