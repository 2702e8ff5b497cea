// The sequencer over the music-sequence layer: tracks, loading, looping and length; the track
// manager's writers, cuts and snapshot; reading back and the dump; the tempo map, time
// signatures and grid positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/foundation/OSLog.h"
#include "playback/AppleSequencer.h"
#include "tests/testsupport/midi/MIDIFileWriter.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;

namespace {

Duration b(double beats) { return Duration(beats); }

// (kind, first bytes) of every event of a track.
struct Ev {
    // In beats, so the order of a vector of these is time order within the track.
    double time;
    MusicEventType type;
    std::vector<uint8_t> data;
};
// Copies each event's bytes during the callback, so callers can keep the result after the track is
// edited. The step flag is left alone, which lets the iterator move on by itself.
std::vector<Ev> trackEvents(MusicTrack t) {
    std::vector<Ev> out;
    MusicTrackManager::iterateMusicTrack(
        t, [&](MusicEventIterator, MusicTimeStamp time, MusicEventType type, const void* d, uint32_t size, bool&) {
            auto* p = static_cast<const uint8_t*>(d);
            out.push_back({time, type, std::vector<uint8_t>(p, p + size)});
        });
    return out;
}

// Valid just for a note event: the bytes are copied out without a check of type or size, so the
// caller must pick the right index first. The copy also avoids casting a byte buffer to a type
// with stricter alignment.
MIDINoteMessage noteOf(const Ev& e) {
    MIDINoteMessage m;
    std::memcpy(&m, e.data.data(), sizeof m);
    return m;
}

// Two tracks: 8 beats of notes with a name, 2 beats of a note; tempo 100, 3/4.
std::vector<uint8_t> twoTrackFile() {
    using testsupport::SMFEvent;
    // 600000 microseconds per quarter note gives 60,000,000 / 600,000 = 100 beats a minute. The
    // time signature stores its bottom value as a power of two, so 3, 2 reads as 3 over 2^2, or
    // 3/4.
    std::vector<SMFEvent> tempo = {{0, testsupport::tempoEvent(600000)}, {0, {0xFF, 0x58, 3, 2, 24, 8}}};
    // Times are absolute ticks at 480 to the beat. The note ends at beat 1; the controller at tick
    // 3840 is what stretches the track to 8 beats.
    std::vector<SMFEvent> a = {{0, {0xFF, 0x03, 'P', 'n', 'o'}}, {0, {0x90, 60, 100}}, {480, {0x80, 60, 0}},
                               {480 * 8, {0xB0, 7, 1}}};
    // Tick 960 is beat 2, and the low digit of 0x91 puts the note on channel 1, counted from zero.
    std::vector<SMFEvent> c = {{0, {0x91, 64, 90}}, {960, {0x81, 64, 0}}};
    // The tempo chunk goes first, as a format 1 file expects. It becomes the tempo track and is
    // not counted among the ordinary tracks, so loading gives two managers from three chunks.
    return testsupport::smfFile(1, 480, {tempo, a, c});
}

}  // namespace

TEST(AppleSequencer, ANewSequencerIsEmptyAndStopped) {
    AppleSequencer seq;
    EXPECT_EQ(seq.trackCount(), 0);
    EXPECT_EQ(seq.length().beats, 0);
    EXPECT_EQ(seq.length().tempo, 120);
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_EQ(seq.rate(), 1.0);
    EXPECT_EQ(seq.currentPosition().beats, 0);
    // Positions are expressed at 60, where one beat equals one second, and not at the 120 that the
    // length reports.
    EXPECT_EQ(seq.currentPosition().tempo, 60);
    EXPECT_EQ(seq.currentRelativePosition().beats, 0);  // not NaN with a length of 0
    EXPECT_EQ(seq.timeResolution(), 480u);
}

