// The music-sequence layer: iterators, edits, properties, the tempo map, MIDI-file reading and
// writing (checked against python3-mido), and the player's clock and dispatch to a Sampler.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/AudioEngine.h"
#include "nodes/Sampler.h"
#include "platform/audio/Time.h"
#include "playback/MusicSequence.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/midi/MIDIFileWriter.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"

using namespace tessaly;

namespace {

// Owns a sequence for the length of a test. The tracks it hands out belong to the sequence and are
// not disposed separately.
struct Seq {
    Seq() { NewMusicSequence(&s); }
    ~Seq() { DisposeMusicSequence(s); }
    MusicTrack track() {
        MusicTrack t = nullptr;
        MusicSequenceNewTrack(s, &t);
        return t;
    }
    // The tempo track is reached by its own call and is not among the indexed tracks.
    MusicTrack tempo() const {
        MusicTrack t = nullptr;
        MusicSequenceGetTempoTrack(s, &t);
        return t;
    }
    MusicSequence s = nullptr;
};

// Times and durations are in beats and the velocity is fixed at 100. The assertion returns from
// this helper only, so the calling test carries on after a failure.
void note(MusicTrack t, double at, uint8_t n, float duration = 0.5f, uint8_t channel = 0) {
    MIDINoteMessage m{channel, n, 100, 0, duration};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(t, at, &m), platform::noErr);
}

void meta(MusicTrack t, double at, uint8_t type, std::vector<uint8_t> data) {
    // The buffer holds the event header and its data in one block, so it has to stay alive until
    // the call below returns.
    auto r = makeMetaEvent(type, data);
    ASSERT_EQ(MusicTrackNewMetaEvent(t, at, reinterpret_cast<const MIDIMetaEvent*>(r.data())), platform::noErr);
}

// (time, kind, note or status) of every event, in track order.
std::vector<std::tuple<double, MusicEventType, int>> events(MusicTrack t) {
    std::vector<std::tuple<double, MusicEventType, int>> out;
    MusicEventIterator it = nullptr;
    NewMusicEventIterator(t, &it);
    bool has = false;
    MusicEventIteratorHasCurrentEvent(it, &has);
    while (has) {
        MusicTimeStamp time;
        MusicEventType type;
        const void* data;
        uint32_t size;
        // The pointer refers to the event under the iterator, so its bytes are read before the
        // iterator moves on.
        MusicEventIteratorGetEventInfo(it, &time, &type, &data, &size);
        auto* b = static_cast<const uint8_t*>(data);
        // A note message starts with its channel, so the note is byte 1. Byte 0 is the status of a
        // channel message or the type of a meta event. For a tempo it is just one byte of a
        // double, so this tuple does not compare tempos fully; ourLines() does.
        out.emplace_back(time, type, type == kMusicEventType_MIDINoteMessage ? b[1] : b[0]);
        MusicEventIteratorNextEvent(it);
        MusicEventIteratorHasCurrentEvent(it, &has);
    }
    DisposeMusicEventIterator(it);
    return out;
}

std::vector<double> times(MusicTrack t) {
    std::vector<double> out;
    for (auto& [time, type, x] : events(t)) out.push_back(time);
    return out;
}

double trackLength(MusicTrack t) {
    // Starts at -1 so that a failed read cannot pass for an empty track's length of 0.
    double v = -1;
    uint32_t size = 0;
    MusicTrackGetProperty(t, kSequenceTrackProperty_TrackLength, &v, &size);
    return v;
}

}  // namespace

