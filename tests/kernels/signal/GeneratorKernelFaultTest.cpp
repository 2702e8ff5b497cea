// Faults every generator kernel must survive, one table for all of them: each parameter at both
// ends of its range at every rate, non-finite parameters, a minute of decay to silence, resets from
// another thread while rendering, and no allocation while rendering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace testsupport;

namespace {

struct Generator {
    const char* code;
    std::vector<float> defaults;
    // Entry i belongs to defaults[i], and i is also the parameter address, so a row must not have
    // more ranges than defaults.
    std::vector<std::pair<float, float>> ranges;
    bool triggered = false;
    bool wavetable = false;
    bool decays = false;  // falls to exact silence on its own
    std::vector<float> tail = {};  // settings for the decay, when not the defaults
};

// The table is built on the first call and shared by reference afterwards, so the tests copy a
// row's values before changing them.
const std::vector<Generator>& generators() {
    static const std::vector<Generator> all = {
        {"wnoz", {1}, {{0, 1}}},
        {"pink", {1}, {{0, 1}}},
        {"bron", {1}, {{0, 1}}},
        {"drip",
         {10, 0.2f, 0, 450, 600, 750, 0.3f},
         {{0, 100}, {0, 2}, {0, 100}, {0, 22000}, {0, 22000}, {0, 22000}, {0, 1}},
         true, false, true},
        {"mbar",
         {1, 1, 3, 0.25f, 0.2f, 500, 0.05f},
         {{1, 3}, {1, 3}, {0, 10}, {0, 100}, {0, 1}, {0, 1000}, {0, 1}},
         true, false, true, {1, 1, 1, 0.25f, 0.2f, 500, 0.05f}},
        // The string's fundamental rings for minutes.
        {"pluk", {110, 0.5f}, {{0, 22000}, {0, 1}}, true},
        {"vocw", {160, 0.5f, 1, 0.6f, 0}, {{0, 22050}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
        {"minc", {0.2f, 1, 1}, {{0, 100000}, {0, 1}, {0, 1000}}, false, true},
        {"pdho", {440, 1, 0, 0, 1}, {{0, 20000}, {0, 10}, {-1, 1}, {-1000, 1000}, {0.9f, 1.11f}}, false, true},
    };
    return all;
}

// Less than half a second of sound (20000 / 44100 = 0.45 s), with the same samples whatever rate
// the unit runs at.
std::vector<float> sound() { return testsupport::sine(20000, 330, 44100, 0.5f); }

// The bus format is set first, so parameters, table and trigger reach a unit that already has its
// rate. Values are assigned to addresses 0, 1, 2 and so on, in the order of the row.
std::shared_ptr<TessalyAU> make(const Generator& g, const std::vector<float>& values, double rate = 44100) {
    auto unit = instantiateAudioUnit(KernelUnitForm::instrument, g.code);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, 2));
    AUParameterAddress address = 0;
    for (float v : values) unit->dsp()->setParameter(address++, v, false);
    if (g.wavetable) unit->setWavetable(sound(), 0);
    if (g.triggered) unit->trigger(64, 127);
    return unit;
}

// Reads channels 0 and 1, so the unit must be stereo. A render error counts as a failure, like a
// bad sample.
bool renderFinite(platform::UnitRenderDriver& driver, uint32_t frames, float limit = 1e4f) {
    if (driver.render(frames) != platform::noErr) return false;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = driver.output().floatChannelData()[c][i];
            // The isfinite check is needed beside the limit, because a comparison with NaN is
            // false and would let it through.
            if (!std::isfinite(v) || std::fabs(v) > limit) return false;
        }
    return true;
}

}  // namespace

TEST(GeneratorKernelFaults, EveryParameterAtEachEndOfItsRangeStaysFiniteAtEveryRate) {
    for (const auto& g : generators()) {
        for (double rate : {8000.0, 44100.0, 192000.0}) {
            for (size_t address = 0; address < g.ranges.size(); ++address) {
                for (float end : {g.ranges[address].first, g.ranges[address].second}) {
                    // One parameter moves while the others keep their defaults, and the unit is
                    // new each time, so a failure points at a single value.
                    auto values = g.defaults;
                    values[address] = end;
                    auto unit = make(g, values, rate);
                    platform::UnitRenderDriver driver(unit);
                    bool finite = true;
                    // Up to 20480 frames, which is 2.56 s at 8000 Hz but only 0.11 s at 192000 Hz.
                    // Rendering stops at the first bad call.
                    for (int call = 0; call < 40 && finite; ++call) finite = renderFinite(driver, 512);
                    EXPECT_TRUE(finite) << g.code << " at " << rate << " parameter " << address << " = " << end;
                }
            }
        }
    }
}

