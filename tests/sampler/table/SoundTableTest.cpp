// The sound table reader and the entries its rows make; where the asset folder is looked for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "sampler/table/AssetLocations.h"
#include "sampler/table/SoundTable.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;
using platform::URL;
using Rows = DBFileReader::Rows;

TEST(DBFileReader, RowsFieldsAndSeparators) {
    testsupport::ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        // No value means that the whole file is refused, which is different from a table without
        // rows.
        std::optional<Rows> rows;
    };
    // The extension picks the separator, tab for tsv and comma for csv, and any other name is
    // refused; a tab inside a csv field is plain text. A row whose fields are all empty is
    // dropped, but one filled field keeps it. Bytes outside ASCII refuse the file, except for a
    // byte-order mark at its very start.
    const std::vector<Case> cases = {
        {"two.tsv", "1\ta.sfz\tA\r\n2\tb.sfz\tB\r\n", Rows{{"1", "a.sfz", "A"}, {"2", "b.sfz", "B"}}},
        {"empty.tsv", "\t\t\r\n1\ta\tA\r\n", Rows{{"1", "a", "A"}}},
        {"middle.tsv", "\tonly\t\r\n", Rows{{"", "only", ""}}},
        {"comma.csv", "1,a b.sfz,A B\r\n", Rows{{"1", "a b.sfz", "A B"}}},
        {"tabs-in.csv", "1\ta,x\r\n", Rows{{"1\ta", "x"}}},
        // Line feeds alone, a byte-order mark and a last row without an end read as CR LF rows do.
        {"lf.tsv", "id\tfilename\tname\n13\tx.sfz\tX\n", Rows{{"id", "filename", "name"}, {"13", "x.sfz", "X"}}},
        {"mixed.tsv", "id\tfilename\tname\r\n13\tx.sfz\tX\n14\ty.sfz\tY", Rows{{"id", "filename", "name"}, {"13", "x.sfz", "X"}, {"14", "y.sfz", "Y"}}},
        {"bom.tsv", "\xEF\xBB\xBFid\tfilename\tname\r\n13\tx.sfz\tX\r\n", Rows{{"id", "filename", "name"}, {"13", "x.sfz", "X"}}},
        {"bom-lf.csv", "\xEF\xBB\xBF" "13,x.sfz,X\n", Rows{{"13", "x.sfz", "X"}}},
        {"bom-only-inside.tsv", "1\ta\tA\r\n\xEF\xBB\xBF" "2\tb\tB\r\n", std::nullopt},
        {"other.txt", "1\ta\tA\r\n", std::nullopt},
        {"none", "1\ta\tA\r\n", std::nullopt},
        {"utf8.tsv", "1\tcaf\xC3\xA9.sfz\tCafe\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.text);
        EXPECT_EQ(DBFileReader(URL::fileURLWithPath(path)).dbFileData(), c.rows) << c.name;
    }
    EXPECT_FALSE(DBFileReader(URL::fileURLWithPath(dir.path("missing.tsv"))).dbFileData());
    // The trailing slash makes this the URL of a folder, which exists but can't be read as a
    // table.
    EXPECT_FALSE(DBFileReader(URL::fileURLWithPath(dir.root().string() + "/")).dbFileData());
}

TEST(DBFileReader, LooksResourcesUpInTheMainBundle) {
    testsupport::ScratchDir dir;
    dir.write("Sounds/table.tsv", "5\tx.sfz\tX\r\n");
    // The main bundle is shared by the whole test process, so its path is put back before the
    // first assertion. ASSERT_TRUE leaves the function on failure and would skip a later restore.
    const std::string saved = platform::Bundle::main().resourcePath();
    platform::Bundle::main().setResourcePath(dir.root().string());
    const auto found = DBFileReader::fromLocalFilename("Sounds/table.tsv");
    const auto missing = DBFileReader::fromLocalFilename("Sounds/other.tsv");
    platform::Bundle::main().setResourcePath(saved);
    ASSERT_TRUE(found.has_value());
    // The rows are read after the bundle path has been put back, so the reader must have settled
    // its full path at lookup.
    EXPECT_EQ(found->dbFileData(), (Rows{{"5", "x.sfz", "X"}}));
    // A resource that isn't there is reported by the lookup itself, before any reading.
    EXPECT_FALSE(missing.has_value());
}

TEST(SFZDefinition, MadeFromRowsWithANumericIdAndThreeFields) {
    const std::string folder = "/Sounds/Sampler Instruments";
    // Fields after the third are ignored, and the file name may hold a subfolder, which is
    // appended to the given folder.
    const auto d = SFZDefinition::make({"12", "Strings/Ensemble.sfz", "Ensemble", "extra"}, folder);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->id, 12);
    EXPECT_EQ(d->url.path(), "/Sounds/Sampler Instruments/Strings/Ensemble.sfz");
    EXPECT_EQ(d->name, "Ensemble");

    struct Case {
        std::vector<std::string> row;
        std::optional<int64_t> id;
    };
    // The id must be a whole decimal number with at most one sign and nothing around it. The
    // column titles of a table therefore make no entry, and twenty nines are refused because they
    // exceed the 64-bit range of about 9.2e18.
    for (const Case& c : {Case{{"id", "filename", "name"}, std::nullopt}, Case{{"12", "a.sfz"}, std::nullopt},
                          Case{{"-3", "a", "A"}, -3}, Case{{"+7", "a", "A"}, 7}, Case{{" 7", "a", "A"}, std::nullopt},
                          Case{{"7 ", "a", "A"}, std::nullopt}, Case{{"", "a", "A"}, std::nullopt},
                          Case{{"+", "a", "A"}, std::nullopt}, Case{{"+-1", "a", "A"}, std::nullopt},
                          Case{{"99999999999999999999", "a", "A"}, std::nullopt}, Case{{"0x1", "a", "A"}, std::nullopt}}) {
        const auto made = SFZDefinition::make(c.row, folder);
        // Whether an entry was made is compared first, so the id is looked at only when both sides
        // have one.
        EXPECT_EQ(made.has_value(), c.id.has_value()) << c.row[0];
        if (made && c.id) {
            EXPECT_EQ(made->id, *c.id);
        }
    }
}

