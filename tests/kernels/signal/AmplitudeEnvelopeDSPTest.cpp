#include <gtest/gtest.h>

#include <cmath>

#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

struct Note {
    size_t frame;
    uint8_t status, note, velocity;
};

// Renders a constant 1 through the envelope (so the output is the envelope), with MIDI events
// at their frames, in 512-frame calls.
std::vector<float> envelope(const std::vector<float>& parameters, const std::vector<Note>& notes, size_t frames,
                            uint32_t channels = 2, bool resetAtMiddle = false) {
    auto unit = effectUnit("adsr", parameters, 44100, channels);
    platform::UnitRenderDriver driver(unit);
    driver.setSource([](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < b.format().channelCount(); ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = 1.0f;
    });
    auto midi = unit->scheduleMIDIEventBlock();
    std::vector<float> out;
    for (size_t start = 0; start < frames; start += 512) {
        if (resetAtMiddle && start == (frames / 2 / 512) * 512) unit->reset();
        for (const auto& n : notes)
            if (n.frame >= start && n.frame < start + 512) {
                const uint8_t bytes[3] = {n.status, n.note, n.velocity};
                midi(platform::AUEventSampleTimeImmediate + platform::AUEventSampleTime(n.frame - start), 0, 3, bytes);
            }
        driver.render(512);
        const float* left = driver.output().floatChannelData()[0];
        if (channels > 1) {
            for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(driver.output().floatChannelData()[1][i], left[i]);
        }
        out.insert(out.end(), left, left + 512);
    }
    return out;
}

float pole(double seconds) { return float(std::exp(-1.0 / double(float(seconds) * 44100.0f))); }

}  // namespace

TEST(AmplitudeEnvelope, FollowsItsSegmentsInTime) {
    const float attack = 0.05f, decay = 0.1f, sustain = 0.6f, release = 0.2f;
    const size_t off = 44100;
    const auto y = envelope({attack, decay, sustain, release}, {{0, 0x90, 60, 127}, {off, 0x80, 60, 0}}, 2 * 44100);
    // Attack: one pole of time constant 0.6 x attack towards the gate (1).
    const size_t tau = size_t(0.6 * attack * 44100);
    EXPECT_NEAR(y[tau - 1], 1 - std::exp(-1.0), 0.01);
    const auto handOver = std::find_if(y.begin(), y.end(), [](float v) { return v > 0.99f; });
    ASSERT_NE(handOver, y.end());
    // Then the decay to the sustain level, and the release towards 0 from the note-off.
    EXPECT_NEAR(y[off - 1], sustain, 1e-3);
    const size_t releaseTau = size_t(release * 44100);
    EXPECT_NEAR(y[off + releaseTau] / sustain, std::exp(-1.0), 0.01);
    EXPECT_LT(y.back(), 0.01 * sustain);
    // The segments' equations evaluated directly, frame by frame.
    float e = 0, a = 0, b = 0, previous = 0;
    int mode = 0;  // clear, attack, decay, release
    for (size_t n = 0; n < y.size(); ++n) {
        const float gate = n < off ? 1.0f : 0.0f;
        if (previous < gate && mode != 2) {
            mode = 1, a = pole(double(float(double(attack) * 0.6))), b = 1 - a;
        } else if (previous > gate) {
            mode = 3, a = pole(release), b = 1 - a;
        }
        previous = gate;
        if (mode == 1) {
            e = b * gate + a * e;
            if (double(e) > 0.99 * double(gate)) mode = 2, a = pole(decay), b = 1 - a;
        } else if (mode >= 2) {
            e = b * (gate * sustain) + a * e;
        }
        ASSERT_NEAR(y[n], mode == 0 ? 0.0f : e, 1e-6) << n;
    }
}

TEST(AmplitudeEnvelope, BelowFullVelocityTheEnvelopeStillDecaysToItsSustain) {
    const float sustain = 0.5f;
    const auto y = envelope({0.01f, 0.05f, sustain, 0.1f}, {{0, 0x90, 60, 64}}, 44100);
    // The attack hands over near the gate (64 / 127), and the sustain is relative to it.
    EXPECT_NEAR(y.back(), 64.0 / 127.0 * sustain, 1e-3);
    const auto soft = envelope({0.01f, 0.05f, sustain, 0.1f}, {{0, 0x90, 60, 1}}, 44100);
    EXPECT_NEAR(soft.back(), 1.0 / 127.0 * sustain, 1e-5);
}

TEST(AmplitudeEnvelope, TheGateFollowsNoteOnsAndNoteOffs) {
    // Nothing before a note; a note-on with velocity 0 is a note-off and starts nothing.
    for (float v : envelope({0.01f, 0.1f, 1, 0.1f}, {}, 4096)) ASSERT_EQ(v, 0.0f);
    for (float v : envelope({0.01f, 0.1f, 1, 0.1f}, {{100, 0x90, 60, 0}}, 4096)) ASSERT_EQ(v, 0.0f);
    // A note-on at frame 300 of a call leaves frames 0 to 299 silent and opens there.
    const auto y = envelope({0.01f, 0.1f, 1, 0.1f}, {{300, 0x93, 64, 127}}, 1024);
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_GT(y[300], 0.0f);
    // A velocity-0 note-on after a note releases it, like a note-off.
    const auto closed = envelope({0.01f, 0.1f, 1, 0.05f}, {{0, 0x90, 64, 127}, {22050, 0x90, 64, 0}}, 44100);
    EXPECT_NEAR(closed[22049], 1.0f, 1e-3);
    EXPECT_LT(closed.back(), 0.01f);
    // Attack 0 jumps to the gate in one frame.
    EXPECT_EQ(envelope({0, 0.1f, 1, 0.1f}, {{0, 0x90, 60, 127}}, 512)[0], 1.0f);
    // A softer second note releases towards its own gate x sustain.
    const auto second = envelope({0.01f, 0.05f, 0.8f, 0.05f}, {{0, 0x90, 60, 127}, {22050, 0x90, 62, 32}}, 66150);
    EXPECT_NEAR(second.back(), 32.0 / 127.0 * 0.8, 1e-3);
}

TEST(AmplitudeEnvelope, AResetWithTheGateOpenRestartsTheAttack) {
    const auto y = envelope({0.01f, 0.05f, 0.5f, 0.1f}, {{0, 0x90, 60, 127}}, 44100, 2, true);
    const size_t middle = (44100 / 2 / 512) * 512;
    EXPECT_NEAR(y[middle - 1], 0.5f, 1e-3);
    EXPECT_LT(y[middle], 0.1f);  // silent again, then a new attack
    EXPECT_NEAR(y.back(), 0.5f, 1e-3);
    // With one channel only channel 0 is written, with the same envelope.
    EXPECT_EQ(envelope({0.01f, 0.05f, 0.5f, 0.1f}, {{0, 0x90, 60, 127}}, 4096, 1),
              envelope({0.01f, 0.05f, 0.5f, 0.1f}, {{0, 0x90, 60, 127}}, 4096, 2));
}
