/*
 * Checks that values written to a JSON-backed store can be read back through a second store on the
 * same path, that damaged text still yields its readable members, and that settings fall back to
 * defaults member by member. The store tests write through one object and read through a newly
 * built one, so a value held only in memory would fail. Paths come from the scratch folder of the
 * shared fixture, which also resets the current settings afterwards.
 */
#include <fstream>

#include "support/Settings.h"
#include "support/StateStore.h"
#include "tests/support/SupportFixture.h"

using namespace support;

namespace {

class StateStoreTest : public testsupport::SupportTest {
protected:
    std::string file() const { return scratch.path("store.json"); }
};

TEST_F(StateStoreTest, ValuesSurviveAFreshRead) {
    {
        StateStore store(file());
        store.set("count", 3);
        store.set("name", "x");
        store.set("flag", true);
        store.set("date", 12.5);
    }
    StateStore again(file());
    EXPECT_EQ(again.integer("count"), 3);
    EXPECT_EQ(again.string("name"), "x");
    EXPECT_EQ(again.boolean("flag"), true);
    EXPECT_EQ(again.number("date"), 12.5);
    again.remove("name");
    // The first store is still alive here, so remove must have updated the file by the time it
    // returns.
    EXPECT_FALSE(StateStore(file()).contains("name"));
    again.removeAll();
    EXPECT_FALSE(StateStore(file()).contains("count"));
}

TEST_F(StateStoreTest, DamagedFilesKeepEveryValueThatStillReads) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<int64_t> count;
        std::optional<std::string> id;
    } cases[] = {
        {"missing", "", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"not JSON", "\x01\x02garbage", std::nullopt, std::nullopt},
        {"an array", "[1, 2]", std::nullopt, std::nullopt},
        {"cut short", "{\n  \"count\": 4,\n  \"id\": \"A\",\n  \"other\": [1, 2", 4, "A"},
        {"one bad line", "{\n  \"count\": 4,\n  \"junk\" :: ,\n  \"id\": \"A\"\n}\n", 4, "A"},
        {"wrong kinds", "{\"count\": \"four\", \"id\": 7}", std::nullopt, std::nullopt},
        {"another version", "{\"version\": 9, \"count\": 5, \"id\": \"B\", \"future\": {\"x\": 1}}", 5, "B"},
    };
    for (const auto& c : cases) {
        std::string path = scratch.path(std::string(c.name) + ".json");
        // "missing" and "empty" share the same text, but only "empty" gets a file, of zero length.
        // The temporary stream closes at the end of the statement, before the store opens the
        // path.
        if (std::string(c.name) != "missing") std::ofstream(path, std::ios::binary) << c.text;
        StateStore store(path);
        EXPECT_EQ(store.integer("count"), c.count) << c.name;
        EXPECT_EQ(store.string("id"), c.id) << c.name;
        // A wrong kind reads as missing and leaves the rest alone.
        store.set("added", 1);
        StateStore reread(path);
        EXPECT_EQ(reread.integer("count"), c.count) << c.name;
        EXPECT_EQ(reread.integer("added"), 1) << c.name;
    }
    // Members of another version are kept on rewrite.
    StateStore future(scratch.path("another version.json"));
    // Reads the file left by the last case, so the loop must run first; set("added", 1) has
    // already rewritten it.
    EXPECT_TRUE(future.contains("future"));
}

TEST_F(StateStoreTest, SettingsKeepTheirDefaultsForMissingOrWrongMembers) {
    SupportSettings s = SupportSettings::fromText(
        "{\"remoteLogWebhookURL\": \"http://127.0.0.1:1/hook\", \"ipLookupURL\": 5, \"startupPauseSeconds\": -2,\n"
        "\"remoteLogTimeoutSeconds\": 4}");
    EXPECT_EQ(s.remoteLogWebhookURL, "http://127.0.0.1:1/hook");
    EXPECT_EQ(s.ipLookupURL, "");
    // The -2 in the text is refused and the default 0.8 stands, while the valid 4 beside it is
    // still taken.
    EXPECT_EQ(s.startupPauseSeconds, 0.8);
    EXPECT_EQ(s.remoteLogTimeoutSeconds, 4);
    SupportSettings defaults = SupportSettings::fromText("nonsense");
    EXPECT_EQ(defaults.remoteLogWebhookURL, "");
    EXPECT_EQ(defaults.analyticsEndpointURL, "");
    EXPECT_EQ(defaults.attributionURL, "");
    EXPECT_EQ(defaults.remoteLogLevel, "logs");
    SupportSettings::loadCurrent(scratch.path("none.json"));
    EXPECT_EQ(SupportSettings::current().remoteLogWebhookURL, "");
}

}  // namespace
