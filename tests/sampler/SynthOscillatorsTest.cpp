// The synth's wave stacks, ensemble and drawbar oscillators and filter cascade, checked against
// their equations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "sampler/SynthOscillators.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly::VaskCore;
using testsupport::kPi;

namespace {

std::vector<float> waveTable(const char* kind) {
    FunctionTable t;
    t.init(1024);
    if (std::string(kind) == "sawtooth") t.sawtooth(0.2f);
    if (std::string(kind) == "square") t.square(0.4f, 0.01f);
    if (std::string(kind) == "triangle") t.triangle(0.5f);
    return t.waveTable;
}

// Entry j of table i from the spectrum: the inverse real transform of bins below the limit,
// read every 2^i samples and scaled by 1/512.
std::vector<double> expectedTable(const std::vector<float>& wave, int i, int maxHarmonic) {
    // The reference sums over every sample for each bin, without a fast transform whose packing or
    // scaling could hide an error. The wave is real, so bins 0 to 512 describe it completely.
    const int n = 1024;
    std::vector<std::complex<double>> bins(513);
    for (int k = 0; k <= 512; ++k) {
        std::complex<double> sum = 0;
        for (int t = 0; t < n; ++t) sum += double(wave[size_t(t)]) * std::polar(1.0, -2 * kPi * k * t / n);
        bins[size_t(k)] = sum;
    }
    // Zeroing accumulates from table to table, so table i keeps what the smallest limit so far keeps.
    int limit = 513;
    // With a limit of 512 or more, table 0 is left unfiltered and keeps all 513 bins. Otherwise
    // filtering starts at table 0. For table 3 and a limit of 512 the minimum of 256, 128, 64 and
    // 512 is 64, so bins 0 to 63 stay; with a limit of 8 the same table keeps bins 0 to 7.
    const int first = maxHarmonic >= 512 ? 1 : 0;
    for (int j = first; j <= i; ++j) limit = std::min({limit, 1 << (9 - j), maxHarmonic});
    std::vector<double> table(size_t(n >> i));
    for (size_t j = 0; j < table.size(); ++j) {
        // Entry j stands at sample j * 2^i of the full wave: entry 5 of table 3 is sample 40.
        const int m = int(j) << i;
        double x = limit > 0 ? bins[0].real() : 0.0;
        // Bins 1 to 511 count twice, for themselves and their mirrored conjugates. Bins 0 and 512
        // have no mirror and are added once.
        for (int k = 1; k < limit && k < 512; ++k) x += 2 * (bins[size_t(k)] * std::polar(1.0, 2 * kPi * k * m / n)).real();
        if (limit > 512) x += bins[512].real() * ((m & 1) ? -1 : 1);
        // A true inverse would divide by 1024, so dividing by 512 makes an unfiltered table twice
        // as high as its wave.
        table[j] = x / 512.0;
    }
    return table;
}

// Dividing by the length makes tables of different sizes comparable: a sine of height a gives a /
// 2 at its bin in any of them.
double binMagnitude(const float* x, int n, int k) {
    std::complex<double> sum = 0;
    for (int t = 0; t < n; ++t) sum += double(x[t]) * std::polar(1.0, -2 * kPi * k * t / n);
    return std::abs(sum) / n;
}

}  // namespace

TEST(WaveStack, TablesFollowTheBandLimitingEquations) {
    for (const char* kind : {"sawtooth", "square", "triangle"}) {
        const auto wave = waveTable(kind);
        WaveStack stack;
        stack.initStack(wave, 512);
        for (int i = 0; i < WaveStack::kTableCount; ++i) {
            const auto expected = expectedTable(wave, i, 512);
            const int n = WaveStack::tableSize(i);
            ASSERT_EQ(size_t(n), expected.size());
            double worst = 0;
            for (int j = 0; j < n; ++j) worst = std::max(worst, std::fabs(double(stack.table(i)[j]) - expected[size_t(j)]));
            EXPECT_LT(worst, 2e-5) << kind << " table " << i;
            // Nothing at or above the table's limit: for table i that is its Nyquist bin.
            if (i >= 1 && i <= 8) {
                const double fundamental = binMagnitude(stack.table(i), n, 1);
                // Table 3 has 128 entries, so its Nyquist bin is 64, the first one its limit
                // removes. Table 9 is left out of this check because with two entries its bin 1 is
                // itself the Nyquist bin.
                const double top = binMagnitude(stack.table(i), n, n / 2);
                if (fundamental > 0) {
                    // The tiny addend keeps the logarithm defined when the top bin is exactly
                    // zero.
                    EXPECT_LT(20 * std::log10(top / fundamental + 1e-30), -100) << kind << " table " << i;
                }
            }
        }
        EXPECT_FLOAT_EQ(stack.table(9)[0], stack.table(9)[1]) << kind << ": the constant term only";
        // One level for every table: a note crossing from table 0 to table 1 does not jump.
        EXPECT_NEAR(binMagnitude(stack.table(0), 1024, 1), binMagnitude(stack.table(1), 512, 1), 1e-5) << kind;
    }
}

