/*
 * Checks the filter nodes first as data, through their parameter definitions and clamping, and
 * then by the sound they give when rendered in the engine. A Make value is a factory that wraps a
 * filter round an input node, so the case tables hold recipes and each render gets a new node with
 * no state from an earlier one. gainDb turns a recipe into a gain at one frequency. everyFilter
 * lists the recipes that the bypass, one-channel and finite-output tests walk through, with probe
 * as the input for the first two. The last test switches the engine format to 32 kHz partway
 * through.
 */
#include "nodes/FilterNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/testsupport/nodes/EffectNodeRender.h"

using namespace testsupport;

namespace {

using FilterNodes = EffectNodeTest;

}  // namespace

// A row holds the definition, identifier, display name, key, default, minimum, maximum and unit,
// after the four-character component code. The template argument is the number of rows. Row order
// matters, because the nodes' constructors take their values in the same order after the input.
TEST_F(FilterNodes, ParameterTablesAreTheSpecifiedOnes) {
    using BP = BandPassButterworthFilter;
    using BR = BandRejectButterworthFilter;
    using EQ = EqualizerFilter;
    using FO = FormantFilter;
    using HS = HighShelfParametricEqualizerFilter;
    using KO = KorgLowPassFilter;
    using LS = LowShelfParametricEqualizerFilter;
    using MR = ModalResonanceFilter;
    using ML = MoogLadder;
    using PK = PeakingParametricEqualizerFilter;
    using RF = ResonantFilter;
    using TB = RolandTB303Filter;
    using SR = StringResonator;
    using TP = ThreePoleLowpassFilter;
    expectParameterTableOf<BP, 2>(
        "btbp", {{BP::centerFrequencyDef, "centerFrequency", "Center Frequency (Hz)",
                  "BandPassButterworthFilterParameterCenterFrequency", 2000, 12, 20000, Hz},
                 {BP::bandwidthDef, "bandwidth", "Bandwidth (Hz)", "BandPassButterworthFilterParameterBandwidth", 100, 0,
                  20000, Hz}});
    expectParameterTableOf<BR, 2>(
        "btbr", {{BR::centerFrequencyDef, "centerFrequency", "Center Frequency (Hz)",
                  "BandRejectButterworthFilterParameterCenterFrequency", 3000, 12, 20000, Hz},
                 {BR::bandwidthDef, "bandwidth", "Bandwidth (Hz)", "BandRejectButterworthFilterParameterBandwidth", 2000,
                  0, 20000, Hz}});
    // No parameters, but the component code is still checked.
    expectParameterTableOf<DCBlock, 0>("dcbk", {});
    // The gain is labelled as a percentage, yet the response test below shows it acting as a
    // linear factor: the default of 10 lifts the centre by 20 dB.
    expectParameterTableOf<EQ, 3>(
        "eqfl", {{EQ::centerFrequencyDef, "centerFrequency", "Center Frequency (Hz)",
                  "EqualizerFilterParameterCenterFrequency", 1000, 12, 20000, Hz},
                 {EQ::bandwidthDef, "bandwidth", "Bandwidth (Hz)", "EqualizerFilterParameterBandwidth", 100, 0, 20000, Hz},
                 {EQ::gainDef, "gain", "Gain (%)", "EqualizerFilterParameterGain", 10, -100, 100, pct}});
    expectParameterTableOf<FO, 3>(
        "fofi", {{FO::centerFrequencyDef, "centerFrequency", "Center Frequency (Hz)",
                  "FormantFilterParameterCenterFrequency", 1000, 12, 20000, Hz},
                 {FO::attackDurationDef, "attackDuration", "Impulse response attack time (Seconds)",
                  "FormantFilterParameterAttackDuration", 0.007f, 0, 0.1f, sec},
                 {FO::decayDurationDef, "decayDuration", "Impulse response decay time (Seconds)",
                  "FormantFilterParameterDecayDuration", 0.04f, 0, 0.1f, sec}});
    expectParameterTableOf<HighPassButterworthFilter, 1>(
        "bthp", {{HighPassButterworthFilter::cutoffFrequencyDef, "cutoffFrequency", "Cutoff Frequency (Hz)",
                  "HighPassButterworthFilterParameterCutoffFrequency", 500, 12, 20000, Hz}});
    // The high shelf's first parameter is "centerFrequency", shown as a corner frequency.
    expectParameterTableOf<HS, 3>(
        "peq2", {{HS::centerFrequencyDef, "centerFrequency", "Corner Frequency (Hz)",
                  "HighShelfParametricEqualizerFilterParameterCenterFrequency", 1000, 12, 20000, Hz},
                 {HS::gainDef, "gain", "Gain", "HighShelfParametricEqualizerFilterParameterGain", 1, 0, 10, gen},
                 {HS::qDef, "q", "Q", "HighShelfParametricEqualizerFilterParameterQ", 0.707f, 0, 2, gen}});
    // The cutoff range is wider than the 12 to 20000 Hz of most filters here, at both ends. Later
    // tests use both ends: 0 in the clamping test and 22050 in the 32 kHz check.
    expectParameterTableOf<KO, 3>(
        "klpf", {{KO::cutoffFrequencyDef, "cutoffFrequency", "Filter cutoff", "KorgLowPassFilterParameterCutoffFrequency",
                  1000, 0, 22050, Hz},
                 {KO::resonanceDef, "resonance", "Filter resonance (should be between 0-2)",
                  "KorgLowPassFilterParameterResonance", 1, 0, 2, gen},
                 {KO::saturationDef, "saturation", "Filter saturation.", "KorgLowPassFilterParameterSaturation", 0, 0, 10,
                  gen}});
    expectParameterTableOf<LowPassButterworthFilter, 1>(
        "btlp", {{LowPassButterworthFilter::cutoffFrequencyDef, "cutoffFrequency", "Cutoff Frequency (Hz)",
                  "LowPassButterworthFilterParameterCutoffFrequency", 1000, 12, 20000, Hz}});
    // Here the identifier itself is "cornerFrequency", and the key follows it. Making it match the
    // high shelf would change the key as well.
    expectParameterTableOf<LS, 3>(
        "peq1", {{LS::cornerFrequencyDef, "cornerFrequency", "Corner Frequency (Hz)",
                  "LowShelfParametricEqualizerFilterParameterCornerFrequency", 1000, 12, 20000, Hz},
                 {LS::gainDef, "gain", "Gain", "LowShelfParametricEqualizerFilterParameterGain", 1, 0, 10, gen},
                 {LS::qDef, "q", "Q", "LowShelfParametricEqualizerFilterParameterQ", 0.707f, 0, 2, gen}});
    expectParameterTableOf<MR, 2>(
        "modf", {{MR::frequencyDef, "frequency", "Resonant Frequency (Hz)", "ModalResonanceFilterParameterFrequency", 500,
                  12, 20000, Hz},
                 {MR::qualityFactorDef, "qualityFactor", "Quality Factor", "ModalResonanceFilterParameterQualityFactor",
                  50, 0, 100, gen}});
    expectParameterTableOf<ML, 2>(
        "mgld", {{ML::cutoffFrequencyDef, "cutoffFrequency", "Cutoff Frequency (Hz)",
                  "MoogLadderParameterCutoffFrequency", 1000, 12, 20000, Hz},
                 {ML::resonanceDef, "resonance", "Resonance (%)", "MoogLadderParameterResonance", 0.5f, 0, 2, pct}});
    expectParameterTableOf<PK, 3>(
        "peq0", {{PK::centerFrequencyDef, "centerFrequency", "Center Frequency (Hz)",
                  "PeakingParametricEqualizerFilterParameterCenterFrequency", 1000, 12, 20000, Hz},
                 {PK::gainDef, "gain", "Gain", "PeakingParametricEqualizerFilterParameterGain", 1, 0, 10, gen},
                 {PK::qDef, "q", "Q", "PeakingParametricEqualizerFilterParameterQ", 0.707f, 0, 2, gen}});
    // The lower limit of 100 Hz is higher than the other filters' 12 Hz; the clamping test relies
    // on it when it writes 50.
    expectParameterTableOf<RF, 2>(
        "resn",
        {{RF::frequencyDef, "frequency",
          "Center frequency of the filter, or frequency position of the peak response.",
          "ResonantFilterParameterFrequency", 4000, 100, 20000, Hz},
         {RF::bandwidthDef, "bandwidth", "Bandwidth of the filter.", "ResonantFilterParameterBandwidth", 1000, 0, 10000,
          Hz}});
    expectParameterTableOf<TB, 4>(
        "tb3f", {{TB::cutoffFrequencyDef, "cutoffFrequency", "Cutoff Frequency (Hz)",
                  "RolandTB303FilterParameterCutoffFrequency", 500, 12, 20000, Hz},
                 {TB::resonanceDef, "resonance", "Resonance", "RolandTB303FilterParameterResonance", 0.5f, 0, 2, gen},
                 {TB::distortionDef, "distortion", "Distortion", "RolandTB303FilterParameterDistortion", 2, 0, 4, gen},
                 {TB::resonanceAsymmetryDef, "resonanceAsymmetry", "Resonance Asymmetry",
                  "RolandTB303FilterParameterResonanceAsymmetry", 0.5f, 0, 1, pct}});
    expectParameterTableOf<SR, 2>(
        "stre", {{SR::fundamentalFrequencyDef, "fundamentalFrequency", "Fundamental Frequency (Hz)",
                  "StringResonatorParameterFundamentalFrequency", 100, 12, 10000, Hz},
                 {SR::feedbackDef, "feedback", "Feedback (%)", "StringResonatorParameterFeedback", 0.95f, 0, 1, pct}});
    // Distortion first, in the definitions and in the constructor.
    expectParameterTableOf<TP, 3>(
        "lp18", {{TP::distortionDef, "distortion", "Distortion (%)", "ThreePoleLowpassFilterParameterDistortion", 0.5f, 0,
                  2, pct},
                 {TP::cutoffFrequencyDef, "cutoffFrequency", "Cutoff Frequency (Hz)",
                  "ThreePoleLowpassFilterParameterCutoffFrequency", 1500, 12, 20000, Hz},
                 {TP::resonanceDef, "resonance", "Resonance (%)", "ThreePoleLowpassFilterParameterResonance", 0.5f, 0, 2,
                  pct}});
    expectParameterTableOf<ToneComplementFilter, 1>(
        "aton", {{ToneComplementFilter::halfPowerPointDef, "halfPowerPoint", "Half-Power Point (Hz)",
                  "ToneComplementFilterParameterHalfPowerPoint", 1000, 12, 20000, Hz}});
    expectParameterTableOf<ToneFilter, 1>(
        "tone", {{ToneFilter::halfPowerPointDef, "halfPowerPoint", "Half-Power Point (Hz)",
                  "ToneFilterParameterHalfPowerPoint", 1000, 12, 20000, Hz}});
}