TEST(AppleSequencer, LoadingWrapsTracksAsTheyAreAndExportsTheSame) {
    auto file = twoTrackFile();
    auto seq = AppleSequencer::fromData(file);
    ASSERT_EQ(seq->tracks.size(), 2u);
    EXPECT_EQ(seq->length().beats, 8);
    EXPECT_DOUBLE_EQ(seq->getTempo(0), 100);
    EXPECT_EQ(seq->getTimeSignature(0), (TimeSignature{3, TimeSignatureBottomValue::four}));
    // No name events were written into the loaded tracks, so the file comes back unchanged.
    auto first = trackEvents(*seq->tracks[0]->internalMusicTrack);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const Ev& e) { return e.type == kMusicEventType_Meta; }), 1);
    auto again = seq->genData();
    ASSERT_TRUE(again);
    auto reread = AppleSequencer::fromData(*again);
    // Compares one export with the export of its reloaded copy, which shows that nothing is added
    // or lost on the way through a load and a save.
    EXPECT_EQ(reread->genData(), again);

    // Wrapping twice keeps one manager per track.
    seq->initTracks();
    seq->initTracks();
    EXPECT_EQ(seq->tracks.size(), 2u);
}

TEST(AppleSequencer, AnUnreadableFileLeavesNoManagersAndLogsItsStatus) {
    testsupport::ScratchDir dir;
    // A good file is loaded first so that the empty list below proves the failed load dropped the
    // earlier managers, and not just that none were made.
    auto seq = AppleSequencer::fromData(twoTrackFile());
    ASSERT_EQ(seq->tracks.size(), 2u);
    platform::CapturingLogSink log;
    std::string path = dir.write("bad.mid", "not a midi file");
    seq->loadMIDIFile(std::filesystem::path(path));
    EXPECT_TRUE(seq->tracks.empty());
    EXPECT_EQ(seq->trackCount(), 0);
    // The text stops at the minus sign: the status has to be negative, but the exact code is not
    // fixed here.
    EXPECT_TRUE(log.contains("error reading midi file url: " + path + ", read status: -"));
    seq->loadMIDIFile(std::span<const uint8_t>());
    EXPECT_TRUE(log.contains("error reading midi data, read status: -"));
    // A plain string is looked up as a resource name, unlike the path overload above. An unknown
    // name and one that climbs out of the folder end in the same message, hence the count of 2.
    seq->loadMIDIFile(std::string("no-such-resource"));
    seq->loadMIDIFile(std::string("../etc/passwd"));
    EXPECT_EQ(log.count("No midi file found"), 2u);
}

TEST(AppleSequencer, DeleteTrackTable) {
    struct Case {
        int index;
        bool playing;
        const char* message;  // empty: deleted
    };
    // With two tracks the valid indexes are 0 and 1, so -1 and 2 test both edges. Index 0 is valid
    // and is refused purely because the sequencer is playing.
    for (Case c : {Case{-1, false, "Can't get track for index"}, Case{2, false, "Can't get track for index"},
                   Case{0, true, "Can't delete sequencer track during playback"}, Case{1, false, ""}}) {
        AppleSequencer seq;
        seq.newTrack("a");
        seq.newTrack("b");
        // Playback starts before the log sink exists, so whatever starting logs is not captured
        // with the delete's message.
        if (c.playing) seq.play();
        platform::CapturingLogSink log;
        seq.deleteTrack(c.index);
        if (*c.message) {
            EXPECT_EQ(log.count(c.message), 1u) << c.index;
            EXPECT_EQ(seq.tracks.size(), 2u);
        } else {
            EXPECT_EQ(seq.tracks.size(), 1u);
            EXPECT_EQ(seq.trackCount(), 1);
            EXPECT_EQ(seq.tracks[0]->name(), "a");
        }
        seq.stop();
    }
}

TEST(AppleSequencer, ATrackNamedTwiceIsDisposedOnce) {
    auto seq = std::make_unique<AppleSequencer>();
    auto a = seq->newTrack("a");
    seq->newTrack("b");
    seq->tracks.push_back(a);  // a caller-written second manager of the same track
    seq->tracks.push_back(std::make_shared<MusicTrackManager>(*a->internalMusicTrack, "again", false));
    seq->deleteTrack(0);
    // The list held four entries for two music tracks: a, b, a again and a second manager of a.
    // Deleting index 0 disposes the one track behind three of them, leaving b.
    EXPECT_EQ(seq->trackCount(), 1);
    EXPECT_FALSE(seq->tracks.back()->internalMusicTrack);  // the other manager lost the track with it
    // The list still holds a manager whose track is gone, so removal has to cope with an empty
    // handle.
    seq->removeTracks();
    EXPECT_EQ(seq->trackCount(), 0);
    seq->newTrack("c");
    seq->tracks.push_back(seq->tracks[0]);
    seq.reset();  // disposes "c" once (ASan would catch a second free)
}

