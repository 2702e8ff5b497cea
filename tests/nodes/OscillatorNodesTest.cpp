// The oscillator nodes: parameter tables, silence until started, detuned pitch, the morphing
// index between two tables and the dynamic oscillator's table replaced while playing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes/OscillatorNodes.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/nodes/ParameterTableCheck.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
// This must equal the rate UnitRender renders at: a mismatch would scale every measured frequency
// by the ratio of the two.
constexpr double kRate = 44100;

// Starts the oscillator first, since an unstarted one renders silence, then returns a copy of the
// first channel. The check is an EXPECT because ASSERT can only be used in functions that return
// void. The oscillator is left running.
template <typename O>
std::vector<float> play(O& osc, size_t frames) {
    osc.start();
    UnitRender r(osc);
    EXPECT_TRUE(r.render(frames));
    return r.out[0];
}

}  // namespace

TEST(OscillatorNodes, ParameterTablesAreTheSpecifiedOnes) {
    constexpr auto G = kAudioUnitParameterUnit_Generic;
    constexpr auto H = kAudioUnitParameterUnit_Hertz;
    // The definitions are static, so no oscillator has to be built. After the names come default,
    // minimum, maximum and unit. MorphingOscillator has limits of its own: its frequency goes up
    // to 22050 instead of 20000, its amplitude starts at 0.5 within 0 to 1, and its index runs
    // from 0 to 3.
    const ExpectedParameter rows[] = {
        {Oscillator::frequencyDef(), "frequency", "Frequency (Hz)", "OscillatorParameterFrequency", 440, 0, 20000, H},
        {Oscillator::amplitudeDef(), "amplitude", "Amplitude", "OscillatorParameterAmplitude", 1, 0, 10, G},
        {Oscillator::detuningOffsetDef(), "detuningOffset", "Frequency offset (Hz)",
         "OscillatorParameterDetuningOffset", 0, -1000, 1000, H},
        {Oscillator::detuningMultiplierDef(), "detuningMultiplier", "Frequency detuning multiplier",
         "OscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, G},
        {DynamicOscillator::frequencyDef(), "frequency", "Frequency (Hz)", "DynamicOscillatorParameterFrequency", 440,
         0, 20000, H},
        {DynamicOscillator::amplitudeDef(), "amplitude", "Amplitude", "DynamicOscillatorParameterAmplitude", 1, 0, 10,
         G},
        {DynamicOscillator::detuningOffsetDef(), "detuningOffset", "Frequency offset (Hz)",
         "DynamicOscillatorParameterDetuningOffset", 0, -1000, 1000, H},
        {DynamicOscillator::detuningMultiplierDef(), "detuningMultiplier", "Frequency detuning multiplier",
         "DynamicOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, G},
        {MorphingOscillator::frequencyDef(), "frequency", "Frequency (in Hz)", "MorphingOscillatorParameterFrequency",
         440, 0, 22050, H},
        {MorphingOscillator::amplitudeDef(), "amplitude", "Amplitude (typically a value between 0 and 1).",
         "MorphingOscillatorParameterAmplitude", 0.5f, 0, 1, H},
        {MorphingOscillator::indexDef(), "index", "Index of the wavetable to use (fractional are okay).",
         "MorphingOscillatorParameterIndex", 0, 0, 3, H},
        {MorphingOscillator::detuningOffsetDef(), "detuningOffset", "Frequency offset (Hz)",
         "MorphingOscillatorParameterDetuningOffset", 0, -1000, 1000, H},
        {MorphingOscillator::detuningMultiplierDef(), "detuningMultiplier", "Frequency detuning multiplier",
         "MorphingOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, G},
        {FMOscillator::baseFrequencyDef(), "baseFrequency", "Base Frequency (Hz)", "FMOscillatorParameterBaseFrequency",
         440, 0, 20000, H},
        {FMOscillator::carrierMultiplierDef(), "carrierMultiplier", "Carrier Multiplier",
         "FMOscillatorParameterCarrierMultiplier", 1, 0, 1000, G},
        {FMOscillator::modulatingMultiplierDef(), "modulatingMultiplier", "Modulating Multiplier",
         "FMOscillatorParameterModulatingMultiplier", 1, 0, 1000, G},
        {FMOscillator::modulationIndexDef(), "modulationIndex", "Modulation Index",
         "FMOscillatorParameterModulationIndex", 1, 0, 1000, G},
        {FMOscillator::amplitudeDef(), "amplitude", "Amplitude", "FMOscillatorParameterAmplitude", 1, 0, 10, G},
        {PWMOscillator::frequencyDef(), "frequency", "Frequency (Hz)", "PWMOscillatorParameterFrequency", 440, 0,
         20000, H},
        {PWMOscillator::amplitudeDef(), "amplitude", "Amplitude", "PWMOscillatorParameterAmplitude", 1, 0, 10, G},
        {PWMOscillator::pulseWidthDef(), "pulseWidth", "Pulse Width", "PWMOscillatorParameterPulseWidth", 0.5f, 0, 1,
         G},
        {PWMOscillator::detuningOffsetDef(), "detuningOffset", "Frequency offset (Hz)",
         "PWMOscillatorParameterDetuningOffset", 0, -1000, 1000, H},
        {PWMOscillator::detuningMultiplierDef(), "detuningMultiplier", "Frequency detuning multiplier",
         "PWMOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, G},
    };
    for (const auto& row : rows) expectDefinition(row);
}

// The first loop has to finish before any node is started, as it expects all five to be idle.
TEST(OscillatorNodes, EachIsSilentUntilStartedAndHasNoInputs) {
    Oscillator osc;
    DynamicOscillator dynamic;
    MorphingOscillator morph;
    FMOscillator fm;
    PWMOscillator pwm;
    const Node* nodes[] = {&osc, &dynamic, &morph, &fm, &pwm};
    for (const Node* n : nodes) {
        EXPECT_FALSE(n->isStarted());
        EXPECT_TRUE(n->connections().empty());
        UnitRender r(*n);
        ASSERT_TRUE(r.render(1024));
        // Exactly zero, not merely quiet. At the default 440 Hz, 1024 frames would hold about ten
        // cycles, so a sounding oscillator could not pass by chance.
        EXPECT_EQ(testsupport::peak(r.out[0]), 0.0f);
    }
    // The casts give the braced list a single element type, which the loop needs to deduce it. The
    // bound of 0.5 suits these three, whose default amplitude is 1; MorphingOscillator starts at
    // 0.5, so the same bound would not suit it.
    for (Node* n : {static_cast<Node*>(&osc), static_cast<Node*>(&pwm), static_cast<Node*>(&fm)}) {
        n->start();
        UnitRender r(*n);
        ASSERT_TRUE(r.render(4096));
        EXPECT_GT(testsupport::peak(r.out[0]), 0.5f);
    }
}

TEST(OscillatorNodes, DetuningMultiplierMovesThePitch) {
    // The multiplier is at the top of its range and the offset is 0, so the expected pitch is 440
    // x 1.11 = 488.4 Hz.
    Oscillator osc(std::make_shared<Table>(TableType::sine), 440, 0.5f, 0, 1.11f);
    EXPECT_EQ(float(osc.detuningMultiplier), 1.11f);
    const auto out = play(osc, 32768);
    // Leaving out the first 4096 frames keeps the start-up from the estimate; 28672 remain. The
    // tolerance of 0.05 Hz is only about 0.2 cents, so a slightly wrong multiplier shows.
    EXPECT_NEAR(testsupport::dominantFrequency(std::vector<float>(out.begin() + 4096, out.end()), kRate), 488.4,
                0.05);
}

TEST(OscillatorNodes, MorphingIndexBetweenTwoTablesPlaysHalfOfEach) {
    const auto tables = MorphingOscillator::defaultWaveforms();
    // Each call builds a new oscillator with the same tables, frequency and amplitude, so the
    // three outputs run in step and can be compared sample by sample.
    auto render = [&](float index) {
        MorphingOscillator m(tables, 220, 0.5f, index);
        return play(m, 4096);
    };
    // Indices count from 0, so 1 is the second table and 2 the third; 1.5 should weigh both
    // equally.
    const auto second = render(1), third = render(2), between = render(1.5f);
    double err = 0;
    // Takes the largest deviation from the average of the two outputs, skipping the first 2048
    // frames, where the start-up could still show.
    for (size_t i = 2048; i < 4096; ++i) err = std::max(err, double(std::abs(between[i] - 0.5f * (second[i] + third[i]))));
    EXPECT_LT(err, 1e-3);
    // Three silent outputs would also give an error of 0, so this check makes sure there is a
    // signal at all.
    EXPECT_GT(testsupport::peak(between), 0.2f);
}

TEST(OscillatorNodes, DynamicWaveformReplacedWhilePlayingCallsTheHandlerOnceAndStaysSmooth) {
    DynamicOscillator osc(std::make_shared<Table>(TableType::sine), 110, 0.5f);
    int calls = 0;
    size_t handedSize = 0;
    // The counter shows that one replacement leads to one call, and the size that the handler
    // received the new table's values.
    osc.setWaveformUpdateHandler([&](const std::vector<float>& v) {
        ++calls;
        handedSize = v.size();
    });
    osc.start();
    UnitRender r(osc);
    // The sine has to be sounding before the table changes, or there would be no running wave for
    // the swap to disturb.
    ASSERT_TRUE(r.render(2048));
    auto triangle = std::make_shared<Table>(TableType::triangle, 0, 2048);
    // The replacement is made before counting begins, so whatever it allocates on the caller's
    // side is not held against the render.
    osc.setWaveform(triangle);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handedSize, 2048u);
    EXPECT_EQ(osc.getWaveformValues(), triangle->content());
    // Room for 8192 samples covers both renders together, 2048 + 4096 = 6144, so the vectors need
    // not grow inside the counting scope.
    for (auto& channel : r.out) channel.reserve(8192);  // the test's own copies allocate nothing
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        ASSERT_TRUE(r.render(4096));
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // A 110 Hz wave of amplitude 0.5 moves at most about 2π × 110 × 0.5 / 44100 per sample (a
    // triangle 4 × 110 × 0.5 / 44100); a click would jump far beyond.
    float largestStep = 0;
    // By the bounds above, the sine moves at most about 0.0078 per sample and the triangle about
    // 0.005. The limit of 0.02 leaves room for the change from one to the other, but not for a
    // sudden jump.
    for (size_t i = 1; i < r.out[0].size(); ++i) largestStep = std::max(largestStep, std::abs(r.out[0][i] - r.out[0][i - 1]));
    EXPECT_LT(largestStep, 0.02f);
}
