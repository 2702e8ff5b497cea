// The parameter hand-over of the effect units' base: glides of written values, ramp events frame
// by frame, bypass, and writes from another thread while the renderer runs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/effects/EffectDSP.h"

using namespace platform;

namespace {

constexpr std::array<EffectParameterSpec, 2> kProbeRows{{
    {0, "level", "Level", -1.0e6f, 1.0e6f, 1.0f, EffectParameterUnit::generic},
    {1, "other", "Other", 0.0f, 1.0f, 0.0f, EffectParameterUnit::generic},
}};

// Writes the sounding value of parameter 0 into every output sample.
class ProbeDSP : public EffectDSP {
public:
    ProbeDSP() : EffectDSP(kProbeRows) {}

protected:
    void render(const float* const*, float* const* out, uint32_t frames) noexcept override {
        for (uint32_t c = 0; c < channelCount(); ++c)
            for (uint32_t i = 0; i < frames; ++i) out[c][i] = value(0);
    }
};

// Renders `frames` mono frames in calls of at most `block`.
std::vector<float> run(EffectDSP& dsp, size_t frames, uint32_t block = 512) {
    std::vector<float> in(block, 0.0f), out(frames);
    for (size_t done = 0; done < frames; done += block) {
        const auto n = uint32_t(std::min<size_t>(block, frames - done));
        const float* i[] = {in.data()};
        float* o[] = {out.data() + done};
        dsp.process(i, o, n);
    }
    return out;
}

}  // namespace

TEST(EffectParameterGlide, AWriteGlidesOverTwentyMillisecondsFromTheSoundingValue) {
    struct Case {
        double rate;
        uint32_t frames;
    };
    for (const Case c : {Case{44100, 881}, Case{48000, 959}, Case{22050, 440}}) {
        SCOPED_TRACE(c.rate);
        ProbeDSP dsp;
        dsp.setParameter(0, 3.0f, false);  // before prepare: in force at the first frame
        dsp.prepare(c.rate, 1, 512);
        EXPECT_EQ(dsp.glideFrames(), c.frames);
        EXPECT_EQ(run(dsp, 16)[0], 3.0f);

        ASSERT_TRUE(dsp.setParameter(0, 7.0f, false));
        EXPECT_EQ(dsp.getParameter(0), 7.0f);  // the request, at once
        const auto out = run(dsp, c.frames + 600, 300);
        const float increment = (3.0f - 7.0f) / float(c.frames);
        for (uint32_t k = 0; k < c.frames; ++k)
            ASSERT_EQ(out[k], std::fma(increment, float(c.frames - k), 7.0f)) << k;
        for (size_t k = c.frames; k < out.size(); ++k) ASSERT_EQ(out[k], 7.0f) << k;

        // An immediate write holds from the next frame.
        dsp.setParameter(0, -2.0f);
        EXPECT_EQ(run(dsp, 4)[0], -2.0f);
    }
}

TEST(EffectParameterGlide, AWriteMidGlideStartsFromTheSoundingValueAndBypassKeepsTime) {
    ProbeDSP dsp;
    dsp.prepare(44100, 1, 512);
    dsp.setParameter(0, 100.0f, false);
    const auto first = run(dsp, 400, 400);
    dsp.setParameter(0, 0.0f, false);
    const auto second = run(dsp, 881);
    EXPECT_FLOAT_EQ(second[0], 1.0f + 99.0f * 400.0f / 881.0f);  // where the first glide stood
    EXPECT_FLOAT_EQ(second[880], second[0] / 881.0f);
    EXPECT_EQ(run(dsp, 1)[0], 0.0f);

    // Bypassed frames move the glide on: it ends on time.
    dsp.setParameter(0, 50.0f, false);
    run(dsp, 1);
    dsp.setBypass(true);
    run(dsp, 700);
    dsp.skip(180);
    dsp.setBypass(false);
    EXPECT_EQ(run(dsp, 1)[0], 50.0f);
}