TEST_F(FilterNodes, ValuesAreClampedIntoTheRangesAndTheOddEndsAreKept) {
    // Clamped when set, from the constructor or later.
    KorgLowPassFilter korg(constant(0), 1000, 5);
    // The constructor was given 5, above the maximum of 2.
    EXPECT_EQ(float(korg.resonance), 2.0f);
    // The Korg cutoff range starts at 0, the others at 12 Hz; a resonance of 0 is allowed.
    korg.cutoffFrequency = 0;
    korg.resonance = 0;
    EXPECT_EQ(float(korg.cutoffFrequency), 0.0f);
    EXPECT_EQ(float(korg.resonance), 0.0f);
    LowPassButterworthFilter lowPass(constant(0), 0);
    EXPECT_EQ(float(lowPass.cutoffFrequency), 12.0f);
    // Zero bandwidth, q and quality factor are inside the ranges; the equalizer gain reaches -100.
    EXPECT_EQ(float(BandPassButterworthFilter(constant(0), 1000, 0).bandwidth), 0.0f);
    // The arguments after the input are centre, gain and q, so the last 0 is the q. Reading back 0
    // shows that the node keeps it and does not raise it to some small positive value.
    EXPECT_EQ(float(PeakingParametricEqualizerFilter(constant(0), 1000, 1, 0).q), 0.0f);
    EXPECT_EQ(float(ModalResonanceFilter(constant(0), 500, 0).qualityFactor), 0.0f);
    EXPECT_EQ(float(EqualizerFilter(constant(0), 1000, 100, -1000).gain), -100.0f);
    // 12 lies on the limit and is kept; 1 on the next line lies below it and is raised to the same
    // 12.
    EXPECT_EQ(float(StringResonator(constant(0), 12).fundamentalFrequency), 12.0f);
    EXPECT_EQ(float(StringResonator(constant(0), 1).fundamentalFrequency), 12.0f);
    // Written after creation: clamped at once, and the kernel holds the clamped value.
    ResonantFilter resonant(constant(0));
    resonant.frequency = 50;
    EXPECT_EQ(float(resonant.frequency), 100.0f);
    // Address 0 is the frequency, the first row of this node's table. Reading the kernel directly
    // shows that it did not receive the raw 50.
    EXPECT_EQ(au(resonant).dsp()->getParameter(0), 100.0f);
}