TEST(SFZDBInfo, NamesTheColumnsByPosition) {
    EXPECT_EQ(sfzDBInfo(0), SFZDBInfo::id);
    EXPECT_EQ(sfzDBInfo(1), SFZDBInfo::filename);
    EXPECT_EQ(sfzDBInfo(2), SFZDBInfo::name);
    // Positions past either end give no column, so a row with extra fields needs no check before
    // asking.
    EXPECT_FALSE(sfzDBInfo(3));
    EXPECT_FALSE(sfzDBInfo(-1));
    EXPECT_EQ(kSFZDBInfoAllCases.size(), 3u);
    EXPECT_EQ(kSFZDBInfoAllCases[1], SFZDBInfo::filename);
}

TEST(AssetLocations, TheSettingOrTheDataFolder) {
    // A variable that wasn't set has to be removed again and not set to something, so a null value
    // takes the other branch.
    auto restore = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    const char* root = std::getenv("TESSALY_ASSET_ROOT");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The text is copied because changing the environment may invalidate what getenv returned.
    // After this, root and xdg are used only to tell whether the variable was set.
    const std::string savedRoot = root ? root : "", savedXdg = xdg ? xdg : "";
    ::setenv("TESSALY_ASSET_ROOT", "/opt/assets", 1);
    // The asset root set above is used as it stands, and the table and the instruments both lie in
    // its Sounds folder.
    EXPECT_EQ(AssetLocations::soundTablePath(), "/opt/assets/Sounds/OxalSynthSFZDB.tsv");
    EXPECT_EQ(AssetLocations::sfzFolderPath(), "/opt/assets/Sounds/Sampler Instruments");
    ::setenv("TESSALY_ASSET_ROOT", "", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    // A data folder from XDG_DATA_HOME gets tessaly/assets appended, unlike the direct setting,
    // which is the root itself.
    EXPECT_EQ(AssetLocations::assetRoot(), "/data/tessaly/assets");
    ::unsetenv("XDG_DATA_HOME");
    // With no data folder set either, the usual XDG default below the home folder applies.
    EXPECT_EQ(AssetLocations::assetRoot(), std::string(std::getenv("HOME")) + "/.local/share/tessaly/assets");
    restore("TESSALY_ASSET_ROOT", root ? savedRoot.c_str() : nullptr);
    restore("XDG_DATA_HOME", xdg ? savedXdg.c_str() : nullptr);
}

TEST(DBFileReader, ATableTooLargeOrNotAFileIsRefusedWithAReason) {
    testsupport::ScratchDir dir;
    // Sparse: larger than a table may be, taking no room.
    const std::string huge = dir.write("huge.tsv", "1\ta\tA\r\n");
    // One byte over the limit, the smallest size that has to be refused.
    std::filesystem::resize_file(huge, kMaximumSoundTableSize + 1);
    // Opening a pipe without a writer would block, so the reader must check the kind of file
    // before it opens or reads it.
    ASSERT_EQ(::mkfifo(dir.path("fifo.tsv").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {huge, "is too large"},
        {dir.path("fifo.tsv"), "is not a regular file"},
        {dir.path("missing.tsv"), "couldn’t be opened"},
    };
    for (const auto& c : cases) {
        DBFileReader reader(URL::fileURLWithPath(c.path));
        // The reading comes first because failure() describes the outcome of that attempt.
        EXPECT_FALSE(reader.dbFileData()) << c.path;
        EXPECT_NE(reader.failure().find(c.reason), std::string::npos) << reader.failure();
    }
}

TEST(AssetLocations, WhatLiesInsideAFolderIsResolvedFirst) {
    testsupport::ScratchDir dir;
    const std::string root = dir.path("assets");
    std::filesystem::create_directories(root + "/Sounds/Set");
    std::filesystem::create_directories(dir.path("outside"));
    // The link lies inside the root but its target doesn't, so comparing the text of the paths
    // would let it through.
    std::filesystem::create_symlink(dir.path("outside"), root + "/Sounds/away");
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {root + "/Sounds/Set/x.sfz", true},
        {root + "/Sounds/Set/../samples/x.wav", true},  // a shared sample folder of the sets
        {root + "/Sounds/Set/../../../outside/x.wav", false},
        {root + "/Sounds/Set/../../../../../../etc/passwd", false},
        {root + "/Sounds/away/x.wav", false},  // a link that leads out
        {root, false},
        {root + "x/y", false},  // a sibling whose name starts the same
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AssetLocations::isInside(c.path, root), c.inside) << c.path;
    // A slash at the end of the folder must not change the answer.
    EXPECT_TRUE(AssetLocations::isInside(root + "/Sounds/Set/x.sfz", root + "/"));
}