TEST(MusicSequence, IteratorDeleteLeavesItOnTheNextEventAndAWalkEmptiesTheTrack) {
    Seq seq;
    MusicTrack t = seq.track();
    for (int i = 0; i < 4; ++i) note(t, i, uint8_t(60 + i));
    MusicEventIterator it = nullptr;
    ASSERT_EQ(NewMusicEventIterator(t, &it), platform::noErr);
    // Steps to the event at beat 1. Deleting it leaves the iterator on the event at beat 2 with no
    // further step.
    MusicEventIteratorNextEvent(it);
    ASSERT_EQ(MusicEventIteratorDeleteEvent(it), platform::noErr);
    MusicTimeStamp time = -1;
    MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr);
    EXPECT_EQ(time, 2);
    ASSERT_EQ(MusicEventIteratorSeek(it, 0), platform::noErr);
    bool has = true;
    int deleted = 0;
    // The loop never steps forward, because each deletion already brings up the next event; an
    // extra step would skip every other one. Three are left to delete: beats 0, 2 and 3.
    for (MusicEventIteratorHasCurrentEvent(it, &has); has; MusicEventIteratorHasCurrentEvent(it, &has)) {
        MusicEventIteratorDeleteEvent(it);
        ++deleted;
    }
    EXPECT_EQ(deleted, 3);
    EXPECT_TRUE(events(t).empty());
    // With the track empty there is no current event, so deletion reports the end of the track
    // instead of succeeding.
    EXPECT_EQ(MusicEventIteratorDeleteEvent(it), kAudioToolboxErr_EndOfTrack);
    DisposeMusicEventIterator(it);
}

TEST(MusicSequence, SeekAndPreviousOnTheTempoTrack) {
    Seq seq;
    MusicTrack tempo = seq.tempo();
    MusicTrackNewExtendedTempoEvent(tempo, 0, 100);
    meta(tempo, 2, 0x58, {3, 2, 24, 8});
    MusicTrackNewExtendedTempoEvent(tempo, 4, 140);
    MusicEventIterator it = nullptr;
    NewMusicEventIterator(tempo, &it);
    bool has = true;
    MusicEventIteratorHasPreviousEvent(it, &has);
    EXPECT_FALSE(has);  // starts on the first event
    EXPECT_EQ(MusicEventIteratorPreviousEvent(it), kAudioToolboxErr_StartOfTrack);

    // For each seek time: whether the iterator then stands on an event, and which event one step
    // back finds.
    struct Case {
        double seek;
        bool current;
        MusicEventType previousKind;
        double previousTime;
    };
    // A seek lands on the first event at or after the time. From 3 that is the tempo at 4, so one
    // step back is the meta event at 2. Seeking to 2 lands on the meta event itself, and one step
    // back is the tempo at 0. From 9 there is no current event, yet a step back still reaches the
    // last one, at 4.
    for (Case c : {Case{3, true, kMusicEventType_Meta, 2}, Case{2, true, kMusicEventType_ExtendedTempo, 0},
                   Case{9, false, kMusicEventType_ExtendedTempo, 4}}) {
        MusicEventIteratorSeek(it, c.seek);
        MusicEventIteratorHasCurrentEvent(it, &has);
        EXPECT_EQ(has, c.current) << c.seek;
        MusicEventIteratorHasPreviousEvent(it, &has);
        ASSERT_TRUE(has);
        ASSERT_EQ(MusicEventIteratorPreviousEvent(it), platform::noErr);
        MusicTimeStamp time;
        MusicEventType kind;
        MusicEventIteratorGetEventInfo(it, &time, &kind, nullptr, nullptr);
        EXPECT_EQ(kind, c.previousKind) << c.seek;
        EXPECT_EQ(time, c.previousTime) << c.seek;
    }
    DisposeMusicEventIterator(it);
}

