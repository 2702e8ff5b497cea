/*
 * Feeds Standard MIDI File bytes to the reader and checks what comes out at several levels:
 * chunks, raw track events, messages, tracks, tempo maps and note lists. The builders header,
 * track and cat assemble exact bytes for malformed or unusual input, while smfFile writes files
 * from lists of ticks and messages. Data runs from MIDIFile::fromBytes through trackChunks and
 * chunkEvents to fileEvent, which turns a raw event into a message or into nothing. Later tests
 * compare the note map with a second reading of the same events, and generated files with the data
 * they were written from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "midi/MIDIFileTrack.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/midi/MIDIFileWriter.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;
using testsupport::SMFEvent;
using Bytes = std::vector<uint8_t>;

namespace {
// Builds the 14-byte header chunk: the tag, a big-endian length of 6, then three 16-bit fields
// with the high byte first.
Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
            uint8_t(division >> 8), uint8_t(division)};
}
// The length field is taken from the body, so it is right by construction; tests that need a wrong
// length cut the finished bytes or write the chunk by hand.
Bytes track(const Bytes& body) {
    Bytes out{'M', 'T', 'r', 'k'};
    testsupport::appendBigEndian(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Parses one track body inside a format 0 file. The result is empty both when there is no track
// chunk and when the first event is unreadable, so a count of 0 does not tell the two apart.
std::vector<MIDIFileChunkEvent> eventsOf(const Bytes& body, uint16_t division = 480) {
    auto file = MIDIFile::fromBytes(cat({header(0, 1, division), track(body)}));
    auto chunks = file.trackChunks();
    return chunks.empty() ? std::vector<MIDIFileChunkEvent>{} : chunks[0].chunkEvents();
}
}  // namespace

TEST(MIDIFileReader, ReadsTheHeaderFields) {
    // A division with its top bit set holds a negative frame rate in the high byte and ticks per
    // frame in the low one: in 0xE728, 0xE7 is -25 as a signed byte and 0x28 is 40. With the bit
    // clear, the whole value is ticks per beat: 0x01E0 is 480.
    struct Case {
        uint16_t division;
        MIDITimeFormat format;
        std::optional<int> ticks, fps, tpf;
    } cases[] = {
        {0x01E0, MIDITimeFormat::ticksPerBeat, 480, {}, {}},
        {0xE728, MIDITimeFormat::framesPerSecond, {}, 25, 40},
        {0xE850, MIDITimeFormat::framesPerSecond, {}, 24, 80},
        {0xE304, MIDITimeFormat::framesPerSecond, {}, 29, 4},
        {0xE20A, MIDITimeFormat::framesPerSecond, {}, 30, 10},
    };
    for (auto& c : cases) {
        auto file = MIDIFile::fromBytes(cat({header(0, 1, c.division), track({0x00, 0xFF, 0x2F, 0x00})}));
        // The header counts as a chunk beside the track.
        EXPECT_EQ(file.chunks.size(), 2u);
        EXPECT_EQ(file.format(), 0);
        EXPECT_EQ(file.trackCount(), 1);
        EXPECT_EQ(file.timeFormat(), c.format);
        EXPECT_EQ(file.ticksPerBeat(), c.ticks);
        EXPECT_EQ(file.framesPerSecond(), c.fps);
        EXPECT_EQ(file.ticksPerFrame(), c.tpf);
    }
    // A file that can't be opened gives an empty object rather than an exception: the name still
    // comes from the path, and the format falls back to 0 with no time format.
    MIDIFile missing(std::filesystem::path("/nonexistent/dir/song.mid"));
    EXPECT_EQ(missing.filename, "song.mid");
    EXPECT_TRUE(missing.chunks.empty());
    EXPECT_EQ(missing.format(), 0);
    EXPECT_FALSE(missing.timeFormat());
}

TEST(MIDIFileReader, WalksTrackEventsWithRunningStatus) {
    // The second event, 0x00 0x3E 0x64, has no status byte and reuses 0x90. The third has a
    // two-byte delta time: 0x83 0x60 is 3 * 128 + 96 = 480 ticks.
    auto events = eventsOf({0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].data, (Bytes{0x00, 0x90, 0x3C, 0x64}));
    // Raw event data stays as it is in the file, without the borrowed status; fileEvent below puts
    // the status in front and drops the delta time.
    EXPECT_EQ(events[1].data, (Bytes{0x00, 0x3E, 0x64}));
    EXPECT_EQ(events[1].runningStatus->byte, 0x90);
    EXPECT_EQ(events[2].data, (Bytes{0x83, 0x60, 0x80, 0x3C, 0x00}));
    EXPECT_EQ(events[2].deltaTime(), 480u);
    EXPECT_EQ(events[3].data, (Bytes{0x00, 0xFF, 0x2F, 0x00}));
    std::vector<int64_t> offsets;
    // timeOffset is the running sum of the delta times, not the event's own delta.
    for (auto& e : events) offsets.push_back(e.timeOffset);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 0, 0, 480}));
    // A meta event has no message form, so fileEvent gives nothing for it.
    EXPECT_FALSE(fileEvent(events[3]));
    EXPECT_EQ(fileEvent(events[1])->data, (Bytes{0x90, 0x3E, 0x64}));
}

TEST(MIDIFileReader, RunningStatusOutlivesMetaAndSysExEvents) {
    // A data byte after a meta or SysEx event still takes the last channel status. In the second
    // case 0xC1 needs one data byte, so the lone 0x07 makes a whole message; the SysEx message
    // loses its length byte 0x02. In the third case there is no earlier status to borrow, and
    // neither event yields a message.
    struct Case {
        const char* what;
        Bytes body;
        std::vector<Bytes> messages;
    } cases[] = {
        {"across a meta event", {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'a', 0x10, 0x3E, 0x64},
         {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
        {"across a SysEx event", {0x00, 0xC1, 0x05, 0x00, 0xF0, 0x02, 0x43, 0xF7, 0x00, 0x07},
         {{0xC1, 0x05}, {0xF0, 0x43, 0xF7}, {0xC1, 0x07}}},
        {"no status before the meta event", {0x00, 0xFF, 0x2F, 0x00, 0x00, 0x3E, 0x64}, {}},
    };
    for (auto& c : cases) {
        std::vector<Bytes> messages;
        for (auto& e : eventsOf(c.body))
            if (auto m = fileEvent(e)) messages.push_back(m->data);
        EXPECT_EQ(messages, c.messages) << c.what;
    }
}

TEST(MIDIFileReader, StopsATrackCleanlyAtBadOrCutOffBytes) {
    // Must exist before the bodies are parsed, since the two log checks at the end read what it
    // caught during the loop.
    platform::CapturingLogSink log;
    // The count is the number of whole events before the bad spot: parsing keeps those and gives
    // up the rest of the track. In 0x81 0x82 both bytes have the continuation bit set, so the
    // delta time never finishes.
    struct Case {
        const char* what;
        Bytes body;
        size_t events;
    } cases[] = {
        {"data byte first", {0x00, 0x3C, 0x64}, 0},
        {"message cut short", {0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C}, 1},
        {"delta time runs off the end", {0x00, 0x90, 0x3C, 0x64, 0x81, 0x82}, 1},
        {"delta without an event", {0x00, 0x90, 0x3C, 0x64, 0x10}, 1},
        {"meta length past the end", {0x00, 0xFF, 0x01, 0x10, 'a'}, 0},
        {"SysEx length past the end", {0x00, 0xF0, 0x05, 0x01}, 0},
        {"meta length never ends", {0x00, 0xFF, 0x01, 0x81, 0x81}, 0},
        {"running status cut short", {0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E}, 1},
        {"undefined status", {0x00, 0xF4, 0x00}, 0},
    };
    for (auto& c : cases) EXPECT_EQ(eventsOf(c.body).size(), c.events) << c.what;
    // 60 is 0x3C from the first case and 244 is 0xF4 from the last; in both, only the delta byte
    // of a three-byte body had been read.
    EXPECT_TRUE(log.contains("error parsing midi file, byte is 60, processed 1 of 3"));
    EXPECT_TRUE(log.contains("error parsing midi file, byte is 244, processed 1 of 3"));
}

TEST(MIDIFileReader, ReadsMetaAndSysExEventsWholeAndUnknownMetaKindsBySize) {
    Bytes text(130, 'x');
    // A length of 130 doesn't fit in seven bits, so it takes two bytes: 0x81 0x02 is 1 * 128 + 2.
    // The whole event is then 1 delta byte, 2 for status and kind, 2 for the length and 130 of
    // text, the 135 checked below.
    Bytes body{0x00, 0xFF, 0x01, 0x81, 0x02};
    body.insert(body.end(), text.begin(), text.end());
    body.insert(body.end(), {0x00, 0xF0, 0x03, 0x43, 0x10, 0xF7, 0x00, 0xFF, 0x0B, 0x01, 0x7F, 0x00, 0xC0, 0x05, 0x00,
                             0xF7, 0x01, 0xF8, 0x00, 0xFF, 0x2F, 0x00});
    auto events = eventsOf(body);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].data.size(), 135u);
    EXPECT_EQ(events[1].data, (Bytes{0x00, 0xF0, 0x03, 0x43, 0x10, 0xF7}));
    EXPECT_EQ(fileEvent(events[1])->data, (Bytes{0xF0, 0x43, 0x10, 0xF7}));
    // The length byte is enough to step over a kind the reader doesn't know, so the program change
    // after it is still found.
    EXPECT_EQ(events[2].data, (Bytes{0x00, 0xFF, 0x0B, 0x01, 0x7F}));
    EXPECT_FALSE(fileEvent(events[2]));
    EXPECT_EQ(fileEvent(events[3])->data, (Bytes{0xC0, 0x05}));
    EXPECT_FALSE(fileEvent(events[4]));  // an escape carries no message of its own
    MIDIFileTrack t(MIDIFile::fromBytes(cat({header(0, 1, 480), track(body)})).trackChunks()[0]);
    EXPECT_EQ(t.metaEvents().size(), 2u);  // the text and the end; kind 0x0B is none of ours
    // The SysEx message and the program change; the meta events and the escape are left out.
    EXPECT_EQ(t.events().size(), 2u);
}

TEST(MIDIFileReader, SkipsUnknownChunksAndKeepsCutOffTracks) {
    // Two events of four bytes each, which lets the cut below fall exactly between them.
    Bytes body{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00};
    Bytes alien{'X', 'F', 'I', 'H', 0, 0, 0, 3, 1, 2, 3};
    auto file = MIDIFile::fromBytes(cat({header(1, 2, 96), alien, track(body), track(body)}));
    EXPECT_EQ(file.trackChunks().size(), 2u);
    // Two whole files back to back: the tracks are the first file's.
    Bytes other{0x00, 0x91, 0x40, 0x64};
    auto twice = MIDIFile::fromBytes(cat({header(0, 1, 96), track(body), header(0, 1, 96), track(other)}));
    ASSERT_EQ(twice.trackChunks().size(), 1u);
    // rawData holds the chunk's eight bytes of tag and length as well as the body.
    EXPECT_EQ(twice.trackChunks()[0].rawData, track(body));
    EXPECT_EQ(twice.tracks().size(), 1u);
    // A track chunk whose length runs past the file keeps the bytes there are.
    auto whole = cat({header(0, 1, 96), track(body)});
    // Takes away the whole note-off while the length field still says 8, so one event is left to
    // read.
    whole.resize(whole.size() - 4);
    auto cut = MIDIFile::fromBytes(whole);
    ASSERT_EQ(cut.trackChunks().size(), 1u);
    EXPECT_EQ(cut.trackChunks()[0].chunkEvents().size(), 1u);
    // An alien chunk that runs past the end ends the walk.
    auto tail = MIDIFile::fromBytes(cat({header(0, 1, 96), track(body), Bytes{'J', 'U', 'N', 'K', 0, 0, 1, 0, 1}}));
    EXPECT_EQ(tail.trackChunks().size(), 1u);
    // A short header gives the defaults.
    Bytes shortHeader{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 1};
    auto s = MIDIFile::fromBytes(cat({shortHeader, track(body)}));
    EXPECT_EQ(s.format(), 1);
    EXPECT_EQ(s.trackCount(), 0);
    EXPECT_EQ(s.ticksPerBeat(), 480);
}

TEST(MIDIFileReader, PositionsTakeTheHeadersDivisionAndStayFinite) {
    // The delta 0x87 0x40 is 7 * 128 + 64 = 960.
    Bytes body{0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x00};  // note off at tick 960
    struct Case {
        uint16_t division;
        double beats;
    } cases[] = {{480, 2.0}, {96, 10.0}, {960, 1.0}, {0, 2.0}, {0xE728, 960.0 / 1000.0 * 2}, {0xE300, 2.0}};
    for (auto& c : cases) {
        auto events = eventsOf(body, c.division);
        ASSERT_EQ(events.size(), 2u);
        auto e = fileEvent(events[1]);
        ASSERT_TRUE(e && e->positionInBeats);
        EXPECT_DOUBLE_EQ(*e->positionInBeats, c.beats) << c.division;
    }
}

TEST(MIDIFileTracks, TracksTempoTrackNamesAndLengths) {
    std::vector<SMFEvent> tempo{{0, testsupport::tempoEvent(500000)}, {960, testsupport::tempoEvent(250000)}};
    std::vector<SMFEvent> a{{0, {0x90, 60, 100}},
                            {0, {0xFF, 0x03, 'P', 'i', 'a', 'n', 'o'}},
                            {480, {0x90, 62, 100}},
                            {960, {0xFF, 0x03, 'L', 'a', 't', 'e', 'r'}},
                            {1920, {0x80, 60, 0}}};
    auto file = MIDIFile::fromBytes(testsupport::smfFile(1, 480, {tempo, a, a}));
    // The first of the three chunks holds only tempo events, so it is reached through tempoTrack
    // and not listed here.
    auto tracks = file.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    // The first name event wins; "Later" at tick 960 doesn't replace it.
    EXPECT_EQ(tracks[0].name(), "Piano");
    // The last event is at tick 1920, and 1920 / 480 is 4 beats.
    EXPECT_DOUBLE_EQ(tracks[0].length(), 4.0);
    auto channel = tracks[0].channelEvents();
    ASSERT_EQ(channel.size(), 3u);
    EXPECT_EQ(channel[1].data, (Bytes{0x90, 62, 100}));  // written under running status
    EXPECT_DOUBLE_EQ(*channel[1].positionInBeats, 1.0);
    auto t = file.tempoTrack();
    ASSERT_TRUE(t);
    // tempoData is the whole meta event, with the microseconds per beat in its last three bytes:
    // 0x07A120 is 500000, and 60000000 / 500000 is 120. It comes from the first tempo event, not
    // the later one.
    EXPECT_EQ(t->tempoData, (Bytes{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
    EXPECT_FLOAT_EQ(t->tempo(), 120.0f);
    // 2 beats at 120, then 2 beats at 240: 1.5 s.
    EXPECT_DOUBLE_EQ(file.tempoMap().seconds(4.0), 1.5);
    EXPECT_DOUBLE_EQ(file.lengthInSeconds(), 1.5);

    // In format 0 the only track is kept, and having no tempo event it gives no tempo track
    // either.
    auto zero = MIDIFile::fromBytes(testsupport::smfFile(0, 480, {a}));
    EXPECT_EQ(zero.tracks().size(), 1u);
    EXPECT_FALSE(zero.tempoTrack());
    auto noTempo = MIDIFile::fromBytes(testsupport::smfFile(1, 480, {a, a}));
    EXPECT_FALSE(noTempo.tempoTrack());
}

TEST(MIDIFileTracks, AFormatOneFilesFirstTrackIsLeftOutOnlyWhenItHoldsNoChannelEvents) {
    const std::vector<SMFEvent> tempoOnly{{0, testsupport::tempoEvent(500000)}, {0, {0xFF, 0x58, 4, 2, 24, 8}}};
    const std::vector<SMFEvent> tempoAndNotes{
        {0, testsupport::tempoEvent(500000)}, {0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}};
    // One controller message is enough to keep a first track; it needs no notes.
    const std::vector<SMFEvent> controllerOnly{{0, {0xB0, 7, 90}}};
    // SysEx is a message but belongs to no channel, so a first track with nothing else is still
    // left out.
    const std::vector<SMFEvent> sysExOnly{{0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}};
    const std::vector<SMFEvent> notes{{0, {0x91, 64, 90}}, {960, {0x81, 64, 0}}};
    struct Case {
        int format;
        std::vector<SMFEvent> first;
        size_t tracks;  // of the two chunks
    };
    const Case cases[] = {
        {1, tempoOnly, 1},      {1, {}, 1},     {1, sysExOnly, 1}, {1, tempoAndNotes, 2},
        {1, controllerOnly, 2}, {0, tempoOnly, 2}, {2, tempoOnly, 2},
    };
    // Formats 0 and 2 keep a first track of tempo events alone, where format 1 drops it. The track
    // of notes is last in each case, whichever happens to the first.
    for (const auto& c : cases) {
        const auto file = MIDIFile::fromBytes(testsupport::smfFile(c.format, 480, {c.first, notes}));
        const auto tracks = file.tracks();
        ASSERT_EQ(tracks.size(), c.tracks) << c.format << " " << c.first.size();
        EXPECT_EQ(tracks.back().channelEvents().size(), 2u);
    }
    // The notes of a first track that holds them reach the note map.
    const auto mixed = MIDIFile::fromBytes(testsupport::smfFile(1, 480, {tempoAndNotes, notes}));
    MIDIFileTrackNoteMap map(mixed, 0);
    ASSERT_EQ(map.noteList.size(), 1u);
    // Note 60 is from the first chunk; the second chunk's note is 64, so index 0 would show that
    // number if the first had been dropped.
    EXPECT_EQ(map.noteList[0]->noteNumber, 60);
    EXPECT_TRUE(mixed.tempoTrack());  // and its tempo is still read
}

// Tempo is 60000000 divided by the last three bytes: 0x07270E is 468750, which gives 128. Missing
// data and a value of zero both give 120 instead of a division by zero.
TEST(MIDIFileTracks, TempoFromItsBytes) {
    struct Case {
        Bytes data;
        float bpm;
    } cases[] = {{{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, 120.0f},
                 {{0xFF, 0x51, 0x03, 0x07, 0x27, 0x0E}, 128.0f},
                 {{0xFF, 0x51, 0x03, 0x07, 0x62, 0x1E}, 124.0002f},
                 {{0xFF, 0x51, 0x03, 0x06, 0x8A, 0x1C}, 139.9998f},
                 {{}, 120.0f},
                 {{0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}, 120.0f}};
    for (auto& c : cases) EXPECT_FLOAT_EQ(MIDIFileTempoTrack(MIDIFileTrack(), c.data).tempo(), c.bpm);
    MIDIFileTempoMap zero({{0, 0}});
    // A zero tempo in the map counts as 120 too, so 2 beats last 1 second.
    EXPECT_DOUBLE_EQ(zero.seconds(2), 1.0);
}

TEST(MIDIFileNoteMap, ListsFinishedNotesInBeatsInTheOrderOfTheirEnds) {
    // Note 60 ends at tick 960 with a note-off and note 64 at 1440 with a note-on of velocity 0.
    // Note 70 never ends, so it is missing from the list and from the highest note.
    std::vector<SMFEvent> t{{0, {0x90, 60, 100}}, {480, {0x90, 64, 90}}, {960, {0x80, 60, 0}}, {1440, {0x90, 64, 0}},
                            {1500, {0x90, 70, 1}}};
    auto file = MIDIFile::fromBytes(testsupport::smfFile(0, 480, {t}));
    MIDIFileTrackNoteMap map(file, 0);
    ASSERT_EQ(map.noteList.size(), 2u);
    EXPECT_EQ(map.noteList[0]->noteNumber, 60);
    EXPECT_DOUBLE_EQ(map.noteList[0]->noteStartTime, 0.0);
    EXPECT_DOUBLE_EQ(map.noteList[0]->noteEndTime, 2.0);
    EXPECT_DOUBLE_EQ(map.noteList[0]->noteDuration, 2.0);
    EXPECT_EQ(map.noteList[1]->noteNumber, 64);
    EXPECT_DOUBLE_EQ(map.noteList[1]->noteStartTime, 1.0);
    EXPECT_DOUBLE_EQ(map.noteList[1]->noteEndTime, 3.0);
    EXPECT_EQ(map.loNote, 60);
    EXPECT_EQ(map.hiNote, 64);
    // Both ends count: 64 - 60 + 1.
    EXPECT_EQ(map.noteRange, 5);
    EXPECT_EQ(map.endOfTrack, 0);
    EXPECT_EQ(map.trackNumber(), 0);

    auto one = MIDIFile::fromBytes(testsupport::smfFile(0, 480, {{{0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}}));
    MIDIFileTrackNoteMap single(one, 0);
    EXPECT_EQ(single.noteList.size(), 1u);
    // With a single finished note the lowest and highest stay at 0, not at 60, and the range is 1.
    EXPECT_EQ(single.loNote, 0);
    EXPECT_EQ(single.hiNote, 0);
    EXPECT_EQ(single.noteRange, 1);

    auto three = MIDIFile::fromBytes(testsupport::smfFile(0, 480, {t, t, t}));
    // A track index outside the file is clamped to the nearest one: 7 becomes 2, the last of
    // three, and -1 becomes 0.
    EXPECT_EQ(MIDIFileTrackNoteMap(three, 7).trackNumber(), 2);
    EXPECT_EQ(MIDIFileTrackNoteMap(three, -1).trackNumber(), 0);

    platform::CapturingLogSink log;
    // A file without tracks is allowed: the map logs it, has no track and lists nothing.
    MIDIFileTrackNoteMap none(MIDIFile{}, 0);
    EXPECT_TRUE(log.contains("No Tracks in the MIDI File"));
    EXPECT_FALSE(none.midiTrack());
    EXPECT_TRUE(none.noteList.empty());
}

// The note map reads the track's bytes in place: it must list what the track's channel events
// say, running status, cut-short messages, velocities and stray bytes included.
TEST(MIDIFileNoteMap, ListsWhatTheChannelEventsSayWhateverTheBytes) {
    // A plain second implementation of the note map's rules, built on channelEvents. Notes are
    // keyed by number alone, whatever their channel; a repeated note-on moves the start time, and
    // an end without a sounding note is ignored.
    const auto fromChannelEvents = [](const MIDIFileTrack& track) {
        std::vector<std::tuple<int, double, double>> notes;
        std::map<int, double> sounding;
        std::optional<uint8_t> velocity;
        for (const auto& e : track.channelEvents()) {
            if (e.data.size() < 2) continue;
            // Kept from one event to the next, so a message without a third byte is judged by the
            // last velocity seen. Before any has been seen, a note-on counts as a start.
            if (e.data.size() > 2) velocity = e.data[2];
            const double time = e.positionInBeats.value_or(0);
            const int kind = e.data[0] >> 4, note = e.data[1];
            if (kind == 0x9 && !(velocity && *velocity == 0)) {
                sounding[note] = time;
            } else if ((kind == 0x9 || kind == 0x8) && sounding.count(note)) {
                notes.emplace_back(note, sounding[note], time);
                sounding.erase(note);
            }
        }
        return notes;
    };
    // Read as written, three notes finish: 60 from tick 0 to 32, 64 from 16 to 112, and 67. The
    // 0x05 after the first 67 falls where the velocity belongs, so it starts that note, and the
    // later 67 with 0x00 ends it.
    const Bytes body{0x00, 0x90, 60, 100, 0x10, 64, 90,  // running status
                     0x10, 0x80, 60, 0x00, 0x20, 0xC0, 5, 0x00, 0x90, 0xC5, 0xFF,  // a program change, high data bytes
                     0x30, 0x90, 64, 0, 0x05, 0xFF, 0x03, 0x01, 'x', 0x05, 0x90, 67,  // a message cut short
                     0x05, 0xF0, 0x02, 0x01, 0xF7, 0x05, 0x90, 67, 0x00, 0x05, 0xFF, 0x2F, 0x00};
    uint32_t seed = 12345;
    for (int round = 0; round < 400; ++round) {
        Bytes mutated = body;
        // The first round reads the bytes as written; the others change up to four of them.
        for (int k = 0; round > 0 && k < 1 + round % 4; ++k) {
            // A fixed seed and wrapping 32-bit arithmetic repeat the same changes on every run, so
            // a round number in a failure is enough to reproduce it.
            seed = seed * 1664525u + 1013904223u;
            // Position and value come from different bits of the seed. Two changes may hit the
            // same byte, so a round can alter fewer bytes than it has steps.
            mutated[(seed >> 8) % mutated.size()] = uint8_t(seed >> 24);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const auto file = MIDIFile::fromBytes(cat({header(0, 1, 96), track(mutated)}));
        if (file.tracks().empty()) continue;
        const MIDIFileTrackNoteMap map(file, 0);
        std::vector<std::tuple<int, double, double>> listed;
        for (const auto& n : map.noteList) listed.emplace_back(n->noteNumber, n->noteStartTime, n->noteEndTime);
        EXPECT_EQ(listed, fromChannelEvents(file.tracks()[0]));
        // Guards against a comparison that passes because both lists are empty.
        if (round == 0) {
            EXPECT_EQ(listed.size(), 3u);
        }
    }
}

// Files of both formats and three divisions, with running status, meta events, SysEx and tempo
// changes, read back to exactly what was written.
TEST(MIDIFileRoundTrip, GeneratedFilesReadBackExactly) {
    for (int format : {0, 1})
        for (uint16_t division : {96, 480, 960}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", division " + std::to_string(division));
            struct Note {
                int64_t on, off;
                uint8_t channel, note, velocity;
            };
            std::vector<Note> notes;
            // Starts are half a beat apart and each note lasts a quarter beat plus 0 to 2 ticks,
            // so notes never overlap: at division 96, note 1 runs from 48 to 73. The velocity
            // stays within 1 to 127, because a 0 would turn the note-on into a note-off.
            for (int i = 0; i < 40; ++i)
                notes.push_back({int64_t(i) * division / 2, int64_t(i) * division / 2 + division / 4 + i % 3,
                                 uint8_t(i % 4), uint8_t(40 + i), uint8_t(1 + (i * 7) % 127)});
            std::vector<SMFEvent> tempo{{0, testsupport::tempoEvent(600000)},
                                        {0, {0xFF, 0x58, 4, 2, 24, 8}},
                                        {int64_t(division) * 4, testsupport::tempoEvent(400000)},
                                        {int64_t(division) * 12, testsupport::tempoEvent(1000000)}};
            std::vector<SMFEvent> music{{0, {0xFF, 0x03, 'L', 'e', 'a', 'd'}},
                                        {0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                        {int64_t(division), {0xB0, 7, 100}},
                                        {int64_t(division) * 3, {0xE1, 0x00, 0x40}}};
            for (auto& n : notes) {
                music.push_back({n.on, {uint8_t(0x90 | n.channel), n.note, n.velocity}});
                music.push_back({n.off, {uint8_t(0x90 | n.channel), n.note, 0}});  // note-off by velocity 0
            }
            std::vector<std::vector<SMFEvent>> tracks;
            if (format == 0) {
                // The tempo events are appended out of time order, so the writer has to place them
                // by tick.
                auto all = music;
                all.insert(all.end(), tempo.begin(), tempo.end());
                tracks = {all};
            } else {
                tracks = {tempo, music};
            }
            auto file = MIDIFile::fromBytes(testsupport::smfFile(format, division, tracks));
            // One track in both formats: format 0 has a single chunk, and in format 1 the tempo
            // chunk holds no channel events.
            ASSERT_EQ(file.tracks().size(), 1u);
            auto track = file.tracks()[0];
            EXPECT_EQ(track.name(), "Lead");

            // Every written event comes back, at its position, in beats and seconds.
            auto map = file.tempoMap();
            ASSERT_EQ(map.changes().size(), 3u);
            EXPECT_DOUBLE_EQ(map.changes()[1].beat, 4.0);
            auto seconds = [](double beats) {
                // 600,000 µs for 4 beats, 400,000 for 8, then 1,000,000.
                if (beats <= 4) return beats * 0.6;
                if (beats <= 12) return 2.4 + (beats - 4) * 0.4;
                // 4 beats at 0.6 s are 2.4 s and the next 8 at 0.4 s are 3.2 s, so beat 12 falls
                // at 5.6 s.
                return 2.4 + 3.2 + (beats - 12) * 1.0;
            };
            auto events = track.events();
            std::vector<SMFEvent> expected = music;
            // Stable, because events on the same tick must keep the order in which they were
            // added: at tick 0 the name and the SysEx come before the first note.
            std::stable_sort(expected.begin(), expected.end(),
                             [](const SMFEvent& a, const SMFEvent& b) { return a.tick < b.tick; });
            std::vector<SMFEvent> expectedMessages;
            // Meta events are not in track.events, so they are taken out of the expected list too.
            for (auto& e : expected)
                if (e.bytes[0] != 0xFF) expectedMessages.push_back(e);
            ASSERT_EQ(events.size(), expectedMessages.size());
            for (size_t i = 0; i < events.size(); ++i) {
                EXPECT_EQ(events[i].data, expectedMessages[i].bytes) << i;
                double beats = double(expectedMessages[i].tick) / division;
                EXPECT_DOUBLE_EQ(*events[i].positionInBeats, beats) << i;
                EXPECT_NEAR(map.seconds(*events[i].positionInBeats), seconds(beats), 1e-9) << i;
            }

            // The note map: every note with its start, end and duration, in beats.
            MIDIFileTrackNoteMap noteMap(file, 0);
            ASSERT_EQ(noteMap.noteList.size(), notes.size());
            // The map lists notes by their ends, so the expected notes are put in that order
            // before they are matched by index.
            std::vector<Note> byEnd = notes;
            std::stable_sort(byEnd.begin(), byEnd.end(), [](const Note& a, const Note& b) { return a.off < b.off; });
            for (size_t i = 0; i < byEnd.size(); ++i) {
                EXPECT_EQ(noteMap.noteList[i]->noteNumber, byEnd[i].note);
                EXPECT_DOUBLE_EQ(noteMap.noteList[i]->noteStartTime, double(byEnd[i].on) / division);
                EXPECT_DOUBLE_EQ(noteMap.noteList[i]->noteEndTime, double(byEnd[i].off) / division);
                EXPECT_NEAR(noteMap.noteList[i]->noteDuration, double(byEnd[i].off - byEnd[i].on) / division, 1e-12);
            }
            EXPECT_EQ(noteMap.loNote, 40);
            EXPECT_EQ(noteMap.hiNote, 79);

            // Channels and velocities of the note-ons.
            int ons = 0;
            // Notes were created in rising start order, so the n-th note-on in the track is
            // notes[n]. The velocity test skips the note-offs, which share the 0x9 status.
            for (auto& e : track.channelEvents())
                if ((e.data[0] >> 4) == 9 && e.data[2] > 0) {
                    EXPECT_EQ(e.data[0] & 0x0F, notes[size_t(ons)].channel);
                    EXPECT_EQ(e.data[2], notes[size_t(ons)].velocity);
                    ++ons;
                }
            EXPECT_EQ(ons, int(notes.size()));
        }
}

TEST(MIDIFileReader, ATrackIsParsedOnceForEveryViewAndAgainOnlyWhenItChanges) {
    Bytes body{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    auto file = MIDIFile::fromBytes(cat({header(0, 1, 480), track(body)}));
    // Comparing the returned pointers, not the events, shows that the parsed result is shared
    // rather than built again.
    auto first = file.trackChunks()[0].parsedEvents();
    EXPECT_EQ(file.trackChunks()[0].parsedEvents(), first);  // copies of the chunk share it
    EXPECT_EQ(file.tracks()[0].chunk.parsedEvents(), first);
    EXPECT_EQ(first->size(), 3u);
    auto changed = file.trackChunks()[0];
    // Index 10 is past eight bytes of tag and length, the delta time and the status.
    changed.rawData[10] = 0x3E;  // the note of the first event
    EXPECT_NE(changed.parsedEvents(), first);
    EXPECT_EQ(changed.parsedEvents()->at(0).data, (Bytes{0x00, 0x90, 0x3E, 0x64}));
    // The division is part of what makes a parsed result valid, since events carry it; changing it
    // has to cause a new parse as changing the bytes does.
    changed.timeDivision = 96;
    EXPECT_EQ(changed.parsedEvents()->at(2).timeDivision, 96);
    // The edits were made to a copy, and the file's own chunk still gives the old note.
    EXPECT_EQ(file.trackChunks()[0].parsedEvents()->at(0).data, (Bytes{0x00, 0x90, 0x3C, 0x64}));
}