TEST(AppleSequencer, LoopsAndAddedTracks) {
    AppleSequencer seq;
    seq.enableLooping();  // no managers: only the flag
    EXPECT_TRUE(seq.loopEnabled());
    auto t = seq.newTrack("x");
    t->add(60, 100, b(0), b(6));
    // Loops the first 4 beats 3 times, shorter than the 6 beats of content, so that the values
    // read back can be told apart from the defaults toggleLoop uses later.
    seq.setLoopInfo(b(4), 3);
    MusicTrackLoopInfo info;
    uint32_t size = 0;
    MusicTrackGetProperty(*t->internalMusicTrack, kSequenceTrackProperty_LoopInfo, &info, &size);
    EXPECT_EQ(info.loopDuration, 4);
    EXPECT_EQ(info.numberOfLoops, 3);
    seq.disableLooping();
    MusicTrackGetProperty(*t->internalMusicTrack, kSequenceTrackProperty_LoopInfo, &info, &size);
    // A loop duration of 0 is how the track property expresses no looping.
    EXPECT_EQ(info.loopDuration, 0);
    EXPECT_FALSE(seq.loopEnabled());
    // Turning the loop back on spans the whole length, 6 beats, and does not bring back the
    // earlier 4-beat setting.
    seq.toggleLoop();
    MusicTrackGetProperty(*t->internalMusicTrack, kSequenceTrackProperty_LoopInfo, &info, &size);
    EXPECT_EQ(info.loopDuration, 6);

    // Only notes cross over; a controllers-only track adds nothing.
    AppleSequencer other;
    other.newTrack("cc")->addController(7, 100, b(0));
    other.newTrack("notes")->add(64, 90, b(1), b(1), 2);
    seq.addMusicTrackNoteData(other, true);
    ASSERT_EQ(seq.tracks.size(), 2u);
    auto notes = seq.tracks[1]->getMIDINoteData();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].noteNumber, 64);
    EXPECT_EQ(notes[0].channel, 2);
    // The copied note ends at beat 2 (1 + 1), so 6 can't come from it; it is the length given by
    // the note from 0 to 6 in the receiving sequencer.
    EXPECT_EQ(seq.tracks[1]->length(), 6);  // the length before adding
    // The source keeps both of its tracks: notes are copied, not moved.
    EXPECT_EQ(other.tracks.size(), 2u);
}

TEST(MusicTrackManager, ANamedManagerHasTwoTracksAndAnEmptySnapshot) {
    MusicTrackManager m("Test");
    // One track is the working one and the other holds the snapshot that resetToInit goes back to.
    EXPECT_EQ(m.sequencer->trackCount(), 2);
    auto ev = trackEvents(*m.internalMusicTrack);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, kMusicEventType_Meta);
    // Meta type 3 is a track name. The text starts at byte 8, after the type byte, three padding
    // bytes and a four-byte length.
    EXPECT_EQ(ev[0].data[0], 3);
    EXPECT_EQ(std::string(ev[0].data.begin() + 8, ev[0].data.end()), "Test");
    EXPECT_TRUE(trackEvents(*m.initMusicTrack).empty());
}