TEST(WaveStack, HarmonicLimitBelowTheTableSizeFiltersTableZeroToo) {
    const auto wave = waveTable("sawtooth");
    WaveStack stack;
    // A limit of 8 is the tighter one for tables 0 and 3, but table 7 has its own limit of 4 and
    // keeps bins 0 to 3.
    stack.initStack(wave, 8);
    for (int i : {0, 3, 7}) {
        const auto expected = expectedTable(wave, i, 8);
        for (int j = 0; j < WaveStack::tableSize(i); ++j) ASSERT_NEAR(stack.table(i)[j], expected[size_t(j)], 2e-5) << i;
    }
}

TEST(WaveStack, InterpolatesAcrossTheWrapAndWrapsAnyPhase) {
    WaveStack stack;
    std::vector<float> ramp(1024);
    // The ramp drops from its highest value to 0 at the wrap, so a read that failed to join the
    // last entry to the first would miss the midpoint by a wide margin.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 1024.0f;
    stack.initStack(ramp, 512);
    const float* t = stack.table(0);
    EXPECT_FLOAT_EQ(stack.interp(0, 0.25f), t[256]);
    // Halfway between the last entry and the first.
    EXPECT_NEAR(stack.interp(0, (1023.5f) / 1024.0f), 0.5f * (t[1023] + t[0]), 1e-6);
    EXPECT_FLOAT_EQ(stack.interp(0, 1.25f), stack.interp(0, 0.25f));
    EXPECT_FLOAT_EQ(stack.interp(0, -0.75f), stack.interp(0, 0.25f));
    // NaN survives the wrapping arithmetic and cannot become a table index, so it needs handling
    // of its own.
    EXPECT_TRUE(std::isfinite(stack.interp(0, std::nanf(""))));
}

TEST(WaveStackDeathTest, AWaveShorterThanTheTransformEndsTheProgram) {
    // The statement runs in a child process, and the pattern must match the printed text,
    // including its file name and line number. Any change to that message has to be made here too.
    EXPECT_DEATH(
        {
            WaveStack stack;
            stack.initStack(std::vector<float>(1023, 0.0f), 512);
        },
        "Assertion failed: \\(waveData.size\\(\\) >= fftLength\\), function initStack, file WaveStack, line 34");
}

TEST(WaveStack, TableChoiceKeepsEveryHarmonicBelowHalfTheRate) {
    struct Case {
        double hz, rate;
        int table;
    };
    // The step from table 0 to table 1 is at 44100 / 1024 = 43.07 Hz, between the 43 and 44 Hz
    // cases. At 440 Hz, table 3 would reach 63 * 440 = 27720 Hz, so table 4 is chosen, with its
    // top at 31 * 440 = 13640 Hz. The result can be 10, one past the last octave the ensemble
    // oscillator may use.
    const Case cases[] = {{40, 44100, 0},    {440, 44100, 4},   {43, 44100, 0}, {44, 44100, 1},
                          {22050, 44100, 10}, {0, 44100, 0},     {-5, 44100, 0}, {1e9, 44100, 10}};
    for (const Case& c : cases) EXPECT_EQ(waveStackTableFor(c.hz / c.rate), c.table) << c.hz;
    EXPECT_EQ(waveStackTableFor(std::nan("")), 0);
    // Table i keeps harmonics below 2^(9 - i): the highest lies under half the rate.
    for (double hz : {50.0, 200.0, 440.0, 1000.0, 5000.0}) {
        const int t = waveStackTableFor(hz / 44100);
        ASSERT_GE(t, 1);
        EXPECT_LT(((1 << (9 - t)) - 1) * hz, 22050) << hz;
    }
}

