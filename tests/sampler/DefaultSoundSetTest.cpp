// The default sound set built by scripts/setup.d/sound-set: every row of its table loads without
// an error message, and every set sounds for a note inside its range. Skipped without the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "platform/foundation/OSLog.h"
#include "sampler/table/AssetLocations.h"
#include "sampler/SamplerData.h"
#include "sampler/table/SoundTable.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;

// Reads the sound table, loads each row's SFZ file into a fresh SamplerData and plays one note of
// its first region through the engine. A load has to be complete and quiet, in both the log and
// standard output, before the sound itself is judged by its peak. Ids are collected along the way
// to catch duplicates and to check the size of the table at the end.
TEST(DefaultSoundSet, EveryRowLoadsAndSounds) {
    const std::string table = AssetLocations::soundTablePath();
    if (!std::filesystem::exists(table)) GTEST_SKIP() << "no sound set at " << table;
    const DBFileReader reader(platform::URL::fileURLWithPath(table));
    ASSERT_TRUE(reader.dbFileData().has_value());
    std::set<int64_t> ids;
    bool hiss = false;
    for (const auto& row : *reader.dbFileData()) {
        const auto sound = SFZDefinition::make(row, AssetLocations::sfzFolderPath());
        if (!sound) continue;  // the header
        EXPECT_TRUE(ids.insert(sound->id).second) << "duplicate id " << sound->id;
        hiss = hiss || sound->name == "Oxal Hiss";

        platform::CapturingLogSink log;
        // Failures to decode compressed samples are printed to standard output and not logged, so
        // the log sink alone would miss them.
        testing::internal::CaptureStdout();
        SamplerData data;
        const SFZLoadReport report = data.loadSFZ(sound->url);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(report.textRead && !report.abandoned && report.samplesFailed == 0) << sound->url.path();
        EXPECT_GT(report.samplesLoaded, 0) << sound->url.path();
        EXPECT_EQ(report.samplesLoaded, report.regions) << sound->url.path();
        EXPECT_FALSE(log.contains("Could not load SFZ")) << sound->url.path();
        EXPECT_EQ(printed, "") << sound->url.path();

        CoreSampler& engine = *data.coreDataRef();
        // The checks above don't stop the test, and front() on an empty list is undefined.
        if (engine.sampleBufferList.empty()) continue;
        engine.init(44100);
        const auto& first = *engine.sampleBufferList.front();
        // The middle of the key range, for example 31 for keys 0 to 63, clamped to a valid MIDI
        // note.
        const unsigned note = unsigned(std::clamp((first.minimumNoteNumber + first.maximumNoteNumber) / 2, 0, 127));
        engine.playNote(note, 100);
        const auto out = testsupport::renderEngine(engine, 8192);
        // The two peaks are summed so that a sound on one side only still passes.
        EXPECT_GT(testsupport::peak(out.left) + testsupport::peak(out.right), 1e-3) << sound->name << " note " << note;
    }
    EXPECT_TRUE(ids.count(17)) << "the instrument's reset sound";
    EXPECT_TRUE(hiss);
    EXPECT_GT(ids.size(), 100u);
}
