/*
 * Checks six audio effect nodes, from their parameter tables to rendered samples, mostly by
 * feeding a constant or a sine and comparing the output with a figure worked out beforehand. With
 * a constant of 1 at the input the output is the gain itself, so the tremolo and envelope curves
 * can be read straight off the samples. Tests that need one finished result call render; those
 * that change a node between blocks drive a LiveRender block by block and read its buffer or
 * gather the blocks with append. The tremolo tests also look into the kernel, to compare its table
 * with the node's.
 */
#include "nodes/ModulationNodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kernels/signal/TremoloDSP.h"
#include "tests/testsupport/nodes/EffectNodeRender.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace testsupport;

namespace {


using ModulationNodes = EffectNodeTest;

// With every entry equal, the value read does not depend on the position in the table, so a
// tremolo using it has a fixed gain that can be compared exactly.
TablePtr constantTable(float value) { return std::make_shared<Table>(std::vector<float>(4096, value)); }

// The cast is not checked at run time: it relies on the node being a Tremolo, which the parameter
// type enforces. The result refers to the node's own kernel, so use it only while the node lives.
const TremoloDSP& kernelOf(const Tremolo& node) { return *static_cast<const TremoloDSP*>(au(node).dsp()); }

}  // namespace

// Each row gives the definition, identifier, display name, address name, default, minimum, maximum
// and unit. The tremolo frequency, for instance, starts at 10 in a range of 0 to 100. The template
// number has to match the rows listed, so adding a parameter means changing both.
TEST_F(ModulationNodes, ParameterTablesAreTheSpecifiedOnes) {
    using P = Phaser;
    using E = AmplitudeEnvelope;
    using S = PitchShifter;
    expectParameterTableOf<Tremolo, 2>(
        "trem", {{Tremolo::frequencyDef, "frequency", "Frequency (Hz)", "TremoloParameterFrequency", 10, 0, 100, Hz},
                 {Tremolo::depthDef, "depth", "Depth", "TremoloParameterDepth", 1, 0, 1, pct}});
    expectParameterTableOf<AutoPanner, 2>(
        "apan",
        {{AutoPanner::frequencyDef, "frequency", "Frequency (Hz)", "AutoPannerParameterFrequency", 10, 0, 100, Hz},
         {AutoPanner::depthDef, "depth", "Depth", "AutoPannerParameterDepth", 1, 0, 1, gen}});
    // Several display names are descriptions of the range, such as "Between 10 and 5000", and are
    // expected word for word.
    expectParameterTableOf<P, 9>(
        "phas", {{P::notchMinimumFrequencyDef, "notchMinimumFrequency", "Notch Minimum Frequency",
                  "PhaserParameterNotchMinimumFrequency", 100, 20, 5000, Hz},
                 {P::notchMaximumFrequencyDef, "notchMaximumFrequency", "Notch Maximum Frequency",
                  "PhaserParameterNotchMaximumFrequency", 800, 20, 10000, Hz},
                 {P::notchWidthDef, "notchWidth", "Between 10 and 5000", "PhaserParameterNotchWidth", 1000, 10, 5000, Hz},
                 {P::notchFrequencyDef, "notchFrequency", "Between 1.1 and 4", "PhaserParameterNotchFrequency", 1.5f,
                  1.1f, 4, Hz},
                 {P::vibratoModeDef, "vibratoMode", "Direct or Vibrato (default)", "PhaserParameterVibratoMode", 1, 0, 1,
                  gen},
                 {P::depthDef, "depth", "Between 0 and 1", "PhaserParameterDepth", 1, 0, 1, gen},
                 {P::feedbackDef, "feedback", "Between 0 and 1", "PhaserParameterFeedback", 0, 0, 1, gen},
                 {P::invertedDef, "inverted", "1 or 0", "PhaserParameterInverted", 0, 0, 1, gen},
                 {P::lfoBPMDef, "lfoBPM", "Between 24 and 360", "PhaserParameterLfoBPM", 30, 24, 360, gen}});
    expectParameterTableOf<AutoWah, 3>(
        "awah", {{AutoWah::wahDef, "wah", "Wah Amount", "AutoWahParameterWah", 0, 0, 1, pct},
                 {AutoWah::mixDef, "mix", "Dry/Wet Mix", "AutoWahParameterMix", 1, 0, 1, pct},
                 {AutoWah::amplitudeDef, "amplitude", "Overall level", "AutoWahParameterAmplitude", 0.1f, 0, 1, pct}});
    // The odd ranges are kept: a sustain up to 99, window and crossfade in samples with the unit hertz.
    expectParameterTableOf<E, 4>(
        "adsr", {{E::attackDurationDef, "attackDuration", "Attack time", "AmplitudeEnvelopeParameterAttackDuration", 0.1f,
                  0, 99, sec},
                 {E::decayDurationDef, "decayDuration", "Decay time", "AmplitudeEnvelopeParameterDecayDuration", 0.1f, 0,
                  99, sec},
                 {E::sustainLevelDef, "sustainLevel", "Sustain Level", "AmplitudeEnvelopeParameterSustainLevel", 1, 0, 99,
                  gen},
                 {E::releaseDurationDef, "releaseDuration", "Release time", "AmplitudeEnvelopeParameterReleaseDuration",
                  0.1f, 0, 99, sec}});
    expectParameterTableOf<S, 3>(
        "pshf", {{S::shiftDef, "shift", "Pitch shift (in semitones)", "PitchShifterParameterShift", 0, -24, 24, semitones},
                 {S::windowSizeDef, "windowSize", "Window size (in samples)", "PitchShifterParameterWindowSize", 1024, 0,
                  10000, Hz},
                 {S::crossfadeDef, "crossfade", "Crossfade (in samples)", "PitchShifterParameterCrossfade", 512, 0, 10000,
                  Hz}});
}