TEST(EnsembleOscillator, CopiesSpanTheSpreadAndPanAcrossTheField) {
    WaveStack stack;
    stack.initStack(waveTable("sawtooth"), 512);
    std::mt19937 random(0);
    EnsembleOscillator osc(&random);
    osc.init(44100, &stack);
    EXPECT_EQ(osc.phases, 1);
    for (float p : osc.phase) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LT(p, 1.0f);
    }
    osc.setPhases(4);
    // The spread is a plain field, so it is written before setFrequency, which works out the steps
    // from it.
    osc.frequencySpread = 25;
    osc.setFrequency(440);
    // Four copies divide 25 cents into three equal gaps of 8.33, centred on the note: -12.5,
    // -4.17, 4.17 and 12.5.
    const double expectedCents[] = {-12.5, -25.0 / 6, 25.0 / 6, 12.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(testsupport::cents(osc.phaseDelta[size_t(i)], 440.0 / 44100), expectedCents[i], 0.01) << i;
        EXPECT_EQ(osc.octave[size_t(i)], 4);
    }
    osc.setPanSpread(0.95f);
    // The copies sit at pan positions from -0.95 to 0.95, and the right gain is (1 + position) / 2
    // / 4: the first gives 0.05 / 8 = 0.00625. Left mirrors right, so the two gains of a copy add
    // up to 1 / 4.
    const float right[] = {0.00625f, 0.0854167f, 0.1645833f, 0.24375f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(osc.rightGain[size_t(i)], right[i], 1e-6) << i;
        EXPECT_NEAR(osc.leftGain[size_t(i)], right[3 - i], 1e-6) << i;
    }
    osc.setPhases(1);
    osc.setPanSpread(0.95f);
    EXPECT_FLOAT_EQ(osc.leftGain[0], 0.5f);
    EXPECT_FLOAT_EQ(osc.rightGain[0], 0.5f);
    osc.setPhases(12);
    EXPECT_EQ(osc.phases, 10);
    osc.setPhases(-3);
    EXPECT_EQ(osc.phases, 0);
}

TEST(EnsembleOscillator, TheSameGeneratorSeedGivesTheSameStartPhases) {
    WaveStack stack;
    stack.initStack(waveTable("sawtooth"), 512);
    // Two generators with one seed give both oscillators the same sequence. With a single shared
    // generator, y would get the draws that follow x's.
    std::mt19937 a(0), b(0);
    EnsembleOscillator x(&a), y(&b);
    x.init(48000, &stack);
    y.init(48000, &stack);
    EXPECT_EQ(x.phase, y.phase);
    x.init(48000, &stack);
    EXPECT_NE(x.phase, y.phase) << "each init draws new phases";
}

