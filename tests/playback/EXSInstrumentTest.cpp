// The reader of EXS instruments: the fields of zones, groups and samples in either byte order,
// and what it refuses or leaves out.
#include <gtest/gtest.h>

#include "playback/EXSInstrument.h"
#include "tests/testsupport/EXSWriter.h"

using tessaly::EXSInstrument;
using tessaly::readEXSInstrument;
using testsupport::EXSWriterInstrument;
using testsupport::EXSWriterZone;

namespace {

// Two samples, a group, and three zones that set every field the reader takes.
EXSWriterInstrument threeZones() {
    EXSWriterInstrument in;
    in.groups = {{"Loud", -6, 10}};
    // The second sample has no file name of its own, so the reader has to fall back on the chunk's
    // name.
    in.samples = {{"low", "low.wav", "/Users/someone/Samples", 44100, 44100}, {"High Tone.wav", "", "", 22050, 48000}};
    EXSWriterZone low;
    low.name = "low zone";
    low.rootKey = 48;
    low.minKey = 0;
    low.maxKey = 59;
    // Negative values for tuning, volume and pan show that these fields are read as signed.
    low.fineTune = -12;
    low.coarseTune = 2;
    low.volume = -3;
    low.pan = -20;
    low.loop = true;
    low.loopStart = 1000;
    low.loopEnd = 2000;
    low.sampleStart = 10;
    low.sampleEnd = 40000;
    low.group = 0;
    EXSWriterZone high;
    high.name = "high zone";
    high.rootKey = 72;
    high.minKey = 127;  // written out of order
    high.maxKey = 60;
    high.minVelocity = 100;
    high.maxVelocity = 64;
    // All three options are set together; the reader should report one shot, no pitch tracking and
    // reverse.
    high.options = 1 | 2 | 4;
    high.sample = 1;
    // Copies the high zone, so its swapped keys and sample 1 carry over and only the fields set
    // below differ.
    EXSWriterZone unset = high;
    unset.name = "whole range";
    // Both limits at 0 mean that no velocity range was set, which is read as 1 to 127.
    unset.minVelocity = unset.maxVelocity = 0;
    unset.options = 0;
    unset.group = 7;  // no such group
    in.zones = {low, high, unset};
    return in;
}

}  // namespace

// Runs through all four pairings of byte order and chunk order, and each must give the same
// result. Zones name groups and samples by index, so when they come first the reader can't judge
// an index until it has seen the whole file.
TEST(EXSInstrumentReader, ReadsZonesGroupsAndSamplesInEitherByteOrderAndChunkOrder) {
    for (bool big : {false, true})
        for (bool zonesFirst : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + (zonesFirst ? ", zones first" : ""));
            auto in = threeZones();
            in.bigEndian = big;
            in.zonesFirst = zonesFirst;
            std::string error;
            const auto read = readEXSInstrument(testsupport::exsFile(in), &error);
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(read->name, "Test Instrument");
            ASSERT_EQ(read->zones.size(), 3u);
            const auto& low = read->zones[0];
            EXPECT_EQ(low.name, "low zone");
            EXPECT_EQ(low.rootKey, 48);
            EXPECT_EQ(low.minKey, 0);
            EXPECT_EQ(low.maxKey, 59);
            EXPECT_EQ(low.fineTune, -12);
            EXPECT_EQ(low.coarseTune, 2);
            EXPECT_EQ(low.volume, -3);
            EXPECT_EQ(low.pan, -20);
            // A lower limit of 0 is kept when the upper one is set; only the pair 0 and 0 counts
            // as unset.
            EXPECT_EQ(low.minVelocity, 0);
            EXPECT_EQ(low.maxVelocity, 127);
            EXPECT_EQ(low.sampleStart, 10u);
            EXPECT_EQ(low.sampleEnd, 40000u);
            // A loop is optional, so it has to be there before its start and end are compared.
            ASSERT_TRUE(low.loop);
            EXPECT_EQ(*low.loop, (std::pair<uint32_t, uint32_t>{1000, 2000}));
            EXPECT_FALSE(low.oneShot);
            EXPECT_TRUE(low.pitchTracks);
            EXPECT_FALSE(low.reverse);
            EXPECT_EQ(low.group, 0);
            EXPECT_EQ(low.sample, 0);
            const auto& high = read->zones[1];
            EXPECT_EQ(high.minKey, 60);  // put in order
            EXPECT_EQ(high.maxKey, 127);
            EXPECT_EQ(high.minVelocity, 64);
            EXPECT_EQ(high.maxVelocity, 100);
            EXPECT_TRUE(high.oneShot);
            EXPECT_FALSE(high.pitchTracks);
            EXPECT_TRUE(high.reverse);
            EXPECT_FALSE(high.loop);
            // No end was written for this zone, and that is reported as no value rather than as
            // frame 0.
            EXPECT_FALSE(high.sampleEnd);
            EXPECT_EQ(high.group, -1);
            EXPECT_EQ(high.sample, 1);
            // An unset velocity range is the whole range; a group that is not there is none.
            EXPECT_EQ(read->zones[2].minVelocity, 1);
            EXPECT_EQ(read->zones[2].maxVelocity, 127);
            EXPECT_EQ(read->zones[2].group, -1);
            ASSERT_EQ(read->groups.size(), 1u);
            EXPECT_EQ(read->groups[0].name, "Loud");
            EXPECT_EQ(read->groups[0].volume, -6);
            EXPECT_EQ(read->groups[0].pan, 10);
            ASSERT_EQ(read->samples.size(), 2u);
            EXPECT_EQ(read->samples[0].fileName, "low.wav");
            EXPECT_EQ(read->samples[0].folder, "/Users/someone/Samples");
            EXPECT_EQ(read->samples[0].frames, 44100u);
            EXPECT_EQ(read->samples[0].sampleRate, 44100u);
            // An older file names the sample only in its chunk's name.
            EXPECT_EQ(read->samples[1].fileName, "High Tone.wav");
            EXPECT_EQ(read->samples[1].sampleRate, 48000u);
        }
}