TEST(MusicSequence, EditsTable) {
    struct Case {
        const char* name;
        int op;  // 0 clear, 1 merge into a track with an event at 1.5, 2 copy-insert into the same
        // The range takes in start and leaves out end. Only merges and copy-inserts use at, the
        // beat in the destination where start lands.
        double start, end, at;
        std::vector<double> expected;  // the edited track's times (destination for merges)
    };
    const std::vector<Case> cases = {
        {"clear [1, 3) keeps 0 and 3", 0, 1, 3, 0, {0, 3}},
        {"clear of nothing", 0, 1.2, 1.8, 0, {0, 1, 2, 3}},
        {"clear up to the length takes the rest", 0, 2, 3.5, 0, {0, 1}},
        {"merge [1, 3) at 10", 1, 1, 3, 10, {1.5, 10, 11}},
        {"merge [0, 2) at 0", 1, 0, 2, 0, {0, 1, 1.5}},
        {"copy-insert [1, 3) at 1 moves 1.5 on by 2", 2, 1, 3, 1, {1, 2, 3.5}},
    };
    for (const auto& c : cases) {
        // A new sequence for each case, since the edits change the tracks.
        Seq seq;
        MusicTrack src = seq.track(), dest = seq.track();
        // Notes at 0, 1, 2 and 3, each a quarter beat long, so the track ends at 3.25 and a clear
        // up to 3.5 covers its tail.
        for (int i = 0; i < 4; ++i) note(src, i, uint8_t(60 + i), 0.25f);
        note(dest, 1.5, 50, 0.25f);
        if (c.op == 0) {
            ASSERT_EQ(MusicTrackClear(src, c.start, c.end), platform::noErr);
            EXPECT_EQ(times(src), c.expected) << c.name;
        } else {
            // Both functions move a copied event to time - start + at: with [1, 3) at 10, beats 1
            // and 2 become 10 and 11. A merge leaves the destination's own event at 1.5, while a
            // copy-insert first makes room for the range, so 1.5 becomes 1.5 + 2 = 3.5.
            auto f = c.op == 1 ? MusicTrackMerge : MusicTrackCopyInsert;
            ASSERT_EQ(f(src, c.start, c.end, dest, c.at), platform::noErr);
            EXPECT_EQ(times(dest), c.expected) << c.name;
            // The source keeps its four notes, so neither operation is a move.
            EXPECT_EQ(times(src).size(), 4u) << c.name;
        }
    }
}

TEST(MusicSequence, TrackPropertiesReadBack) {
    Seq seq;
    MusicTrack t = seq.track();
    EXPECT_EQ(trackLength(t), 0);
    note(t, 3, 60, 2);
    EXPECT_EQ(trackLength(t), 5);  // grows to the note's end
    double len = 2;
    ASSERT_EQ(MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &len, 0), platform::noErr);
    EXPECT_EQ(trackLength(t), 2);  // kept below the last event
    double nan = std::nan("");
    // A length that is not a number is refused, unlike the short but valid one above.
    EXPECT_NE(MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &nan, 0), platform::noErr);

    MusicTrackLoopInfo loop{4, 3}, back{};
    ASSERT_EQ(MusicTrackSetProperty(t, kSequenceTrackProperty_LoopInfo, &loop, sizeof loop), platform::noErr);
    uint32_t size = 0;
    MusicTrackGetProperty(t, kSequenceTrackProperty_LoopInfo, &back, &size);
    // A double and the loop count, padded to the double's alignment, make 16 bytes.
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(back.loopDuration, 4);
    EXPECT_EQ(back.numberOfLoops, 3);

    uint32_t resolution = 0;
    // Resolution belongs to the tempo track only: 480 for a new sequence, and an error when an
    // ordinary track is asked for it.
    ASSERT_EQ(MusicTrackGetProperty(seq.tempo(), kSequenceTrackProperty_TimeResolution, &resolution, &size),
              platform::noErr);
    EXPECT_EQ(resolution, 480u);
    EXPECT_NE(MusicTrackGetProperty(t, kSequenceTrackProperty_TimeResolution, &resolution, &size), platform::noErr);

    // A file's division becomes the resolution.
    using testsupport::SMFEvent;
    auto bytes = testsupport::smfFile(1, 96, {{SMFEvent{0, {0x90, 60, 100}}, SMFEvent{96, {0x80, 60, 0}}}});
    Seq loaded;
    ASSERT_EQ(MusicSequenceFileLoadData(loaded.s, bytes, 0, 0), platform::noErr);
    MusicTrackGetProperty(loaded.tempo(), kSequenceTrackProperty_TimeResolution, &resolution, &size);
    EXPECT_EQ(resolution, 96u);
}

