// Published parameter tables of the built-in units, clamping and the common render contract
// (bypass, mono, channel independence, no allocation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/effects/DelayUnit.h"
#include "platform/effects/DistortionUnit.h"
#include "platform/effects/DynamicsUnit.h"
#include "platform/effects/FilterUnits.h"
#include "platform/effects/ReverbUnit.h"
#include "tests/testsupport/platform/effects/EffectTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace platform;
using namespace testsupport;
using U = EffectParameterUnit;

namespace {

// Expected values for one published parameter. The comparisons are exact, so each float here must
// be the same literal value that the unit publishes. Text is held as std::string so that EXPECT_EQ
// compares characters even where the spec side is a C string, where two pointers would be compared
// by address.
struct Row {
    uint64_t address;
    std::string identifier, name;
    float minValue, maxValue, defaultValue;
    U unit;
};

// Pairs a unit's expected rows with a factory instead of an instance, so each test builds its own
// fresh unit and starts from the defaults.
struct TableCase {
    std::string unit;
    std::function<std::unique_ptr<EffectDSP>()> make;
    std::vector<Row> rows;
};

// Wraps the construction of T in a callable of one common type. The lambda returns a
// unique_ptr<T>, which std::function converts to a unique_ptr<EffectDSP>, so units of different
// classes can share one list.
template <typename T>
std::function<std::unique_ptr<EffectDSP>()> maker() {
    return [] { return std::make_unique<T>(); };
}

// Builds the expected tables anew on each call. The rows are looked up by address, and the strings
// in front are labels for failure traces and for matching setups further down. For "dcmp" only the
// writable parameters are listed; its meters have their own test. The reverb is absent because
// allUnits() adds it without a table.
std::vector<TableCase> tableCases() {
    return {
        {"dist",
         maker<DistortionDSP>(),
         {{0, "delay", "Delay", 0.1f, 500, 0.1f, U::milliseconds},
          {1, "decay", "Decay", 0.1f, 50, 1, U::rate},
          {2, "delayMix", "Delay Mix", 0, 100, 50, U::percent},
          {3, "decimation", "Decimation", 0, 100, 50, U::percent},
          {4, "rounding", "Rounding", 0, 100, 0, U::percent},
          {5, "decimationMix", "Decimation Mix", 0, 100, 50, U::percent},
          {6, "linearTerm", "Linear Term", 0, 1, 0.5f, U::linearGain},
          {7, "squaredTerm", "Squared Term", 0, 20, 10, U::linearGain},
          {8, "cubicTerm", "Cubic Term", 0, 20, 10, U::linearGain},
          {9, "polynomialMix", "Polynomial Mix", 0, 100, 50, U::percent},
          {10, "ringModFreq1", "Ring Mod Freq1", 0.5f, 8000, 100, U::hertz},
          {11, "ringModFreq2", "Ring Mod Freq2", 0.5f, 8000, 100, U::hertz},
          {12, "ringModBalance", "Ring Mod Balance", 0, 100, 50, U::percent},
          {13, "ringModMix", "Ring Mod Mix", 0, 100, 0, U::percent},
          {14, "softClipGain", "Soft Clip Gain", -80, 20, -6, U::decibels},
          {15, "finalMix", "Final Mix", 0, 100, 50, U::percent}}},
        {"dcmp",
         maker<DynamicsProcessorDSP>(),
         {{0, "threshold", "Threshold", -40, 20, -20, U::decibels},
          {1, "headRoom", "Head Room", 0.1f, 40, 5, U::decibels},
          {2, "expansionRatio", "Expansion Ratio", 1, 50, 2, U::rate},
          {3, "expansionThreshold", "Expansion Threshold", 1, 50, 2, U::decibels},
          {4, "attackTime", "Attack Time", 0.0001f, 0.2f, 0.001f, U::seconds},
          {5, "releaseTime", "Release Time", 0.01f, 3, 0.05f, U::seconds},
          {6, "masterGain", "Master Gain", -40, 40, 0, U::decibels}}},
        {"lmtr",
         maker<PeakLimiterDSP>(),
         {{0, "attackTime", "Attack Time", 0.001f, 0.03f, 0.012f, U::seconds},
          {1, "decayTime", "Decay Time", 0.001f, 0.06f, 0.024f, U::seconds},
          {2, "preGain", "Pre Gain", -40, 40, 0, U::decibels}}},
        {"hpas",
         maker<HighPassFilterDSP>(),
         {{0, "cutoffFrequency", "Cutoff Frequency", 10, 22050, 6900, U::hertz},
          {1, "resonance", "Resonance", -20, 40, 0, U::decibels}}},
        {"lpas",
         maker<LowPassFilterDSP>(),
         {{0, "cutoffFrequency", "Cutoff Frequency", 10, 22050, 6900, U::hertz},
          {1, "resonance", "Resonance", -20, 40, 0, U::decibels}}},
        {"bpas",
         maker<BandPassFilterDSP>(),
         {{0, "centerFrequency", "Center Frequency", 20, 22050, 5000, U::hertz},
          {1, "bandwidth", "Bandwidth", 100, 12000, 600, U::cents}}},
        {"hshf",
         maker<HighShelfFilterDSP>(),
         {{0, "cutOffFrequency", "Cut Off Frequency", 10000, 22050, 10000, U::hertz},
          {1, "gain", "Gain", -40, 40, 0, U::decibels}}},
        {"lshf",
         maker<LowShelfFilterDSP>(),
         {{0, "cutoffFrequency", "Cutoff Frequency", 10, 200, 80, U::hertz},
          {1, "gain", "Gain", -40, 40, 0, U::decibels}}},
        {"pmeq",
         maker<ParametricEQDSP>(),
         {{0, "centerFreq", "Center Freq", 20, 22050, 2000, U::hertz},
          {1, "q", "Q", 0.1f, 20, 1, U::hertz},
          {2, "gain", "Gain", -20, 20, 0, U::decibels}}},
        {"delay",
         maker<DelayDSP>(),
         {{0, "wetDryMix", "Dry-Wet Mix", 0, 100, 100, U::generic},
          {1, "delayTime", "Delay time (Seconds)", 0, 2, 1, U::seconds},
          {2, "feedback", "Feedback (%)", -100, 100, 50, U::generic},
          {3, "lowPassCutoff", "Low Pass Cutoff Frequency", 10, 22050, 15000, U::hertz}}},
    };
}

// Every tabulated unit plus the reverb, for tests that only need something to render. The names
// must stay in step with the cases of the non-finite test, which finds its factories by comparing
// them.
std::vector<std::pair<std::string, std::function<std::unique_ptr<EffectDSP>()>>> allUnits() {
    std::vector<std::pair<std::string, std::function<std::unique_ptr<EffectDSP>()>>> units;
    for (auto& c : tableCases()) units.emplace_back(c.unit, c.make);
    units.emplace_back("reverb", maker<ReverbDSP>());
    return units;
}

}  // namespace