TEST(EXSInstrumentReader, RefusesWhatIsNoInstrumentAndLeavesOutZonesWithoutASample) {
    const auto good = testsupport::exsFile(threeZones());
    // Hands a changed copy of the good file to each case and leaves the original as it was.
    auto with = [&](auto change) {
        auto bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;  // empty: read
        size_t zones = 0;
    };
    auto noSample = threeZones();
    // Only samples 0 and 1 exist, so no zone is left and the whole file is refused.
    noSample.zones[0].sample = noSample.zones[1].sample = noSample.zones[2].sample = 9;
    auto oneLeft = threeZones();
    // Index 2 is the first one past the two samples. That zone alone is dropped, and the other two
    // are still read.
    oneLeft.zones[1].sample = 2;
    auto dotted = threeZones();
    dotted.samples[0].fileName = "../../etc/passwd";
    auto onlyDots = threeZones();
    // Once the folders are taken off, neither name leaves a file to look for, so both samples
    // count as missing and with them every zone.
    onlyDots.samples = {{"..", "", "", 10, 44100}, {"/", "", "", 10, 44100}};
    // The head takes 84 bytes, so 83 are too few. The first chunk ends at byte 104, so 104 + 4 is
    // the second chunk's size and 104 + 16 its mark; three bytes of 0xFF make that size at least
    // 0xFFFFFF, far beyond the file. Forty zero bytes at the end are accepted as padding. The
    // oversized file holds only zeros and is still refused as too large, so its size is checked
    // before its mark.
    const std::vector<Case> cases = {
        {"nothing", {}, "too short"},
        {"one byte short of a head", std::vector<uint8_t>(good.begin(), good.begin() + 83), "too short"},
        {"no byte-order mark", with([](auto& b) { std::memcpy(b.data() + 16, "RIFF", 4); }), "no instrument"},
        {"a later chunk without its mark", with([](auto& b) { std::memcpy(b.data() + 104 + 16, "XXXX", 4); }),
         "without its mark"},
        {"a chunk larger than the file", with([](auto& b) { b[104 + 4] = 0xFF, b[104 + 5] = 0xFF, b[104 + 6] = 0xFF; }),
         "cut short"},
        {"cut inside the last chunk", std::vector<uint8_t>(good.begin(), good.end() - 1), "cut short"},
        {"padding after the last chunk", with([](auto& b) { b.insert(b.end(), 40, 0); }), "", 3},
        {"zones naming no sample", testsupport::exsFile(noSample), "no zone names a sample"},
        {"one zone naming no sample", testsupport::exsFile(oneLeft), "", 2},
        {"a sample name with folders", testsupport::exsFile(dotted), "", 3},
        {"sample names that are only folders", testsupport::exsFile(onlyDots), "no zone names a sample"},
        {"larger than an instrument can be", std::vector<uint8_t>(tessaly::kMaximumEXSBytes + 1, 0), "larger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto read = readEXSInstrument(c.bytes, &error);
        // An empty text in the table means the file must be read, and only then does the zone
        // count matter.
        if (*c.error) {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(read->zones.size(), c.zones);
        }
    }
    // Only the file's own name is kept, never a folder of its own.
    EXPECT_EQ(readEXSInstrument(testsupport::exsFile(dotted))->samples[0].fileName, "passwd");
}