// The table must read the same from the node and from its kernel, both after construction and
// after a replacement.
TEST_F(ModulationNodes, TheTremoloKeepsItsTableAndTellsItsHandler) {
    auto table = Tremolo::defaultWaveform();
    ASSERT_EQ(table->count(), 4096);
    // With a table spanning 0 to 1, a tremolo at depth 1 moves its gain over the whole span from 1
    // down to 0.
    EXPECT_NEAR(*std::min_element(table->begin(), table->end()), 0.0f, 1e-6);
    EXPECT_NEAR(*std::max_element(table->begin(), table->end()), 1.0f, 1e-6);
    Tremolo tremolo(constant(0), 10, 1, table);
    EXPECT_EQ(tremolo.getWaveformValues(), table->content());
    EXPECT_EQ(kernelOf(tremolo).storedWaveform(), table->content());

    int calls = 0;
    std::vector<float> told;
    // The handler is installed after construction, so the first table is not counted. It copies
    // the values, which lets them be compared once the call has returned.
    tremolo.setWaveformUpdateHandler([&](const std::vector<float>& values) {
        ++calls;
        told = values;
    });
    auto square = std::make_shared<Table>(TableType::positiveSquare);
    tremolo.setWaveform(square);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(told, square->content());
    EXPECT_EQ(tremolo.getWaveformValues(), square->content());
    EXPECT_EQ(kernelOf(tremolo).storedWaveform(), square->content());
    // A null table must not reach the handler: the count stays at 1. A null table given to the
    // constructor leaves the node with no values, as the line after the count shows.
    tremolo.setWaveform(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Tremolo(constant(0), 10, 1, nullptr).getWaveformValues().empty());
}

TEST_F(ModulationNodes, TheTremoloSwapsItsTableWhileRenderingWithoutAllocating) {
    // Depth 1 on a constant 1: the output is 1 - table value. A table of 0.2 gives 0.8, of 0.6 gives 0.4.
    auto tremolo = std::make_shared<Tremolo>(constant(1), 5.0f, 1.0f, constantTable(0.2f));
    LiveRender live(tremolo, 2.0);
    ASSERT_TRUE(live.ready());
    // This first block plays before any counting starts, so the old table is in use when the new
    // one is handed over.
    ASSERT_TRUE(live.render(512));
    EXPECT_NEAR(live.buffer().floatChannelData()[0][511], 0.8f, 1e-6);

    const auto a = constantTable(0.6f), b = constantTable(0.2f);
    // The hand-over stands outside the counting scope, because only the render has to do without
    // allocations.
    tremolo->setWaveform(a);
    Channels out;
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope counting;
        ASSERT_TRUE(live.render(512));
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // Gathering the block waits until the scope has closed, since growing the vectors would itself
    // allocate.
    live.append(out);
    // A hard switch would already give 0.4 at frame 0 and fail here; a fade that is too slow would
    // fail at frame 199.
    EXPECT_NEAR(out[0][0], 0.8f, 0.01f);     // the crossfade starts from the old table
    EXPECT_NEAR(out[0][199], 0.4f, 1e-5);    // and ends within 200 frames
    EXPECT_NEAR(out[1][511], 0.4f, 1e-5);

    // Hand-overs from another thread while the engine renders: never an allocation on the render
    // side, the gain always between the two tables', and the old tables freed by later hand-overs.
    std::atomic<bool> done{false};
    // Odd values of k hand over a (gain 0.4) and even ones b (gain 0.8). Both pointers are only
    // read while the two threads run, and the atomic flag is what ends the loop.
    std::thread setter([&] {
        for (int k = 0; !done; ++k) {
            tremolo->setWaveform(k % 2 ? a : b);
            std::this_thread::yield();
        }
    });
    bool inRange = true;
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope counting;
        for (int k = 0; k < 120; ++k) {
            // Break instead of ASSERT: a fatal assertion would return from the test with the
            // thread still joinable, and its destructor would then end the whole program. For the
            // same reason the range result is gathered in a flag and checked after the join.
            if (!live.render(256)) break;
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < 256; ++i) {
                    const float g = live.buffer().floatChannelData()[c][i];
                    inRange = inRange && g >= 0.4f - 1e-5f && g <= 0.8f + 1e-5f;
                }
        }
    }
    // The flag must be set before the join, or the setter would loop on and the join would never
    // return.
    done = true;
    setter.join();
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    EXPECT_TRUE(inRange);
    // Rendering comes first in each round, so the kernel can finish with a table before the next
    // hand-over frees it; 256 frames outlast the 200-frame fade. Without that freeing, the owned
    // count would grow with every hand-over the setter made.
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(live.render(256));
        tremolo->setWaveform(a);
    }
    EXPECT_LE(kernelOf(*tremolo).swap().ownedCount(), 3u);
}