namespace {

// Level in dB of a 0.5-amplitude sine after the node, past its settling time.
double gainDb(const Make& make, double frequency) {
    // 0.3 s is 13230 frames at 44100 Hz. The level is measured from frame 4410, so the first 0.1
    // s, where the filter is still settling, does not count.
    auto out = render(make(sine(frequency)), 0.3);
    // A fatal assertion needs a function that returns void, so the check records the failure and
    // the next line returns before out[0] is read.
    EXPECT_FALSE(out.empty());
    if (out.empty()) return 0;
    // Subtracting the level of the plain sine leaves the node's own gain. A 0.5 sine measures
    // about -9.03 dB, and after a factor of 2 about -3.01 dB, which gives 6.02 dB.
    return levelDb(out[0], 4410) - levelDb(render(sine(frequency), 0.3)[0], 4410);
}

// Every filter node, with its defaults where they change the probe below (the equalizers at gain 1
// are the identity).
const std::vector<std::pair<const char*, Make>>& everyFilter() {
    // Built once, on first use, and shared by the tests. It holds factories, not nodes, so sharing
    // it carries no filter state between tests. A new filter has to be added here to be covered by
    // the bypass, one-channel and finite-output tests.
    static const std::vector<std::pair<const char*, Make>> all = {
        {"btbp", make<BandPassButterworthFilter>()},
        {"btbr", make<BandRejectButterworthFilter>()},
        {"dcbk", make<DCBlock>()},
        {"eqfl", make<EqualizerFilter>()},
        {"fofi", make<FormantFilter>()},
        {"bthp", make<HighPassButterworthFilter>()},
        {"peq2", make<HighShelfParametricEqualizerFilter>(1000.0f, 2.0f)},
        {"klpf", make<KorgLowPassFilter>()},
        {"btlp", make<LowPassButterworthFilter>()},
        {"peq1", make<LowShelfParametricEqualizerFilter>(1000.0f, 2.0f)},
        {"modf", make<ModalResonanceFilter>()},
        {"mgld", make<MoogLadder>()},
        {"peq0", make<PeakingParametricEqualizerFilter>(1000.0f, 2.0f)},
        {"resn", make<ResonantFilter>()},
        {"tb3f", make<RolandTB303Filter>()},
        {"stre", make<StringResonator>()},
        {"lp18", make<ThreePoleLowpassFilter>()},
        {"aton", make<ToneComplementFilter>()},
        {"tone", make<ToneFilter>()},
    };
    return all;
}

// An offset sine: every filter node changes it.
std::shared_ptr<Node> probe() {
    // The rate is read once and captured by value, because the source goes on calling the lambda
    // after this function has returned.
    const double rate = Settings::audioFormat().sampleRate();
    return source([rate](uint32_t, uint64_t n) {
        // The signal runs from 0 to 0.5. The constant part gives a DC block something to remove,
        // and the 1 kHz part gives the other filters something to reshape or delay. Both channels
        // get the same samples, as the channel argument is unused.
        return 0.25f + float(0.25 * std::sin(platform::dsp::kTwoPi * 1000 * double(n) / rate));
    });
}

}  // namespace

