// The synth node: its parameter table and initial values, and offline renders through the engine:
// a chord at the asked pitches that dies away after its release, the same samples on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/Settings.h"
#include "kernels/NodeProtocols.h"
#include "kernels/TessalyAU.h"
#include "nodes/Synth.h"
#include "tests/testsupport/nodes/EffectNodeRender.h"
#include "tests/testsupport/nodes/ParameterTableCheck.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;

namespace {

using SynthChannels = std::vector<std::vector<float>>;

// Plays `notes` for `holdSeconds`, releases them, and renders `tailSeconds` more.
SynthChannels playChord(Synth& synth, const std::shared_ptr<Node>& output, const std::vector<uint8_t>& notes,
                        double holdSeconds, double tailSeconds) {
    // The loop below renders whole blocks of 512 and may run past the requested length, so the
    // session gets a second to spare.
    testsupport::LiveRender live(output, holdSeconds + tailSeconds + 1);
    SynthChannels out;
    if (!live.ready()) return out;
    const double rate = Settings::audioFormat().sampleRate();
    for (uint8_t n : notes) synth.play(n, 100);
    const size_t hold = size_t(holdSeconds * rate), total = hold + size_t(tailSeconds * rate);
    bool released = false;
    for (size_t done = 0; done < total; done += 512) {
        // Notes are released on the first block boundary at or after the hold. At 44.1 kHz a hold
        // of 1.6 s is 70560 samples, so the release comes at 70656, 96 samples late.
        if (!released && done >= hold) {
            for (uint8_t n : notes) synth.stop(n);
            released = true;
        }
        // A failed block discards what was gathered so far, so callers see an empty result rather
        // than a short one.
        if (!live.render(512)) return {};
        live.append(out);
    }
    return out;
}

}  // namespace

TEST(SynthNode, ParameterTable) {
    using testsupport::ExpectedParameter;
    const auto gen = platform::kAudioUnitParameterUnit_Generic;
    const auto st = platform::kAudioUnitParameterUnit_RelativeSemiTones;
    const auto sec = platform::kAudioUnitParameterUnit_Seconds;
    // The three numbers in a row are the default, minimum and maximum. The cutoff's default of 4
    // lies above its maximum of 1; the definition keeps it, and the clamp happens when a node is
    // built.
    const ExpectedParameter rows[] = {
        {Synth::masterVolumeDef(), "masterVolume", "Master Volume", "SynthParameterMasterVolume", 1, 0, 1, gen},
        {Synth::pitchBendDef(), "pitchBend", "Pitch bend (semitones)", "SynthParameterPitchBend", 0, -24, 24, st},
        {Synth::vibratoDepthDef(), "vibratoDepth", "Vibrato Depth", "SynthParameterVibratoDepth", 0, 0, 12, st},
        {Synth::filterCutoffDef(), "filterCutoff", "Filter Cutoff", "SynthParameterFilterCutoff", 4, 0, 1, gen},
        {Synth::filterStrengthDef(), "filterStrength", "Filter Strength", "SynthParameterFilterStrength", 20, 0, 100,
         gen},
        {Synth::filterResonanceDef(), "filterResonance", "Filter Resonance", "SynthParameterFilterResonance", 0, -20,
         20, gen},
        {Synth::attackDurationDef(), "attackDuration", "Attack Duration (s)", "SynthParameterAttackDuration", 0, 0, 10,
         sec},
        {Synth::decayDurationDef(), "decayDuration", "Decay Duration (s)", "SynthParameterDecayDuration", 0, 0, 10, sec},
        {Synth::sustainLevelDef(), "sustainLevel", "Sustain Level", "SynthParameterSustainLevel", 1, 0, 1, gen},
        {Synth::releaseDurationDef(), "releaseDuration", "Release Duration (s)", "SynthParameterReleaseDuration", 0, 0,
         10, sec},
        {Synth::filterAttackDurationDef(), "filterAttackDuration", "Filter Attack Duration (s)",
         "SynthParameterFilterAttackDuration", 0, 0, 10, sec},
        {Synth::filterDecayDurationDef(), "filterDecayDuration", "Filter Decay Duration (s)",
         "SynthParameterFilterDecayDuration", 0, 0, 10, sec},
        {Synth::filterSustainLevelDef(), "filterSustainLevel", "Filter Sustain Level",
         "SynthParameterFilterSustainLevel", 1, 0, 1, gen},
        {Synth::filterReleaseDurationDef(), "filterReleaseDuration", "Filter Release Duration (s)",
         "SynthParameterFilterReleaseDuration", 0, 0, 10, sec},
    };
    for (const auto& row : rows) testsupport::expectDefinition(row);
    // Rows stand in address order, so a parameter added or moved in the synth needs its row at the
    // same position. The numeric addresses in the next test follow this order too.
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].def.address, i);
}

