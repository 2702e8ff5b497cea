/*
 * Checks the writer that turns a list of zone dictionaries into a sampler preset stored as a
 * property list. The tests build zones, write them into a scratch directory and read the result
 * back, as text where exact formatting counts and parsed where structure counts. Others check the
 * status returned for input that is refused, and that a failed call creates no file or leaves the
 * earlier one as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/foundation/OSLog.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "playback/PresetBuilder.h"
#include "tests/testsupport/FileSizeLimit.h"
#include "tests/testsupport/Scratch.h"

using namespace platform;
using tessaly::PresetBuilder;
using BuildStatus = tessaly::PresetBuilder::Status;

namespace {

// Typed reads of parsed values; a wrong kind fails the test.
const PlistDictionary& D(const PlistValue& v) {
    // EXPECT_TRUE records a failure and carries on, so a reference must still be returned; the
    // static empty value outlives the call.
    static const PlistDictionary none;
    auto* d = v.get<PlistDictionary>();
    EXPECT_TRUE(d);
    return d ? *d : none;
}
const PlistArray& A(const PlistValue& v) {
    static const PlistArray none;
    auto* a = v.get<PlistArray>();
    EXPECT_TRUE(a);
    return a ? *a : none;
}
// A wrong kind reads as -1, which no test expects, so the caller's comparison fails.
int64_t I(const PlistValue& v) { return v.get<int64_t>() ? *v.get<int64_t>() : -1; }
std::string S(const PlistValue& v) { return v.get<std::string>() ? *v.get<std::string>() : "<not text>"; }
bool B(const PlistValue& v) { return v.get<bool>() && *v.get<bool>(); }

// Binary mode keeps line endings as written, which the byte comparison with the golden file needs.
// A file that can't be opened reads as empty text.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Without a root or a trigger the key is left out altogether, since the tests need zones where it
// is missing.
PlistDictionary zone(const std::string& file, std::optional<int64_t> root, std::optional<std::string> trigger = {}) {
    PlistDictionary z{{"filename", PlistValue(file)}};
    if (root) z["rootnote"] = PlistValue(*root);
    if (trigger) z["triggerMode"] = PlistValue(*trigger);
    return z;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The Instrument's layers as parsed back.
PlistArray layersOf(const std::string& path) {
    auto doc = PropertyListSerialization::propertyList(URL(path));
    // The array is returned by value, because the reference from A belongs to doc, which ends with
    // this function.
    return A(D(D(doc).at("Instrument")).at("Layers"));
}

}  // namespace

TEST(PresetBuilder, ThreeZonesOfTwoFilesMatchTheGoldenDocument) {
    testsupport::ScratchDir dir;
    auto shared = tessaly::PresetBuilder::generateDictionary(60, "/sounds/a.wav", 48, 72);
    // The copy keeps the file name, so three zones refer to two files.
    auto second = shared;
    second["rootnote"] = PlistValue(int64_t(84));
    second["startnote"] = PlistValue(int64_t(73));
    second["endnote"] = PlistValue(int64_t(96));
    second["triggerMode"] = PlistValue("loop");
    auto other = zone("/sounds/b.wav", 36, "hold");
    const auto path = dir.path("out.aupreset");
    ASSERT_EQ(PresetBuilder::createAUPreset({shared, second, other}, path, "Piano", 0.01, 0.3), BuildStatus::written);
    const std::string golden =
        readText((std::filesystem::path(__FILE__).parent_path() / "golden" / "three-zones.aupreset").string());
    // readText gives empty text for a missing golden file, so this separates a lost file from a
    // wrong document. The path comes from __FILE__, so the source tree must be present when the
    // test runs.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(readText(path), golden);
    EXPECT_FALSE(shared.count("sampleNum"));  // the caller's dictionaries stay as they were
}

TEST(PresetBuilder, TriggerModesSetTheLoopFlagAndTriggerPair) {
    struct Case {
        std::optional<std::string> mode;
        // triggerPair tells whether the layer carries a trigger mode key. Loop sets only the flag,
        // hold sets neither, and a zone without a mode behaves like trigger.
        bool loop, triggerPair;
    } cases[] = {{"loop", true, false}, {"hold", false, false}, {"trigger", false, true},
                 {"repeat", false, true}, {std::nullopt, false, true}};
    testsupport::ScratchDir dir;
    for (const auto& c : cases) {
        const auto path = dir.path("t.aupreset");
        ASSERT_EQ(PresetBuilder::createAUPreset({zone("a.wav", 60, c.mode)}, path, "T", 0, 0), BuildStatus::written);
        auto text = readText(path);
        auto layer = D(layersOf(path).at(0));
        auto z = D(A(layer.at("Zones")).at(0));
        EXPECT_EQ(B(z.at("loop enabled")), c.loop) << c.mode.value_or("none");
        EXPECT_EQ(layer.count("trigger mode") == 1, c.triggerPair) << c.mode.value_or("none");
        if (c.triggerPair) {
            // Searching the text also fixes the indentation and the integer tag, which the parsed
            // value would not show.
            EXPECT_NE(text.find("\n        <key>trigger mode</key>\n        <integer>11</integer>\n"), std::string::npos);
        }
    }
    EXPECT_EQ(tessaly::sampleTriggerMode("repeat"), tessaly::SampleTriggerMode::Repeat);
    // Mode names are matched with case, so the capital letter gives no value.
    EXPECT_FALSE(tessaly::sampleTriggerMode("Loop"));
}

TEST(PresetBuilder, ZoneWithoutRootKeepsItsFileButNoLayer) {
    testsupport::ScratchDir dir;
    const auto path = dir.path("z.aupreset");
    PlistDictionary startOnly = zone("c.wav", 60);
    startOnly["startnote"] = PlistValue(int64_t(48));
    // The middle zone has a file but no root note, so it takes a sample number and yields no
    // layer.
    ASSERT_EQ(PresetBuilder::createAUPreset({startOnly, zone("b.wav", std::nullopt), zone("d.wav", 62)},
                                            path, "Z", 0.1, 0.2),
              BuildStatus::written);
    auto doc = D(PropertyListSerialization::propertyList(URL(path)));
    auto refs = D(doc.at("file-references"));
    EXPECT_EQ(refs.size(), 3u);
    // Sample numbers follow the order of the list: the first file has 268435457, so the second has
    // 268435458.
    EXPECT_EQ(S(refs.at("Sample:268435458")), "b.wav");
    auto layers = A(D(doc.at("Instrument")).at("Layers"));
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(I(D(layers[0]).at("ID")), 1);
    // Layer IDs keep the zone's place in the input, giving 1 and 3 with a gap for the skipped
    // zone. The zone ID checked last is 2, so it doesn't share that gap.
    EXPECT_EQ(I(D(layers[1]).at("ID")), 3);
    auto z0 = D(A(D(layers[0]).at("Zones")).at(0));
    EXPECT_EQ(I(z0.at("min key")), 60);  // a lone start note gives way to the root
    EXPECT_EQ(I(z0.at("max key")), 60);
    EXPECT_EQ(I(D(A(D(layers[1]).at("Zones")).at(0)).at("ID")), 2);
}

TEST(PresetBuilder, WithoutAttackNothingIsWrittenButAnEmptyListWritesTheDefaultLayer) {
    testsupport::ScratchDir dir;
    const auto path = dir.path("n.aupreset");
    // With zones present, a missing attack is refused before a file is created; the empty list
    // below needs neither time.
    EXPECT_EQ(PresetBuilder::createAUPreset({zone("a.wav", 60)}, path, "N", std::nullopt, 0.3), BuildStatus::missingEnvelope);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(PresetBuilder::createAUPreset({}, path, "N", std::nullopt, std::nullopt), BuildStatus::written);
    auto text = readText(path);
    EXPECT_NE(text.find("\n***ZONES***\n"), std::string::npos);
    EXPECT_NE(text.find("<key>file-references</key>\n        <dict>\n        </dict>\n"), std::string::npos);
    EXPECT_EQ(count(text, "<key>transform</key>"), 8u);  // the fixed connection list
    EXPECT_NE(text.find("<real>20000.0</real>"), std::string::npos);
    EXPECT_NE(text.find("<key>rate</key>\n                            <real>3.0</real>"), std::string::npos);
}

TEST(PresetBuilder, TimesThatAreNoNumbersWriteNothing) {
    testsupport::ScratchDir dir;
    const auto path = dir.path("n.aupreset");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The pairs spoil the attack alone, the release alone, then both, so each value has to be
    // checked by itself.
    for (auto [attack, release] : {std::pair{nan, 0.3}, std::pair{0.0, inf}, std::pair{-inf, nan}}) {
        EXPECT_EQ(PresetBuilder::createAUPreset({zone("a.wav", 60)}, path, "N", attack, release),
                  BuildStatus::nonFiniteEnvelope);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(PresetBuilder, BadInputIsReportedAndNamesAreEscaped) {
    testsupport::ScratchDir dir;
    const auto path = dir.path("e.aupreset");
    PlistDictionary numbered{{"filename", PlistValue(int64_t(3))}, {"rootnote", PlistValue(int64_t(60))}};
    // The same numeric name gives two statuses: as the lone zone it counts as missing, and after a
    // zone with a proper name as unreadable.
    EXPECT_EQ(PresetBuilder::createAUPreset({numbered}, path, "E", 0, 0), BuildStatus::missingFileName);
    EXPECT_EQ(PresetBuilder::createAUPreset({zone("a.wav", 60), numbered}, path, "E", 0, 0), BuildStatus::unreadableFileName);
    // Parent directories are not created, so a path below a missing one fails at the write.
    EXPECT_EQ(PresetBuilder::createAUPreset({zone("a.wav", 60)}, dir.path("missing/dir/e.aupreset"), "E", 0, 0),
              BuildStatus::writeFailed);
    EXPECT_FALSE(std::filesystem::exists(path));

    // & and < are markup in XML; the names come back unchanged from the parser only if they were
    // escaped on writing.
    ASSERT_EQ(PresetBuilder::createAUPreset({zone("drums & <bass>.wav", 60)}, path, "Rock & Roll <live>", 0, 0),
              BuildStatus::written);
    auto doc = D(PropertyListSerialization::propertyList(URL(path)));
    EXPECT_EQ(S(doc.at("name")), "Rock & Roll <live>");
    EXPECT_EQ(S(D(doc.at("file-references")).at("Sample:268435457")), "drums & <bass>.wav");
}

TEST(PresetBuilder, AWriteThatFailsPartWayLeavesTheOldDocumentWhole) {
    testsupport::ScratchDir dir;
    const auto path = dir.path("k.aupreset");
    ASSERT_EQ(PresetBuilder::createAUPreset({zone("old.wav", 60)}, path, "Old", 0, 0), BuildStatus::written);
    const auto old = readText(path);
    {
        // The limit is far below the size of a document. The braces end it before the last write,
        // which has to succeed.
        testsupport::FileSizeLimit limit(64);
        platform::CapturingLogSink log;
        EXPECT_EQ(PresetBuilder::createAUPreset({zone("new.wav", 60)}, path, "New", 0, 0), BuildStatus::writeFailed);
        EXPECT_EQ(log.count("Could not write to " + path), 1u);
    }
    // Opening the target itself for writing would have truncated the old text before the failure.
    EXPECT_EQ(readText(path), old);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"k.aupreset"});  // no temporary file left
    ASSERT_EQ(PresetBuilder::createAUPreset({zone("new.wav", 60)}, path, "New", 0, 0), BuildStatus::written);
    const auto replaced = readText(path);
    EXPECT_NE(replaced.find("new.wav"), std::string::npos);
    // The new document replaces the old one rather than joining it.
    EXPECT_EQ(replaced.find("old.wav"), std::string::npos);
}

TEST(PresetBuilder, RealsAreWrittenShortestWithAPointOnWholeNumbers) {
    struct Case {
        double v;
        // 0.3 has no exact double, yet it is written without the further digits; whole numbers
        // such as 3 gain ".0".
        const char* text;
    } cases[] = {{0, "0.0"}, {3, "3.0"}, {20000, "20000.0"}, {0.01, "0.01"}, {0.3, "0.3"}, {-96, "-96.0"}};
    for (auto c : cases) EXPECT_EQ(tessaly::plistReal(c.v), c.text);
}