TEST(MusicTrackManager, WritersTable) {
    struct Case {
        const char* name;
        std::function<void(MusicTrackManager&)> write;
        std::vector<uint8_t> record;  // status, data1, data2, reserved
    };
    // Pitch bend is split into two 7-bit halves, low first. 16389 is 16384 + 5, and dropping bits
    // above 13 leaves 5, so the bytes are 5, 0. The centre is 8192 = 64 * 128, giving 0, 64.
    // Channel 17 keeps its low four bits and becomes 1, while the controller value 200 is stored
    // unchanged although it is above 127.
    const std::vector<Case> cases = {
        {"pitch bend drops bits above 13", [](auto& m) { m.addPitchBend(16389, b(0)); }, {0xE0, 5, 0, 0}},
        {"pitch bend reset is the centre", [](auto& m) { m.resetPitchBend(b(0), 2); }, {0xE2, 0, 64, 0}},
        {"controller keeps the low channel bits, value as given", [](auto& m) { m.addController(7, 200, b(0), 17); },
         {0xB1, 7, 200, 0}},
        {"aftertouch", [](auto& m) { m.addAftertouch(60, 33, b(0), 4); }, {0xA4, 60, 33, 0}},
        {"channel aftertouch", [](auto& m) { m.addChannelAftertouch(90, b(0), 15); }, {0xDF, 90, 0, 0}},
    };
    for (const auto& c : cases) {
        MusicTrackManager m("w");
        // Removes the name event written by the constructor, so the event under test is the sole
        // one left.
        m.clearMetaEvents();
        c.write(m);
        auto ev = trackEvents(*m.internalMusicTrack);
        ASSERT_EQ(ev.size(), 1u) << c.name;
        EXPECT_EQ(ev[0].type, kMusicEventType_MIDIChannelMessage) << c.name;
        EXPECT_EQ(ev[0].data, c.record) << c.name;
    }
    MusicTrackManager m("s");
    std::vector<uint8_t> sysex{0xF0, 1, 2, 0xF7};
    m.addSysEx(sysex, b(1));
    auto ev = trackEvents(*m.internalMusicTrack);
    // The name was not cleared for this manager, so the sysex is the second event. Its payload
    // begins after the four-byte length of the raw data record.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].type, kMusicEventType_MIDIRawData);
    EXPECT_EQ(std::vector<uint8_t>(ev[1].data.begin() + 4, ev[1].data.end()), sysex);
}