TEST(EnsembleOscillator, ACopyAboveHalfTheRateStaysInsideTheStack) {
    WaveStack stack;
    stack.initStack(waveTable("sawtooth"), 512);
    std::mt19937 random(0);
    EnsembleOscillator osc(&random);
    osc.init(16000, &stack);
    osc.setPhases(4);
    osc.frequencySpread = 25;
    // This is 0.78 of the 16000 Hz rate, for which waveStackTableFor gives 10. The oscillator has
    // to hold its octave at 9, or it would read beyond the stack.
    osc.setFrequency(12543.9f);  // note 127
    float l = 0, r = 0;
    for (int i = 0; i < 1000; ++i) osc.getSamples(&l, &r, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_LE(osc.octave[size_t(i)], 9);
    EXPECT_TRUE(std::isfinite(l) && std::isfinite(r));
}

TEST(DrawbarsOscillator, GainZeroDoesNothingAndNyquistMutesOnlyThisOscillator) {
    WaveStack stack;
    stack.initStack(waveTable("triangle"), 512);
    std::array<float, 16> shared{};
    shared[0] = 1;
    shared[6] = 1;  // the seventh harmonic
    DrawbarsOscillator high, low;
    high.init(44100, &stack);
    low.init(44100, &stack);
    // Both oscillators point at one array, which must outlive them. Muting a harmonic by writing 0
    // to its level would silence it for the other voice as well.
    high.levels = shared.data();
    low.levels = shared.data();
    high.setFrequency(3200);  // harmonic 7 at 22.4 kHz
    low.setFrequency(440);

    float l = 0.25f, r = -0.25f;
    // A copy taken before the silent call shows that a gain of 0 leaves the phases still, besides
    // adding nothing to the outputs.
    const auto phases = low.phase;
    low.getSamples(&l, &r, 0.0f);
    EXPECT_EQ(l, 0.25f);
    EXPECT_EQ(r, -0.25f);
    EXPECT_EQ(low.phase, phases);

    for (int i = 0; i < 100; ++i) high.getSample();
    EXPECT_EQ(high.phase[6], 0.0f) << "the muted harmonic stands still";
    EXPECT_GT(high.phase[0], 0.0f);
    EXPECT_EQ(shared[6], 1.0f) << "the shared levels are never written";
    for (int i = 0; i < 100; ++i) low.getSample();
    EXPECT_GT(low.phase[6], 0.0f) << "another voice keeps the harmonic";
    // Muting depends on the current frequency: 7 * 440 = 3080 Hz is below half the rate again, so
    // the harmonic moves on without another init.
    high.setFrequency(440);
    high.getSample();
    EXPECT_GT(high.phase[6], 0.0f) << "a lower note plays it again";
}

TEST(MultiStageFilter, StagesClampAndZeroStagesPassTheInput) {
    MultiStageFilter f;
    f.init(44100);
    f.setStages(7);
    EXPECT_EQ(f.stages, 4);
    f.setStages(0);
    for (float x : {0.5f, -0.25f, 1.0f}) EXPECT_EQ(f.process(x), x);
    f.setStages(-2);
    EXPECT_EQ(f.stages, 0);
}

TEST(MultiStageFilter, CascadeResponseMatchesTheBiquadEquations) {
    const double rate = 44100;
    struct Case {
        int stages;
        double cutoff, res;
    };
    for (const Case c : {Case{2, 1000, 1.0}, Case{2, 1000, 0.3}, Case{1, 2500, 1.414}, Case{4, 500, 2.0}}) {
        // The coefficients from the equations with exact sine and cosine.
        const double theta = c.cutoff / rate;
        // A larger res raises d and lowers beta. Since b2 = 2 * beta is the squared pole radius,
        // the poles move inwards and the peak shrinks, so res works as damping. For 1000 Hz and
        // res 1, d is 0.0710 and beta 0.4337.
        const double d = 0.5 * c.res * std::sin(2 * kPi * theta);
        const double beta = 0.5 * (1 - d) / (1 + d);
        const double gamma = (0.5 + beta) * std::cos(2 * kPi * theta);
        const double alpha = (0.5 + beta - gamma) / 4;
        const double a0 = 2 * alpha, a1 = 4 * alpha, a2 = 2 * alpha, b1 = -2 * gamma, b2 = 2 * beta;
        for (double hz : {100.0, 1000.0, 3000.0, 8000.0}) {
            const std::complex<double> z1 = std::polar(1.0, -2 * kPi * hz / rate), z2 = z1 * z1;
            const double stageGain = std::abs((a0 + a1 * z1 + a2 * z2) / (1.0 + b1 * z1 + b2 * z2));
            // The stages are identical and in series, so their gains multiply: the power is the
            // stage count.
            const double expectedDb = 20 * std::log10(std::pow(stageGain, c.stages));
            if (expectedDb < -120) continue;  // below what single-precision samples can show

            // The filter is new for each frequency, so no ringing from the previous tone enters
            // the measurement.
            MultiStageFilter f;
            f.init(rate);
            f.setStages(c.stages);
            f.setParameters(c.cutoff, c.res);
            const auto in = testsupport::sine(22050, hz, rate);
            std::vector<float> out(in.size());
            for (size_t i = 0; i < in.size(); ++i) out[i] = f.process(in[i]);
            // The first 11025 samples are dropped to let the filter settle. The quarter second
            // that remains holds whole cycles of each test tone, 25 of them at 100 Hz, so the
            // levels are not skewed by a partial cycle.
            const double measured = testsupport::rms(out.data() + 11025, 11025) / testsupport::rms(in.data() + 11025, 11025);
            EXPECT_NEAR(20 * std::log10(measured), expectedDb, 0.05)
                << c.stages << " stages at " << c.cutoff << " Hz, res " << c.res << ", " << hz << " Hz";
        }
    }
}

TEST(MultiStageFilter, CutoffJumpsBetweenChunksNeverRunAway) {
    // A cutoff near half the rate and one near the bottom, alternating between chunks: each
    // filter is stable, but the state one leaves is a large start for the other.
    MultiStageFilter f;
    f.init(44100);
    f.setStages(2);
    const auto in = testsupport::noise(16 * 4000, 4, 0.05f);
    float peak = 0;
    for (size_t chunk = 0; chunk < 4000; ++chunk) {
        // The settings switch every two chunks, or 32 samples. The filter is not initialised again
        // in between, so its delayed samples carry over into the new coefficients.
        f.setParameters(chunk % 4 < 2 ? 82000.0 : 116.0, chunk % 4 < 2 ? 1.0 : 0.93);
        for (size_t i = 0; i < 16; ++i) peak = std::max(peak, std::fabs(f.process(in[chunk * 16 + i])));
    }
    EXPECT_LE(peak, MultiStageFilter::kRunawayLevel);
    EXPECT_TRUE(std::isfinite(peak));
}
