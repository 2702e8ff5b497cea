// The chorus and the flanger: the swept delay against a direct evaluation of its formula, the
// sweep's ends, feedback, the wet fraction, one-channel output, and offline renders: the chorus
// widens a mono input and the flanger's notches move at its rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "nodes/ModulatedDelayDSP.h"
#include "nodes/ModulatedDelayNodes.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

constexpr double kDelayRate = 44100;

// Runs the core without a node around it. The length comes from inL, so inR must be at least as
// long. The left output is returned and the right one is copied out on request.
std::vector<float> renderCore(ModulatedDelay& core, const std::vector<float>& inL, const std::vector<float>& inR,
                              std::vector<float>* right = nullptr) {
    std::vector<float> l(inL.size()), r(inL.size());
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {l.data(), r.data()};
    core.Render(2, unsigned(inL.size()), in, out);
    if (right) *right = r;
    return l;
}

// x at a fractional position, linearly interpolated; 0 before the start.
double at(const std::vector<float>& x, double position) {
    // Matches a delay line that starts out cleared: what lies before the first sample is silence.
    if (position < 0) return 0;
    const size_t i = size_t(position);
    const double f = position - double(i);
    // Past the last sample the neighbour counts as 0. The position itself must lie inside x, which
    // holds for callers that look back from a valid index.
    const double a = x[i], b = i + 1 < x.size() ? x[i + 1] : 0.0;
    return (1 - f) * a + f * b;
}

// Centre of an impulse response's energy, in samples.
double centroid(const std::vector<float>& y, size_t from = 1) {
    double sum = 0, weighted = 0;
    // Weights are magnitudes. An impulse split by interpolation into 0.6 at 617 and 0.4 at 618
    // gives 617.4, which is 14 ms at 44.1 kHz. By default sample 0 is skipped, so a dry impulse
    // there would not count.
    for (size_t i = from; i < y.size(); ++i) sum += std::fabs(y[i]), weighted += double(i) * std::fabs(y[i]);
    // Silence gives -1, which cannot be mistaken for a delay.
    return sum > 0 ? weighted / sum : -1;
}

}  // namespace

TEST(ModulatedDelay, SweptDelayMatchesADirectEvaluationOfItsFormula) {
    for (ModulatedDelayType type : {ModulatedDelayType::chorus, ModulatedDelayType::flanger}) {
        const bool flanger = type == ModulatedDelayType::flanger;
        ModulatedDelay core(type);
        core.init(2, kDelayRate);
        core.setModFrequencyHz(2);
        core.modDepthFraction = 0.8f;
        core.dryWetMix = 1;
        // One second holds two full sweeps at 2 Hz. The slow 150 Hz tone changes little from
        // sample to sample, so small rounding differences in the delay stay small in the output.
        const auto input = testsupport::sine(44100, 150, kDelayRate);
        std::vector<float> right;
        const auto left = renderCore(core, input, input, &right);

        // The LFO as its table, stepped in single precision from phase 0.
        VaskCore::FunctionTable table;
        table.init(256);
        if (flanger)
            table.triangle(1);
        else
            table.sinusoid(1);
        // In milliseconds. The chorus swings 10 either side of 14, from 4 to 24. The flanger is
        // counted upward from its minimum of 0.01.
        const double minimum = flanger ? 0.01 : 4, centre = flanger ? 5.005 : 14, half = flanger ? 4.995 : 10;
        // Kept in float on purpose: 44100 additions gather rounding error, and the reference has
        // to drift just as the core does.
        const float delta = float(2.0 / kDelayRate);
        float phase = 0;
        double worst = 0;
        for (size_t n = 0; n < input.size(); ++n) {
            // The right channel reads the same table a quarter of a cycle ahead, wrapped back
            // below 1.
            float quarter = phase + 0.25f;
            if (quarter >= 1) quarter -= 1;
            const double values[2] = {table.interpolate(phase), table.interpolate(quarter)};
            for (int c = 0; c < 2; ++c) {
                // Depth scales the swing. At 0.8 the chorus covers 6 to 22 ms. The flanger's
                // triangle runs from -0.5 to 0.5, so it covers 0.01 + 3.996 * 0.5 = 2.008 to 0.01
                // + 3.996 * 1.5 = 6.004 ms.
                const double g = half * 0.8;
                const double ms = flanger ? minimum + g * (values[c] + 1) : centre + g * values[c];
                const double expected = at(input, double(n) - ms * kDelayRate / 1000);
                const double got = c == 0 ? left[n] : right[n];
                // The longest possible delay, 24 ms, is 1058.4 samples. After 1100 the delayed
                // signal no longer touches the empty start.
                if (n > 1100) worst = std::max(worst, std::fabs(got - expected));
            }
            phase += delta;
            if (phase >= 1) phase -= 1;
        }
        EXPECT_LT(worst, 2e-3) << (flanger ? "flanger" : "chorus");
    }
}