TEST_F(ModulationNodes, TheAutoPannerAndPhaserAtTheirEdgeSettings) {
    // Depth 0: both channels at 0.7071 of their level.
    auto panned = render(std::make_shared<AutoPanner>(constant(0.5f), 10.0f, 0.0f), 0.1);
    ASSERT_EQ(panned.size(), 2u);
    // The factor is the square root of one half, so 0.5 becomes about 0.3536 on each side and the
    // summed power equals that of the input level, 0.25.
    EXPECT_NEAR(panned[0].back(), 0.5f * 0.70710678f, 1e-5);
    EXPECT_NEAR(panned[1].back(), 0.5f * 0.70710678f, 1e-5);
    // Full depth sweeps a constant between the sides.
    auto swept = render(std::make_shared<AutoPanner>(constant(0.5f), 10.0f, 1.0f), 0.3);
    // The starting values lie on the wrong side of both limits, so only real samples can satisfy
    // the checks. At 10 Hz, 0.3 s holds three full sweeps.
    float low = 1, high = 0;
    for (float v : swept[0]) low = std::min(low, v), high = std::max(high, v);
    EXPECT_LT(low, 0.1f);
    EXPECT_GT(high, 0.45f);

    // The phaser's defaults are vibrato mode with depth 1.
    Phaser phaser(constant(0));
    EXPECT_EQ(float(phaser.vibratoMode), 1.0f);
    EXPECT_EQ(float(phaser.depth), 1.0f);
    const auto input = render(sine(1000), 0.2);
    const auto phased = render(std::make_shared<Phaser>(sine(1000)), 0.2);
    ASSERT_FALSE(phased.empty());
    double difference = 0;
    // An unchanged signal would give a largest difference of 0. The loop runs over the input's
    // length and relies on both renders, made for the same duration, being equally long.
    for (size_t i = 0; i < input[0].size(); ++i) difference = std::max(difference, std::fabs(double(phased[0][i]) - input[0][i]));
    EXPECT_GT(difference, 0.05);
}

