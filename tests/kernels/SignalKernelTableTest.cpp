/*
 * Checks the reverb, delay, convolution and oscillator kernels as one family, creating each by its
 * code straight from DSPBase. The first test reads the bus count and the in-place flag of a fresh
 * kernel. The second sets parameters and tables, wraps the kernel in a one-channel harness and
 * renders noise through it, expecting finite, audible output without allocations.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kernels/DSPBase.h"
#include "tests/kernels/KernelRenderSupport.h"

using namespace kerneltest;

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
    // Values are listed in address order. For "morf" the third is the table index, and 1.5 lies
    // between tables 1 and 2, so both are needed.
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
        // All four table slots are filled for each kernel, whether it reads them or not, and this
        // happens before the harness prepares it.
        for (int index = 0; index < 4; ++index)
            dsp->setWavetable(std::string(code) == "conv" ? response.data() : table.data(),
                              std::string(code) == "conv" ? response.size() : table.size(), index);
        KernelHarness h(*dsp, 1);
        // Generators are handed the noise too, which keeps one path for all rows. 6000 frames
        // outlast the 0.01 s delay of "vdla", 441 samples at 44.1 kHz.
        const auto y = h.render({noiseBurst(6000, 1)}, 6000);
        ASSERT_EQ(y.size(), 1u) << code;
        EXPECT_TRUE(testsupport::allFinite(y[0])) << code;
        // Silence is finite as well, so a peak above zero is needed to show that the kernel ran.
        EXPECT_GT(testsupport::peak(y[0]), 0.0) << code;
        EXPECT_EQ(h.allocations(), 0u) << code;
    }
}