TEST(ModulatedDelay, DelaysAtTheEndsOfTheSweep) {
    struct Case {
        ModulatedDelayType type;
        float depth, phase;
        double leftMs, rightMs;
    };
    // For the chorus at phase 0.25 the sine is 1, so the left delay is 14 + 10 = 24, while the
    // right one, at phase 0.5, sits at the centre. For the flanger at phase 0.5 the triangle is
    // 0.5, giving 0.01 + 4.995 * 1.5 = 7.5025.
    const Case cases[] = {
        {ModulatedDelayType::chorus, 1, 0.25f, 24, 14},     // the whole buffer: the oldest sample
        {ModulatedDelayType::chorus, 1, 0.75f, 4, 14},
        {ModulatedDelayType::chorus, 0.5f, 0.25f, 19, 14},
        {ModulatedDelayType::flanger, 1, 0.5f, 7.5025, 5.005},
        {ModulatedDelayType::flanger, 1, 0.0f, 2.5075, 5.005},
    };
    for (const Case& c : cases) {
        ModulatedDelay core(c.type);
        core.init(2, kDelayRate);
        core.modDepthFraction = c.depth;
        core.dryWetMix = 1;
        core.modOscillator.phase = c.phase;  // frequency 0: the sweep stands still
        EXPECT_NEAR(core.leftDelayMs(), c.leftMs, 1e-3);
        EXPECT_NEAR(core.rightDelayMs(), c.rightMs, 1e-3);
        std::vector<float> right;
        // Longer than the 1058.4 samples of the longest delay, so the echo falls inside the
        // output.
        const auto impulse = testsupport::impulse(1200);
        const auto left = renderCore(core, impulse, impulse, &right);
        // The delay heard cannot exceed the length of the line, so the expected 24 ms is capped at
        // the buffer size.
        const double samples = std::min(c.leftMs * kDelayRate / 1000, double(core.leftDelayLine.buffer.size()));
        EXPECT_NEAR(centroid(left), samples, 0.05) << c.leftMs;
        EXPECT_NEAR(centroid(right), c.rightMs * kDelayRate / 1000, 0.05) << c.rightMs;
    }
}

TEST(ModulatedDelay, FlangerFeedbackSignAndItsShortestDelay) {
    for (float feedback : {0.5f, -0.5f}) {
        ModulatedDelay core(ModulatedDelayType::flanger);
        core.init(2, kDelayRate);
        core.modDepthFraction = 0.5f;
        core.modOscillator.phase = 0.25f;  // triangle 0: 0.01 + 2.4975 ms, 110.58 samples
        core.dryWetMix = 1;
        core.setLeftFeedback(feedback);
        const auto y = renderCore(core, testsupport::impulse(400), testsupport::impulse(400));
        // Each pass through the fractional read spreads the echo over one more sample.
        auto around = [&](double centre) {
            double sum = 0;
            // Six samples around the echo are added with their signs, so an echo spread by
            // interpolation still sums to its full gain and a negative one stays negative. For
            // 110.58 these are samples 108 to 113.
            for (size_t i = size_t(centre) - 2; i <= size_t(centre) + 3; ++i) sum += y[i];
            return sum;
        };
        const double d = (0.01 + 2.4975) * kDelayRate / 1000;
        EXPECT_NEAR(around(d), 1, 1e-3) << feedback;
        EXPECT_NEAR(around(2 * d), feedback, 2e-2) << "the recirculated echo takes the feedback's sign";
        // The third echo has passed the feedback twice, so it is 0.25 for both signs. It lies near
        // sample 332, inside the 400 rendered.
        EXPECT_NEAR(around(3 * d), feedback * feedback, 2e-2) << feedback;
    }
    // Depth 0 sits at 0.01 ms, under one sample: the newest sample blends with the oldest.
    ModulatedDelay core(ModulatedDelayType::flanger);
    core.init(2, kDelayRate);
    core.modDepthFraction = 0;
    core.dryWetMix = 1;
    const auto y = renderCore(core, testsupport::impulse(500), testsupport::impulse(500));
    // 0.01 ms is 0.441 of a sample. The two weights add up to 1, and the second one appears a full
    // 10 ms line later, at 441 samples.
    EXPECT_NEAR(y[1], 0.441f, 1e-3);
    EXPECT_NEAR(y[441], 0.559f, 1e-3);
}