TEST_F(FilterNodes, EachNodeFiltersInTheEngineAsItsKernelDoes) {
    // Level at `pass` over level at `stop`, both after the node.
    struct Case {
        const char* name;
        Make make;
        double pass, stop, atLeastDb;
    };
    // For the first row, the gain at 100 Hz must be at least 35 dB above the gain at 10 kHz.
    // Resonance and distortion are set to 0 in the ladder, TB-303 and three-pole rows, so that the
    // plain slope is measured; the three-pole filter takes its distortion first. The string
    // resonates at multiples of 100 Hz, so 150 Hz lies midway between two peaks.
    const Case cases[] = {
        {"low-pass 1 kHz", make<LowPassButterworthFilter>(1000.0f), 100, 10000, 35},
        {"high-pass 500 Hz", make<HighPassButterworthFilter>(500.0f), 5000, 50, 35},
        {"band-pass 2 kHz", make<BandPassButterworthFilter>(2000.0f, 100.0f), 2000, 500, 25},
        {"band-reject 3 kHz", make<BandRejectButterworthFilter>(3000.0f, 2000.0f), 300, 3000, 20},
        {"Korg 35 1 kHz", make<KorgLowPassFilter>(), 100, 10000, 20},
        {"ladder 1 kHz", make<MoogLadder>(1000.0f, 0.0f), 100, 10000, 35},
        {"TB-303 500 Hz", make<RolandTB303Filter>(500.0f, 0.0f, 0.0f), 100, 10000, 20},
        {"three-pole 1.5 kHz", make<ThreePoleLowpassFilter>(0.0f, 1500.0f, 0.0f), 100, 15000, 30},
        {"tone 1 kHz", make<ToneFilter>(1000.0f), 50, 10000, 15},
        {"tone complement 1 kHz", make<ToneComplementFilter>(1000.0f), 10000, 50, 15},
        {"modal 500 Hz", make<ModalResonanceFilter>(500.0f, 50.0f), 500, 5000, 20},
        {"resonator 4 kHz", make<ResonantFilter>(4000.0f, 1000.0f), 4000, 400, 10},
        {"formant 1 kHz", make<FormantFilter>(), 1000, 10000, 20},
        {"string 100 Hz", make<StringResonator>(100.0f, 0.95f), 100, 150, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing two gains of the same node cancels its overall level. A filter that is loud or
        // quiet everywhere is thus judged by its shape alone.
        EXPECT_GE(gainDb(c.make, c.pass) - gainDb(c.make, c.stop), c.atLeastDb);
    }
    // The equalizers' gains are linear factors at their centre or beyond their corner.
    struct Gain {
        const char* name;
        Make make;
        double frequency, expectedDb, toleranceDb;
    };
    // Unlike the cases above, these are absolute gains: a factor of 10 is 20 dB and a factor of 2
    // is 6.02 dB. The shelves are probed well away from their 1000 Hz corner, at 30 Hz and 15000
    // Hz, where the gain has levelled out. The second row checks that the equalizer leaves
    // frequencies outside its band alone.
    const Gain gains[] = {
        {"equalizer default (x10)", make<EqualizerFilter>(), 1000, 20, 0.5},
        {"equalizer far from its band", make<EqualizerFilter>(), 100, 0, 0.5},
        {"peaking x2 at the centre", make<PeakingParametricEqualizerFilter>(1000.0f, 2.0f), 1000, 6.02, 0.3},
        {"low shelf x2 below", make<LowShelfParametricEqualizerFilter>(1000.0f, 2.0f), 30, 6.02, 0.3},
        {"high shelf x2 above", make<HighShelfParametricEqualizerFilter>(1000.0f, 2.0f), 15000, 6.02, 0.5},
        {"DC block at 1 kHz", make<DCBlock>(), 1000, 0, 0.1},
    };
    for (const auto& g : gains) {
        SCOPED_TRACE(g.name);
        EXPECT_NEAR(gainDb(g.make, g.frequency), g.expectedDb, g.toleranceDb);
    }
    // The DC block removes a constant.
    auto dc = render(std::make_shared<DCBlock>(constant(0.5f)), 0.5);
    ASSERT_FALSE(dc.empty());
    // The constant starts as a step, which the filter lets through at first and then lets decay.
    // That is why the last frame is tested; by then 0.5 must have fallen below 0.001.
    EXPECT_LT(std::fabs(dc[0].back()), 1e-3f);
}

TEST_F(FilterNodes, BypassedTheyPassTheInputAndRunningEveryOneChangesIt) {
    // The unfiltered probe is the reference for both halves of the test: equal to it when
    // bypassed, different from it when running.
    const auto input = render(probe(), 0.1);
    ASSERT_EQ(input.size(), 2u);
    for (const auto& [code, makeNode] : everyFilter()) {
        SCOPED_TRACE(code);
        auto bypassedNode = makeNode(probe());
        // Bypass is set before the first render, so the comparison can start at frame 0. It is
        // exact, which means a bypassed node may add neither delay nor rounding.
        bypassedNode->bypass();
        const auto bypassed = render(bypassedNode, 0.1);
        ASSERT_EQ(bypassed.size(), 2u);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < input[c].size(); ++i) ASSERT_EQ(bypassed[c][i], input[c][i]) << c << " " << i;
        // A second node is made for the running case, so nothing from the bypassed render can
        // influence it.
        const auto filtered = render(makeNode(probe()), 0.1);
        ASSERT_EQ(filtered.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            double difference = 0;
            for (size_t i = 0; i < input[c].size(); ++i)
                difference = std::max(difference, std::fabs(double(filtered[c][i]) - input[c][i]));
            // The largest difference over the whole render has to exceed 0.01, or 2% of the
            // probe's peak of 0.5. Each channel is checked by itself, so a filter that processes
            // only the left one fails.
            EXPECT_GT(difference, 0.01) << c;
        }
    }
}