TEST(MusicTrackManager, ClearsTable) {
    struct Case {
        const char* name;
        std::function<void(MusicTrackManager&)> clear;
        std::vector<MusicEventType> left;
    };
    const auto N = kMusicEventType_MIDINoteMessage, C = kMusicEventType_MIDIChannelMessage,
               R = kMusicEventType_MIDIRawData, M = kMusicEventType_Meta;
    // The full track in time order is M, N, N, C, N, R. clearRange takes a start and a length:
    // from 1 for 1 beat it removes the note at 1 and the controller at 1.5, but keeps the note at
    // 2 because the end is excluded.
    const std::vector<Case> cases = {
        {"note 60 on every channel", [](auto& m) { m.clearNote(60); }, {M, C, N, R}},
        {"sysex only", [](auto& m) { m.clearSysExEvents(); }, {M, N, N, C, N}},
        {"all meta, the name too", [](auto& m) { m.clearMetaEvents(); }, {N, N, C, N, R}},
        {"range [1, 2)", [](auto& m) { m.clearRange(b(1), b(1)); }, {M, N, N, R}},
        {"everything", [](auto& m) { m.clear(); }, {}},
    };
    for (const auto& c : cases) {
        MusicTrackManager m("c");
        m.add(60, 100, b(0), b(0.5), 0);
        // On another channel than the first note 60, to show that clearNote goes by note number
        // alone.
        m.add(60, 100, b(1), b(0.5), 9);
        m.add(61, 100, b(2), b(0.5), 0);
        // Added after the note at 2 but sorted before it: the track orders events by time, not by
        // insertion.
        m.addController(1, 2, b(1.5));
        uint8_t sx[] = {0xF0, 0xF7};
        m.addSysEx(sx, b(3));
        std::vector<MusicEventType> left;
        c.clear(m);
        for (auto& e : trackEvents(*m.internalMusicTrack)) left.push_back(e.type);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(MusicTrackManager, SetLengthCutsNotesAndResetRestoresTheSnapshot) {
    AppleSequencer owner;
    auto t = owner.newTrack("t");
    t->add(60, 100, b(1), b(3));
    t->add(62, 100, b(3), b(1));
    // The snapshot is taken when the track is wrapped, so both notes must already be there for the
    // reset below to bring them back.
    auto wrapped = std::make_shared<MusicTrackManager>(*t->internalMusicTrack, "wrapped");
    wrapped->setLength(b(2));
    auto ev = trackEvents(*wrapped->internalMusicTrack);
    ASSERT_EQ(ev.size(), 3u);  // two names and the cut note; the note at 3 is gone
    // The note starts at 1 and ran to 4; cutting the track at 2 leaves 2 - 1 = 1 beat.
    EXPECT_FLOAT_EQ(noteOf(ev[2]).duration, 1);
    EXPECT_EQ(noteOf(ev[2]).releaseVelocity, 0);
    EXPECT_EQ(wrapped->length(), 2);

    wrapped->resetToInit();
    EXPECT_EQ(wrapped->length(), 4);
    auto back = trackEvents(*wrapped->internalMusicTrack);
    // Two names and two notes: the dropped note at 3 is back, and the first has its 3 beats again.
    ASSERT_EQ(back.size(), 4u);
    EXPECT_FLOAT_EQ(noteOf(back[2]).duration, 3);
    wrapped->resetToInit();  // repeatable
    EXPECT_EQ(trackEvents(*wrapped->internalMusicTrack).size(), 4u);

    MusicTrackManager empty("e");
    empty.clearMetaEvents();
    empty.setLength(b(7));
    // A length can be set with no events in the track, and it does not make the track count as
    // non-empty.
    EXPECT_EQ(empty.length(), 7);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(MusicTrackManager, TracklessManagers) {
    MusicTrackManager m("x");
    // Empties the handle, the same state deleteTrack leaves in a second manager of a deleted
    // track. The calls below must then return a neutral result instead of using the handle.
    m.internalMusicTrack.reset();
    platform::CapturingLogSink log;
    EXPECT_TRUE(m.isEmpty());
    EXPECT_FALSE(m.isNotEmpty());
    EXPECT_EQ(m.length(), 0);
    EXPECT_EQ(m.copyOf(), nullptr);
    EXPECT_TRUE(m.getMIDINoteData().empty());
    // No value at all, as opposed to an empty list, so a caller can tell a missing track from one
    // without events; getMIDINoteData makes no such distinction.
    EXPECT_FALSE(m.eventData());
    EXPECT_TRUE(log.contains("debug failed - track doesn't exist"));
    MusicTrackManager other("y");
    other.copyAndMergeTo(m);
    EXPECT_GE(log.count("internalMusicTrack does not exist"), 3u);
}

TEST(TrackReading, DumpLines) {
    MusicTrackManager m("Test");
    m.add(60, 100, b(1), b(0.5), 0);
    m.addController(7, 100, b(2), 3);
    // 0xC5 is a program change on channel 5; it has one data byte, the program 12.
    MIDIChannelMessage pc{0xC5, 12, 0, 0};
    MusicTrackNewMIDIChannelEvent(*m.internalMusicTrack, 0.5, &pc);
    MusicTrackNewExtendedTempoEvent(*m.internalMusicTrack, 0.25, 90);
    platform::CapturingLogSink log;
    m.debug();
    // Lines come out in time order, not in the order of the calls above. The 84 in the first is
    // the letter T, the first byte of the name, and size 4 is the length of "Test". The tempo
    // event has no format of its own and gets the general line.
    std::vector<std::string> expected = {
        "MIDI Meta @ 0.0 - size: 4 - type: 3 - data: 84",
        "MIDI Event @ 0.25",
        "MIDI Program Change @ 0.5 - program: 12 - channel: 5",
        "MIDI Note @:1.0 note:60 velocity:100 duration:0.5 channel:0",
        "MIDI Channel Message @2.0 data1:7 data2:100 status:controllerChange",
    };
    auto lines = log.messages();
    ASSERT_EQ(lines.size(), expected.size());
    // Matches a substring, so text around the expected part may change, while the number and order
    // of lines may not.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
}

TEST(TrackReading, RecordsOwnTheirBytes) {
    MusicTrackManager m("p");
    MIDIChannelMessage pc{0xC5, 12, 0, 0};
    MusicTrackNewMIDIChannelEvent(*m.internalMusicTrack, 0.5, &pc);
    m.add(60, 100, b(1), b(0.5), 2);
    auto events = m.eventData();
    auto notes = m.noteData();
    // Both record lists must be read before this and used after it; records that merely pointed
    // into the track would now refer to released data.
    m.clear();  // the track's own bytes are gone now
    ASSERT_TRUE(events && notes);
    ASSERT_EQ(events->size(), 3u);
    ASSERT_EQ(notes->size(), 1u);
    // A note message starts with its channel, so byte 1 is the note number.
    EXPECT_EQ(notes->front().data[1], 60);
    EXPECT_EQ(notes->front().dataSize, sizeof(MIDINoteMessage));
    EXPECT_EQ((*events)[1].data[0], 0xC5);

    MusicTrackManager again("p");
    MusicTrackNewMIDIChannelEvent(*again.internalMusicTrack, 0.5, &pc);
    // The fields are time, channel and program; the channel comes from the low half of the status
    // byte 0xC5.
    EXPECT_EQ(again.programChangeEvents(), (std::vector<MIDIProgramChangeEvent>{{0.5, 5, 12}}));
    again.add(61, 90, b(2), b(0.25), 1);
    auto data = again.getMIDINoteData();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].position.beats, 2);
    EXPECT_EQ(data[0].duration.beats, 0.25);
    EXPECT_EQ(data[0].duration.tempo, 60);
}

TEST(TrackReading, IterateCanDeleteEverything) {
    MusicTrackManager m("d");
    m.add(60, 1, b(0), b(1));
    m.addController(1, 1, b(2));
    int calls = 0;
    MusicTrackManager::iterateMusicTrack(*m.internalMusicTrack,
                                         [&](MusicEventIterator it, MusicTimeStamp, MusicEventType, const void*, uint32_t,
                                             bool& step) {
                                             ++calls;
                                             MusicEventIteratorDeleteEvent(it);
                                             // Deleting already leaves the iterator on the
                                             // following event. Stepping as well would skip one
                                             // each time: the name would go, the note would be
                                             // passed over, and the controller would be deleted,
                                             // for 2 calls instead of 3.
                                             step = false;
                                         });
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(m.isEmpty());
}

TEST(SequencerTempo, GetTempoTable) {
    AppleSequencer seq;
    EXPECT_EQ(seq.getTempo(3), 120);
    seq.addTempoEventAt(100, b(0));
    seq.addTempoEventAt(140, b(8));
    // A tempo holds from its own beat until the next event: 7.99 still reads 100, 8 itself reads
    // 140, and 100 keeps the last value.
    for (auto [at, bpm] : std::vector<std::pair<double, double>>{{7.99, 100}, {8, 140}, {100, 140}, {0, 100}})
        EXPECT_EQ(seq.getTempo(at), bpm) << at;
}

TEST(SequencerTempo, SetTempoKeepsTimeSignatures) {
    AppleSequencer seq;
    seq.newTrack("t")->add(60, 100, b(0), b(8));
    seq.addTimeSignatureEvent(2, TimeSignature{7, TimeSignatureBottomValue::eight});
    seq.addTempoEventAt(90, b(4));
    // Replaces the whole tempo map, including the event at beat 4, with one event at 0. A tempo of
    // 0 is raised to 1.
    seq.setTempo(0);
    EXPECT_EQ(seq.allTempoEvents(), (std::vector<std::pair<double, double>>{{0, 1}}));
    seq.setTempo(140);
    EXPECT_EQ(seq.allTempoEvents(), (std::vector<std::pair<double, double>>{{0, 140}}));
    // Time signatures share the tempo track with the tempo events, so clearing the map must pick
    // out events by type.
    auto signatures = seq.allTimeSignatureEvents();
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_EQ(signatures[0].first, 2);
    EXPECT_EQ(signatures[0].second, (TimeSignature{7, TimeSignatureBottomValue::eight}));
}

TEST(SequencerTempo, TempoAtThePlayheadLooksPastTimeSignatures) {
    AppleSequencer seq;
    EXPECT_EQ(seq.tempo(), 120);
    seq.addTempoEventAt(100, b(0));
    seq.addTimeSignatureEvent(2, TimeSignature{});
    // Going back from beat 3, the first event met is the signature at 2; the search must carry on
    // to the tempo at 0 or it would fall back to 120.
    seq.setTime(3);
    EXPECT_EQ(seq.tempo(), 100);
}

TEST(SequencerTempo, TimeSignatures) {
    AppleSequencer seq;
    EXPECT_EQ(seq.getTimeSignature(5), TimeSignature{});
    seq.addTimeSignatureEvent(0, TimeSignature{3, TimeSignatureBottomValue::four});
    // With true as the last argument this event displaces the 3/4 at beat 0, which is why one
    // event remains below.
    seq.addTimeSignatureEvent(1, TimeSignature{7, TimeSignatureBottomValue::eight}, 12, 8, true);
    MusicTrack tempo = nullptr;
    MusicSequenceGetTempoTrack(*seq.sequence, &tempo);
    auto ev = trackEvents(tempo);
    ASSERT_EQ(ev.size(), 1u);
    // The bottom value is stored as its exponent: 8 = 2^3, so 7/8 is written as 7, 3, followed by
    // the two values passed in.
    EXPECT_EQ(std::vector<uint8_t>(ev[0].data.begin() + 8, ev[0].data.end()), (std::vector<uint8_t>{7, 3, 12, 8}));
    // Written directly to the track because the enum has no such value: an exponent of 9 would
    // mean a bottom value of 512.
    auto bad = makeMetaEvent(0x58, std::vector<uint8_t>{5, 9, 24, 8});
    MusicTrackNewMetaEvent(tempo, 4, reinterpret_cast<const MIDIMetaEvent*>(bad.data()));
    platform::CapturingLogSink log;
    EXPECT_EQ(seq.allTimeSignatureEvents().size(), 1u);
    EXPECT_EQ(log.count("Invalid time signature bottom value"), 1u);
    EXPECT_EQ(seq.getTimeSignature(0.5), TimeSignature{});
    // The unusable event at 4 is passed over, so beat 9 still gets the 7/8 from beat 1, while 0.5
    // lies before it and gets the default.
    EXPECT_EQ(seq.getTimeSignature(9).topValue, 7);
}

TEST(SequencerTempo, ConversionsAndHostTime) {
    AppleSequencer seq;
    // At 60 beats a minute, seconds and beats are the same number, so the checks below can use one
    // value for both. Negative input keeps its sign.
    seq.setTempo(60);
    EXPECT_EQ(seq.duration(2).beats, 2);
    EXPECT_EQ(seq.duration(-2).beats, -2);
    EXPECT_EQ(seq.seconds(b(-3)), -3);
    using E = AppleSequencer::MusicPlayerTimeConversionError;
    auto stopped = seq.hostTime(1);
    EXPECT_FALSE(stopped.value);
    EXPECT_EQ(stopped.error, (E{E::Kind::musicPlayerIsNotPlaying, 0}));
    EXPECT_EQ(seq.beats(12345).error, (E{E::Kind::musicPlayerIsNotPlaying, 0}));
    // Host time conversion needs a running player; before this, both directions return an error
    // and no value.
    seq.play();
    auto h = seq.hostTime(2);
    ASSERT_TRUE(h.value);
    auto back = seq.beats(*h.value);
    ASSERT_TRUE(back.value);
    EXPECT_NEAR(*back.value, 2, 1e-6);
    seq.stop();
}

TEST(SequencerTempo, QuantisedPositionsTable) {
    struct Case {
        double length, rel, q, previous, next, nearest;
    };
    // For 2.4 on a grid of 1, the lines are 2 and 3, and 2 is nearer. At 2.5 the tie goes to the
    // later line. At 3.9 the next line is 4, the loop's end, which wraps to 0. Distances are
    // measured before wrapping, so 3.1 is 0.1 from 3 and 0.9 from 4, and stays at 3.
    const std::vector<Case> cases = {
        {4, 2.4, 1, 2, 3, 2}, {4, 2.5, 1, 2, 3, 3}, {4, 3.9, 1, 3, 0, 0},
        {4, 3.1, 1, 3, 0, 3},  // next wrapped but previous is nearer
        {4, 3.5, 1, 3, 0, 0}, {4, 5.5, 1, 1, 2, 2},  // 5.5 is 1.5 into the loop
        {4, 1.3, 0, 0, 0, 0}, {0, 1.3, 1, 0, 0, 0},  // no grid or no length: 0, never NaN
    };
    for (const auto& c : cases) {
        AppleSequencer seq;
        // Gives the sequencer a length without any notes. For a length of 0 no track is made, so
        // the position has no loop to be taken relative to.
        if (c.length > 0) seq.newTrack("t")->setLengthSoft(b(c.length));
        seq.setTime(c.rel);
        EXPECT_DOUBLE_EQ(seq.previousQuantizedPosition(c.q).beats, c.previous) << c.rel << " q " << c.q;
        EXPECT_DOUBLE_EQ(seq.nextQuantizedPosition(c.q).beats, c.next) << c.rel << " q " << c.q;
        EXPECT_DOUBLE_EQ(seq.nearestQuantizedPosition(c.q).beats, c.nearest) << c.rel << " q " << c.q;
    }
}