TEST(ModulatedDelay, OneChannelLeavesTheSecondOutputAlone) {
    ModulatedDelay core(ModulatedDelayType::chorus);
    core.init(1, kDelayRate);
    core.setModFrequencyHz(1);
    core.dryWetMix = 0.5f;
    const auto in = testsupport::noise(512, 3);
    // The second buffer is filled with 7 as a marker: a write to it, even of zeros, would show.
    std::vector<float> l(512), r(512, 7.0f);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {l.data(), r.data()};
    // Both pointers are valid, so it is the channel count of 1 alone that keeps the core off the
    // second buffer.
    core.Render(1, 512, ins, outs);
    for (float v : r) ASSERT_EQ(v, 7.0f);
    EXPECT_GT(testsupport::rms(l), 0.1);
}

TEST(ChorusNode, DefinitionsAndTheWetFraction) {
    struct Row {
        const NodeParameterDef& def;
        const char* identifier;
        const char* name;
        AUParameterAddress address;
        float value, low, high;
    };
    // The last three numbers are default, lower and upper bound. Chorus feedback starts at 0,
    // while the flanger's reaches down to -0.95, as its sign changes the sound.
    const Row rows[] = {
        {Chorus::frequencyDef(), "frequency", "Frequency (Hz)", 0, 1, 0.1f, 10},
        {Chorus::depthDef(), "depth", "Depth 0-1", 1, 0.25f, 0, 1},
        {Chorus::feedbackDef(), "feedback", "Feedback 0-1", 2, 0, 0, 0.95f},
        {Chorus::dryWetMixDef(), "dryWetMix", "Dry Wet Mix 0-1", 3, 0.25f, 0, 1},
        {Flanger::frequencyDef(), "frequency", "Frequency (Hz)", 0, 1, 0.1f, 10},
        {Flanger::depthDef(), "depth", "Depth 0-1", 1, 0.25f, 0, 1},
        {Flanger::feedbackDef(), "feedback", "Feedback 0-1", 2, 0, -0.95f, 0.95f},
        {Flanger::dryWetMixDef(), "dryWetMix", "Dry Wet Mix 0-1", 3, 0.5f, 0, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.def.identifier, r.identifier);
        EXPECT_EQ(r.def.name, r.name);
        EXPECT_EQ(r.def.address, r.address);
        EXPECT_EQ(r.def.defaultValue, r.value) << r.identifier;
        EXPECT_EQ(r.def.range.lower, r.low) << r.identifier;
        EXPECT_EQ(r.def.range.upper, r.high) << r.identifier;
        EXPECT_EQ(r.def.flags, AudioUnitParameterOptionsDefault);
    }
    EXPECT_EQ(Chorus::frequencyDef().unit, platform::kAudioUnitParameterUnit_Hertz);

    const auto in = testsupport::noise(4096, 5);
    {
        Chorus dry(nullptr, 1, 1, 0, 0);
        UnitRender r(dry, {in});
        ASSERT_TRUE(r.render(4096));
        // Exact equality: at mix 0 the input passes through without even a rounding error.
        EXPECT_EQ(r.out[0], in) << "mix 0: the input only";
    }
    {
        Flanger wet(nullptr, 1, 0.5f, 0, 1);
        EXPECT_EQ(wet.connections().size(), 1u);
        UnitRender r(wet, {in});
        ASSERT_TRUE(r.render(4096));
        // At depth 0.5 the flanger's delay is at least about 1.26 ms, or 55 samples, so the first
        // frame comes from the empty line. Any dry signal would show here.
        EXPECT_LT(std::fabs(r.out[0][0]), 1e-6) << "mix 1: the delayed signal only";
        EXPECT_GT(testsupport::rms(r.out[0]), 0.1);
    }
}

