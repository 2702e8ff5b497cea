/*
 * Tests the engine's free helper functions and small types: parameter tapers, note and frequency
 * conversion, four-byte codes, down-sampling, split complex storage, text and range mapping, and
 * whole-file audio loading. The numeric tests are mostly tables of inputs and expected results
 * that include range ends, empty input and values outside the domain, so they also pin down what
 * happens where the maths gives NaN or infinity. The loading tests share a fixture that gives each
 * one its own temporary directory, and they capture the log to check what a failure reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "engine/Helpers.h"
#include "platform/audio/Buffer.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/OSLog.h"
#include "tests/engine/LongFiles.h"

using namespace tessaly;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
}

TEST(Helpers, ConstantsAndDefaultFlags) {
    EXPECT_EQ(noteOnByte, 0x90);
    EXPECT_EQ(noteOffByte, 0x80);
    EXPECT_EQ(AudioUnitParameterOptionsDefault, 0xC2000000u);
}

TEST(Tapers, TableOfValues) {
    struct Case {
        // The same x goes to both functions, as a value within the range for normalized and as a 0
        // to 1 position for denormalized.
        float x, lower, upper, taper, normalized, denormalized;
    };
    // The expected values follow ((x - lower) / width)^(1/taper) one way and lower + width *
    // x^taper the other. In the sixth row, 0 lies halfway through -10 to 10, and 0.5 squared gives
    // 0.25. In the last row, a position of 5 is not clamped, so 10 * 5 gives 50.
    const Case cases[] = {
        {0.5f, 0, 1, 1, 0.5f, 0.5f},
        {0.25f, 0, 1, 2, 0.5f, 0.0625f},
        {0.5f, 0, 1, 2, std::sqrt(0.5f), 0.25f},
        {0.0f, 0, 1, 3, 0, 0},
        {1.0f, 0, 1, 3, 1, 1},
        {0.0f, -10, 10, 0.5f, 0.25f, -10},
        {5.0f, 0, 10, 1, 0.5f, 50},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(normalized(c.x, {c.lower, c.upper}, c.taper), c.normalized) << c.x << " taper " << c.taper;
        EXPECT_FLOAT_EQ(denormalized(c.x, {c.lower, c.upper}, c.taper), c.denormalized) << c.x << " taper " << c.taper;
    }
}

TEST(Tapers, EndsOfTheRangeAndInverses) {
    for (float taper : {0.25f, 1.0f, 2.0f, 4.5f}) {
        ClosedRange<float> range{20, 20000};
        EXPECT_EQ(normalized(range.lower, range, taper), 0);
        EXPECT_EQ(normalized(range.upper, range, taper), 1);
        EXPECT_EQ(denormalized(0, range, taper), range.lower);
        EXPECT_EQ(denormalized(1, range, taper), range.upper);
        // Interior points only, since the ends are checked exactly above; two rounds of pow in
        // float need the tolerance.
        for (float x = 0.05f; x < 1; x += 0.1f)
            EXPECT_NEAR(normalized(denormalized(x, range, taper), range, taper), x, 1e-4) << taper;
    }
}

TEST(Tapers, OutsideTheRangeAndDegenerateTapers) {
    ClosedRange<float> unit{0, 1};
    // A value below the range gives a negative base, and a fractional power of it is NaN. With a
    // taper of 1 the exponent is whole, so -0.5 passes through unclamped.
    EXPECT_TRUE(std::isnan(normalized(-0.5f, unit, 2)));
    EXPECT_FLOAT_EQ(normalized(-0.5f, unit, 1), -0.5f);
    EXPECT_GT(normalized(1.5f, unit, 2), 1);
    // pow(x, 0) is 1 even for x = 0, so a zero taper sends each position to the upper bound, 2 + 3
    // = 5.
    for (float x : {0.0f, 0.3f, 1.0f, 7.0f}) EXPECT_EQ(denormalized(x, {2, 5}, 0), 5) << x;
    // The inverse exponent 1/0 is infinite, and a fraction below 1 raised to infinity is 0.
    for (float x : {2.0f, 3.0f, 4.9f}) EXPECT_EQ(normalized(x, {2, 5}, 0), 0) << x;
    EXPECT_EQ(normalized(5.0f, {2, 5}, 0), 1);  // pow(1, inf)
    EXPECT_TRUE(std::isnan(normalized(3.0f, {3, 3}, 1)));  // equal bounds: 0 / 0
}

TEST(Notes, NoteAndFrequencyConversion) {
    // The rule is tuning * 2^((note - 69) / 12), so note 69 returns the tuning itself and twelve
    // notes either way double or halve it. Note 57 as uint8_t needs a signed difference of -12,
    // and 255 shows that notes are not limited to 127.
    EXPECT_EQ(midiNoteToFrequency(69, 440.0f), 440.0f);
    EXPECT_EQ(midiNoteToFrequency(int64_t(81), 440.0f), 880.0f);
    EXPECT_EQ(midiNoteToFrequency(uint8_t(57), 440.0f), 220.0f);
    EXPECT_FLOAT_EQ(midiNoteToFrequency(60.0f, 440.0f), 261.62558f);
    EXPECT_FLOAT_EQ(midiNoteToFrequency(uint8_t(255), 440.0f), 440.0f * std::pow(2.0f, 186.0f / 12.0f));
    EXPECT_EQ(midiNoteToFrequency(69.5f, 432.0f), 432.0f * std::pow(2.0f, 0.5f / 12.0f));

    EXPECT_EQ(frequencyToMIDINote(440.0f, 440.0f), 69);
    EXPECT_EQ(frequencyToMIDINote(int64_t(880), 440.0f), 81);
    EXPECT_NEAR(frequencyToMIDINote(450.0f, 440.0f), 69.38906f, 1e-4);  // fraction kept
    // log2(0) is negative infinity, which is passed on rather than replaced.
    EXPECT_EQ(frequencyToMIDINote(0.0f, 440.0f), -kInf);
    for (int note = 0; note < 128; note += 7)
        EXPECT_NEAR(frequencyToMIDINote(midiNoteToFrequency(note, 440.0f), 440.0f), note, 1e-3);
}

TEST(FourCC, PacksFourBytesBigEndFirst) {
    // Evaluated at compile time, so fourCC must stay constexpr; 'a', 'u', 'm', 'u' are 0x61, 0x75,
    // 0x6D, 0x75, with the first byte in the highest position.
    static_assert(fourCC("aumu") == 0x61756D75);
    EXPECT_EQ(fourCC("TsLy"), 0x54734C79u);
    // The explicit length keeps the embedded zero byte. Bytes of 0x80 and above must be widened as
    // unsigned, or sign extension would spill into the bytes above them.
    EXPECT_EQ(fourCC(std::string("\xff\x00\x01\x80", 4)), 0xFF000180u);
    for (const char* bad : {"", "abc", "abcde"}) EXPECT_THROW(fourCC(bad), std::invalid_argument) << bad;
    EXPECT_THROW(fourCC("\xc3\xa9tre"), std::invalid_argument);  // four characters, five bytes
}

TEST(DownSample, PairMeansAtTheFactor) {
    std::vector<float> values(4096);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i % 7) - float(i % 3);
    auto out = downSample(values, 512);
    // The factor is 4096 / 512 = 8 and the count is (4096 - 2) / 8 = 511, one fewer than asked
    // for. Each output averages just the first two samples of its group of eight, not all eight.
    ASSERT_EQ(out.size(), 511u);
    for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], 0.5f * values[8 * k] + 0.5f * values[8 * k + 1]) << k;
}

TEST(DownSample, SizesAtAndOutsideTheDomain) {
    struct Case {
        size_t count;
        int64_t target;
        size_t expected;
    };
    const Case cases[] = {
        {10, 10, 8},    // factor 1
        {10, 3, 2},     // factor 3: (10 - 2) / 3
        {10, 0, 0},     {10, -4, 0}, {10, 11, 0},  // no factor
        {1, 1, 0},      {0, 1, 0},   {2, 1, 0},    // no pair, or no output
        {3, 1, 0},      {4, 1, 0},   {5, 2, 1},
    };
    for (const auto& c : cases) {
        std::vector<float> values(c.count, 1.0f);
        // The size is (count - 2) / factor with factor = count / target in whole numbers: 5 to 2
        // has factor 2 and gives 3 / 2 = 1, while 4 to 1 has factor 4 and gives 2 / 4 = 0. A
        // target above the count has factor 0 and gives an empty result.
        auto out = downSample(values, c.target);
        EXPECT_EQ(out.size(), c.expected) << c.count << " to " << c.target;
        for (float v : out) EXPECT_EQ(v, 1.0f);
    }
}

TEST(SplitComplexBuffer, FilledStorageReleasedOnce) {
    SplitComplexBuffer both(1.5f, 4);
    SplitComplexBuffer parts(2.0f, -1.0f, 3);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(both.realp()[i] + both.imagp()[i], 3.0f);
    // The view points into the storage of parts, so it is used up before parts is moved from
    // below. vDSP_zvmags gives squared magnitudes, here 2 * 2 + (-1) * (-1) = 5.
    auto z = parts.splitComplex();
    std::vector<float> magnitudes(3);
    platform::vDSP_zvmags(&z, 1, magnitudes.data(), 1, 3);
    EXPECT_EQ(magnitudes, (std::vector<float>{5, 5, 5}));

    SplitComplexBuffer moved = std::move(parts);
    EXPECT_EQ(moved.count(), 3u);
    EXPECT_EQ(moved.realp()[2], 2.0f);

    SplitComplexBuffer empty(0.0f, 0);
    EXPECT_EQ(empty.count(), 0u);
    empty.deallocate();
    moved.deallocate();
    moved.deallocate();  // a second release is harmless
    // A released buffer has to look empty, with null pointers and a zero count.
    EXPECT_EQ(moved.realp(), nullptr);
    EXPECT_EQ(moved.imagp(), nullptr);
    EXPECT_EQ(moved.count(), 0u);
}

TEST(Helpers, CreateParameter) {
    auto parameter = createParameter("cutoff", "Cutoff Frequency", 7, {20, 20000}, platform::kAudioUnitParameterUnit_Hertz,
                                     AudioUnitParameterOptionsDefault);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->identifier(), "cutoff");
    EXPECT_EQ(parameter->displayName(), "Cutoff Frequency");
    EXPECT_EQ(parameter->address(), 7u);
    EXPECT_EQ(parameter->minValue(), 20);
    EXPECT_EQ(parameter->maxValue(), 20000);
    EXPECT_EQ(parameter->unit(), platform::kAudioUnitParameterUnit_Hertz);
    EXPECT_EQ(parameter->flags(), 0xC2000000u);
    // createParameter takes no arguments for these three, so they must come out empty.
    EXPECT_TRUE(parameter->unitName().empty());
    EXPECT_TRUE(parameter->valueStrings().empty());
    EXPECT_TRUE(parameter->dependentParameters().empty());
}

TEST(Helpers, OccupiableCollectionsAndText) {
    EXPECT_TRUE(isEmpty(std::string()));
    EXPECT_TRUE(isNotEmpty(std::string("a")));
    EXPECT_TRUE(isEmpty(std::vector<int>{}));
    // Emptiness goes by the number of elements, not their values; for the option set it means that
    // no option is set.
    EXPECT_TRUE(isNotEmpty(std::vector<int>{0}));
    EXPECT_TRUE(isNotEmpty(std::map<int, int>{{1, 2}}));
    EXPECT_TRUE(isEmpty(std::set<int>{}));
    EXPECT_TRUE(isEmpty(platform::AVAudioSessionCategoryOptions()));
    EXPECT_TRUE(isNotEmpty(platform::AVAudioSessionCategoryOptions(platform::AVAudioSessionCategoryOptions::duckOthers)));
    static_assert(Occupiable<std::string> && Occupiable<platform::AVAudioSessionCategoryOptions>);

    EXPECT_EQ(zeros<std::vector<float>>(3), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(zeros<std::vector<int>>(0).empty());
    std::vector<int> list{1, 2, 3};
    EXPECT_TRUE(doesNotContain(list, 4));
    EXPECT_FALSE(doesNotContain(list, 2));
    EXPECT_TRUE(doesNotContain(std::vector<int>{}, 0));
}

TEST(Helpers, TitleCase) {
    // A space goes before each capital, each word's first letter is raised and the ends are
    // trimmed. Capitals are split one by one, so mixWETdry becomes "Mix W E Tdry", while digits
    // start no new word.
    const std::pair<std::string, std::string> table[] = {
        {"cutoffFrequency", "Cutoff Frequency"},
        {"someURL", "Some U R L"},
        {"", ""},
        {"gain", "Gain"},
        {"Already", "Already"},
        {"  padded\n", "Padded"},
        {"mixWETdry", "Mix W E Tdry"},
        {"two words", "Two Words"},
        {"a1b2C3", "A1b2 C3"},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(titleCase(in), out) << '"' << in << '"';
}

TEST(RangeMappings, Table) {
    ClosedRange<double> from{0, 10}, to{100, 200};
    EXPECT_DOUBLE_EQ(mapped(5.0, from, to), 150);
    EXPECT_DOUBLE_EQ(mapped(5.0f, from, to), 150);
    // (-10 - 0) / 10 is -1, and 100 + (-1) * 100 is 0, outside the target range.
    EXPECT_DOUBLE_EQ(mapped(-10.0, from, to), 0);  // not clamped
    EXPECT_DOUBLE_EQ(mapped(5, {0, 10}, to), 150);
    EXPECT_DOUBLE_EQ(mapped(int64_t(3), {2, 4}, {0, 1}), 0.5);
    // Integer differences that overflow 64 bits are still taken exactly.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    // kMax - kMin is 2^64 - 1, which no int64_t can hold, so the subtraction cannot be done in
    // that type.
    EXPECT_DOUBLE_EQ(mapped(kMax, {kMin, kMax}, {0, 1}), 1);
    EXPECT_DOUBLE_EQ(mapped(kMin, {kMin, kMax}, {0, 1}), 0);

    // The fraction is taken down from the upper end: 2.5 of 10 gives 200 - 25 = 175.
    EXPECT_DOUBLE_EQ(mappedInverted(0, from, to), 200);
    EXPECT_DOUBLE_EQ(mappedInverted(10, from, to), 100);
    EXPECT_DOUBLE_EQ(mappedInverted(2.5, from, to), 175);

    // On a log scale 100 lies halfway between 10 and 1000: (2 - 1) / (3 - 1) = 0.5.
    EXPECT_DOUBLE_EQ(mappedLog10(100, {10, 1000}, {0, 1}), 0.5);
    EXPECT_DOUBLE_EQ(mappedLog10(1000, {10, 1000}, {0, 1}), 1);
    // A lower bound of 0 has a log of negative infinity, which makes the fraction NaN for each of
    // these inputs, and the result expected then is 0. An infinite fraction, as for input 0 two
    // lines down, is returned as it is.
    for (double x : {0.0, 1.0, 50.0, 1000.0}) EXPECT_EQ(mappedLog10(x, {0, 1000}, {0, 1}), 0) << x;
    EXPECT_EQ(mappedLog10(-5, {10, 1000}, {0, 1}), 0);  // log of a negative input
    EXPECT_EQ(mappedLog10(0, {10, 1000}, {0, 1}), -std::numeric_limits<double>::infinity());

    // The output grows by a constant ratio, 20 * 1000^x, so the middle position gives the
    // geometric mean, about 632.5, not the arithmetic one.
    EXPECT_DOUBLE_EQ(mappedExp(0, {0, 1}, {20, 20000}), 20);
    EXPECT_NEAR(mappedExp(1, {0, 1}, {20, 20000}), 20000, 1e-9);
    EXPECT_NEAR(mappedExp(0.5, {0, 1}, {20, 20000}), std::sqrt(20.0 * 20000.0), 1e-9);
}

namespace {

class LoadAudioSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("helpers-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // gtest also runs this after an ASSERT has left the test body early, so the directory does not
    // stay behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    platform::URL path(const std::string& name) const { return platform::URL((dir_ / name).string()); }
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(LoadAudioSignalTest, ReadsTheFirstChannel) {
    auto format = platform::AVAudioFormat::standard(22050, 2);
    ASSERT_TRUE(format);
    auto buffer = platform::AVAudioPCMBuffer::make(*format, 100);
    buffer->setFrameLength(100);
    // Multiples of 1/128 are exact in float, so the samples can be compared for equality after the
    // round trip. The constant second channel would show up if channels were mixed or swapped.
    for (int i = 0; i < 100; ++i) {
        buffer->floatChannelData()[0][i] = float(i) / 128.0f;
        buffer->floatChannelData()[1][i] = -0.5f;
    }
    auto url = path("stereo.wav");
    {
        // The inner block ends the file object's lifetime before loadAudioSignal opens the same
        // path. 32-bit float settings avoid rounding the samples to integers.
        platform::AudioSettings settings = format->settings();
        settings[platform::AVLinearPCMBitDepthKey] = 32.0;
        settings[platform::AVLinearPCMIsFloatKey] = 1.0;
        auto file = platform::AVAudioFile::forWriting(url, settings);
        file->write(*buffer);
    }
    auto loaded = loadAudioSignal(url);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rate, 22050);
    EXPECT_EQ(loaded->frameCount, 100);
    ASSERT_EQ(loaded->signal.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(loaded->signal[i], float(i) / 128.0f) << i;
}

TEST_F(LoadAudioSignalTest, UnreadableFilesLogAndGiveNothing) {
    {
        std::ofstream junk(path("junk.wav").path());
        junk << "not audio at all";
    }
    for (const auto& url : {path("missing.wav"), path("junk.wav")}) {
        // A new sink for each file makes "exactly one record" hold per failure. Only the middle of
        // the message is matched, as the text before it and the error in brackets may vary.
        platform::CapturingLogSink sink;
        EXPECT_FALSE(loadAudioSignal(url).has_value()) << url.path();
        auto records = sink.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].message.find(":Error in Load Audio Signal: could not read url into audio file ("),
                  std::string::npos)
            << records[0].message;
        EXPECT_EQ(records[0].category, "general");
        EXPECT_EQ(records[0].type, platform::OSLogType::error);
    }
}

TEST_F(LoadAudioSignalTest, AFileTooLongToReadWholeGivesNothing) {
    const auto url = path("long.wav");
    // One sample over the limit, the smallest count that must be refused. The same path is
    // rewritten with 1000 samples later, so only the length can explain the different outcome.
    testsupport::writeSparseWav(url.path(), uint32_t(kMaximumWholeFileSamples + 1));
    platform::CapturingLogSink sink;
    EXPECT_FALSE(loadAudioSignal(url).has_value());
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_NE(sink.records()[0].message.find("the file is too long to read whole"), std::string::npos)
        << sink.records()[0].message;
    // Just below the limit it is read (8-bit silence, as the sparse file holds).
    testsupport::writeSparseWav(url.path(), 1000);
    auto loaded = loadAudioSignal(url);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->signal.size(), 1000u);
}
