// The MIDI player over the engine-side sequencer: loading from the bundle or memory, whole-length
// looping, routing and its positions.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/OSLog.h"
#include "playback/AudioSequencer.h"
#include "tests/testsupport/midi/MIDIFileWriter.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;

namespace {

// Tracks of 8 and 12 beats at 480 ticks a beat.
std::vector<uint8_t> eightAndTwelve() {
    using testsupport::SMFEvent;
    // Each track is one note-on at tick 0 and its note-off, which sets the track's length: 480 * 8
    // = 3840 ticks and 480 * 12 = 5760.
    return testsupport::smfFile(1, 480, {{SMFEvent{0, {0x90, 60, 100}}, SMFEvent{480 * 8, {0x80, 60, 0}}},
                                         {SMFEvent{0, {0x91, 64, 90}}, SMFEvent{480 * 12, {0x81, 64, 0}}}});
}

// The main bundle is shared by the whole process, so the scratch resource path lasts only as long
// as one test and the old path goes back in the destructor.
struct MIDIPlayerBundle : ::testing::Test {
    MIDIPlayerBundle() : saved(platform::Bundle::main().resourcePath()) {
        platform::Bundle::main().setResourcePath(dir.root().string());
    }
    ~MIDIPlayerBundle() override { platform::Bundle::main().setResourcePath(saved); }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a player looks for it.
        std::ofstream(dir.path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    testsupport::ScratchDir dir;
    std::string saved;
};

}  // namespace

TEST_F(MIDIPlayerBundle, LoopingCoversTheLongestTrack) {
    put("song.mid", eightAndTwelve());
    MIDIPlayer player(nullptr, "song");
    ASSERT_EQ(player.size(), 2u);
    EXPECT_EQ(player[0].lengthInBeats(), 8);
    EXPECT_EQ(player[1].lengthInBeats(), 12);
    player.enableLooping();
    EXPECT_TRUE(player.loopEnabled());
    // The 8-beat track gets the 12-beat range too, so both tracks wrap together.
    for (const auto& t : player) {
        EXPECT_TRUE(t->isLoopingEnabled());
        EXPECT_EQ(t->loopRange(), (AVBeatRange{0, 12}));
        MusicTrackLoopInfo info;
        uint32_t size = 0;
        // Read from the sequencer track itself, so the loop must have got past the wrapper.
        MusicTrackGetProperty(t->musicTrack(), kSequenceTrackProperty_LoopInfo, &info, &size);
        EXPECT_EQ(info.loopDuration, 12);
    }
    player.toggleLoop();
    EXPECT_FALSE(player.loopEnabled());
    EXPECT_FALSE(player[1].isLoopingEnabled());

    // Cutting to 6 beats leaves looping off but also cuts the stored loop range, from 12 to 6.
    player.setLength(Duration(6.0));
    EXPECT_FALSE(player.loopEnabled());
    EXPECT_EQ(player[1].lengthInBeats(), 6);
    EXPECT_EQ(player[1].loopRange(), (AVBeatRange{0, 6}));

    player.setGlobalMIDIOutput(77);
    EXPECT_EQ(player[0].destinationMIDIEndpoint(), 77u);
}

TEST_F(MIDIPlayerBundle, MissingOrBadResources) {
    put("bad.mid", {'n', 'o', 'p', 'e'});
    platform::CapturingLogSink log;
    MIDIPlayer missing(nullptr, "absent");
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_TRUE(log.messages().empty());
    // A bad.mid does sit in the bundle, so a name reduced to its last component would load it and
    // log a failure.
    MIDIPlayer pathLike(nullptr, "../bad");
    EXPECT_EQ(pathLike.size(), 0u);
    EXPECT_TRUE(log.messages().empty());

    MIDIPlayer bad(nullptr, "bad");
    EXPECT_EQ(log.count("failed to load MIDI into sequencer"), 1u);
    bad.sequence(std::vector<uint8_t>{1, 2, 3});
    EXPECT_TRUE(log.contains("cannot load from data "));
    bad.sequence(eightAndTwelve());
    EXPECT_EQ(bad.size(), 2u);
    bad.sequence(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(bad.size(), 2u);  // a failed load keeps what was there
}

TEST_F(MIDIPlayerBundle, PositionsAndLength) {
    MIDIPlayer empty(nullptr, "absent");
    EXPECT_EQ(empty.length().beats, 0);
    // An empty player has length 0, and a plain remainder by that length would be NaN.
    EXPECT_EQ(empty.currentRelativePosition().beats, 0);  // not NaN

    MIDIPlayer player(nullptr, "absent");
    player.sequence(eightAndTwelve());
    player.tempo = 90;
    // Beyond the 12-beat length: the absolute position stays 14, while the relative one wraps to
    // 14 - 12 = 2. The length carries the player's tempo of 90, the positions carry 60.
    player.setCurrentPositionInBeats(14);
    EXPECT_EQ(player.length().beats, 12);
    EXPECT_EQ(player.length().tempo, 90);
    EXPECT_EQ(player.currentPosition().beats, 14);
    EXPECT_EQ(player.currentPosition().tempo, 60);
    EXPECT_EQ(player.currentRelativePosition().beats, 2);
    EXPECT_EQ(player.currentRelativePosition().tempo, 60);
    player.rewind();
    EXPECT_EQ(player.currentPositionInBeats(), 0);
    player.play();
    EXPECT_TRUE(player.isPlaying());
    player.stop();
    EXPECT_FALSE(player.isPlaying());
}