TEST(MusicSequence, BeatsAndSecondsFollowTheTempoMap) {
    Seq seq;
    MusicTrackNewExtendedTempoEvent(seq.tempo(), 0, 120);
    MusicTrackNewExtendedTempoEvent(seq.tempo(), 4, 60);
    meta(seq.tempo(), 1, 0x58, {3, 2, 24, 8});  // time signatures don't change the map
    // Each pair is checked in both directions. Four beats at 120 take 2 s and every later beat
    // takes a full second, so beat 6 falls at 2 + 2 = 4 s. Before zero the first tempo carries on
    // backwards, which puts beat -2 at -1 s.
    for (auto [beats, seconds] : std::vector<std::pair<double, double>>{{0, 0}, {2, 1}, {4, 2}, {6, 4}, {-2, -1}}) {
        // Values that no pair expects, so a call that writes nothing fails the comparison.
        double s = -99, b = -99;
        MusicSequenceGetSecondsForBeats(seq.s, beats, &s);
        MusicSequenceGetBeatsForSeconds(seq.s, seconds, &b);
        EXPECT_DOUBLE_EQ(s, seconds) << beats;
        EXPECT_DOUBLE_EQ(b, beats) << seconds;
    }
    Seq plain;  // no tempo events: 120
    double s = 0;
    MusicSequenceGetSecondsForBeats(plain.s, 3, &s);
    EXPECT_DOUBLE_EQ(s, 1.5);
}

namespace {

// A sequence with what a file keeps: names, notes (one of length 0), controllers, a program
// change, SysEx, tempo changes and time signatures.
void fill(Seq& seq) {
    MusicTrack tempo = seq.tempo();
    MusicTrackNewExtendedTempoEvent(tempo, 0, 100);
    MusicTrackNewExtendedTempoEvent(tempo, 8, 150);
    meta(tempo, 0, 0x58, {4, 2, 24, 8});
    // The second byte is a power of two, so {7, 3} means 7/8 and the {4, 2} above means 4/4.
    meta(tempo, 4, 0x58, {7, 3, 12, 8});
    MusicTrack a = seq.track(), b = seq.track();
    meta(a, 0, 3, {'L', 'e', 'a', 'd'});
    // Every time and duration in here is a whole number of ticks at 480 a beat (2.25 beats are
    // 1080, 1.75 are 840), so writing and reading back loses nothing to rounding.
    note(a, 0, 60, 1);
    note(a, 1, 62, 0.5f, 3);
    // Same channel, pitch and start as the note before it, but no length. The file has to keep the
    // two on/off pairs apart for both durations to come back.
    note(a, 1, 62, 0, 3);
    note(a, 2.25, 64, 1.75f);
    MIDIChannelMessage cc{0xB0, 7, 90, 0}, pc{0xC2, 12, 0, 0};
    MusicTrackNewMIDIChannelEvent(a, 0.5, &cc);
    // Added after the controller at 0.5 though it comes earlier, so the order of insertion differs
    // from the order in time.
    MusicTrackNewMIDIChannelEvent(a, 0, &pc);
    std::vector<uint8_t> sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    auto raw = makeRawData(sysex);
    MusicTrackNewMIDIRawDataEvent(a, 3, reinterpret_cast<const MIDIRawData*>(raw.data()));
    meta(b, 0, 3, {'B', 'a', 's', 's'});
    note(b, 0, 36, 4, 1);
    note(b, 4, 38, 4, 1);
}

// The resolution of 480 matches the tick scale in ourLines(). The check is EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> create(MusicSequence s) {
    std::vector<uint8_t> data;
    EXPECT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 480, &data),
              platform::noErr);
    return data;
}