TEST(ChorusNode, WidensAMonoInput) {
    const auto in = testsupport::noise(88200, 11);
    Chorus chorus(nullptr, 1, 1, 0, 0.5f);
    UnitRender r(chorus, {in});
    ASSERT_TRUE(r.render(in.size()));
    double lr = 0, ll = 0, rr = 0;
    // The first 2000 frames are skipped, since the line is still filling there and silence on both
    // sides would say nothing about width.
    for (size_t i = 2000; i < in.size(); ++i) {
        lr += double(r.out[0][i]) * r.out[1][i];
        ll += double(r.out[0][i]) * r.out[0][i];
        rr += double(r.out[1][i]) * r.out[1][i];
    }
    // The normalized correlation is 1 when both channels are alike. The quarter-cycle offset
    // between their sweeps gives them different delays, which pulls it below 0.9.
    EXPECT_LT(lr / std::sqrt(ll * rr), 0.9);
}

TEST(FlangerNode, NotchesMoveAtItsRate) {
    // Half dry, half delayed: notches at (2k + 1) / (2 × delay). The third one sweeps 333...998 Hz
    // and is the only one within 20% of where the sweep puts it.
    const double rate = 44100, lfo = 0.5;
    // Four seconds at 0.5 Hz are two full sweeps. A window of 4096 frames lasts about 93 ms, short
    // enough for the notch to move little within it.
    const size_t frames = size_t(4 * rate), window = 4096, hop = 1024;
    const auto in = testsupport::noise(frames, 17);
    Flanger flanger(nullptr, float(lfo), 1, 0, 0.5f);
    UnitRender r(flanger, {in});
    ASSERT_TRUE(r.render(frames));
    size_t close = 0, count = 0;
    for (size_t start = 0; start + window <= frames; start += hop) {
        std::vector<std::complex<double>> x(window), y(window);
        for (size_t i = 0; i < window; ++i) {
            // A Hann window fades both ends, so the cut edges do not leak energy into the notch.
            const double w = 0.5 - 0.5 * std::cos(2 * testsupport::kPi * double(i) / double(window - 1));
            x[i] = in[start + i] * w;
            y[i] = r.out[0][start + i] * w;
        }
        testsupport::fft(x);
        testsupport::fft(y);
        // The delay at the window's centre from the triangle sweep.
        const double t = (double(start) + double(window) / 2) / rate;
        double p = std::fmod(t * lfo, 1.0);
        // Runs from -0.5 at p = 0 to 0.5 at p = 0.5 and back, so the delay goes from 2.5075 to
        // 7.5025 ms and back.
        const double triangle = 2 * (0.25 - std::fabs(p - 0.5));
        const double delayMs = 0.01 + 4.995 * (triangle + 1);
        // The third notch is k = 2, that is 5 / (2 * delay): about 333 Hz at the longest delay and
        // 997 Hz at the shortest.
        const double expected = 5.0 / (2 * delayMs / 1000);
        const double bin = rate / double(window);
        double notch = 0, least = 1e9;
        // The neighbouring notches lie at 0.6 and 1.4 times this frequency, so a search within 20%
        // cannot land on them.
        for (size_t k = size_t(0.8 * expected / bin); k <= size_t(1.2 * expected / bin); ++k) {
            // Output over input, bin by bin, removes the noise's own spectrum and leaves the
            // filter's gain. The floor avoids division by zero.
            const double h = std::abs(y[k]) / std::max(std::abs(x[k]), 1e-12);
            if (h < least) least = h, notch = double(k) * bin;
        }
        ++count;
        if (std::fabs(notch - expected) < 0.08 * expected) ++close;
    }
    // Noise and the movement within a window spoil some estimates, so 85% of the 169 windows must
    // agree to within 8%.
    EXPECT_GE(double(close), 0.85 * double(count)) << close << " of " << count << " windows";
}

