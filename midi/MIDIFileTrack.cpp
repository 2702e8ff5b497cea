/*
 * Gives musical views of parsed track chunks: events and meta events placed in beats, names,
 * tempo, a conversion from beats to seconds, and a list of notes with start and end. The views
 * read through parsedEvents(), so a chunk and its copies are parsed once, and the loops hold the
 * shared list while they use spans into it. channelBytes() tells channel messages from the rest
 * without copying bytes. The note map builds on tracks(), which may leave out a tempo track, while
 * tempoMap() and lengthInSeconds() read the track chunks directly and include it. Positions stay
 * in beats until seconds() converts them.
 */
#include "midi/MIDIFileTrack.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "engine/Log.h"

namespace tessaly {

namespace {
// A channel message's status and data bytes, read in place; none for meta and SysEx events and
// for bytes that start no channel message.
struct ChannelBytes {
    uint8_t status;
    // Points into the event's own bytes, so it must not outlive the event or the parsed list that
    // holds it.
    std::span<const uint8_t> data;
};
std::optional<ChannelBytes> channelBytes(const MIDIFileChunkEvent& e) {
    const auto body = e.eventData();
    if (!e.runningStatus && body.empty()) return std::nullopt;
    const uint8_t status = e.runningStatus ? e.runningStatus->byte : body[0];
    if (status < 0x80 || status > 0xEF) return std::nullopt;
    // With a running status the whole body is data. 90 3C 64 gives data 3C 64; a following 3C 00
    // under the same status is data from its first byte.
    return ChannelBytes{status, e.runningStatus ? body : body.subspan(1)};
}
}  // namespace

std::vector<MIDIEvent> MIDIFileTrack::events() const {
    std::vector<MIDIEvent> out;
    const auto parsed = chunk.parsedEvents();
    // An upper bound, as fileEvent() gives none for meta events and SysEx escapes.
    out.reserve(parsed->size());
    for (const auto& e : *parsed)
        if (auto event = fileEvent(e)) out.push_back(std::move(*event));
    return out;
}

std::vector<MIDIEvent> MIDIFileTrack::channelEvents() const {
    std::vector<MIDIEvent> out;
    const auto parsed = chunk.parsedEvents();
    for (const auto& e : *parsed) {
        // Meta and SysEx events are never channel events: they are not turned into events at all.
        if (!channelBytes(e)) continue;
        if (auto event = fileEvent(e)) out.push_back(std::move(*event));
    }
    return out;
}

std::vector<MIDICustomMetaEvent> MIDIFileTrack::metaEvents() const {
    std::vector<MIDICustomMetaEvent> out;
    const auto parsed = chunk.parsedEvents();
    for (const auto& e : *parsed) {
        if (e.runningStatus) continue;  // a running-status event is a channel message
        if (auto meta = MIDICustomMetaEvent::fromData(e.eventData())) {
            // fromData() sees only the bytes, so the position has to come from the track event.
            meta->positionInBeats = e.positionInBeats();
            out.push_back(std::move(*meta));
        }
    }
    return out;
}

std::optional<std::string> MIDIFileTrack::name() const {
    const auto parsed = chunk.parsedEvents();
    for (const auto& e : *parsed) {
        if (e.runningStatus) continue;
        auto body = e.eventData();
        // The first event of kind 03 decides: if it gives no name, later ones are not tried.
        if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0x03) {
            auto meta = MIDICustomMetaEvent::fromData(body);
            return meta ? meta->name() : std::nullopt;
        }
    }
    return std::nullopt;
}

// Measured in beats up to the last meta event, by the standard the end-of-track event, and not to
// the last note. Deltas cannot be negative, so the last in the list is also the latest. No meta
// events give 0.
double MIDIFileTrack::length() const {
    auto metas = metaEvents();
    if (metas.empty() || !metas.back().positionInBeats) return 0;
    return *metas.back().positionInBeats;
}

float MIDIFileTempoTrack::tempo() const {
    // Takes at most the last three bytes, so anything in front of the tempo value does not matter.
    // 07 A1 20 is 500,000 microseconds per beat, which gives 120.
    size_t n = std::min<size_t>(3, tempoData.size());
    if (n == 0) return 120;
    uint32_t mu = 0;
    for (size_t i = tempoData.size() - n; i < tempoData.size(); ++i) mu = mu << 8 | tempoData[i];
    if (mu == 0) return 120;  // no tempo is infinitely fast
    float q = 60'000'000.0f / float(mu);
    // Cuts to four decimals without rounding: 461,538 microseconds is about 130.00013 and gives
    // 130.0001.
    double truncated = std::trunc(double(q) * 10'000.0) * 0.0001;
    return float(truncated);
}

MIDIFileTempoMap::MIDIFileTempoMap(std::vector<Change> changes) : changes_(std::move(changes)) {
    // seconds() stops at the first change past its target, so it needs them sorted. The sort is
    // stable: of two changes on one beat, the one given later stays later and takes effect.
    std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.beat < b.beat; });
    // A tempo of 0 would make the beats after it last no time, so it becomes the default of 120
    // beats per minute.
    for (auto& c : changes_)
        if (c.microsecondsPerBeat == 0) c.microsecondsPerBeat = 500'000;
}

// Adds up the stretches between changes, starting at 120 beats per minute. With a change to
// 250,000 at beat 4, beat 6 lies at 4 × 0.5 + 2 × 0.25 = 2.5 seconds.
double MIDIFileTempoMap::seconds(double beats) const {
    double seconds = 0, at = 0;
    uint32_t mu = 500'000;
    for (const auto& c : changes_) {
        if (c.beat >= beats) break;
        seconds += (c.beat - at) * mu / 1e6;
        at = c.beat;
        mu = c.microsecondsPerBeat;
    }
    return seconds + (beats - at) * mu / 1e6;
}