TEST(GeneratorKernelFaults, NonFiniteParametersAreIgnored) {
    for (const auto& g : generators()) {
        for (AUParameterAddress address = 0; address < g.defaults.size(); ++address) {
            auto unit = make(g, g.defaults);
            platform::UnitRenderDriver driver(unit);
            // One good call comes first, so the bad values meet a kernel that is already running.
            ASSERT_TRUE(renderFinite(driver, 512)) << g.code;
            for (float bad : {NAN, INFINITY, -INFINITY}) {
                unit->dsp()->setParameter(address, bad, false);
                // The same value also arrives as a scheduled ramp, 10 frames into the next call
                // and 100 frames long. All three bad values are queued before anything renders, so
                // they meet in one call.
                unit->scheduleParameterBlock()(platform::AUEventSampleTimeImmediate + 10, 100, address, bad);
            }
            bool finite = true;
            for (int call = 0; call < 8; ++call) finite = finite && renderFinite(driver, 512);
            EXPECT_TRUE(finite) << g.code << " " << address;
            // Finite output is not enough: the stored value must still be exactly the default.
            EXPECT_EQ(unit->dsp()->getParameter(address), g.defaults[address]) << g.code << " " << address;
        }
    }
}

TEST(GeneratorKernelFaults, DecayingModelsEndInExactZerosWithinAMinute) {
    for (const auto& g : generators()) {
        if (!g.decays) continue;
        auto unit = make(g, g.tail.empty() ? g.defaults : g.tail);
        // The calls below ask for 4096 frames, so the maximum is raised before the driver is made
        // and rendering starts.
        unit->setMaximumFramesToRender(4096);
        platform::UnitRenderDriver driver(unit);
        // Starts at -1 so that a model which never sounded fails the check for 0 or more below.
        int64_t lastNonZero = -1;
        size_t subnormals = 0;
        float last = 1.0f;
        for (int64_t t = 0; t < 61 * 44100; t += 4096) {
            ASSERT_EQ(driver.render(4096), platform::noErr);
            for (uint32_t i = 0; i < 4096; ++i) {
                const float v = driver.output().floatChannelData()[0][i];
                if (v != 0.0f) lastNonZero = t + i;
                if (std::fpclassify(v) == FP_SUBNORMAL) ++subnormals;
            }
            // Overwritten on each pass, so after the loop it holds the peak of the final 4096
            // frames only.
            last = float(testsupport::peak(driver.output().floatChannelData()[0], 4096));
        }
        // Silent, or settled in a rounding limit cycle some 650 dB down.
        EXPECT_GE(lastNonZero, 0) << g.code;
        // Either way out will do: the last non-zero sample falls before 60 s, or the final block
        // peaks below 1e-30. That bound is far above the subnormal range, which starts near
        // 1.2e-38, so a tiny cycle can also meet the subnormal count of 0.
        EXPECT_TRUE(lastNonZero < 60 * 44100 || last < 1e-30f) << g.code << " " << last;
        EXPECT_EQ(subnormals, 0u) << g.code;
    }
}

TEST(GeneratorKernelFaults, ResetsFromAnotherThreadWhileRenderingAreHarmless) {
    for (const auto& g : generators()) {
        auto unit = make(g, g.defaults);
        platform::UnitRenderDriver driver(unit);
        // The thread holds references to this flag and to the unit, so it has to be joined before
        // either goes out of scope.
        std::atomic<bool> done{false};
        std::thread resetter([&] {
            while (!done.load(std::memory_order_acquire)) unit->reset();
        });
        bool sane = true;
        // The result is collected in a flag instead of asserted here: an ASSERT would return past
        // the join, and destroying a joinable thread terminates the program.
        for (int call = 0; call < 2000 && sane; ++call) sane = renderFinite(driver, 256, 20.0f);
        done.store(true, std::memory_order_release);
        resetter.join();
        EXPECT_TRUE(sane) << g.code;
    }
}

TEST(GeneratorKernelFaults, RenderingAllocatesNothing) {
    for (const auto& g : generators()) {
        auto unit = make(g, g.defaults);
        platform::UnitRenderDriver driver(unit);
        // Rendered before counting starts, so work done only in the first call is left out of the
        // count.
        ASSERT_EQ(driver.render(512), platform::noErr);
        testsupport::resetCountedAllocations();
        {
            testsupport::CountAllocationsScope scope;
            for (int call = 0; call < 8; ++call) {
                unit->dsp()->setParameter(0, g.defaults[0] * 0.9f, false);
                if (call == 2) unit->trigger(64, 127);
                if (call == 3) unit->reset();
                // Call sizes alternate between 64 and 512 frames, so the trigger falls before a
                // short call and the reset before a long one.
                ASSERT_EQ(driver.render(call % 2 ? 512 : 64), platform::noErr);
            }
        }
        EXPECT_EQ(testsupport::countedAllocations(), 0u) << g.code;
    }
}