TEST(ChorusNode, RenderingAllocatesNothingAndNonFiniteInputDoesNotStay) {
    std::vector<float> in = testsupport::noise(8192, 23);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[101] = std::numeric_limits<float>::infinity();
    Chorus chorus(nullptr, 2, 1, 0.95f, 0.5f);
    UnitRender r(chorus, {in});
    // Takes in the two bad samples and lets anything set up on first use happen before allocations
    // are counted.
    ASSERT_TRUE(r.render(512));
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        // The driver is called directly, because UnitRender's own render appends to its output
        // vectors and could allocate.
        r.driver.render(256);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // 512 and 256 frames are already consumed, which leaves 8192 - 768.
    ASSERT_TRUE(r.render(8192 - 768));
    // Frame 2000 is well past the longest delay after the bad samples. With feedback at 0.95, a
    // NaN let into the line would circulate without ever dying away.
    EXPECT_TRUE(testsupport::allFinite(r.out[0].data() + 2000, r.out[0].size() - 2000));
}

TEST(ChorusNode, EveryParameterAtEachEndOfItsRangeStaysFinite) {
    for (double rate : {8000.0, 44100.0, 192000.0}) {
        const auto format = *platform::AVAudioFormat::standard(rate, 2);
        auto check = [&](const Node& node, const char* what) {
            // The formats are set before UnitRender is made, so the unit is prepared at this rate
            // and not at the default one.
            au(node).inputBusses()[0]->setFormat(format);
            au(node).outputBusses()[0]->setFormat(format);
            auto in = testsupport::noise(size_t(rate * 0.2), 31, 1.0f);
            UnitRender r(node, {in});
            ASSERT_TRUE(r.render(in.size()));
            EXPECT_TRUE(testsupport::allFinite(r.out[0]) && testsupport::allFinite(r.out[1])) << what << " at " << rate;
            // Feedback of 0.95 can build up to 1 / (1 - 0.95) = 20 times the input, so 100 leaves
            // room for that and still catches a runaway.
            EXPECT_LT(testsupport::peak(r.out[0]), 100) << what << " at " << rate;
        };
        for (bool high : {false, true}) {
            Chorus chorus(nullptr, high ? kChorus_MaxFrequency : kChorus_MinFrequency,
                          high ? kChorus_MaxDepth : kChorus_MinDepth, high ? kChorus_MaxFeedback : kChorus_MinFeedback,
                          high ? kChorus_MaxDryWetMix : kChorus_MinDryWetMix);
            check(chorus, high ? "chorus high" : "chorus low");
            Flanger flanger(nullptr, high ? kFlanger_MaxFrequency : kFlanger_MinFrequency,
                            high ? kFlanger_MaxDepth : kFlanger_MinDepth,
                            high ? kFlanger_MaxFeedback : kFlanger_MinFeedback,
                            high ? kFlanger_MaxDryWetMix : kFlanger_MinDryWetMix);
            check(flanger, high ? "flanger high" : "flanger low");
        }
        // The low case above has negative feedback but its mix is at the minimum, which hides it.
        // Here the same feedback is heard fully wet.
        Flanger inverted(nullptr, kFlanger_MaxFrequency, kFlanger_MaxDepth, kFlanger_MinFeedback, kFlanger_MaxDryWetMix);
        check(inverted, "flanger, negative feedback");
    }
}

TEST(ChorusNode, OneChannelFormatProcessesThatChannelOnly) {
    Chorus chorus(nullptr, 1, 0.5f, 0, 1);
    auto& unit = au(chorus);
    const auto mono = *platform::AVAudioFormat::standard(44100, 1);
    unit.inputBusses()[0]->setFormat(mono);
    unit.outputBusses()[0]->setFormat(mono);
    const auto in = testsupport::impulse(2048);
    UnitRender r(chorus, {in});
    ASSERT_TRUE(r.render(2048));
    // The output follows the bus format: one channel, not a stereo pair with a silent side.
    ASSERT_EQ(r.out.size(), 1u);
    // Wet only, depth 0.5: the impulse comes back at the frame n whose delay is n samples.
    double n = 14 * 44.1;
    // The delay moves while the impulse travels, so n has to satisfy n = delay(n). Starting from
    // 617.4, repeated substitution settles near 637.4; each step shrinks the error to about 3%, so
    // 20 rounds are ample.
    for (int i = 0; i < 20; ++i) n = 44.1 * (14 + 5 * std::sin(2 * testsupport::kPi * n / 44100));
    EXPECT_NEAR(centroid(r.out[0]), n, 0.5);
}