std::vector<MIDIFileTrack> MIDIFile::tracks() const {
    std::vector<MIDIFileTrack> out;
    auto chunks = trackChunks();
    // When the first chunk is left out the numbering shifts: tracks()[0] is then the file's second
    // track chunk.
    for (size_t i = 0; i < chunks.size(); ++i) {
        // A format-1 file's first track is its tempo map, unless notes are written there too.
        if (i == 0 && format() == 1) {
            const auto parsed = chunks[i].parsedEvents();
            if (std::none_of(parsed->begin(), parsed->end(), [](const auto& e) { return channelBytes(e).has_value(); }))
                continue;
        }
        out.emplace_back(std::move(chunks[i]));
    }
    return out;
}

// Looks for the first set-tempo event in the first track chunk; a format-1 file without one there
// has no tempo track.
std::optional<MIDIFileTempoTrack> MIDIFile::tempoTrack() const {
    if (!header() || format() != 1) return std::nullopt;
    auto chunks = trackChunks();
    if (chunks.empty()) return std::nullopt;
    MIDIFileTrack track(chunks[0]);
    const auto parsed = track.chunk.parsedEvents();
    for (const auto& e : *parsed) {
        if (e.runningStatus) continue;
        auto meta = MIDICustomMetaEvent::fromData(e.eventData());
        if (meta && meta->type() == MIDICustomMetaEventType::setTempo) return MIDIFileTempoTrack(track, meta->data());
    }
    return std::nullopt;
}

MIDIFileTempoMap MIDIFile::tempoMap() const {
    std::vector<MIDIFileTempoMap::Change> changes;
    // SMPTE ticks are real time, which beatsForTicks() turns into beats at two a second. An empty
    // map runs at the same rate, so seconds() gives the real time back; tempo events must not bend
    // it.
    if (timeFormat() == MIDITimeFormat::framesPerSecond) return MIDIFileTempoMap(changes);
    for (const auto& chunk : trackChunks()) {
        const auto parsed = chunk.parsedEvents();
        for (const auto& e : *parsed) {
            if (e.runningStatus) continue;
            auto body = e.eventData();
            // The size test covers body[5], the last tempo byte.
            if (body.size() >= 6 && body[0] == 0xFF && body[1] == 0x51 && body[2] == 0x03)
                changes.push_back({e.positionInBeats(), uint32_t(body[3]) << 16 | uint32_t(body[4]) << 8 | body[5]});
        }
    }
    return MIDIFileTempoMap(std::move(changes));
}

// Finds the latest event of any kind over the tracks in beats and converts once at the end. This
// works because a later beat never comes earlier in seconds.
double MIDIFile::lengthInSeconds() const {
    double last = 0;
    for (const auto& chunk : trackChunks()) {
        auto events = chunk.parsedEvents();
        if (!events->empty()) last = std::max(last, events->back().positionInBeats());
    }
    return tempoMap().seconds(last);
}

MIDIFileTrackNoteMap::MIDIFileTrackNoteMap(const MIDIFile& file, int trackNumber) : midiFile_(file) {
    auto tracks = file.tracks();
    if (tracks.empty()) {
        Log("No Tracks in the MIDI File", LogCategory::general, platform::OSLogType::info);
        return;
    }
    // A number out of range goes to the nearest track: with three tracks, 7 becomes 2 and -1
    // becomes 0. trackNumber_ keeps the result, not the number asked for.
    int index = trackNumber < 0 ? 0 : std::min(trackNumber, int(tracks.size()) - 1);
    midiTrack_ = tracks[size_t(index)];
    trackNumber_ = index;
    std::optional<uint8_t> velocity;
    // An end without a start is ignored, and the start is cleared, so a repeated note-off adds
    // nothing. Notes enter the list in the order they end; one that does not end stays in
    // notesInProgress_.
    auto noteEnd = [&](int note, double time) {
        auto& start = notesInProgress_[size_t(note)];
        if (!start) return;
        noteList.push_back(std::make_shared<MIDINoteDuration>(*start, time, note));
        start.reset();
    };
    // The track's channel events (as channelEvents() gives them), read in place: a song's note
    // maps are made as it opens, and building each event's message first costs most of the time.
    const auto parsed = midiTrack_->chunk.parsedEvents();
    for (const auto& e : *parsed) {
        const auto message = channelBytes(e);
        if (!message) continue;
        const uint8_t status = message->status;
        const auto rest = message->data;
        // A note message without its note number (cut short) says nothing about a note.
        if (rest.empty()) continue;
        if (rest.size() > 1) velocity = uint8_t(rest[1] & 0x7F);
        const double time = e.positionInBeats();
        const uint8_t kind = status >> 4;
        // parse() does not check data bytes for a set top bit, so the mask is what keeps the index
        // within 0 to 127.
        const int note = rest[0] & 0x7F;
        // A note-on with velocity 0 counts as a note-off. 90 3C 64 at beat 1 and 90 3C 00 at beat
        // 2 give note 60 from 1 to 2.
        if (kind == 0x9 && !(velocity && *velocity == 0))
            notesInProgress_[size_t(note)] = time;
        else if (kind == 0x9 || kind == 0x8)
            noteEnd(note, time);
    }
    if (noteList.size() > 1) {
        auto [lo, hi] = std::minmax_element(noteList.begin(), noteList.end(),
                                            [](const auto& a, const auto& b) { return a->noteNumber < b->noteNumber; });
        loNote = (*lo)->noteNumber;
        hiNote = (*hi)->noteNumber;
    }
    // Counts both ends: notes 60 to 72 span 13.
    noteRange = hiNote - loNote + 1;
}

}  // namespace tessaly