TEST_F(FilterNodes, AOneChannelFormatRendersAsChannelZeroOfStereo) {
    for (const auto& [code, makeNode] : everyFilter()) {
        SCOPED_TRACE(code);
        // A fatal failure inside the helper ends only the helper. The wrapper turns it into a
        // failure that stops this test too, and the trace names the filter concerned.
        ASSERT_NO_FATAL_FAILURE(expectMonoAsTheLeftOfStereo(makeNode, probe));
    }
}

TEST_F(FilterNodes, EverySettingInsideTheRangesStaysFiniteAndNonFiniteInputLeavesNoTrace) {
    for (const auto& [code, makeNode] : everyFilter()) {
        SCOPED_TRACE(code);
        // The helper's default bound on the output is used here. The dynamics nodes pass their
        // own, because the distortion can grow much further.
        expectFiniteAtRangeEndsAndAfterNonFiniteInput(makeNode);
    }
}

TEST_F(FilterNodes, ZeroWidthsKeepSoundWhereAListenerExpectsIt) {
    // A parametric equalizer at q 0 gives no NaN downstream (here, a recursive filter after it) and
    // still passes its input.
    const std::pair<const char*, Make> zeroQ[] = {{"peq0", make<PeakingParametricEqualizerFilter>(1000.0f, 2.0f, 0.0f)},
                                                  {"peq1", make<LowShelfParametricEqualizerFilter>(1000.0f, 2.0f, 0.0f)},
                                                  {"peq2", make<HighShelfParametricEqualizerFilter>(1000.0f, 2.0f, 0.0f)}};
    for (const auto& [code, m] : zeroQ) {
        SCOPED_TRACE(code);
        // The low-pass feeds its own output back, so one NaN from the equalizer would stay in its
        // state and spoil the frames after it. Its 5000 Hz cutoff lies far above the 440 Hz sine
        // and hardly changes the level compared below.
        auto out = render(std::make_shared<LowPassButterworthFilter>(m(sine(440)), 5000), 0.3);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(allFinite(out));
        // Far from silent: the shelves dip below unity around their corner at such a low q.
        EXPECT_GT(levelDb(out[0], 4410) - levelDb(render(sine(440), 0.3)[0], 4410), -20);
    }
    // A band-reject of no width rejects nothing; the Korg filter at resonance 0 passes its input.
    EXPECT_NEAR(gainDb(make<BandRejectButterworthFilter>(1000.0f, 0.0f), 1000), 0, 0.5);
    // The arguments are cutoff and resonance. 100 Hz lies well below the 1000 Hz cutoff, so a gain
    // near 0 dB is expected, and silence at zero resonance would fail.
    EXPECT_NEAR(gainDb(make<KorgLowPassFilter>(1000.0f, 0.0f), 100), 0, 1);
    // Cutoffs above half the rate at 32 kHz are tolerated.
    useChannels(2, 32000);
    // Half of 32000 is 16000, so 20000 and 22050 are legal parameter values that the rate cannot
    // represent. The parameter ranges are fixed and do not follow the rate, so clamping does not
    // stop these values before the kernel. The format stays at 32 kHz for the rest of the test,
    // which is why the gain checks come first.
    for (const Make& m : {make<LowPassButterworthFilter>(20000.0f), make<HighPassButterworthFilter>(20000.0f),
                          make<ThreePoleLowpassFilter>(0.5f, 20000.0f, 0.5f), make<MoogLadder>(20000.0f),
                          make<KorgLowPassFilter>(22050.0f), make<ModalResonanceFilter>(20000.0f)}) {
        auto out = render(m(sine(440)), 0.3);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(allFinite(out));
        // Finite samples are not enough, since an unstable filter can grow a long way in 0.3 s
        // without overflowing a float. 20 dB corresponds to a factor of 10, which leaves room for
        // resonance but not for runaway growth.
        EXPECT_LT(levelDb(out[0]), 20);
    }
}