TEST(SynthNode, InitialValuesAreClampedAndReachTheKernel) {
    // The arguments run in table order: volume 0.8, bend 2, vibrato 0, cutoff 4, strength 20,
    // resonance 6 and attack 0.5.
    auto synth = std::make_shared<Synth>(0.8f, 2, 0, 4, 20, 6, 0.5f);
    EXPECT_EQ(float(synth->filterCutoff), 1.0f) << "the default lies above the range";
    EXPECT_TRUE(synth->connections().empty());
    DSPBase* k = au(*synth).dsp();
    // Address 3 is the cutoff, so the kernel must hold the clamped 1 and not the 4 passed in.
    // Addresses 5 and 0 are the resonance and the master volume.
    EXPECT_EQ(k->getParameter(3), 1.0f);
    EXPECT_NEAR(k->getParameter(5), 6.0f, 1e-4);
    EXPECT_FLOAT_EQ(k->getParameter(0), 0.8f);
    // Set before the engine allocates render resources, kept after.
    const auto rendered = testsupport::render(synth, 0.05);
    ASSERT_FALSE(rendered.empty());
    EXPECT_FLOAT_EQ(k->getParameter(6), 0.5f);
}

// Checks pitch and level while the chord is held, then compares two stretches after the release
// with the held level.
TEST(SynthNode, AChordSoundsAtItsPitchesAndDiesAwayAfterItsRelease) {
    auto synth = std::make_shared<Synth>();
    synth->releaseDuration = 0.3f;
    const std::vector<uint8_t> chord = {60, 64, 67};  // C, E, G
    const auto out = playChord(*synth, synth, chord, 1.6, 1.0);
    ASSERT_EQ(out.size(), 2u);
    const double rate = Settings::audioFormat().sampleRate();
    // The first 0.2 s are left out, so the start of the notes does not affect the pitch and level
    // measurements.
    const std::vector<float> held(out[0].begin() + size_t(0.2 * rate), out[0].begin() + size_t(1.6 * rate));
    for (uint8_t n : chord) {
        // Equal temperament with note 69 at 440 Hz, which puts note 60 at about 261.63 Hz.
        const double hz = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        // The search covers 0.6 semitone to either side, about 252.7 to 270.9 Hz for note 60. The
        // chord's notes are at least three semitones apart, so no other fundamental of the chord
        // falls inside.
        const double found = testsupport::dominantFrequency(held, rate, hz * std::pow(2.0, -0.6 / 12),
                                                            hz * std::pow(2.0, 0.6 / 12));
        EXPECT_NEAR(testsupport::cents(found, hz), 0.0, 5.0) << int(n);
    }
    const double sustained = testsupport::rms(held);
    EXPECT_GT(sustained, 0.01);
    EXPECT_TRUE(testsupport::allFinite(out[0]) && testsupport::allFinite(out[1]));
    // This is the requested release time; the actual one can be up to a block later. The first
    // window starts 0.05 s on, which leaves room for that delay.
    const size_t release = size_t(1.6 * rate);
    const double soon = testsupport::rms(out[0].data() + release + size_t(0.05 * rate), size_t(0.05 * rate));
    // With a release of 0.3 s, the stretch from 0.5 to 0.9 s must lie at least 60 dB below the
    // held level. It ends inside the 1 s tail.
    const double later = testsupport::rms(out[0].data() + release + size_t(0.5 * rate), size_t(0.4 * rate));
    EXPECT_LT(soon, sustained);
    EXPECT_LT(later, sustained * 1e-3);
}

TEST(SynthNode, TheSameNotesRenderTheSameSamplesOnEveryRun) {
    // A new synth is built for each run, so no voice or phase carries over from the first to the
    // second.
    auto run = [] {
        auto synth = std::make_shared<Synth>();
        synth->releaseDuration = 0.1f;
        return playChord(*synth, synth, {48, 55, 63}, 0.3, 0.2);
    };
    const auto a = run();
    // Two failed renders would both be empty and compare equal, so an empty first result has to
    // stop the test.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, run());
}