// Lines for notes, tempos, time signatures and track names, as python3-mido prints them.
std::multiset<std::string> ourLines(MusicSequence s) {
    // A multiset ignores the order of the lines but still counts repeated ones.
    std::multiset<std::string> out;
    auto ticks = [](double b) { return std::to_string(std::llround(b * 480)); };
    MusicTrack tempo = nullptr;
    MusicSequenceGetTempoTrack(s, &tempo);
    uint32_t n = 0;
    MusicSequenceGetTrackCount(s, &n);
    // Number 0 is the tempo track and number i is indexed track i - 1, the same numbering the
    // tracks have in the written file. That is why the loop runs up to and including n.
    for (uint32_t i = 0; i <= n; ++i) {
        MusicTrack t = tempo;
        if (i > 0) MusicSequenceGetIndTrack(s, i - 1, &t);
        MusicEventIterator it = nullptr;
        NewMusicEventIterator(t, &it);
        bool has = false;
        for (MusicEventIteratorHasCurrentEvent(it, &has); has; MusicEventIteratorHasCurrentEvent(it, &has)) {
            MusicTimeStamp time;
            MusicEventType type;
            const void* data;
            uint32_t size;
            MusicEventIteratorGetEventInfo(it, &time, &type, &data, &size);
            auto* d = static_cast<const uint8_t*>(data);
            if (type == kMusicEventType_MIDINoteMessage) {
                // Copied out with memcpy, as the event data comes as plain bytes with no promise
                // of alignment.
                MIDINoteMessage m;
                std::memcpy(&m, d, sizeof m);
                out.insert("note " + std::to_string(i) + " " + ticks(time) + " " + std::to_string(m.note) + " " +
                           std::to_string(m.velocity) + " " + std::to_string(m.channel) + " " + ticks(m.duration));
            } else if (type == kMusicEventType_ExtendedTempo) {
                double bpm;
                std::memcpy(&bpm, d, 8);
                // Files store tempo as microseconds per quarter note, so 100 beats a minute prints
                // as 600000 and 150 as 400000.
                out.insert("tempo " + ticks(time) + " " + std::to_string(std::llround(60e6 / bpm)));
            } else if (type == kMusicEventType_Meta && d[0] == 0x58) {
                // A meta event's data begins at byte 8, after the type, padding and a four-byte
                // length. The numerator is d[8], and the denominator is 1 shifted by d[9], so 3
                // gives 8.
                out.insert("timesig " + ticks(time) + " " + std::to_string(d[8]) + " " + std::to_string(1 << d[9]));
            } else if (type == kMusicEventType_Meta && d[0] == 3) {
                // Byte 4 is the low byte of the length on a little-endian machine, which is enough
                // for names under 256 characters.
                out.insert("name " + std::to_string(i) + " " + std::string(d + 8, d + 8 + d[4]));
            }
            MusicEventIteratorNextEvent(it);
        }
        DisposeMusicEventIterator(it);
    }
    return out;
}

std::multiset<std::string> midoLines(const std::string& path) {
    // Prints the same line formats as ourLines(), so a change to one has to be made in the other.
    // Note-offs are paired with the oldest held note of their channel and pitch, which sorts out
    // the two overlapping 62s on channel 3. A note_on with velocity 0 also ends a note.
    const char* script = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
for i, tr in enumerate(f.tracks):
    t = 0
    held = {}
    for m in tr:
        t += m.time
        if m.type == 'note_on' and m.velocity > 0:
            held.setdefault((m.channel, m.note), []).append((t, m.velocity))
        elif m.type in ('note_on', 'note_off'):
            s, v = held[(m.channel, m.note)].pop(0)
            print('note', i, s, m.note, v, m.channel, t - s)
        elif m.type == 'set_tempo':
            print('tempo', t, m.tempo)
        elif m.type == 'time_signature':
            print('timesig', t, m.numerator, m.denominator)
        elif m.type == 'track_name':
            print('name', i, m.name)
)";
    // The script travels in an environment variable, so the quotes inside it need no escaping in
    // the shell command.
    std::string command = "/usr/bin/python3 -c \"$TESSALY_MIDO\" '" + path + "'";
    // Must come before popen, because the child process takes its environment from this one at the
    // start.
    setenv("TESSALY_MIDO", script, 1);
    std::multiset<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.insert(s);
    }
    // A non-zero exit, such as Python failing to import mido, fails the test here and not only as
    // a puzzling difference in lines.
    EXPECT_EQ(pclose(p), 0);
    return out;
}

}  // namespace

