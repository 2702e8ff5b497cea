/*
 * Checks Table from its constructors and sample edits through the builders and analysis calls to
 * the static functions that make sets of tables and read sound files. The expected values are
 * worked out by hand or recomputed from a formula beside the call. Tests that need sound files use
 * the TableFiles fixture, which gives each test its own folder and writes a known stereo ramp
 * there. Input that cannot be used is expected to give an empty list, a null pointer, NaN or an
 * exception, depending on the call. Where log messages are compared, the capturing sink has to
 * exist before the call that logs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "engine/Helpers.h"
#include "engine/Table.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/OSLog.h"
#include "tests/engine/LongFiles.h"

using namespace tessaly;
using Kind = TableType::Kind;

namespace {

// Returns a separate vector, so a snapshot taken before a change can be compared with the table
// afterwards.
std::vector<float> values(const Table& t) { return t.content(); }

// The size check guards the indexing below: a failed ASSERT leaves this helper at once, though the
// calling test goes on.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-6f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

}  // namespace

// Sample i stands for position i / 4 of one cycle, so the sine reads 0, 1, 0, -1 and the sawtooth
// climbs by 2 / 4 a step from -1.
TEST(TableFill, EveryTypeOnFourSamples) {
    struct Case {
        TableType type;
        std::vector<float> expected;
    };
    // A positive shape is the plain one mapped by (x + 1) / 2: the sawtooth -1, -0.5, 0, 0.5
    // becomes 0, 0.25, 0.5, 0.75. Square and triangle start at their lowest value, unlike the
    // sine, which starts at 0.
    const std::vector<Case> cases{
        {TableType::sine, {0, 1, 0, -1}},
        {TableType::triangle, {-1, 0, 1, 0}},
        {TableType::square, {-1, -1, 1, 1}},
        {TableType::sawtooth, {-1, -0.5f, 0, 0.5f}},
        {TableType::reverseSawtooth, {1, 0.5f, 0, -0.5f}},
        {TableType::positiveSine, {0.5f, 1, 0.5f, 0}},
        {TableType::positiveTriangle, {0, 0.5f, 1, 0.5f}},
        {TableType::positiveSquare, {0, 0, 1, 1}},
        {TableType::positiveSawtooth, {0, 0.25f, 0.5f, 0.75f}},
        {TableType::positiveReverseSawtooth, {1, 0.75f, 0.5f, 0.25f}},
        {TableType::zero, {0, 0, 0, 0}},
        {TableType::custom, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The cases share the same assertions, so the trace is what tells which kind failed.
        SCOPED_TRACE(int(c.type.kind));
        Table t(c.type, 0, 4);
        EXPECT_EQ(t.type(), c.type);
        EXPECT_EQ(t.count(), 4);
        expectNear(values(t), c.expected);
    }
    // The ramps and squares are exact.
    EXPECT_EQ(values(Table(TableType::sawtooth, 0, 4)), (std::vector<float>{-1, -0.5f, 0, 0.5f}));
    EXPECT_EQ(values(Table(TableType::positiveSquare, 0, 4)), (std::vector<float>{0, 0, 1, 1}));
    // A count of zero is allowed and gives a table without samples.
    EXPECT_TRUE(Table(TableType::sine, 0, 0).content().empty());
}

TEST(TableFill, PhaseGivenToTheConstructorShiftsTheCycle) {
    const Table quarter(TableType::sawtooth, 0.25f, 4);
    // The offset is the phase in samples, 0.25 * 4 = 1. Sample i then takes the value for position
    // i + 1, and the last one wraps round to the start of the ramp, -1.
    EXPECT_EQ(quarter.phaseOffset(), 1);
    EXPECT_EQ(values(quarter), (std::vector<float>{-0.5f, 0, 0.5f, -1}));
    // A negative phase keeps the sign of the remainder.
    const Table negative(TableType::sawtooth, -0.25f, 4);
    EXPECT_EQ(negative.phaseOffset(), -1);
    // The ramp is -1 + 2 * position / 4. At position -1 that is -1.5, below the usual range,
    // because a negative position is not wrapped.
    EXPECT_EQ(negative[0], -1.5f);
    EXPECT_EQ(negative.phase(), -0.25f);
    // Square and triangle with the same shift.
    EXPECT_EQ(values(Table(TableType::square, 0.25f, 4)), (std::vector<float>{-1, 1, 1, -1}));
    expectNear(values(Table(TableType::triangle, 0.25f, 4)), {0, 1, 0, -1});
    // A phase whose offset is not finite fills as phase 0.
    EXPECT_EQ(Table(TableType::sawtooth, std::nanf(""), 4).phaseOffset(), 0);
    // The product 4e30 is still finite as a float but far beyond a 64-bit integer, and it too has
    // to end as offset 0.
    EXPECT_EQ(Table(TableType::sawtooth, 1e30f, 4).phaseOffset(), 0);
}

TEST(TableFill, HarmonicAddsOvertonesToTheSine) {
    // With no overtones the result must equal the sine exactly, so no tolerance is given.
    EXPECT_EQ(values(Table(TableType::harmonic({}), 0, 64)), values(Table(TableType::sine, 0, 64)));
    // The list starts at the second harmonic; the fundamental is implied with amplitude 1.
    const Table withSecond(TableType::harmonic({0.5f}), 0, 64);
    for (int i = 0; i < 64; ++i) {
        const double x = 2 * std::numbers::pi * i / 64;
        EXPECT_NEAR(withSecond[i], std::sin(x) + 0.5 * std::sin(2 * x), 1e-5) << i;
    }
    // The offset is added after the harmonic number multiplies the position.
    const Table shifted(TableType::harmonic({1.0f}), 0.25f, 8);
    for (int i = 0; i < 8; ++i) {
        // The offset is 0.25 * 8 = 2 samples for both partials. At i = 0 both sines stand at a
        // quarter cycle and add up to 2; multiplying the offset by the harmonic number as well
        // would give 1 + 0 = 1.
        const double expected = std::sin(2 * std::numbers::pi * (i + 2) / 8) + std::sin(2 * std::numbers::pi * (2 * i + 2) / 8);
        EXPECT_NEAR(shifted[i], expected, 1e-5) << i;
    }
}

// Setting the phase later only changes the stored number, held to 0 ... 1. The samples are filled
// at construction and are not filled again.
TEST(TablePhase, AssignmentClampsAndLeavesTheSamples) {
    Table t(TableType::sawtooth, 0, 4);
    const auto before = values(t);
    t.setPhase(1.5f);
    EXPECT_EQ(t.phase(), 1.0f);
    t.setPhase(-0.2f);
    EXPECT_EQ(t.phase(), 0.0f);
    t.setPhase(0.3f);
    EXPECT_EQ(t.phase(), 0.3f);
    // NaN passes through the clamp. It never equals itself, so the check has to be isnan rather
    // than a comparison.
    t.setPhase(std::nanf(""));
    EXPECT_TRUE(std::isnan(t.phase()));
    EXPECT_EQ(values(t), before);
}

TEST(TableCollection, PositionsRangesAndIteration) {
    // Given samples make a custom table. The phase is stored with them but does not shift them, as
    // the values compared below show.
    Table t(std::vector<float>{1, 2, 3, 4}, 0.5f);
    EXPECT_EQ(t.type(), TableType::custom);
    EXPECT_EQ(t.phase(), 0.5f);
    EXPECT_EQ(t.startIndex(), 0);
    // The end index is one past the last sample, so it equals the count and is itself refused as a
    // subscript.
    EXPECT_EQ(t.endIndex(), 4);
    EXPECT_THROW((void)t[4], std::out_of_range);
    EXPECT_THROW((void)t[-1], std::out_of_range);
    t[1] = 7;
    EXPECT_EQ(t.slice(1, 3), (std::vector<float>{7, 3}));
    // The range is half open: positions 1 and 2 go and a single 9 takes their place, so the table
    // shrinks from four samples to three.
    t.replaceSubrange(1, 3, {9});
    EXPECT_EQ(values(t), (std::vector<float>{1, 9, 4}));
    // The end 5 lies past the three samples left. The refusal comes before anything is changed,
    // which the sum 1 + 9 + 4 = 14 confirms.
    EXPECT_THROW(t.replaceSubrange(2, 5, {}), std::out_of_range);
    float sum = 0;
    for (float v : t) sum += v;
    EXPECT_EQ(sum, 14.0f);
}

TEST(TableBuilders, AdditiveSeriesHaveTheirAmplitudes) {
    const int n = 256;
    // Measures the amplitude of harmonic k by multiplying the table with that sine and summing.
    // Over a whole cycle other harmonics cancel and the matching one sums to n / 2 times its
    // amplitude, hence the factor 2 / n. The sign survives, which the triangle needs.
    auto partial = [&](const Table& t, int k) {
        double s = 0;
        for (int j = 0; j < n; ++j) s += t[j] * std::sin(2 * std::numbers::pi * k * j / n);
        return 2 * s / n;
    };
    // Starts with a phase other than 0 so that the reset done by the builder can be seen.
    Table t(TableType::zero, 0.5f, n);
    t.sawtooth(1, true);
    EXPECT_EQ(t.phase(), 0.0f);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(t[j], std::sin(2 * std::numbers::pi * j / n), 1e-5);
    const auto once = values(t);
    // With false the series is added to what the table holds, so a second identical run doubles
    // the samples.
    t.sawtooth(1, false);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(t[j], 2 * once[size_t(j)], 1e-6);

    struct Case {
        const char* name;
        // A member pointer lets one loop run the three builders, which share this signature.
        void (Table::*build)(int64_t, bool);
        std::vector<double> amplitudes;  // harmonics 1 ... 5
    };
    // Harmonic k has amplitude 1 / k in the sawtooth. The square keeps only the odd ones, and the
    // triangle has 1 / k squared on the odd ones with alternating sign, so its third is -1 / 9.
    const std::vector<Case> cases{
        {"sawtooth", &Table::sawtooth, {1, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5}},
        {"square", &Table::square, {1, 0, 1.0 / 3, 0, 1.0 / 5}},
        {"triangle", &Table::triangle, {1, 0, -1.0 / 9, 0, 1.0 / 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table begins as a full sine, so a missed clearing would show up as a first harmonic
        // of 2 instead of 1.
        Table s(TableType::sine, 0, n);
        (s.*c.build)(5, true);
        for (int k = 1; k <= 5; ++k) EXPECT_NEAR(partial(s, k), c.amplitudes[size_t(k - 1)], 1e-4) << k;
        // No harmonics asked for: only the clearing happens.
        (s.*c.build)(0, true);
        EXPECT_EQ(s.minMax().absMax, 0.0f);
    }
}

TEST(TableBuilders, PulseWidthModulationCentresItsHighPartOnTheShift) {
    Table t(TableType::zero, 0, 4096);
    t.pwm(128, 0.5f);
    EXPECT_EQ(t.phase(), 0.0f);
    // Finds the middle of the high part as the mean position of the positive samples, weighted by
    // their height. For half of 4096 samples, running from about 0 to 2048, that is 1024.
    double weighted = 0, weight = 0;
    for (int i = 0; i < 4096; ++i) {
        if (t[i] > 0) {
            weighted += double(i) * t[i];
            weight += t[i];
        }
    }
    EXPECT_NEAR(weighted / weight, 1024.0, 4.0);
    // The points checked lie more than 500 samples from the edges near 0 and 2048, since a limited
    // number of harmonics overshoots and ripples close to a jump.
    for (int i : {600, 1024, 1400}) EXPECT_NEAR(t[i], 1.0f, 0.05f) << i;
    for (int i : {2600, 3072, 3500}) EXPECT_NEAR(t[i], -1.0f, 0.05f) << i;

    // A quarter pulse spends about a quarter of the table high; a negative width stays in the table.
    Table narrow(TableType::zero, 0, 4096);
    narrow.pwm(128, 0.25f);
    int high = 0;
    for (float v : narrow) high += v > 0;
    // The width is a fraction of the table, 0.25 * 4096 = 1024. The slack of 40 allows for edges
    // that slope instead of jumping.
    EXPECT_NEAR(high, 1024, 40);
    Table negative(TableType::zero, 0, 64);
    negative.pwm(8, -0.25f);
    for (float v : negative) EXPECT_TRUE(std::isfinite(v));
    Table empty(std::vector<float>{}, 0);
    empty.pwm(8, 0.5f);
    EXPECT_EQ(empty.count(), 0);
}

TEST(TableAnalysis, MinMaxReverseInvertAndDistance) {
    Table empty(std::vector<float>{}, 0);
    const auto none = empty.minMax();
    // Without samples nothing replaces the starting values of the search, so they come back as
    // they are. The -1 for absMax is below any real magnitude and turns up again in the message
    // normalize logs for an empty table.
    EXPECT_EQ(none.min, 999999.0f);
    EXPECT_EQ(none.max, -999999.0f);
    EXPECT_EQ(none.absMax, -1.0f);
    const auto m = Table(std::vector<float>{0.5f, -3, 2}, 0).minMax();
    EXPECT_EQ(m.min, -3.0f);
    EXPECT_EQ(m.max, 2.0f);
    // The largest magnitude comes from the negative sample -3, not from the maximum 2.
    EXPECT_EQ(m.absMax, 3.0f);

    Table r(std::vector<float>{1, 2, 3, 4, 5}, 0);
    r.reverse();
    EXPECT_EQ(values(r), (std::vector<float>{5, 4, 3, 2, 1}));
    Table z(std::vector<float>{0, 1, -2}, 0);
    z.invert();
    // Inverting 0 gives -0, which compares equal to 0, so only the sign bit can show that the zero
    // was negated too.
    EXPECT_TRUE(std::signbit(z[0]));
    EXPECT_EQ(values(z), (std::vector<float>{-0.0f, -1, 2}));

    const Table a(std::vector<float>{0, 0}, 0), b(std::vector<float>{3, 4}, 0);
    // The differences are 3 and 4, so the result is sqrt(9 + 16) / 2 = 2.5. The count divides
    // outside the root; a root mean square would give about 3.54.
    EXPECT_EQ(a.msd(b), 2.5f);
    EXPECT_EQ(b.msd(b), 0.0f);
    EXPECT_TRUE(std::isnan(empty.msd(empty)));
    // A shorter other table gives no distance instead of reading past it.
    EXPECT_TRUE(std::isnan(b.msd(Table(std::vector<float>{1}, 0))));
}

TEST(TableAnalysis, NormalizeScalesAndLogsWhatItDid) {
    platform::CapturingLogSink sink;
    Table t(std::vector<float>{0.25f, -0.5f, 0.1f}, 0);
    t.normalize();
    // Dividing by the peak magnitude 0.5 brings the largest sample to -1 and keeps the signs.
    EXPECT_EQ(values(t), (std::vector<float>{0.5f, -1.0f, 0.2f}));
    Table empty(std::vector<float>{}, 0);
    empty.normalize();
    // A peak of 1e-7 counts as silence. The table stays as it was, where scaling would have blown
    // it up by ten million.
    Table silent(std::vector<float>{1e-7f, 0}, 0);
    silent.normalize();
    EXPECT_EQ(silent[0], 1e-7f);
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 3u);
    // Cuts off the last bracketed part of the message, which is not compared. Searching from the
    // end leaves earlier brackets alone.
    auto text = [](const std::string& message) { return message.substr(0, message.rfind(" (")); };
    // The logged value is the peak before scaling, 0.5, not the 1 that holds afterwards.
    EXPECT_TRUE(text(records[0].message).ends_with(":absMax = 0.5: NOW NORMALIZED")) << records[0].message;
    EXPECT_TRUE(text(records[1].message).ends_with(":absMax = -1.0: NOT NORMALIZED")) << records[1].message;
    EXPECT_TRUE(text(records[2].message).ends_with(":absMax = 1e-07: NOT NORMALIZED")) << records[2].message;
    for (const auto& r : records) {
        EXPECT_EQ(r.category, "general");
        EXPECT_EQ(r.type, platform::OSLogType::info);
    }
}

TEST(TableBandLimits, PitchAndFrequencyRanges) {
    EXPECT_EQ(Table::harmonicPitchRange(11025, 1), (std::vector<HarmonicBand>{{22050, 1}}));
    const auto low = Table::harmonicPitchRange(20, 1);
    ASSERT_FALSE(low.empty());
    // At 20 Hz, 22050 / 20 = 1102.5 is cut to 1102 harmonics. Dividing back, 22050 / 1102 is about
    // 20.009 Hz, the highest fundamental whose 1102 harmonics still fit under 22050 Hz.
    EXPECT_EQ(low[0], (HarmonicBand{22050.0 / 1102, 1102}));
    // One pair per octave, fewer harmonics each time, never two single-harmonic pairs in a row.
    EXPECT_EQ(low.size(), 11u);  // 20 Hz ... 20480 Hz
    for (size_t i = 1; i < low.size(); ++i) {
        EXPECT_LT(low[i].second, low[i - 1].second);
        EXPECT_FALSE(low[i].second == 1 && low[i - 1].second == 1);
    }
    EXPECT_EQ(low.back(), (HarmonicBand{22050, 1}));
    // A root at the limit itself is already outside the range.
    EXPECT_TRUE(Table::harmonicPitchRange(22050, 1).empty());
    // Roots and steps that would never reach the limit give nothing instead of looping.
    EXPECT_TRUE(Table::harmonicPitchRange(0, 1).empty());
    EXPECT_TRUE(Table::harmonicPitchRange(-5, 1).empty());
    EXPECT_TRUE(Table::harmonicPitchRange(20, 0).empty());
    EXPECT_TRUE(Table::harmonicPitchRange(20, -1).empty());
    // This step is above zero but too small to change a double when applied to 20, so the pitch
    // would stand still for good.
    EXPECT_TRUE(Table::harmonicPitchRange(20, 1e-300).empty());

    EXPECT_EQ(Table::harmonicFrequencyRange(100, 200, 1), (std::vector<HarmonicBand>{{22050, 1}}));
    EXPECT_TRUE(Table::harmonicFrequencyRange(100, 200, 0).empty());
    // The fundamentals are spread evenly with both ends included: 20, 10010 and 20000 Hz. The
    // second gives 22050 / 10010 = 2.2, cut to 2 harmonics.
    const auto range = Table::harmonicFrequencyRange(20, 20000, 3);
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[0].second, 1102);
    EXPECT_EQ(range[1], (HarmonicBand{22050.0 / 2, 2}));  // 10010 Hz
    EXPECT_EQ(range[2], (HarmonicBand{22050, 1}));
    // A fundamental of 0 has no band.
    EXPECT_EQ(Table::harmonicFrequencyRange(0, 20000, 2), (std::vector<HarmonicBand>{{22050, 1}}));
}

TEST(TableSets, InterpolatedTablesKeepTheInputsNearWholeSteps) {
    std::vector<TablePtr> inputs;
    // Input i is constant at i, so a single sample of a result tells which inputs were mixed and
    // in what share.
    for (int i = 0; i < 16; ++i) inputs.push_back(std::make_shared<Table>(std::vector<float>(8, float(i)), 0));
    const auto out = Table::createInterpolatedTables(inputs, 256);
    ASSERT_EQ(out.size(), 256u);
    // Sixteen inputs have 15 gaps, and 256 / 15 = 17.07 is rounded up to 18. The last output
    // stands at 255 / 18 = 14.17, so idx + 1 never goes past input 15.
    const double step = 18;  // ceil(256 / 15)
    size_t shared = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double g = double(i) / step;
        const double frac = std::fmod(g, 1.0);
        const size_t idx = size_t(g);
        // Positions close to an input reuse its pointer instead of making a table. With 18 steps
        // to a gap, steps 0 to 2 share the lower input, 16 and 17 the upper one, and 3 to 15 are
        // mixed.
        if (frac < 0.16) {
            EXPECT_EQ(out[i], inputs[idx]) << i;
            ++shared;
        } else if (1 - frac < 0.16) {
            EXPECT_EQ(out[i], inputs[idx + 1]) << i;
            ++shared;
        } else {
            EXPECT_NE(out[i], inputs[idx]);
            EXPECT_EQ(out[i]->type(), TableType::custom);
            // Output 27 stands at 27 / 18 = 1.5, so its samples are halfway between inputs 1 and
            // 2.
            EXPECT_NEAR((*out[i])[3], float(idx) + float(frac), 1e-5) << i;
        }
    }
    // These two make sure the loop met both shared and mixed tables; otherwise its checks could
    // pass without having tested one of them.
    EXPECT_GT(shared, 0u);
    EXPECT_LT(shared, out.size());

    const auto single = Table::createInterpolatedTables({inputs[3]}, 5);
    ASSERT_EQ(single.size(), 5u);
    for (const auto& t : single) EXPECT_EQ(t, inputs[3]);

    // Nothing to interpolate from, nothing wanted, or tables that do not line up.
    EXPECT_TRUE(Table::createInterpolatedTables({}, 256).empty());
    EXPECT_TRUE(Table::createInterpolatedTables(inputs, 0).empty());
    // Copies the pointers only, so replacing one entry leaves the original list intact.
    auto uneven = inputs;
    uneven[5] = std::make_shared<Table>(std::vector<float>(4, 1.0f), 0);
    EXPECT_TRUE(Table::createInterpolatedTables(uneven, 256).empty());
}

TEST(TableSets, DownSamplingAndChopping) {
    const auto source = std::make_shared<Table>(TableType::sawtooth, 0, 4096);
    const auto second = std::make_shared<Table>(TableType::sine, 0, 4096);
    const auto down = Table::downSampleTables({source, second}, 512);
    ASSERT_EQ(down.size(), 2u);
    // One sample fewer than asked for. The step is 4096 / 512 = 8, and output k is the mean of
    // source samples 8k and 8k + 1.
    ASSERT_EQ(down[0]->count(), 511);
    for (int k = 0; k < 511; ++k) EXPECT_EQ((*down[0])[k], 0.5f * (*source)[8 * k] + 0.5f * (*source)[8 * k + 1]);
    EXPECT_EQ((*down[1])[100], 0.5f * (*second)[800] + 0.5f * (*second)[801]);
    EXPECT_TRUE(Table::downSampleTables({}, 512).empty());
    EXPECT_TRUE(Table::downSampleTables({source}, 0).empty());
    // Asking for more samples than the source has is refused.
    EXPECT_TRUE(Table::downSampleTables({source}, 5000).empty());
    EXPECT_TRUE(Table::downSampleTables({source, std::make_shared<Table>(TableType::sine, 0, 100)}, 512).empty());

    std::vector<float> signal(10);
    for (int i = 0; i < 10; ++i) signal[size_t(i)] = float(i);
    const auto chopped = Table::chopAudioToTables(signal, 4);
    // Only whole tables are made: ten samples give two of four, and the last two samples are
    // dropped.
    ASSERT_EQ(chopped.size(), 2u);
    EXPECT_EQ(values(*chopped[0]), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(values(*chopped[1]), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_TRUE(Table::chopAudioToTables(signal, 11).empty());
    EXPECT_TRUE(Table::chopAudioToTables(signal, 0).empty());
    EXPECT_TRUE(Table::chopAudioToTables(signal, -4).empty());
}

namespace {

// Gives each test a folder named after the process and the test, so runs side by side do not touch
// each other's files, and removes it afterwards.
class TableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("table-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    platform::URL path(const std::string& name) const { return platform::URL((dir_ / name).string()); }

    // A stereo float file: the ramp i / frames on the left, -0.5 on the right.
    platform::URL write(const std::string& name, uint32_t frames) {
        auto format = platform::AVAudioFormat::standard(44100, 2);
        auto buffer = platform::AVAudioPCMBuffer::make(*format, frames);
        // The buffer is made with a capacity only; the length says how many of those frames hold
        // sound and get written.
        buffer->setFrameLength(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            buffer->floatChannelData()[0][i] = float(i) / float(frames);
            // The ramp never goes below 0, so a reader that took or mixed in the right channel
            // would be noticed at once.
            buffer->floatChannelData()[1][i] = -0.5f;
        }
        const auto url = path(name);
        platform::AudioSettings settings = format->settings();
        // 32-bit floats keep the samples bit for bit, which lets the tests compare them with
        // EXPECT_EQ.
        settings[platform::AVLinearPCMBitDepthKey] = 32.0;
        settings[platform::AVLinearPCMIsFloatKey] = 1.0;
        platform::AVAudioFile::forWriting(url, settings)->write(*buffer);
        return url;
    }
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(TableFiles, TablesFromTheFirstChannelOfAFile) {
    const auto url = write("ramp.wav", 64);
    const auto fromUrl = Table::fromURL(url);
    ASSERT_TRUE(fromUrl);
    ASSERT_EQ(fromUrl->count(), 64);
    EXPECT_EQ(fromUrl->phase(), 0.0f);
    for (int i = 0; i < 64; ++i) EXPECT_EQ((*fromUrl)[i], float(i) / 64.0f);

    auto file = platform::AVAudioFile::forReading(url);
    // Moves the read position off the start to show that fromFile still returns the whole file.
    file->setFramePosition(10);
    const auto fromFile = Table::fromFile(*file);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(values(*fromFile), values(*fromUrl));

    EXPECT_EQ(Table::fromURL(path("missing.wav")), nullptr);
    {
        // The inner block closes the stream, so the text is on disk before the file is opened as
        // audio.
        std::ofstream junk(path("junk.wav").path());
        junk << "not audio";
    }
    EXPECT_EQ(Table::fromURL(path("junk.wav")), nullptr);

    // Longer than a whole-file read takes: no table, from either, and nothing thrown.
    const auto long_ = path("long.wav");
    // One sample beyond the limit, the shortest length that has to be refused.
    testsupport::writeSparseWav(long_.path(), uint32_t(kMaximumWholeFileSamples + 1));
    EXPECT_EQ(Table::fromURL(long_), nullptr);
    auto longFile = platform::AVAudioFile::forReading(long_);
    EXPECT_EQ(Table::fromFile(*longFile), nullptr);
}

TEST_F(TableFiles, WavetableArrayFromAFile) {
    // 133 frames make four whole tables of 32, with 5 frames left over. The four are then spread
    // out to 256 tables.
    const auto url = write("four.wav", 4 * 32 + 5);
    const auto tables = Table::createWavetableArray(url, 32);
    ASSERT_EQ(tables.size(), 256u);
    EXPECT_EQ(tables[0]->count(), 32);
    // The first table is the first piece of the file, unmixed, so its sample 1 is the ramp value 1
    // / 133.
    EXPECT_EQ((*tables[0])[1], 1.0f / 133.0f);
    // A file shorter than one table, or none at all, gives no tables.
    EXPECT_TRUE(Table::createWavetableArray(write("short.wav", 10), 32).empty());
    platform::CapturingLogSink sink;
    EXPECT_TRUE(Table::createWavetableArray(path("missing.wav"), 32).empty());
}
