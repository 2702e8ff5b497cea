#include <gtest/gtest.h>

#include <memory>

#include "kernels/DSPBase.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;

TEST(SignalKernelTable, ReverbDelayConvolutionAndOscillatorKernelsHaveTheirBusesAndInPlaceForm) {
    struct Row {
        const char* code;
        size_t inputBuses;
        bool inPlace;
    };
    // Effects take one input bus and work in place, except the variable delay; generators have none.
    const Row rows[] = {{"zita", 1, true}, {"jcrv", 1, true}, {"comb", 1, true}, {"alps", 1, true},
                        {"vdla", 1, false}, {"conv", 1, true}, {"oscl", 0, true}, {"csto", 0, true},
                        {"morf", 0, true}, {"fosc", 0, true}, {"pwmo", 0, true}};
    for (const Row& r : rows) {
        std::unique_ptr<DSPBase> dsp(DSPBase::create(r.code));
        ASSERT_NE(dsp, nullptr) << r.code;
        EXPECT_EQ(dsp->inputBufferLists.size(), r.inputBuses) << r.code;
        EXPECT_EQ(dsp->canProcessInPlace, r.inPlace) << r.code;
    }
}

TEST(SignalKernelTable, ReverbDelayConvolutionAndOscillatorKernelsRenderOneChannelFormats) {
    // A one-channel format has one buffer: nothing may be read or written past it.
    const std::vector<float> table = sineTable(), response = {1.0f, 0.5f};
    struct Row {
        const char* code;
        std::initializer_list<float> parameters;
    };
    const Row rows[] = {{"zita", {10, 200, 3, 2, 6000, 315, 0, 1500, 0, 1}},
                        {"jcrv", {}},
                        {"comb", {1}},
                        {"alps", {1}},
                        {"vdla", {0.01f, 0.5f}},
                        {"conv", {}},
                        {"oscl", {440, 0.5f, 0, 1}},
                        {"csto", {440, 0.5f, 0, 1}},
                        {"morf", {440, 0.5f, 1.5f, 0, 1}},
                        {"fosc", {440, 1, 1, 1, 0.5f}},
                        {"pwmo", {440, 0.5f, 0.5f, 0, 1}}};
    for (const Row& row : rows) {
        const char* code = row.code;
        std::unique_ptr<DSPBase> dsp(DSPBase::create(code));
        setParameters(*dsp, row.parameters);
        for (int index = 0; index < 4; ++index)
            dsp->setWavetable(std::string(code) == "conv" ? response.data() : table.data(),
                              std::string(code) == "conv" ? response.size() : table.size(), index);
        KernelHarness h(*dsp, 1);
        const auto y = h.render({noiseBurst(6000, 1)}, 6000);
        ASSERT_EQ(y.size(), 1u) << code;
        EXPECT_TRUE(testsupport::allFinite(y[0])) << code;
        EXPECT_GT(testsupport::peak(y[0]), 0.0) << code;
        EXPECT_EQ(h.allocations(), 0u) << code;
    }
}

namespace {

// A generator kernel by code with sine tables (the morphing oscillator: harmonic k + 1 in table k,
// so index 0 is the sine) and its parameters set before init.
std::unique_ptr<DSPBase> generator(const char* code, std::initializer_list<float> parameters, size_t tableSize = 4096) {
    std::unique_ptr<DSPBase> dsp(DSPBase::create(code));
    for (int k = 0; k < 4; ++k) {
        const auto t = sineTable(tableSize, std::string(code) == "morf" ? k + 1 : 1);
        dsp->setWavetable(t.data(), t.size(), k);
    }
    setParameters(*dsp, parameters);
    return dsp;
}

}  // namespace

TEST(SignalKernelTable, EveryOscillatorPlaysItsFrequencyWithinACent) {
    // Parameters in address order; the FM oscillator without modulation, the pulse at width 0.5.
    struct Row {
        const char* code;
        std::initializer_list<float> parameters;
        double hz;
        double rms;  // 0: not a sine
    };
    const Row rows[] = {
        {"oscl", {110, 0.5f, 0, 1}, 110, 0.5},       {"oscl", {440, 1, 0, 1}, 440, 1},
        {"oscl", {4000, 0.25f, 0, 1}, 4000, 0.25},   {"oscl", {440, 0.5f, -10, 1.1f}, 474, 0.5},
        {"csto", {110, 0.5f, 0, 1}, 110, 0.5},       {"csto", {440, 1, 0, 1}, 440, 1},
        {"csto", {4000, 0.25f, 0, 1}, 4000, 0.25},   {"csto", {440, 0.5f, -10, 1.1f}, 474, 0.5},
        {"morf", {110, 0.5f, 0, 0, 1}, 110, 0.5},    {"morf", {440, 1, 0, 0, 1}, 440, 1},
        {"morf", {4000, 0.25f, 0, 0, 1}, 4000, 0.25}, {"morf", {440, 0.5f, 0, -10, 1.1f}, 474, 0.5},
        {"fosc", {110, 1, 3, 0, 0.5f}, 110, 0.5},    {"fosc", {440, 1, 3, 0, 1}, 440, 1},
        {"fosc", {4000, 1, 3, 0, 0.25f}, 4000, 0.25}, {"fosc", {220, 2, 3, 0, 0.5f}, 440, 0.5},
        {"pwmo", {110, 0.5f, 0.5f, 0, 1}, 110, 0},   {"pwmo", {440, 0.5f, 0.5f, 0, 1}, 440, 0},
        {"pwmo", {4000, 0.5f, 0.5f, 0, 1}, 4000, 0}, {"pwmo", {440, 0.5f, 0.5f, -10, 1.1f}, 474, 0},
        {"pwmo", {10, 0.5f, 0.5f, 0, 1}, 23.4489, 0},  // below the pulse's lowest frequency
    };
    for (const Row& r : rows) {
        auto dsp = generator(r.code, r.parameters);
        KernelHarness h(*dsp);
        const auto y = h.generate(32768);
        const double hz = testsupport::dominantFrequency(y[0], 44100, 15);
        EXPECT_NEAR(testsupport::cents(hz, r.hz), 0.0, 1.0) << r.code << " " << r.hz;
        if (r.rms > 0) {
            EXPECT_NEAR(testsupport::rms(y[0]), r.rms / std::sqrt(2.0), 2e-3 * r.rms) << r.code << " " << r.hz;
        }
        EXPECT_EQ(y[1], y[0]) << r.code;
        EXPECT_EQ(h.allocations(), 0u) << r.code;
    }
}

TEST(SignalKernelTable, EveryTableOscillatorStaysInsideAnyTableAtAnyFrequency) {
    // Tables of no points or of sizes that are not powers of two; frequencies at and above Nyquist,
    // negative, and so large that the detuned pitch overflows.
    for (const char* code : {"oscl", "csto", "morf", "fosc"})
        for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(1000), size_t(44100)})
            for (float frequency : {22050.0f, 30000.0f, -440.0f, 3e38f}) {
                const bool fm = std::string(code) == "fosc", morf = std::string(code) == "morf";
                auto dsp = fm     ? generator(code, {frequency, 3, 2, 50, 1}, size)
                           : morf ? generator(code, {frequency, 1, 2.7f, 0, 10}, size)
                                  : generator(code, {frequency, 1, 0, 10}, size);
                KernelHarness h(*dsp);
                for (float v : h.tone(2048))
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0001f) << code << " " << size << " " << frequency;
            }
}