TEST(EffectParameterTable, PublishesAddressesRangesDefaultsAndUnits) {
    for (const auto& c : tableCases()) {
        SCOPED_TRACE(c.unit);
        auto dsp = c.make();
        const auto table = dsp->parameters();
        // A lower bound comes first because a unit may publish more than the rows list; the exact
        // count is checked after the loop.
        ASSERT_GE(table.size(), c.rows.size());
        for (const Row& row : c.rows) {
            SCOPED_TRACE(row.identifier);
            const EffectParameterSpec* spec = dsp->parameterSpec(row.address);
            // Fatal, unlike the checks below, because the following lines dereference the pointer.
            ASSERT_NE(spec, nullptr);
            EXPECT_EQ(spec->identifier, row.identifier);
            EXPECT_EQ(spec->name, row.name);
            EXPECT_EQ(spec->minValue, row.minValue);
            EXPECT_EQ(spec->maxValue, row.maxValue);
            EXPECT_EQ(spec->defaultValue, row.defaultValue);
            EXPECT_EQ(spec->unit, row.unit);
            EXPECT_EQ(spec->flags, kEffectParameterFlagsDefault);
            // The unit has been neither prepared nor written to, so a new instance must already
            // hold its published defaults.
            EXPECT_EQ(dsp->getParameter(row.address), row.defaultValue);
        }
        // Only the dynamics processor publishes more: its three meters.
        EXPECT_EQ(table.size(), c.unit == "dcmp" ? c.rows.size() + 3 : c.rows.size());
    }
}

