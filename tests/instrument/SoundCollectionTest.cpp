// The sound collection read from an asset bundle's table, and the file locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instrument/SoundCollection.h"
#include "tests/support/instrument/InstrumentFixture.h"

using namespace oxal;
using namespace instrumenttest;

TEST(SFZCollectionFromDB, ReadsTheFixtureTableInOrder) {
    InstrumentAssets assets;
    const auto c = assets.collection();
    ASSERT_TRUE(c);
    std::vector<int64_t> ids;
    for (const auto& s : c->sfzs()) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{kSineId, kSawId, kPackedId, kHissId}));
}