TEST(MusicSequence, AWrittenFileReadsBackTheSameHereAndInMido) {
    Seq seq;
    fill(seq);
    auto bytes = create(seq.s);
    // The header takes 14 bytes, so this has to hold before the fixed offsets below are read.
    ASSERT_GT(bytes.size(), 14u);
    EXPECT_EQ(bytes[9], 1);                      // format 1
    EXPECT_EQ(bytes[11], 3);                     // tempo track and two tracks
    EXPECT_EQ(bytes[12] << 8 | bytes[13], 480);  // ticks per quarter note

    Seq back;
    ASSERT_EQ(MusicSequenceFileLoadData(back.s, bytes, kMusicSequenceFile_MIDIType, 0), platform::noErr);
    // Taken from the original sequence and used twice: against the copy read back here, and
    // against what mido finds in the file.
    auto expected = ourLines(seq.s);
    EXPECT_EQ(ourLines(back.s), expected);
    EXPECT_EQ(events(back.tempo()), events(seq.tempo()));
    MusicTrack a = nullptr, a2 = nullptr;
    MusicSequenceGetIndTrack(seq.s, 0, &a);
    MusicSequenceGetIndTrack(back.s, 0, &a2);
    EXPECT_EQ(events(a2), events(a));  // controllers, program change and SysEx too
    // Equal bytes also cover what the line comparison leaves out, such as the clock bytes of the
    // time signatures.
    EXPECT_EQ(create(back.s), bytes);  // and it writes the same bytes again

    testsupport::ScratchDir dir;
    std::string path = dir.path("written.mid");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_EQ(midoLines(path), expected);
}

TEST(MusicSequence, LoadingBadBytesFailsAndAddsNothing) {
    // No bytes at all, a header cut off after its tag, and a file with a different tag.
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0},
                                       std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 4, 1, 2, 3, 4}}) {
        Seq seq;
        EXPECT_NE(MusicSequenceFileLoadData(seq.s, bytes, 0, 0), platform::noErr);
        // Starts at a wrong value, so the zero below must come from the call.
        uint32_t n = 9;
        MusicSequenceGetTrackCount(seq.s, &n);
        EXPECT_EQ(n, 0u);
    }
    Seq seq;
    EXPECT_NE(MusicSequenceFileLoad(seq.s, "/nonexistent/x.mid", 0, 0), platform::noErr);
}

TEST(MusicPlayer, ClockRateAndHostTime) {
    Seq seq;
    MusicTrackNewExtendedTempoEvent(seq.tempo(), 0, 120);
    MusicPlayer player = nullptr;
    ASSERT_EQ(NewMusicPlayer(&player), platform::noErr);
    uint64_t host = 0;
    double beats = 0;
    // Starting needs a sequence. Converting between beats and host time needs more: the player
    // must also be running, so both conversions below fail even after a sequence is set.
    EXPECT_EQ(MusicPlayerStart(player), kAudioToolboxErr_NoSequence);
    MusicPlayerSetSequence(player, seq.s);
    EXPECT_EQ(MusicPlayerGetHostTimeForBeats(player, 1, &host), kAudioToolboxErr_InvalidPlayerState);
    EXPECT_EQ(MusicPlayerGetBeatsForHostTime(player, 1, &beats), kAudioToolboxErr_InvalidPlayerState);
    EXPECT_EQ(MusicPlayerSetPlayRateScalar(player, 0), kAudio_ParamError);
    EXPECT_EQ(MusicPlayerSetPlayRateScalar(player, std::nan("")), kAudio_ParamError);

    // Four beats at 120 are two seconds of host time; at rate 2, one.
    for (double rate : {1.0, 2.0}) {
        MusicPlayerSetPlayRateScalar(player, rate);
        // The previous round left the clock wherever it stopped, so each round is put back to beat
        // 0 before starting.
        MusicPlayerSetTime(player, 0);
        ASSERT_EQ(MusicPlayerStart(player), platform::noErr);
        uint64_t h0 = 0, h4 = 0;
        ASSERT_EQ(MusicPlayerGetHostTimeForBeats(player, 0, &h0), platform::noErr);
        ASSERT_EQ(MusicPlayerGetHostTimeForBeats(player, 4, &h4), platform::noErr);
        EXPECT_NEAR(platform::AVAudioTime::secondsForHostTime(h4 - h0), 2 / rate, 1e-6) << rate;
        // Goes back from the host time of beat 4 and should arrive at 4 again, at either rate.
        ASSERT_EQ(MusicPlayerGetBeatsForHostTime(player, h4, &beats), platform::noErr);
        EXPECT_NEAR(beats, 4, 1e-6);
        MusicTimeStamp now = -1;
        MusicPlayerGetTime(player, &now);
        // The clock has been running since the start, so no exact position can be expected here.
        // Once stopped, it reads exactly what was set, as checked after the loop.
        EXPECT_GE(now, 0);
        MusicPlayerStop(player);
    }
    MusicPlayerSetTime(player, 3);
    MusicTimeStamp now = 0;
    MusicPlayerGetTime(player, &now);
    EXPECT_EQ(now, 3);
    // The player goes first, while the sequence it refers to still exists; seq is disposed at the
    // end of the scope.
    DisposeMusicPlayer(player);
}