TEST_F(ModulationNodes, TheEnvelopeGateOpensAndClosesThroughMIDI) {
    // Renders two stretches of 13 x 1024 = 13312 frames, with the gate optionally opened before
    // the first and closed before the second. The input is 1, so the samples are the envelope
    // itself.
    auto run = [](bool open, bool close) {
        auto envelope = std::make_shared<AmplitudeEnvelope>(constant(1), 0.01f, 0.05f, 0.5f, 0.05f);
        LiveRender live(envelope, 1.0);
        Channels out;
        if (open) envelope->openGate();
        for (int k = 0; k < 13; ++k) {  // 0.3 s
            live.render(1024);
            live.append(out);
        }
        if (close) envelope->closeGate();
        for (int k = 0; k < 13; ++k) {
            live.render(1024);
            live.append(out);
        }
        return out;
    };
    const auto played = run(true, true);
    ASSERT_EQ(played.size(), 2u);
    // Attack towards 1 (time constant 0.6 x attack: 0.81 after 10 ms), decay to the sustain of 0.5,
    // release to silence after the close.
    EXPECT_NEAR(played[0][440], 1 - std::exp(-1 / 0.6), 0.01);
    float top = 0;
    for (size_t i = 0; i < 2205; ++i) top = std::max(top, played[0][i]);
    EXPECT_GT(top, 0.98f);
    EXPECT_NEAR(played[0][13000], 0.5f, 0.01f);
    EXPECT_LT(std::fabs(played[0].back()), 5e-3f);
    // Closing a gate that never opened leaves it silent.
    const auto closed = run(false, true);
    ASSERT_FALSE(closed.empty());
    // The comparison is exact, so even a tiny leak through the closed gate fails.
    for (size_t i = 0; i < closed[0].size(); ++i) ASSERT_EQ(closed[0][i], 0.0f) << i;
    // Notes scheduled on the node act on the gate the same way: a note-on below full velocity
    // does not stick in attack but settles at velocity / 127 x sustain; a note-off releases.
    auto envelope = std::make_shared<AmplitudeEnvelope>(constant(1), 0.01f, 0.05f, 0.5f, 0.05f);
    LiveRender live(envelope, 1.0);
    // A note-on for note 64 with velocity 40, so the level should settle at 0.5 x 40 / 127, about
    // 0.157. The 13 blocks leave ample time for attack and decay before the last frame is read.
    envelope->scheduleMIDIEvent(MIDIEvent{{0x90, 64, 40}});
    for (int k = 0; k < 13; ++k) ASSERT_TRUE(live.render(1024));
    EXPECT_NEAR(live.buffer().floatChannelData()[0][1023], 0.5f * 40 / 127, 0.005f);
    envelope->scheduleMIDIEvent(MIDIEvent{{0x80, 64, 0}});
    for (int k = 0; k < 13; ++k) ASSERT_TRUE(live.render(1024));
    EXPECT_LT(std::fabs(live.buffer().floatChannelData()[0][1023]), 5e-3f);
}

TEST_F(ModulationNodes, ThePitchShifterAndAutoWahRenderTheirKernels) {
    const double rate = Settings::audioFormat().sampleRate();
    // 441 Hz has whole periods in a 1,000-sample window, so the window wraps add no phase step.
    auto shifted = render(std::make_shared<PitchShifter>(sine(441), 7.0f, 1000.0f, 500.0f), 1.0);
    ASSERT_FALSE(shifted.empty());
    // The first 4096 frames, about four windows, are dropped so that the start-up does not disturb
    // the estimate. Seven semitones up from 441 Hz is about 660.8 Hz, and the result may be off by
    // 5 cents.
    std::vector<float> tail(shifted[0].begin() + 4096, shifted[0].end());
    EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(tail, rate, 100, 2000), 441 * std::pow(2.0, 7.0 / 12)),
                0, 5);
    // Window size 0 is inside the range: it neither divides by zero nor reads outside its buffer.
    auto zero = render(std::make_shared<PitchShifter>(sine(440), 7.0f, 0.0f, 0.0f), 0.2);
    EXPECT_TRUE(allFinite(zero));

    // The auto-wah's sweep follows the input level: a loud and a quiet input come out with different spectra.
    const auto quiet = render(std::make_shared<AutoWah>(sine(300, 0.05f), 1.0f), 0.3);
    const auto loud = render(std::make_shared<AutoWah>(sine(300, 0.8f), 1.0f), 0.3);
    ASSERT_FALSE(quiet.empty());
    ASSERT_FALSE(loud.empty());
    EXPECT_TRUE(allFinite(quiet) && allFinite(loud));
    EXPECT_GT(levelDb(loud[0], 4410) - levelDb(quiet[0], 4410), 3);
}

TEST_F(ModulationNodes, OneChannelFormatsAndTheEndsOfEveryRangeStayFinite) {
    // The entries are factories, not nodes, so one list can serve both checks for every node type.
    const std::pair<const char*, Make> nodes[] = {
        {"trem", make<Tremolo>(7.0f, 0.6f)},  {"apan", make<AutoPanner>(3.0f, 0.5f)}, {"phas", make<Phaser>()},
        {"awah", make<AutoWah>(0.5f)},        {"adsr", make<AmplitudeEnvelope>()},    {"pshf", make<PitchShifter>(5.0f)},
    };
    for (const auto& [code, makeNode] : nodes) {
        // Adds the node's code to any failure message, as the checks themselves are shared by all
        // entries.
        SCOPED_TRACE(code);
        // A sustain up to 99 amplifies up to 99 times: the ceiling allows for it.
        expectFiniteAtRangeEndsAndAfterNonFiniteInput(makeNode);
        // A fatal failure inside a helper returns only from the helper; this wrapper makes it stop
        // the test as well.
        ASSERT_NO_FATAL_FAILURE(expectMonoAsTheLeftOfStereo(makeNode));
    }
}