// For each row it writes above the range, below it, inside it and finally NaN, reading the value
// back after every write. The order matters: the NaN step needs an ordinary value in place, to
// show that a refused write leaves it alone.
TEST(EffectParameterTable, WritesClampToTheUnitsRangeAndIgnoreUnknownAddresses) {
    for (const auto& c : tableCases()) {
        SCOPED_TRACE(c.unit);
        auto dsp = c.make();
        for (const Row& row : c.rows) {
            // An out-of-range write counts as accepted and is stored at the nearest limit. The
            // dist delay, for example, gets 1500 and reads back 500, then gets about -1000 and
            // reads back 0.1.
            EXPECT_TRUE(dsp->setParameter(row.address, row.maxValue + 1000.0f));
            EXPECT_EQ(dsp->getParameter(row.address), row.maxValue);
            EXPECT_TRUE(dsp->setParameter(row.address, row.minValue - 1000.0f));
            EXPECT_EQ(dsp->getParameter(row.address), row.minValue);
            // A quarter of the way up the range, for example 0.5 + 7999.5 * 0.25 = 2000.375 Hz for
            // ringModFreq1. It has to read back exactly, so a unit may not round or quantise what
            // it stores.
            const float inside = row.minValue + (row.maxValue - row.minValue) * 0.25f;
            dsp->setParameter(row.address, inside);
            EXPECT_EQ(dsp->getParameter(row.address), inside);
            // NaN has no nearest limit, so it is refused with false instead of being clamped.
            EXPECT_FALSE(dsp->setParameter(row.address, std::nanf("")));
            EXPECT_EQ(dsp->getParameter(row.address), inside);
        }
        // 999 is outside the listed addresses. An unknown address is reported by the false from
        // the write, while a read just gives 0, which a caller can't tell from a real value of 0.
        EXPECT_FALSE(dsp->setParameter(999, 1.0f));
        EXPECT_EQ(dsp->getParameter(999), 0.0f);
    }
}

TEST(EffectParameterTable, DynamicsMetersAreEntriesSevenToNineAndReadOnly) {
    DynamicsProcessorDSP dsp;
    const auto table = dsp.parameters();
    // Guards the fixed indices 7 to 9 used below.
    ASSERT_EQ(table.size(), 10u);
    EXPECT_STREQ(table[7].identifier, "compressionAmount");
    EXPECT_STREQ(table[8].identifier, "inputAmplitude");
    EXPECT_STREQ(table[9].identifier, "outputAmplitude");
    // 7 to 9 are positions in the table; the address to read and write is taken from the entry
    // itself. No audio is processed between the two reads, so only the refused write could change
    // the meter.
    for (size_t i = 7; i < 10; ++i) {
        EXPECT_FALSE(table[i].isWritable());
        const float before = dsp.getParameter(table[i].address);
        EXPECT_FALSE(dsp.setParameter(table[i].address, 3.0f));
        EXPECT_EQ(dsp.getParameter(table[i].address), before);
    }
}

// Compares bytes instead of values, because == treats -0.0f and 0.0f as equal. The noise reaches
// an amplitude of 4, so clipping at full scale would show up as well.
TEST(EffectRenderContract, BypassPassesInputBitIdentically) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    Channels input(2, Signal(3000));
    for (auto& ch : input)
        for (auto& v : ch) v = dist(rng);
    // Adding 0.0f or mixing with a zero gain would turn this into +0.0f, which only the byte
    // comparison notices.
    input[0][10] = -0.0f;
    input[1][11] = 1e-40f;  // denormal
    for (auto& [name, make] : allUnits()) {
        SCOPED_TRACE(name);
        auto dsp = make();
        dsp->prepare(kRate, 2, kBlock);
        render(*dsp, input);  // fill the state first
        dsp->setBypass(true);
        const Channels output = render(*dsp, input, 300);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(output[c].data(), input[c].data(), input[c].size() * sizeof(float)), 0);
        // In place too.
        Channels inPlace = input;
        // The same pointers serve as input and output. Only the first kBlock frames are processed
        // and compared, so kBlock must not exceed the 3000 frames of the signal.
        std::vector<float*> ptr{inPlace[0].data(), inPlace[1].data()};
        dsp->process(ptr.data(), ptr.data(), kBlock);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(inPlace[c].data(), input[c].data(), kBlock * sizeof(float)), 0);
    }
}

