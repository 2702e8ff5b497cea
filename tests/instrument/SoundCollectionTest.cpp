// The sound collection read from an asset bundle's table, and the file locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instrument/SoundCollection.h"
#include "platform/foundation/Console.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace oxal;
using namespace testsupport;

// Comparing whole vectors checks the order and the number of sounds at once, so a reader that
// sorted or dropped rows would fail.
TEST(SFZCollectionFromDB, ReadsTheFixtureTableInOrder) {
    InstrumentAssets assets;
    const auto c = assets.collection();
    ASSERT_TRUE(c);
    std::vector<int64_t> ids;
    for (const auto& s : c->sfzs()) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{kSineId, kSawId, kPackedId, kHissId}));
}

// Feeds small hand-written tables through make() and checks which ids survive, then how the folder
// argument ends up in the sound paths.
TEST(SFZCollectionFromDB, RowsWithoutANumericIdAreLeftOutAndPathsFollowTheFolder) {
    testsupport::ScratchDir dir;
    const AssetsBundle bundle{FileConstants::kAssetsBundleIdentifier, dir.root().string()};
    struct Case {
        const char* name;
        // Raw file contents: a header line, then tab-separated id, file and name.
        std::string table;
        std::vector<int64_t> ids;
    };
    // CR LF, bare LF and a byte-order mark read alike; a header-only table gives no sounds.
    const std::vector<Case> cases = {
        {"crlf", "id\tfile\tname\r\n3\ta.sfz\tA\r\n17\tb.sfz\tB\r\nx\tc.sfz\tC\r\n", {3, 17}},
        {"lf", "id\tfile\tname\n3\ta.sfz\tA\n17\tb.sfz\tB\nx\tc.sfz\tC\n", {3, 17}},
        {"bom", "\xEF\xBB\xBFid\tfile\tname\r\n3\ta.sfz\tA\r\n17\tb.sfz\tB\r\n", {3, 17}},
        {"short rows", "id\tfile\tname\r\n3\ta.sfz\r\n17\tb.sfz\tB\r\n", {17}},
        {"header only", "id\tfile\tname\r\n", {}},
    };
    // Each case overwrites the same file, so make() has to read the table afresh on each call.
    for (const Case& c : cases) {
        dir.write(SFZCollectionFromDB::kPathToTSV, c.table);
        const auto collection = SFZCollectionFromDB::make(bundle, "/sets/one");
        ASSERT_TRUE(collection) << c.name;
        std::vector<int64_t> ids;
        for (const auto& s : collection->sfzs()) ids.push_back(s.id);
        // A row whose id is "x" is skipped and its neighbours stay. In "short rows" the row for 3
        // ends after the file column, so 17 alone remains.
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(collection->dbURL().path(), dir.path(SFZCollectionFromDB::kPathToTSV));
    }
    // The loop ended with the header-only table. The first table is put back because the next
    // lines index sfzs()[1], the row for 17 and b.sfz.
    dir.write(SFZCollectionFromDB::kPathToTSV, cases[0].table);
    EXPECT_EQ(SFZCollectionFromDB::make(bundle, "/sets/one")->sfzs()[1].url.path(), "/sets/one/b.sfz");
    EXPECT_EQ(SFZCollectionFromDB::make(bundle, "/sets/two")->sfzs()[1].url.path(), "/sets/two/b.sfz");
    // No table in the bundle, a table of another name, or a folder in its place: nothing.
    EXPECT_FALSE(SFZCollectionFromDB::make(bundle, "/sets", "Sounds/Other.tsv"));
    // Writing a file below it turns Folder.tsv into a directory.
    dir.write("Sounds/Folder.tsv/x", "");
    EXPECT_FALSE(SFZCollectionFromDB::make(bundle, "/sets", "Sounds/Folder.tsv"));
}

// Contrasts two kinds of lookup: make() with an identifier searches the current asset root on each
// call, while the FileConstants locations keep their first answer.
TEST(SFZCollectionFromDB, TheBundleIsFoundByItsIdentifierAtTheAssetRoot) {
    InstrumentAssets assets;
    {
        // Has to be in force before FileConstants is first asked in this process, because that
        // first answer stays for good.
        ScopedAssetRoot root(assets.root());
        const auto c = SFZCollectionFromDB::make(FileConstants::kAssetsBundleIdentifier, assets.sfzFolder());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->sfzs().size(), 4u);
        EXPECT_EQ(c->bundleID(), FileConstants::kAssetsBundleIdentifier);
        // An identifier that no bundle at the root carries gives no collection, even with a valid
        // folder.
        EXPECT_FALSE(SFZCollectionFromDB::make("io.example.other", assets.sfzFolder()));
        // The one-time locations, first asked here.
        ASSERT_TRUE(FileConstants::assetsBundle());
        EXPECT_EQ(FileConstants::assetsBundle()->path, assets.root());
        ASSERT_TRUE(FileConstants::sfzFolderPath());
        EXPECT_EQ(*FileConstants::sfzFolderPath(), assets.sfzFolder());
        ASSERT_TRUE(FileConstants::appGroupContainerURL());
    }
    // Computed once: a changed setting does not move them.
    ScopedAssetRoot elsewhere(assets.path("missing"));
    // The same call succeeded above; it fails now because the search follows the new root, where
    // nothing exists.
    EXPECT_FALSE(SFZCollectionFromDB::make(FileConstants::kAssetsBundleIdentifier, assets.sfzFolder()));
    ASSERT_TRUE(FileConstants::sfzFolderPath());
    EXPECT_EQ(*FileConstants::sfzFolderPath(), assets.sfzFolder());
}

// A row is judged by where its path ends up, not by whether it contains "..". Row 90 climbs far
// above the folder and 91 names the parent itself, so both go. Row 92 steps out and comes back
// into the folder, so it stays.
TEST(SFZCollectionFromDB, RowsWhoseFileLeadsOutOfTheSetsAreLeftOut) {
    InstrumentAssets assets({true, {"90\t../../../../../../../../etc/passwd\tPasswords",
                                    "91\t..\t\tUp", "92\tSine/../../Sampler Instruments/Saw/Saw.sfz\tSaw Again"}});
    // Created before the collection is read, so that it catches the messages written while rows
    // are dropped.
    platform::CapturingConsole console;
    const auto c = assets.collection();
    ASSERT_TRUE(c);
    std::vector<int64_t> ids;
    for (const auto& s : c->sfzs()) {
        ids.push_back(s.id);
        EXPECT_EQ(s.assetFolder, assets.root());
    }
    // The added rows follow the fixture's own, so 92 comes last.
    EXPECT_EQ(ids, (std::vector<int64_t>{kSineId, kSawId, kPackedId, kHissId, 92}));
    EXPECT_TRUE(console.contains("sound 90 (Passwords) left out: its file lies outside the sample-set folder"));
    // Row 91 has an empty third column, hence the empty brackets; "Up" stands in a fourth column
    // and is not taken as the name.
    EXPECT_TRUE(console.contains("sound 91 () left out"));
}
