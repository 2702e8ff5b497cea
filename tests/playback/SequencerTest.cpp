// Tracks and the sequencer over real Sampler nodes, rendered offline through the engine.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/AudioEngine.h"
#include "engine/Settings.h"
#include "midi/MIDIEventBuilding.h"
#include "nodes/Sampler.h"
#include "platform/foundation/OSLog.h"
#include "playback/Sequencer.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/midi/MIDIFileWriter.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"

using namespace tessaly;

namespace {

std::shared_ptr<Sampler> dcSampler(const testsupport::ScratchDir& dir) {
    return std::make_shared<Sampler>(platform::URL::fileURLWithPath(testsupport::dcSamplerSet(dir)));
}

// GoogleTest builds a new fixture for each test, so the directory lasts as long as the samplers
// made from it in the test body.
struct SequencerFixture : ::testing::Test {
    testsupport::ScratchDir dir;
};

}  // namespace

TEST_F(SequencerFixture, WithoutNodesItLogsOnceAndReadsEmpty) {
    platform::CapturingLogSink log;
    Sequencer none;
    EXPECT_EQ(log.count("no nodes connected to sequencer at init - be sure to connect some via addTrack"), 1u);
    EXPECT_EQ(none.tempo(), 0);
    EXPECT_EQ(none.length(), 0);
    EXPECT_FALSE(none.loopEnabled());
    EXPECT_FALSE(none.isPlaying());
    // Passing an empty list logs nothing more: the count stays at the one from the sequencer built
    // without arguments.
    Sequencer empty(std::vector<std::shared_ptr<Node>>{});
    EXPECT_EQ(log.count("no nodes connected"), 1u);
    // The last argument is the track index; with no tracks the note is logged and not added.
    none.add(60, 100, 0, 0, 1, 3);
    EXPECT_TRUE(log.contains("Track index 3 out of range (sequencer has 0 tracks)"));
}

TEST_F(SequencerFixture, LengthsPublicationAndTheObserverUnit) {
    auto a = dcSampler(dir), b = dcSampler(dir), c = dcSampler(dir);
    Sequencer seq(std::vector<std::shared_ptr<Node>>{a, b, c});
    seq.tracks[0]->setLength(8);
    seq.tracks[1]->setLength(4);
    seq.tracks[2]->setLength(16);
    // The shortest track sets the length: of 8, 4 and 16 it is 4.
    EXPECT_EQ(seq.length(), 4);
    EXPECT_EQ(seq.getTrackFor(*b), seq.tracks[1]);

    // A two-byte event still publishes (and is kept).
    auto track = std::make_shared<SequencerTrack>(a);
    size_t before = tySequencerEngineHeldSnapshots(track->engineHandle());
    track->add(programChangeEvent(3, 0), 1);
    EXPECT_EQ(tySequencerEngineHeldSnapshots(track->engineHandle()), before + 1);
    EXPECT_EQ(track->sequence().events.size(), 1u);

    // A tempo before any publication only stores the value.
    SequencerTrack quiet(b);
    quiet.setTempo(90);
    EXPECT_EQ(quiet.tempo(), 90);
    // No snapshot is held, so setting the tempo did not publish.
    EXPECT_EQ(tySequencerEngineHeldSnapshots(quiet.engineHandle()), 0u);

    // The observer comes off the unit it went onto, even after the target changed: the engine
    // (held by the observer) is freed with the track.
    std::weak_ptr<SequencerEngine> engine = track->engineHandle()->engine;
    track->setTargetNode(c);
    track->add(60, 100, 0, 0, 1);
    track.reset();
    EXPECT_TRUE(engine.expired());
}

TEST_F(SequencerFixture, MelodyWithATempoChangeSoundsAtItsSamples) {
    auto sampler = dcSampler(dir);
    AudioEngine engine;
    engine.setOutput(sampler);
    engine.startTest(20);
    SequencerTrack track(sampler);
    track.setLength(16);
    // Notes of half a beat leave half a beat before the next start, so the onsets can be told
    // apart.
    for (int beat = 0; beat < 8; ++beat) track.add(uint8_t(60 + beat), 100, 0, beat, 0.5);
    track.playFromStart();
    std::vector<float> left;
    auto take = [&](double seconds) {
        auto buffer = engine.render(seconds);
        // ASSERT_TRUE leaves only this lambda, not the test; a failed render then shows up below
        // as a wrong position or too few onsets.
        ASSERT_TRUE(buffer);
        left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
    };
    take(2.0);  // four beats at 120
    ASSERT_DOUBLE_EQ(track.currentPosition(), 4.0);
    track.setTempo(60);
    take(4.5);
    track.stop();
    take(0.5);
    auto found = testsupport::onsets(left, 0.05f);
    // Beats 0 to 3 are 22,050 samples apart. Beat 4 falls on the tempo change at 88,200, and from
    // there each beat takes 44,100, so beat 7 is at 88,200 + 3 * 44,100 = 220,500.
    const std::vector<int64_t> expected = {0, 22050, 44100, 66150, 88200, 132300, 176400, 220500};
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_GE(found[i], expected[i]) << i;
        EXPECT_LT(found[i], expected[i] + 16) << i;  // the sampler's control step
    }
}

TEST_F(SequencerFixture, LoadingAFileKeepsEveryTrackWhole) {
    using testsupport::SMFEvent;
    // Two tracks at 480 ticks a beat: 32 beats with a program change, 2 beats.
    std::vector<SMFEvent> first = {{0, {0xC0, 7}}, {0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}, {480 * 32, {0xB0, 7, 1}}};
    // Times count from the start of the track, not from event to event: 960 ticks are beat 2, and
    // the 480 * 32 above is beat 32, not 33.
    std::vector<SMFEvent> second = {{0, {0x91, 64, 90}}, {960, {0x81, 64, 0}}};
    auto path = dir.path("two.mid");
    // The tempo is in microseconds a beat, so 500,000 means 120 BPM.
    std::vector<SMFEvent> tempoMap = {{0, testsupport::tempoEvent(500000)}};
    auto bytes = testsupport::smfFile(1, 480, {tempoMap, first, second});
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    auto a = dcSampler(dir), b = dcSampler(dir), c = dcSampler(dir);
    // Three nodes meet two tracks with notes, so the third track stays empty but still takes the
    // longest length, 32.
    Sequencer seq(path, std::vector<std::shared_ptr<Node>>{a, b, c});
    for (auto& t : seq.tracks) EXPECT_EQ(t->length(), 32) << "no track is cut to the shortest";
    // These four are the first note track's events, so the tempo track doesn't use up a node.
    ASSERT_EQ(seq.tracks[0]->sequence().events.size(), 4u);
    EXPECT_EQ(seq.tracks[0]->sequence().events[0], (SequenceEvent{0xC0, 7, 0, 0}));
    EXPECT_TRUE(seq.tracks[2]->sequence().events.empty());

    platform::CapturingLogSink log;
    // With one node the file's second note track has nowhere to go; it is dropped and logged.
    Sequencer one(path, std::vector<std::shared_ptr<Node>>{a});
    EXPECT_TRUE(log.contains("dropped 1 tracks"));
}