TEST(EffectRenderContract, MonoRendersWithOneChannelAndStereoChannelsStayIndependent) {
    // Long enough for the delay's default second, with a tone above every default cutoff.
    Signal loud = sine(440.0, 0.5, 60000);
    const Signal high = sine(12000.0, 0.3, 60000);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] += high[i];
    const Signal silence(loud.size(), 0.0f);
    for (auto& [name, make] : allUnits()) {
        SCOPED_TRACE(name);
        auto mono = make();
        mono->prepare(kRate, 1, kBlock);
        const Signal m = renderMono(*mono, loud);
        // The peak is taken over the whole signal because the delay defaults to a mix of 100 and a
        // time of one second, so its output comes late.
        EXPECT_GT(peak(m, 0, m.size()), 0.01f);

        // A silent right channel stays (all but) silent beside a loud left one, and the left
        // channel renders as it does alone.
        auto stereo = make();
        stereo->prepare(kRate, 2, kBlock);
        const Channels s = render(*stereo, Channels{loud, silence});
        // A limit of 1e-9, which is -180 dB, instead of exact zero leaves room for tiny residues
        // but not for audible crosstalk.
        EXPECT_LT(peak(s[1], 0, s[1].size()), 1e-9f);
        // Exact equality: the silent neighbour may not alter even the rounding of the left
        // channel. ASSERT ends the test at the first differing frame instead of reporting
        // thousands.
        for (size_t i = 0; i < m.size(); ++i) ASSERT_EQ(s[0][i], m[i]) << "frame " << i;
    }
}

// The signals, the pointer array and prepare() come before the counting scope, so only parameter
// access and processing are measured.
TEST(EffectRenderContract, ProcessAllocatesNothing) {
    const Signal x = sine(1000.0, 0.9, kBlock);
    for (auto& [name, make] : allUnits()) {
        SCOPED_TRACE(name);
        auto dsp = make();
        dsp->prepare(kRate, 2, kBlock);
        Signal l = x, r = x;
        std::vector<float*> ptr{l.data(), r.data()};
        testsupport::resetCountedAllocations();
        {
            // parameters() is called inside the scope too, so handing out the table must not
            // allocate either. The factor (i % 3) / 2 steps through the minimum, middle and
            // maximum; the low-pass cutoff goes 10, 11030, 22050 Hz. Meters refuse their writes,
            // and the result is ignored for that reason.
            testsupport::CountAllocationsScope scope;
            for (int i = 0; i < 8; ++i) {
                // Parameter changes between blocks take the redesign paths too.
                for (const auto& spec : dsp->parameters())
                    dsp->setParameter(spec.address, spec.minValue + (spec.maxValue - spec.minValue) * (i % 3) / 2.0f);
                // Processing in place feeds each block's output back in as the next input. The
                // sample values are irrelevant here because only allocations are checked.
                dsp->process(ptr.data(), ptr.data(), kBlock);
            }
        }
        // Checked after the scope has closed, so allocations by the test framework are not
        // counted.
        EXPECT_EQ(testsupport::countedAllocations(), 0u);
    }
}

TEST(EffectRenderContract, FramesBeyondThePreparedMaximumAreNotRendered) {
    HighPassFilterDSP dsp;
    dsp.prepare(kRate, 1, 64);
    // 7 marks frames that were never written. The output is as long as the requested 128 frames,
    // so writing past the prepared 64 would be seen at frame 64 instead of corrupting memory.
    Signal in(128, 1.0f), out(128, 7.0f);
    const float* i[] = {in.data()};
    float* o[] = {out.data()};
    dsp.process(i, o, 128);
    EXPECT_NE(out[63], 7.0f);
    EXPECT_EQ(out[64], 7.0f);
}