TEST(EffectParameterRamp, RampEventsAdvanceEveryFrameAndReportTheirProgress) {
    ProbeDSP dsp;
    dsp.prepare(48000, 1, 512);
    dsp.rampParameter(0, 101.0f, 100);
    const auto out = run(dsp, 50, 50);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], 1.0f + float(k)) << k;  // a step every frame
    EXPECT_EQ(dsp.getParameter(0), 51.0f);
    const auto rest = run(dsp, 60, 60);
    for (size_t k = 0; k < 50; ++k) ASSERT_EQ(rest[k], 51.0f + float(k)) << k;
    EXPECT_EQ(rest[50], 101.0f);
    EXPECT_EQ(dsp.getParameter(0), 101.0f);

    // A parameter event jumps; values beyond the range are held at its ends; NaN is ignored.
    dsp.rampParameter(0, 5.0f, 0);
    EXPECT_EQ(run(dsp, 1)[0], 5.0f);
    EXPECT_EQ(dsp.getParameter(0), 5.0f);
    dsp.rampParameter(0, 1.0e9f, 0);
    EXPECT_EQ(dsp.getParameter(0), 1.0e6f);
    dsp.rampParameter(0, std::nanf(""), 0);
    dsp.rampParameter(0, std::nanf(""), 10);
    EXPECT_EQ(dsp.getParameter(0), 1.0e6f);
    for (float v : run(dsp, 64)) ASSERT_EQ(v, 1.0e6f);
}

TEST(EffectParameterRamp, AWriteDuringARampTakesOverAndIsKept) {
    ProbeDSP dsp;
    dsp.prepare(44100, 1, 512);
    dsp.rampParameter(0, 1000.0f, 4000);
    run(dsp, 100);
    dsp.setParameter(0, 7.0f, false);
    run(dsp, 100);
    EXPECT_EQ(dsp.getParameter(0), 7.0f);
    const auto out = run(dsp, 1000);
    EXPECT_EQ(out.back(), 7.0f);
    EXPECT_EQ(dsp.getParameter(0), 7.0f);
}

// The renderer runs on its own thread and keeps a ramp event going; the control thread writes.
// Its last write of every round must stand: the renderer may only report a ramp's progress over a
// value it has itself seen. 500 rounds of 4,000 writes (two million writes, a few seconds).
TEST(EffectParameterHandOver, NoWriteFromAnotherThreadIsEverLost) {
    ProbeDSP dsp;
    dsp.prepare(44100, 1, 64);
    std::atomic<bool> stop{false};
    std::atomic<int> round{-1};      // the round whose ramp events the renderer may start
    std::atomic<int> quiet{-1};      // the last round in which the renderer stopped starting them
    std::atomic<uint64_t> calls{0};
    std::thread renderer([&] {
        std::vector<float> in(64, 0.0f), out(64);
        const float* i[] = {in.data()};
        float* o[] = {out.data()};
        uint64_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const int r = round.load(std::memory_order_acquire);
            if (r >= 0 && (n % 3) == 0) dsp.rampParameter(0, -float(n % 1000), 1000000);
            quiet.store(r, std::memory_order_release);
            dsp.process(i, o, 64);
            calls.store(++n, std::memory_order_release);
        }
    });
    auto waitCalls = [&](uint64_t more) {
        const uint64_t until = calls.load(std::memory_order_acquire) + more;
        while (calls.load(std::memory_order_acquire) < until) std::this_thread::yield();
    };
    int lost = 0;
    constexpr int kRounds = 500, kWrites = 4000;
    for (int r = 0; r < kRounds; ++r) {
        round.store(r, std::memory_order_release);
        for (int k = 0; k < kWrites - 1; ++k) dsp.setParameter(0, float(k), false);
        // From here the renderer starts no ramp event, but the last one is still running.
        round.store(-1, std::memory_order_release);
        while (quiet.load(std::memory_order_acquire) != -1) std::this_thread::yield();
        const float last = float(r) + 0.5f;
        dsp.setParameter(0, last, false);
        waitCalls(4);
        lost += dsp.getParameter(0) != last;
    }
    stop.store(true, std::memory_order_release);
    renderer.join();
    EXPECT_EQ(lost, 0);
}