namespace {

std::shared_ptr<Sampler> playerDcSampler(const testsupport::ScratchDir& dir) {
    return std::make_shared<Sampler>(platform::URL::fileURLWithPath(testsupport::dcSamplerSet(dir)));
}

// Connects a sampler to an engine in test mode and gives a player an empty sequence. The tests
// fill the sequence and choose the destination unit themselves. The destructor disposes the player
// before the members go, so the sequence outlives it.
struct PlayerRig {
    explicit PlayerRig(const testsupport::ScratchDir& dir) : sampler(playerDcSampler(dir)) {
        engine.setOutput(sampler);
        engine.startTest(20);
        NewMusicPlayer(&player);
        MusicPlayerSetSequence(player, seq.s);
    }
    ~PlayerRig() { DisposeMusicPlayer(player); }
    // Renders in steps of at most 10 seconds and joins the left channels, so 50.1 seconds take
    // five full steps and a short one. If a render returns no buffer, the result is shorter than
    // asked for, which the tests notice as missing onsets.
    std::vector<float> render(double seconds) {
        std::vector<float> left;
        while (seconds > 0) {
            double step = std::min(seconds, 10.0);
            auto buffer = engine.render(step);
            if (!buffer) break;
            left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
            seconds -= step;
        }
        return left;
    }
    std::shared_ptr<Sampler> sampler;
    AudioEngine engine;
    Seq seq;
    MusicPlayer player = nullptr;
};

}  // namespace

TEST(MusicPlayer, AMelodyWithATempoChangeSoundsAtItsSamples) {
    // At rate 2 every onset comes at half the sample.
    for (double rate : {1.0, 2.0}) {
        testsupport::ScratchDir dir;
        PlayerRig rig(dir);
        MusicTrackNewExtendedTempoEvent(rig.seq.tempo(), 0, 120);
        MusicTrackNewExtendedTempoEvent(rig.seq.tempo(), 4, 60);
        MusicTrack t = rig.seq.track();
        // Each note lasts half a beat, which leaves a gap before the next one so that every start
        // can be detected as an onset.
        for (int beat = 0; beat < 8; ++beat) note(t, beat, uint8_t(60 + beat), 0.5f);
        MusicTrackSetDestAudioUnit(t, rig.sampler->avAudioNode()->auAudioUnit());
        MusicPlayerSetPlayRateScalar(rig.player, rate);
        ASSERT_EQ(MusicPlayerStart(rig.player), platform::noErr);
        auto left = rig.render(7);
        MusicPlayerStop(rig.player);
        auto found = testsupport::onsets(left, 0.05f);
        // At 120 a beat is 22050 samples, which puts beat 4 at 88200. From there the tempo is 60
        // and a beat is 44100, so beat 5 comes at 132300 and beat 7 at 220500, well inside the 7
        // rendered seconds.
        const std::vector<int64_t> atRate1 = {0, 22050, 44100, 66150, 88200, 132300, 176400, 220500};
        // Stops the test on a missing or extra onset, since the loop below indexes both lists
        // together.
        ASSERT_EQ(found.size(), atRate1.size()) << rate;
        for (size_t i = 0; i < atRate1.size(); ++i) {
            int64_t expected = int64_t(double(atRate1[i]) / rate);
            EXPECT_GE(found[i], expected) << i << " rate " << rate;
            EXPECT_LT(found[i], expected + 16) << i << " rate " << rate;  // the sampler's control step
        }
    }
}