// One sample that is not finite (NaN, +inf or -inf) leaves no trace: once the unit's memory has
// passed, its output is finite and equals the output for the same input with a 0 in its place.
// Each unit is set up so that its memory is in the path (echoes, feedback, wet signal).
TEST(EffectRenderContract, ANonFiniteSampleLeavesNoTraceAfterTheUnitsMemory) {
    // memorySeconds is how long after the bad sample the output may still differ from the
    // reference. It has to suit the setup: a 0.05 s delay with 50 % feedback repeats 40 times in 2
    // s, and 0.5^40 is about 1e-12, far below the tolerance used at the end.
    struct Case {
        std::string unit;
        double memorySeconds;
        std::vector<std::pair<uint64_t, float>> setup;
    };
    const std::vector<Case> cases{
        {"dist", 0.6, {{DistortionDSP::delayMix, 50}, {DistortionDSP::delay, 20}, {DistortionDSP::decay, 5},
                       {DistortionDSP::decimationMix, 50}, {DistortionDSP::ringModMix, 30}}},
        {"dcmp", 0.5, {}},
        {"lmtr", 0.1, {{PeakLimiterDSP::preGain, 12}}},
        {"hpas", 0.1, {}},
        {"lpas", 0.1, {{LowPassFilterDSP::resonance, 20}}},
        {"bpas", 0.1, {}},
        {"hshf", 0.1, {{HighShelfFilterDSP::gain, 12}}},
        {"lshf", 0.1, {{LowShelfFilterDSP::gain, 12}}},
        {"pmeq", 0.1, {{ParametricEQDSP::gain, 12}, {ParametricEQDSP::q, 10}}},
        {"delay", 2.0, {{DelayDSP::delayTime, 0.05f}, {DelayDSP::feedback, 50}, {DelayDSP::wetDryMix, 50}}},
        {"reverb", 1.0, {}},
    };
    const size_t at = 12345;  // inside a block, not at its start
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.unit + " with " + std::to_string(bad));
            // Looks up the factory by name and returns a copy, since the list it came from is a
            // temporary. The local variable hides the maker() template for the rest of the loop
            // body.
            auto maker = [&] {
                for (auto& [name, make] : allUnits())
                    if (name == c.unit) return make;
                return std::function<std::unique_ptr<EffectDSP>()>{};
            }();
            // An empty function means that a case names a unit allUnits() doesn't have.
            ASSERT_TRUE(maker);
            // Leaves half a second after the memory, less one block, for the comparison. kBlock
            // has to stay shorter than that, or the final loop would check nothing.
            const size_t frames = at + size_t((c.memorySeconds + 0.5) * kRate);
            Channels clean(2, sine(300.0, 0.4, frames));
            // Makes the right channel differ from the left. The fixed seed keeps runs repeatable.
            const Signal noise = [&] {
                std::mt19937 rng(3);
                std::uniform_real_distribution<float> d(-0.3f, 0.3f);
                Signal n(frames);
                for (auto& v : n) v = d(rng);
                return n;
            }();
            for (size_t i = 0; i < frames; ++i) clean[1][i] += noise[i];
            // Copied before either side is changed, so the two inputs differ in one left-channel
            // sample only. The right channels are identical, which also exposes a bad sample that
            // spreads across channels.
            Channels dirty = clean;
            clean[0][at] = 0.0f;
            dirty[0][at] = bad;

            auto reference = maker();
            auto tested = maker();
            for (auto* dsp : {reference.get(), tested.get()}) {
                for (auto [address, value] : c.setup) dsp->setParameter(address, value);
                // The reverb's mix is set through its own method, not by an address in the setup
                // list. For other units the cast gives null and the step is skipped.
                if (auto* reverb = dynamic_cast<ReverbDSP*>(dsp)) reverb->setWetDryMix(50);
                dsp->prepare(kRate, 2, kBlock);
            }
            const Channels expected = render(*reference, clean);
            const Channels got = render(*tested, dirty);
            const size_t from = at + size_t(c.memorySeconds * kRate) + kBlock;
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = from; i < frames; ++i) {
                    // Tested before the comparison so that a lingering NaN or infinity is reported
                    // as such and not as a mere difference.
                    ASSERT_TRUE(std::isfinite(got[ch][i])) << "channel " << ch << " frame " << i;
                    ASSERT_NEAR(got[ch][i], expected[ch][i], 1e-4f) << "channel " << ch << " frame " << i;
                }
        }
    }
}