TEST(MusicPlayer, AFourBeatLoopRunsAHundredTimesWithoutDrift) {
    testsupport::ScratchDir dir;
    PlayerRig rig(dir);
    MusicTrackNewExtendedTempoEvent(rig.seq.tempo(), 0, 480);  // a beat is 5,512.5 samples
    MusicTrack t = rig.seq.track();
    note(t, 0, 60, 0.5f);
    note(t, 2, 64, 0.5f);
    // A loop of four beats with a count of 0, which means it repeats without end.
    MusicTrackLoopInfo loop{4, 0};
    MusicTrackSetProperty(t, kSequenceTrackProperty_LoopInfo, &loop, sizeof loop);
    MusicTrackSetDestAudioUnit(t, rig.sampler->avAudioNode()->auAudioUnit());
    MusicPlayerStart(rig.player);
    // A pass is four beats of 0.125 s, or half a second. The extra 0.1 s reaches into pass 101, so
    // there may be more than 200 onsets.
    auto left = rig.render(100 * 0.5 + 0.1);
    MusicPlayerStop(rig.player);
    auto found = testsupport::onsets(left, 0.05f);
    ASSERT_GE(found.size(), 200u);
    for (size_t pass = 0; pass < 100; ++pass)
        for (size_t k = 0; k < 2; ++k) {
            // A pass is 4 * 5512.5 = 22050 samples and the second note, two beats in, comes 11025
            // after the first. The last onset checked is at 99 * 22050 + 11025 = 2193975. The
            // allowance stays at 16 samples for every pass, so even a tiny error added on each
            // loop would exceed it.
            int64_t expected = int64_t(pass) * 22050 + int64_t(k) * 11025;
            EXPECT_GE(found[pass * 2 + k], expected) << pass;
            EXPECT_LT(found[pass * 2 + k], expected + 16) << pass;
        }
}

TEST(MusicPlayer, StartingAndStoppingWhileTheUnitRenders) {
    testsupport::ScratchDir dir;
    PlayerRig rig(dir);
    MusicTrack t = rig.seq.track();
    // Sixteen notes a quarter beat apart fill the four-beat loop, so events come up wherever the
    // player is started or moved to.
    for (int i = 0; i < 16; ++i) note(t, i * 0.25, uint8_t(60 + i % 12), 0.125f);
    MusicTrackLoopInfo loop{4, 0};
    MusicTrackSetProperty(t, kSequenceTrackProperty_LoopInfo, &loop, sizeof loop);
    MusicTrackSetDestAudioUnit(t, rig.sampler->avAudioNode()->auAudioUnit());
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    // Renders in small pieces of 256 frames until told to stop, while the main thread works the
    // player's controls.
    std::thread render([&] {
        while (!done.load()) {
            rig.engine.render(256.0 / 44100);
            ++cycles;
        }
    });
    for (int i = 0; i < 200; ++i) {
        MusicPlayerStart(rig.player);
        // Positions and rates change while the player runs. The different divisors mix the rounds:
        // some do neither, some one, and every fifteenth both. Positions stay between 0 and 3,
        // inside the loop.
        if (i % 3 == 0) MusicPlayerSetTime(rig.player, i % 4);
        if (i % 5 == 0) MusicPlayerSetPlayRateScalar(rig.player, 1 + i % 3);
        std::this_thread::yield();
        MusicPlayerStop(rig.player);
    }
    MusicPlayerStart(rig.player);
    // The 200 rounds can be over before the render thread has done much, so the player is started
    // once more and given up to about 30 seconds to see ten renders.
    for (int wait = 0; wait < 30000 && cycles.load() < 10; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
    // The thread uses the rig, so it has to end before the rig is destroyed. The count is checked
    // only afterwards, when a failure can no longer leave the thread running.
    render.join();
    MusicPlayerStop(rig.player);
    EXPECT_GE(cycles.load(), 10);
}
