/*
 * Keeps MIDI sequences as time-sorted event lists in beats, reads and writes them as Standard MIDI
 * Files, and plays them into audio units. A sequence owns its tracks and one separate tempo track,
 * from which a TempoMap is built whenever beats and seconds are converted. On start, the player
 * copies each track that has a destination unit into a Schedule, which a render observer reads;
 * edits to notes are therefore heard only after a restart. Iterators, tracks and players hold
 * plain pointers, so a sequence must outlive those that refer to it.
 */
#include "playback/MusicSequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "engine/MIDIEvent.h"
#include "engine/Settings.h"
#include "midi/MIDIByteHelpers.h"
#include "midi/MIDIFile.h"
#include "platform/audio/Time.h"

namespace tessaly {

namespace {

constexpr double kDefaultTempo = 120;
constexpr OSStatus kUnreadableFile = -10871;

// The data holds the record's raw bytes, laid out as the type demands. Readers copy them into a
// struct with memcpy, as a byte buffer is not an object of that type.
struct SeqEvent {
    MusicTimeStamp time = 0;
    MusicEventType type = kMusicEventType_NULL;
    std::vector<uint8_t> data;
};

// Size of an event record as the kind and its length fields give it; 0 for an unknown kind.
size_t recordSize(MusicEventType type, const void* record) {
    auto* bytes = static_cast<const uint8_t*>(record);
    switch (type) {
        case kMusicEventType_ExtendedTempo: return sizeof(ExtendedTempoEvent);
        case kMusicEventType_MIDINoteMessage: return sizeof(MIDINoteMessage);
        case kMusicEventType_MIDIChannelMessage: return sizeof(MIDIChannelMessage);
        case kMusicEventType_Meta: {
            uint32_t n;
            // A meta record keeps its data length at byte 4, a raw data record at byte 0. The
            // caller's buffer must really hold that many bytes after the header.
            std::memcpy(&n, bytes + 4, 4);
            return kMIDIMetaEventHeaderSize + n;
        }
        case kMusicEventType_MIDIRawData: {
            uint32_t n;
            std::memcpy(&n, bytes, 4);
            return kMIDIRawDataHeaderSize + n;
        }
        default: return 0;
    }
}

// A note at beat 2 lasting 1.5 ends at 3.5. Other events, and notes without a positive duration,
// end where they start.
double eventEnd(const SeqEvent& e) {
    if (e.type == kMusicEventType_MIDINoteMessage) {
        MIDINoteMessage m;
        std::memcpy(&m, e.data.data(), sizeof m);
        if (m.duration > 0) return e.time + double(m.duration);
    }
    return e.time;
}

// Beats <-> seconds over a list of (beat, bpm) changes; 120 before the first.
struct TempoMap {
    // One stretch of constant tempo; seconds is the time at which its first beat falls, so a
    // conversion needs just the one segment.
    struct Segment {
        double beat, bpm, seconds;
    };
    std::vector<Segment> segments{{0, kDefaultTempo, 0}};

    // Takes changes sorted by beat. With (0, 60) and (4, 120), the first replaces the default and
    // the second starts at second 4, so beat 6 falls at 4 + 2 * 60 / 120 = 5 seconds.
    void build(const std::vector<std::pair<double, double>>& changes) {
        segments = {{0, kDefaultTempo, 0}};
        for (auto [beat, bpm] : changes) {
            // Written as a negation so that a NaN tempo is dropped too; a tempo of zero would
            // divide by zero below.
            if (!(bpm > 0) || !std::isfinite(beat)) continue;
            beat = std::max(beat, 0.0);
            auto& last = segments.back();
            // Of several changes on one beat the last wins, and no segment of zero length arises.
            if (beat == last.beat) {
                last.bpm = bpm;
                continue;
            }
            double s = last.seconds + (beat - last.beat) * 60 / last.bpm;
            segments.push_back({beat, bpm, s});
        }
    }
    double seconds(double beats) const noexcept {
        // Searches from the end for the last segment starting at or before the beat. Beats below 0
        // stay in the first segment and give negative seconds.
        size_t i = segments.size() - 1;
        while (i > 0 && segments[i].beat > beats) --i;
        const auto& s = segments[i];
        return s.seconds + (beats - s.beat) * 60 / s.bpm;
    }
    double beats(double seconds) const noexcept {
        // The inverse of seconds(): in the map of 60 then 120 bpm from beat 4, second 5 gives 4 +
        // 1 * 120 / 60 = beat 6.
        size_t i = segments.size() - 1;
        while (i > 0 && segments[i].seconds > seconds) --i;
        const auto& s = segments[i];
        return s.beat + (seconds - s.seconds) * s.bpm / 60;
    }
};

}  // namespace

// Keeps its events sorted by time; the binary searches in insert and in the iterator's seek depend
// on that order.
class MusicTrackImpl {
public:
    MusicSequence sequence = nullptr;
    std::vector<SeqEvent> events;
    // In beats. Inserting grows it to cover an event's end, but removing events does not shrink
    // it.
    double length = 0;
    MusicTrackLoopInfo loop;
    // Ticks per beat, set on the tempo track by a file load; the property call refuses it for
    // other tracks.
    uint32_t resolution = 480;
    std::shared_ptr<platform::AUAudioUnit> destUnit;
    int32_t destNode = 0;
    uint32_t destEndpoint = 0;

    void insert(SeqEvent e) {
        // Read before the event is moved into the list below.
        length = std::max(length, eventEnd(e));
        // upper_bound puts the new event after those at the same time, so simultaneous events keep
        // the order of insertion.
        auto at = std::upper_bound(events.begin(), events.end(), e.time,
                                   [](double t, const SeqEvent& x) { return t < x.time; });
        events.insert(at, std::move(e));
    }
    // Copies the record, so the caller's buffer may go afterwards. Negative times become 0, while
    // infinite or NaN ones are refused, as NaN would break the sort order.
    OSStatus insertRecord(MusicTimeStamp time, MusicEventType type, const void* record) {
        if (!record || !std::isfinite(time)) return kAudio_ParamError;
        size_t n = recordSize(type, record);
        auto* b = static_cast<const uint8_t*>(record);
        insert({std::max(time, 0.0), type, std::vector<uint8_t>(b, b + n)});
        return platform::noErr;
    }
    // Events of [start, end) copied, times made relative to start.
    std::vector<SeqEvent> range(double start, double end) const {
        std::vector<SeqEvent> out;
        // Picks events by their start alone: a note that begins inside the range keeps its full
        // duration, even past the end.
        for (const auto& e : events)
            if (e.time >= start && e.time < end) {
                out.push_back(e);
                out.back().time -= start;
            }
        return out;
    }
};

// Tracks are held by pointer, so the handles given out stay valid while the list grows or other
// tracks are removed.
class MusicSequenceImpl {
public:
    std::vector<std::unique_ptr<MusicTrackImpl>> tracks;
    MusicTrackImpl tempoTrack;
    MusicSequenceImpl() { tempoTrack.sequence = this; }

    // Built afresh on each call, so an edit to the tempo track shows in the next conversion.
    TempoMap tempoMap() const {
        std::vector<std::pair<double, double>> changes;
        for (const auto& e : tempoTrack.events)
            if (e.type == kMusicEventType_ExtendedTempo) {
                ExtendedTempoEvent t;
                std::memcpy(&t, e.data.data(), sizeof t);
                changes.emplace_back(e.time, t.bpm);
            }
        TempoMap map;
        map.build(changes);
        return map;
    }
    MusicTrackImpl* newTrack() {
        tracks.push_back(std::make_unique<MusicTrackImpl>());
        tracks.back()->sequence = this;
        return tracks.back().get();
    }
};

// An index equal to the event count means past the end. The track must outlive the iterator.
class MusicEventIteratorImpl {
public:
    MusicTrackImpl* track;
    size_t index = 0;
    bool valid() const { return index < track->events.size(); }
};

// Layout: the type at byte 0, the length at byte 4, then the data and one extra zero byte.
// loadChunk cuts that byte off, so that the stored size matches recordSize.
std::vector<uint8_t> makeMetaEvent(uint8_t metaType, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(kMIDIMetaEventHeaderSize + data.size() + 1, 0);
    out[0] = metaType;
    uint32_t n = uint32_t(data.size());
    std::memcpy(out.data() + 4, &n, 4);
    std::copy(data.begin(), data.end(), out.begin() + kMIDIMetaEventHeaderSize);
    return out;
}

// Like makeMetaEvent, but with the length at byte 0 and no type.
std::vector<uint8_t> makeRawData(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out(kMIDIRawDataHeaderSize + bytes.size() + 1, 0);
    uint32_t n = uint32_t(bytes.size());
    std::memcpy(out.data(), &n, 4);
    std::copy(bytes.begin(), bytes.end(), out.begin() + kMIDIRawDataHeaderSize);
    return out;
}

// ---- sequences

OSStatus NewMusicSequence(MusicSequence* out) {
    if (!out) return kAudio_ParamError;
    *out = new MusicSequenceImpl;
    return platform::noErr;
}

// Frees the tracks as well, so their handles, and iterators on them, must not be used afterwards.
OSStatus DisposeMusicSequence(MusicSequence s) {
    if (!s) return kAudio_ParamError;
    delete s;
    return platform::noErr;
}

OSStatus MusicSequenceNewTrack(MusicSequence s, MusicTrack* out) {
    if (!s || !out) return kAudio_ParamError;
    *out = s->newTrack();
    return platform::noErr;
}

// The tempo track is not in the list searched here, so it is refused as not found.
OSStatus MusicSequenceDisposeTrack(MusicSequence s, MusicTrack t) {
    if (!s || !t) return kAudio_ParamError;
    auto it = std::find_if(s->tracks.begin(), s->tracks.end(), [t](const auto& p) { return p.get() == t; });
    // A track disposed already (or of another sequence) is refused, never freed twice.
    if (it == s->tracks.end()) return kAudioToolboxErr_TrackNotFound;
    s->tracks.erase(it);
    return platform::noErr;
}

OSStatus MusicSequenceGetTrackCount(MusicSequence s, uint32_t* out) {
    if (!s || !out) return kAudio_ParamError;
    *out = uint32_t(s->tracks.size());
    return platform::noErr;
}

OSStatus MusicSequenceGetIndTrack(MusicSequence s, uint32_t i, MusicTrack* out) {
    if (!s || !out) return kAudio_ParamError;
    if (i >= s->tracks.size()) return kAudioToolboxErr_TrackNotFound;
    *out = s->tracks[i].get();
    return platform::noErr;
}

// Points into the sequence itself. The tempo track is left out of the track count and cannot be
// reached by index.
OSStatus MusicSequenceGetTempoTrack(MusicSequence s, MusicTrack* out) {
    if (!s || !out) return kAudio_ParamError;
    *out = &s->tempoTrack;
    return platform::noErr;
}

OSStatus MusicSequenceGetSecondsForBeats(MusicSequence s, MusicTimeStamp beats, double* out) {
    if (!s || !out) return kAudio_ParamError;
    *out = s->tempoMap().seconds(beats);
    return platform::noErr;
}

OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence s, double seconds, MusicTimeStamp* out) {
    if (!s || !out) return kAudio_ParamError;
    *out = s->tempoMap().beats(seconds);
    return platform::noErr;
}

// ---- Standard MIDI Files

namespace {

// A file's quantities are at most four bytes long.
uint32_t readQuantity(std::span<const uint8_t> bytes, size_t& at) {
    // A position past the end is read as an empty span, since subspan with a larger offset is
    // undefined.
    const auto [count, value] = MIDIVariableLengthQuantity::read(bytes.subspan(std::min(at, bytes.size())), 4);
    at += size_t(count);
    return value;
}

void appendQuantity(std::vector<uint8_t>& out, uint32_t v) { MIDIVariableLengthQuantity::append(out, v); }

// Writes the low `bytes` bytes, highest first: 500000 in three bytes is 07 A1 20.
void appendBigEndian(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// Copies the struct byte for byte, so T must be trivially copyable.
template <typename T>
std::vector<uint8_t> recordBytes(const T& r) {
    std::vector<uint8_t> out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

// Converts one chunk into events, collecting them in a local list so that note durations can be
// filled in when the offs arrive. Tempo changes and time signatures go to the tempo track
// whichever chunk holds them. A null track sends the rest there too.
void loadChunk(const MIDIFileTrackChunk& chunk, MusicSequenceImpl& seq, MusicTrackImpl* track) {
    struct Pending {
        // An index and not a pointer, since the list reallocates as it grows.
        size_t index;
        double start;
    };
    std::vector<SeqEvent> out;
    std::map<int, std::deque<Pending>> held;  // channel << 8 | note
    double endOfTrack = 0;
    MusicTrackImpl& tempo = seq.tempoTrack;
    MusicTrackImpl* target = track ? track : &tempo;
    for (const auto& ce : chunk.chunkEvents()) {
        double beat = ce.positionInBeats();
        std::vector<uint8_t> bytes;
        // Puts the omitted status byte back, so the code below sees each event in full.
        if (ce.runningStatus) bytes.push_back(ce.runningStatus->byte);
        auto body = ce.eventData();
        bytes.insert(bytes.end(), body.begin(), body.end());
        if (bytes.empty()) continue;
        // Counted before any event is skipped, so the end-of-track marker sets the length even
        // though it is not stored.
        endOfTrack = std::max(endOfTrack, beat);
        uint8_t status = bytes[0];
        if (status == 0xFF) {
            if (bytes.size() < 2) continue;
            size_t at = 2;
            uint32_t n = readQuantity(bytes, at);
            // The stated length is cut to the bytes that are there.
            std::span<const uint8_t> data(bytes.data() + std::min(at, bytes.size()),
                                          std::min<size_t>(n, bytes.size() - std::min(at, bytes.size())));
            uint8_t type = bytes[1];
            // The writer adds its own end marker to each track.
            if (type == 0x2F) continue;
            if (type == 0x51) {
                if (data.size() < 3) continue;
                // Three bytes of microseconds per beat: 07 A1 20 is 500000, and 60e6 / 500000 is
                // 120 bpm. Zero is skipped, as it would divide by zero.
                uint32_t us = uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2];
                if (us == 0) continue;
                tempo.insert({beat, kMusicEventType_ExtendedTempo, recordBytes(ExtendedTempoEvent{60e6 / us})});
                continue;
            }
            auto record = makeMetaEvent(type, data);
            record.resize(kMIDIMetaEventHeaderSize + data.size());
            SeqEvent e{beat, kMusicEventType_Meta, std::move(record)};
            // 0x58 is the time signature, which applies to all tracks.
            if (type == 0x58) tempo.insert(std::move(e));
            else out.push_back(std::move(e));
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            size_t at = 1;
            uint32_t n = readQuantity(bytes, at);
            std::vector<uint8_t> message;
            // The file places the length between F0 and the message, so F0 is put back in front of
            // the data. An F7 event holds its bytes as they are and gets nothing added.
            if (status == 0xF0) message.push_back(0xF0);
            size_t avail = at <= bytes.size() ? std::min<size_t>(n, bytes.size() - at) : 0;
            message.insert(message.end(), bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())),
                           bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size()) + avail));
            auto record = makeRawData(message);
            record.resize(kMIDIRawDataHeaderSize + message.size());
            out.push_back({beat, kMusicEventType_MIDIRawData, std::move(record)});
            continue;
        }
        if (status < 0x80) continue;
        uint8_t kind = status & 0xF0, ch = status & 0x0F;
        uint8_t d1 = bytes.size() > 1 ? bytes[1] : 0, d2 = bytes.size() > 2 ? bytes[2] : 0;
        // Channel 2, note 60 gives 512 + 60 = 572, so equal notes on different channels are kept
        // apart.
        int key = ch << 8 | d1;
        if (kind == 0x90 && d2 > 0) {
            // Remembers where the note will stand, before it is appended with a duration of 0.
            held[key].push_back({out.size(), beat});
            out.push_back({beat, kMusicEventType_MIDINoteMessage,
                           recordBytes(MIDINoteMessage{ch, d1, d2, 0, 0})});
            continue;
        }
        // A note-on with velocity 0 arrives here as well and counts as an off with release
        // velocity 0.
        if (kind == 0x80 || kind == 0x90) {
            auto& q = held[key];
            // An off without a sounding note is dropped.
            if (q.empty()) continue;
            // The oldest note is released first: ons at 0 and 1 with offs at 2 and 3 give two
            // notes of 2 beats each.
            auto p = q.front();
            q.pop_front();
            MIDINoteMessage m;
            std::memcpy(&m, out[p.index].data.data(), sizeof m);
            m.duration = float(beat - p.start);
            m.releaseVelocity = kind == 0x80 ? d2 : 0;
            out[p.index].data = recordBytes(m);
            continue;
        }
        // Program change and channel pressure carry a single data byte, so the second is stored as
        // 0.
        bool twoBytes = kind == 0xC0 || kind == 0xD0;
        out.push_back({beat, kMusicEventType_MIDIChannelMessage,
                       recordBytes(MIDIChannelMessage{status, d1, uint8_t(twoBytes ? 0 : d2), 0})});
    }
    // Notes never released last to the end of the track.
    for (auto& [key, q] : held)
        for (auto p : q) {
            MIDINoteMessage m;
            std::memcpy(&m, out[p.index].data.data(), sizeof m);
            // A note started at 3 in a track that ends at 8 lasts 5 beats.
            m.duration = float(std::max(0.0, endOfTrack - p.start));
            out[p.index].data = recordBytes(m);
        }
    // Inserted only now that the durations are final, because insert uses them to grow the track's
    // length.
    for (auto& e : out) target->insert(std::move(e));
    target->length = std::max(target->length, endOfTrack);
}

// Looks at the status in force for each event, whether stated or running. Meta and system events,
// from 0xF0 up, do not count.
bool hasChannelEvents(const MIDIFileTrackChunk& chunk) {
    for (const auto& ce : chunk.chunkEvents()) {
        uint8_t s = ce.runningStatus ? ce.runningStatus->byte : (ce.eventData().empty() ? 0 : ce.eventData()[0]);
        if (s >= 0x80 && s < 0xF0) return true;
    }
    return false;
}

// Adds to what the sequence already holds: each chunk becomes a new track, and earlier tracks
// stay.
OSStatus loadBytes(MusicSequence s, std::span<const uint8_t> data, uint32_t fileType) {
    if (!s) return kAudio_ParamError;
    // A type of 0 leaves the kind open and is accepted; writing demands the MIDI type.
    if (fileType != 0 && fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
    if (data.size() > MIDIFile::kMaximumFileSize) return kUnreadableFile;
    MIDIFile file = MIDIFile::fromBytes(data);
    if (!file.header()) return kUnreadableFile;
    auto chunks = file.trackChunks();
    // A header that promises tracks with none found is refused, while a file that declares zero
    // tracks loads as empty.
    if (chunks.empty() && file.trackCount() > 0) return kUnreadableFile;
    if (auto tpb = file.ticksPerBeat()) s->tempoTrack.resolution = uint32_t(*tpb > 0 ? *tpb : 480);
    for (size_t i = 0; i < chunks.size(); ++i) {
        // A format-1 file's first track is its tempo track unless it holds channel events.
        bool tempoOnly = i == 0 && file.format() == 1 && !hasChannelEvents(chunks[i]);
        loadChunk(chunks[i], *s, tempoOnly ? nullptr : s->newTrack());
    }
    return platform::noErr;
}

struct OutEvent {
    int64_t tick;
    int order;  // at one tick: earlier notes' offs, then events in track order, then 0-length offs
    std::vector<uint8_t> bytes;
};

// Writes the track's events at absolute ticks, sorts them, then turns the ticks into deltas. The
// end-of-track marker falls at the track's length or the last event, whichever is later, so
// trailing silence is kept.
std::vector<uint8_t> trackChunkBytes(const MusicTrackImpl& track, int16_t resolution) {
    // Rounds to the nearest tick: beat 1.5 at 480 is tick 720.
    auto ticks = [&](double beats) { return int64_t(std::llround(std::max(0.0, beats) * resolution)); };
    std::vector<OutEvent> out;
    int64_t end = ticks(track.length);
    for (const auto& e : track.events) {
        int64_t t = ticks(e.time);
        end = std::max(end, t);
        const uint8_t* d = e.data.data();
        switch (e.type) {
            case kMusicEventType_MIDINoteMessage: {
                MIDINoteMessage m;
                std::memcpy(&m, d, sizeof m);
                int64_t off = ticks(e.time + std::max(0.0, double(m.duration)));
                end = std::max(end, off);
                // Velocity is at least 1, because a note-on with velocity 0 would be read as an
                // off.
                out.push_back({t, 1, {uint8_t(0x90 | (m.channel & 0x0F)), uint8_t(m.note & 0x7F),
                                      uint8_t(std::max<uint8_t>(1, m.velocity & 0x7F))}});
                // Where one note ends at tick 480 and the same note starts there, the off (0)
                // precedes the on (1). A note of no length needs its off after its own on, hence
                // 2.
                out.push_back({off, off > t ? 0 : 2,
                               {uint8_t(0x80 | (m.channel & 0x0F)), uint8_t(m.note & 0x7F),
                                uint8_t(m.releaseVelocity & 0x7F)}});
                break;
            }
            case kMusicEventType_MIDIChannelMessage: {
                MIDIChannelMessage m;
                std::memcpy(&m, d, sizeof m);
                // Only channel messages may be written this way; other statuses need a form of
                // their own.
                if (m.status < 0x80 || m.status >= 0xF0) break;
                std::vector<uint8_t> b{m.status, uint8_t(m.data1 & 0x7F)};
                uint8_t kind = m.status & 0xF0;
                if (kind != 0xC0 && kind != 0xD0) b.push_back(m.data2 & 0x7F);
                out.push_back({t, 1, std::move(b)});
                break;
            }
            case kMusicEventType_MIDIRawData: {
                uint32_t n;
                std::memcpy(&n, d, 4);
                const uint8_t* p = d + kMIDIRawDataHeaderSize;
                std::vector<uint8_t> b;
                // The bytes F0 01 F7 become F0 02 01 F7: the length goes after F0 and does not
                // count it. loadChunk undoes this. Other data is written under F7 with its full
                // length.
                if (n > 0 && p[0] == 0xF0) {
                    b.push_back(0xF0);
                    appendQuantity(b, n - 1);
                    b.insert(b.end(), p + 1, p + n);
                } else {
                    b.push_back(0xF7);
                    appendQuantity(b, n);
                    b.insert(b.end(), p, p + n);
                }
                out.push_back({t, 1, std::move(b)});
                break;
            }
            case kMusicEventType_Meta: {
                uint32_t n;
                std::memcpy(&n, d + 4, 4);
                if (d[0] == 0x2F) break;  // the writer ends every track itself
                std::vector<uint8_t> b{0xFF, uint8_t(d[0] & 0x7F)};
                appendQuantity(b, n);
                b.insert(b.end(), d + kMIDIMetaEventHeaderSize, d + kMIDIMetaEventHeaderSize + n);
                out.push_back({t, 1, std::move(b)});
                break;
            }
            case kMusicEventType_ExtendedTempo: {
                ExtendedTempoEvent x;
                std::memcpy(&x, d, sizeof x);
                if (!(x.bpm > 0)) break;
                // Held to 1...0xFFFFFF, as the field has three bytes; 120 bpm gives 500000.
                uint32_t us = uint32_t(std::clamp(std::llround(60e6 / x.bpm), 1ll, 0xFFFFFFll));
                std::vector<uint8_t> b{0xFF, 0x51, 0x03};
                appendBigEndian(b, us, 3);
                out.push_back({t, 1, std::move(b)});
                break;
            }
            default: break;
        }
    }
    // Stable, so that events with equal tick and order stay in track order.
    std::stable_sort(out.begin(), out.end(),
                     [](const OutEvent& a, const OutEvent& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
    std::vector<uint8_t> body;
    int64_t last = 0;
    for (const auto& e : out) {
        // 0x0FFFFFFF is the largest value that four bytes of seven bits can hold.
        appendQuantity(body, uint32_t(std::min<int64_t>(e.tick - last, 0x0FFFFFFF)));
        last = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    // With the last event at tick 960 and an end at 3840, the marker comes 2880 ticks later.
    appendQuantity(body, uint32_t(std::min<int64_t>(end - last, 0x0FFFFFFF)));
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> chunk{'M', 'T', 'r', 'k'};
    appendBigEndian(chunk, uint32_t(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

}  // namespace

OSStatus MusicSequenceFileLoad(MusicSequence s, const std::filesystem::path& url, uint32_t fileType, uint32_t) {
    if (!s) return kAudio_ParamError;
    std::error_code ec;
    auto size = std::filesystem::file_size(url, ec);
    // The size is checked before any memory is reserved for the file.
    if (ec || size > MIDIFile::kMaximumFileSize) return kUnreadableFile;
    std::ifstream in(url, std::ios::binary);
    if (!in) return kUnreadableFile;
    std::vector<uint8_t> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (!in) return kUnreadableFile;
    return loadBytes(s, bytes, fileType);
}

OSStatus MusicSequenceFileLoadData(MusicSequence s, std::span<const uint8_t> data, uint32_t fileType, uint32_t) {
    return loadBytes(s, data, fileType);
}

// Writes a format-1 file: the tempo track as the first chunk, then the tracks in order. The
// resolution is the caller's, not the one loaded; 0 or less gives 480.
OSStatus MusicSequenceFileCreateData(MusicSequence s, uint32_t fileType, uint32_t, int16_t resolution,
                                     std::vector<uint8_t>* out) {
    if (!s || !out) return kAudio_ParamError;
    if (fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
    if (resolution <= 0) resolution = 480;
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    // The header's count has 16 bits. The loop below stops after 65534 tracks, which with the
    // tempo track makes the 65535 stated here.
    appendBigEndian(file, uint32_t(std::min<size_t>(s->tracks.size() + 1, 0xFFFF)), 2);
    appendBigEndian(file, uint32_t(resolution), 2);
    auto tempo = trackChunkBytes(s->tempoTrack, resolution);
    file.insert(file.end(), tempo.begin(), tempo.end());
    for (size_t i = 0; i + 1 < 0xFFFF && i < s->tracks.size(); ++i) {
        auto c = trackChunkBytes(*s->tracks[i], resolution);
        file.insert(file.end(), c.begin(), c.end());
    }
    *out = std::move(file);
    return platform::noErr;
}

std::string CAShow(MusicSequence s) {
    if (!s) return "(no sequence)\n";
    std::ostringstream o;
    auto dump = [&](const char* title, const MusicTrackImpl& t) {
        o << title << " length " << t.length << ", " << t.events.size() << " events\n";
        for (const auto& e : t.events) {
            o << "  " << e.time << " type " << e.type << ":";
            for (uint8_t b : e.data) o << ' ' << int(b);
            o << '\n';
        }
    };
    dump("tempo track", s->tempoTrack);
    for (size_t i = 0; i < s->tracks.size(); ++i) dump(("track " + std::to_string(i)).c_str(), *s->tracks[i]);
    return o.str();
}

// ---- tracks

OSStatus MusicTrackGetSequence(MusicTrack t, MusicSequence* out) {
    if (!t || !out) return kAudio_ParamError;
    *out = t->sequence;
    return platform::noErr;
}

// Sets the loop or the length. A length may be set below existing events: they stay in the list,
// and the next insert can only raise it again.
OSStatus MusicTrackSetProperty(MusicTrack t, uint32_t id, const void* data, uint32_t length) {
    if (!t || !data) return kAudio_ParamError;
    switch (id) {
        case kSequenceTrackProperty_LoopInfo: {
            if (length != 0 && length < sizeof(MusicTrackLoopInfo)) return kAudio_ParamError;
            MusicTrackLoopInfo info;
            std::memcpy(&info, data, sizeof info);
            if (!std::isfinite(info.loopDuration)) return kAudio_ParamError;
            t->loop = info;
            return platform::noErr;
        }
        case kSequenceTrackProperty_TrackLength: {
            if (length != 0 && length < sizeof(double)) return kAudio_ParamError;
            double v;
            std::memcpy(&v, data, sizeof v);
            if (!std::isfinite(v)) return kAudio_ParamError;
            t->length = std::max(0.0, v);
            return platform::noErr;
        }
        case kSequenceTrackProperty_TimeResolution: return kAudio_ParamError;  // read only
        default: return kAudio_ParamError;
    }
}

OSStatus MusicTrackGetProperty(MusicTrack t, uint32_t id, void* out, uint32_t* ioLength) {
    if (!t || !out) return kAudio_ParamError;
    auto put = [&](const auto& v) {
        std::memcpy(out, &v, sizeof v);
        if (ioLength) *ioLength = sizeof v;
        return platform::noErr;
    };
    switch (id) {
        case kSequenceTrackProperty_LoopInfo: return put(t->loop);
        case kSequenceTrackProperty_TrackLength: return put(t->length);
        case kSequenceTrackProperty_TimeResolution: {
            // The resolution belongs to the sequence as a whole and is kept on its tempo track, so
            // other tracks refuse the request.
            if (t != &t->sequence->tempoTrack) return kAudio_ParamError;
            return put(uint32_t(t->resolution));
        }
        default: return kAudio_ParamError;
    }
}

// Shares ownership of the unit. A player picks up the change when it next starts.
OSStatus MusicTrackSetDestAudioUnit(MusicTrack t, std::shared_ptr<platform::AUAudioUnit> unit) {
    if (!t) return kAudio_ParamError;
    t->destUnit = std::move(unit);
    return platform::noErr;
}
OSStatus MusicTrackGetDestAudioUnit(MusicTrack t, std::shared_ptr<platform::AUAudioUnit>* out) {
    if (!t || !out) return kAudio_ParamError;
    *out = t->destUnit;
    return platform::noErr;
}
OSStatus MusicTrackSetDestNode(MusicTrack t, int32_t node) {
    if (!t) return kAudio_ParamError;
    t->destNode = node;
    return platform::noErr;
}
OSStatus MusicTrackSetDestMIDIEndpoint(MusicTrack t, uint32_t endpoint) {
    if (!t) return kAudio_ParamError;
    t->destEndpoint = endpoint;
    return platform::noErr;
}
OSStatus MusicTrackGetDestNode(MusicTrack t, int32_t* out) {
    if (!t || !out) return kAudio_ParamError;
    *out = t->destNode;
    return platform::noErr;
}
OSStatus MusicTrackGetDestMIDIEndpoint(MusicTrack t, uint32_t* out) {
    if (!t || !out) return kAudio_ParamError;
    *out = t->destEndpoint;
    return platform::noErr;
}

OSStatus MusicTrackNewMIDINoteEvent(MusicTrack t, MusicTimeStamp time, const MIDINoteMessage* m) {
    if (!t) return kAudio_ParamError;
    return t->insertRecord(time, kMusicEventType_MIDINoteMessage, m);
}
OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack t, MusicTimeStamp time, const MIDIChannelMessage* m) {
    if (!t) return kAudio_ParamError;
    return t->insertRecord(time, kMusicEventType_MIDIChannelMessage, m);
}
OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack t, MusicTimeStamp time, const MIDIRawData* d) {
    if (!t) return kAudio_ParamError;
    return t->insertRecord(time, kMusicEventType_MIDIRawData, d);
}
OSStatus MusicTrackNewMetaEvent(MusicTrack t, MusicTimeStamp time, const MIDIMetaEvent* e) {
    if (!t) return kAudio_ParamError;
    return t->insertRecord(time, kMusicEventType_Meta, e);
}
// Meant for the tempo track: tempoMap looks for tempo events there alone.
OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack t, MusicTimeStamp time, double bpm) {
    if (!t) return kAudio_ParamError;
    if (!(bpm > 0) || !std::isfinite(bpm)) return kAudio_ParamError;
    ExtendedTempoEvent e{bpm};
    return t->insertRecord(time, kMusicEventType_ExtendedTempo, &e);
}

// Removes events by start time and leaves the track's length as it is. A note that begins before
// the range stays, even if it sounds into it.
OSStatus MusicTrackClear(MusicTrack t, MusicTimeStamp start, MusicTimeStamp end) {
    if (!t) return kAudio_ParamError;
    if (std::isnan(start) || std::isnan(end)) return kAudio_ParamError;
    // An empty or reversed range removes nothing and is no error.
    if (!(end > start)) return platform::noErr;
    // Events at or past the length are outside the track; a clear reaching the length takes them.
    double stop = end >= t->length ? INFINITY : end;
    // In a track of length 4, clearing 2 to 4 also takes an event at 9; clearing 2 to 3.5 does
    // not.
    std::erase_if(t->events, [&](const SeqEvent& e) { return e.time >= start && e.time < stop; });
    return platform::noErr;
}

// Lays copies of the source's events over the destination, whose own events stay where they are.
OSStatus MusicTrackMerge(MusicTrack src, MusicTimeStamp start, MusicTimeStamp end, MusicTrack dest,
                         MusicTimeStamp destTime) {
    if (!src || !dest || !(end >= start) || !std::isfinite(destTime)) return kAudio_ParamError;
    // range returns copies, so a track can be merged into itself without the loop meeting its own
    // inserts.
    for (auto& e : src->range(start, end)) {
        e.time += destTime;
        dest->insert(std::move(e));
    }
    return platform::noErr;
}

// Opens a gap of the range's length at destTime and fills it with copies. Taking 2 to 4 to beat 1
// moves an event from 1.5 to 3.5 and puts the one from 2.5 at 1.5.
OSStatus MusicTrackCopyInsert(MusicTrack src, MusicTimeStamp start, MusicTimeStamp end, MusicTrack dest,
                              MusicTimeStamp destTime) {
    if (!src || !dest || !(end >= start) || !std::isfinite(destTime)) return kAudio_ParamError;
    // Copied before the shift below, which would alter the times if source and destination are the
    // same track.
    auto moved = src->range(start, end);
    double span = end - start;
    bool grew = false;
    // All later events move by the same span, so the list stays sorted.
    for (auto& e : dest->events)
        if (e.time >= destTime) {
            e.time += span;
            grew = true;
        }
    if (grew) dest->length += span;
    for (auto& e : moved) {
        e.time += destTime;
        dest->insert(std::move(e));
    }
    return platform::noErr;
}

// ---- iterators

OSStatus NewMusicEventIterator(MusicTrack t, MusicEventIterator* out) {
    if (!t || !out) return kAudio_ParamError;
    *out = new MusicEventIteratorImpl{t, 0};
    return platform::noErr;
}
OSStatus DisposeMusicEventIterator(MusicEventIterator i) {
    if (!i) return kAudio_ParamError;
    delete i;
    return platform::noErr;
}
// Stops at the first event at or after the time; if there is none, the iterator stands past the
// end.
OSStatus MusicEventIteratorSeek(MusicEventIterator i, MusicTimeStamp time) {
    if (!i || std::isnan(time)) return kAudio_ParamError;
    auto& ev = i->track->events;
    i->index = size_t(std::lower_bound(ev.begin(), ev.end(), time,
                                       [](const SeqEvent& x, double t) { return x.time < t; }) -
                      ev.begin());
    return platform::noErr;
}
// May step from the last event to past the end; a further call reports the end of the track.
OSStatus MusicEventIteratorNextEvent(MusicEventIterator i) {
    if (!i) return kAudio_ParamError;
    if (!i->valid()) return kAudioToolboxErr_EndOfTrack;
    ++i->index;
    return platform::noErr;
}
OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator i) {
    if (!i) return kAudio_ParamError;
    if (i->index == 0) return kAudioToolboxErr_StartOfTrack;
    i->index = std::min(i->index, i->track->events.size()) - 1;
    return platform::noErr;
}
OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator i, bool* out) {
    if (!i || !out) return kAudio_ParamError;
    *out = i->valid();
    return platform::noErr;
}
OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator i, bool* out) {
    if (!i || !out) return kAudio_ParamError;
    *out = i->index + 1 < i->track->events.size();
    return platform::noErr;
}
OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator i, bool* out) {
    if (!i || !out) return kAudio_ParamError;
    *out = i->index > 0 && !i->track->events.empty();
    return platform::noErr;
}
// The data pointer leads into the track's own storage, so it holds only until the event or the
// list is changed.
OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator i, MusicTimeStamp* time, MusicEventType* type,
                                        const void** data, uint32_t* size) {
    if (!i) return kAudio_ParamError;
    if (!i->valid()) return kAudioToolboxErr_EndOfTrack;
    const auto& e = i->track->events[i->index];
    if (time) *time = e.time;
    if (type) *type = e.type;
    if (data) *data = e.data.empty() ? nullptr : e.data.data();
    if (size) *size = uint32_t(e.data.size());
    return platform::noErr;
}
// Replaces type and data but keeps the time, so the order is unaffected. The length can grow with
// a longer note but does not shrink.
OSStatus MusicEventIteratorSetEventInfo(MusicEventIterator i, MusicEventType type, const void* record) {
    if (!i || !record) return kAudio_ParamError;
    if (!i->valid()) return kAudioToolboxErr_EndOfTrack;
    size_t n = recordSize(type, record);
    if (n == 0) return kAudioToolboxErr_InvalidEventType;
    auto& e = i->track->events[i->index];
    auto* b = static_cast<const uint8_t*>(record);
    e.type = type;
    e.data.assign(b, b + n);
    i->track->length = std::max(i->track->length, eventEnd(e));
    return platform::noErr;
}
// Takes the event out and inserts it again at its sorted place, with the iterator following it.
OSStatus MusicEventIteratorSetEventTime(MusicEventIterator i, MusicTimeStamp time) {
    if (!i || !std::isfinite(time)) return kAudio_ParamError;
    if (!i->valid()) return kAudioToolboxErr_EndOfTrack;
    SeqEvent e = std::move(i->track->events[i->index]);
    i->track->events.erase(i->track->events.begin() + std::ptrdiff_t(i->index));
    e.time = std::max(0.0, time);
    i->track->insert(e);
    auto& ev = i->track->events;
    // insert placed the event after all others at its time, so the last match is the moved one
    // even among identical events.
    for (size_t k = 0; k < ev.size(); ++k)
        if (ev[k].time == e.time && ev[k].data == e.data) i->index = k;
    return platform::noErr;
}
// The index stays, so the iterator now stands on the event that followed, or past the end.
OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator i) {
    if (!i) return kAudio_ParamError;
    if (!i->valid()) return kAudioToolboxErr_EndOfTrack;
    i->track->events.erase(i->track->events.begin() + std::ptrdiff_t(i->index));
    return platform::noErr;
}

// ---- players

namespace {

// What a unit's render observer plays: built on the control thread at start, read only after.
struct Schedule {
    struct Message {
        double beat;
        uint8_t bytes[3];
        uint8_t length;
    };
    TempoMap tempo;
    std::vector<Message> messages;  // sorted by beat, within [0, loop length) when looping
    MusicTrackLoopInfo loop;
    platform::AUScheduleMIDIEventBlock midiBlock;
    double startBeat = 0, startSeconds = 0, rate = 1, sampleRate = 44100;
    // Render thread only.
    bool started = false;
    double startSample = 0;

    // Finds the message's sample within the cycle. From beat 0 at 120 bpm, rate 2 and 44100 Hz,
    // beat 4 is 2 seconds of music, played in 1, so it lies 44100 samples after the start; a cycle
    // beginning 43900 samples in gets offset 200.
    void send(const Message& m, double beat, double cycleStart, uint32_t frames) const noexcept {
        double at = startSample + (tempo.seconds(beat) - startSeconds) / rate * sampleRate - cycleStart;
        // Rounding can reach the cycle's end: 511.7 in a cycle of 512 frames becomes 512 and is
        // held to 511.
        int64_t offset = std::clamp<int64_t>(int64_t(std::llround(at)), 0, int64_t(frames ? frames - 1 : 0));
        midiBlock(platform::AUEventSampleTimeImmediate + offset, 0, m.length, m.bytes);
    }

    void render(const platform::AudioTimeStamp& ts, uint32_t frames) noexcept {
        // The first cycle fixes the sample at which the start beat sounds.
        if (!started) {
            started = true;
            startSample = ts.mSampleTime;
        }
        double s0 = ts.mSampleTime, s1 = s0 + frames;
        // Inverts the formula in send: samples since the start become seconds, scaled by the rate,
        // then beats.
        auto beatAt = [&](double sample) {
            return tempo.beats(startSeconds + (sample - startSample) / sampleRate * rate);
        };
        double b0 = beatAt(s0), b1 = beatAt(s1);
        // A cycle without frames covers no beats.
        if (!(b1 > b0)) return;
        // Plays messages from `from` up to but not including `to`, in beats of the stored list;
        // base moves them to their place on the running timeline. The open end keeps a message on
        // a cycle boundary from being sent twice.
        auto playRange = [&](double from, double to, double base) {
            auto it = std::lower_bound(messages.begin(), messages.end(), from,
                                       [](const Message& m, double b) { return m.beat < b; });
            for (; it != messages.end() && it->beat < to; ++it) send(*it, base + it->beat, s0, frames);
        };
        double d = loop.loopDuration;
        if (!(d > 0)) {
            playRange(b0, b1, 0);
            return;
        }
        // Every pass the cycle touches, so loops shorter than a cycle keep playing.
        for (double pass = std::floor(b0 / d); pass * d < b1; ++pass) {
            // Zero loops or fewer sets no limit.
            if (loop.numberOfLoops > 0 && pass >= loop.numberOfLoops) break;
            double base = pass * d;
            // With a loop of 4 and a cycle from beat 3.9 to 4.1, pass 0 covers 3.9 to 4 and pass 1
            // covers 0 to 0.1 with base 4. Tempo is looked up at the unrolled beat, so tempo
            // changes do not repeat with the loop.
            playRange(std::max(b0, base) - base, std::min(b1, base + d) - base, base);
        }
    }
};

}  // namespace

// Tracks position by the host clock while schedules count samples. The sequence is not owned and
// must exist while playing, since even stopping reads its tempo.
class MusicPlayerImpl {
public:
    MusicSequence sequence = nullptr;
    bool playing = false;
    double time = 0;  // beat while stopped, or at start
    double rate = 1;
    uint64_t hostStart = 0;
    // The sequence's seconds at the starting beat; hostStart is the clock reading of the same
    // moment.
    double secondsStart = 0;
    // Holds the unit, so its observer can be removed even if the track has been given another unit
    // since.
    struct Installed {
        std::shared_ptr<platform::AUAudioUnit> unit;
        platform::NSInteger token;
    };
    std::vector<Installed> observers;
    std::vector<std::shared_ptr<Schedule>> schedules;

    TempoMap tempo() const { return sequence ? sequence->tempoMap() : TempoMap{}; }

    // Elapsed time is scaled by the rate before it becomes beats: from beat 0 at 120 bpm and rate
    // 0.5, 4 seconds give 2 seconds of music, or beat 4.
    double now() const {
        if (!playing) return time;
        double elapsed = platform::AVAudioTime::secondsForHostTime(platform::mach_absolute_time() - hostStart);
        return tempo().beats(secondsStart + elapsed * rate);
    }

    // Needs a sequence, and time, secondsStart and rate already set, as they are copied into each
    // schedule. Notes and channel messages are scheduled; meta, raw data and tempo events are not
    // sent to the unit.
    void install() {
        TempoMap map = tempo();
        for (const auto& t : sequence->tracks) {
            if (!t->destUnit) continue;
            auto block = t->destUnit->scheduleMIDIEventBlock();
            if (!block) continue;
            auto s = std::make_shared<Schedule>();
            s->tempo = map;
            s->loop = t->loop;
            s->midiBlock = std::move(block);
            s->startBeat = time;
            s->startSeconds = secondsStart;
            s->rate = rate;
            s->sampleRate = Settings::sampleRate();
            double d = t->loop.loopDuration;
            for (const auto& e : t->events) {
                // Events at or past the loop's length would never be reached.
                if (d > 0 && e.time >= d) continue;
                if (e.type == kMusicEventType_MIDINoteMessage) {
                    MIDINoteMessage m;
                    std::memcpy(&m, e.data.data(), sizeof m);
                    double off = e.time + std::max(0.0, double(m.duration));
                    if (d > 0) off = std::min(off, d);
                    uint8_t ch = m.channel & 0x0F;
                    s->messages.push_back({e.time, {uint8_t(0x90 | ch), m.note, m.velocity}, 3});
                    s->messages.push_back({off, {uint8_t(0x80 | ch), m.note, m.releaseVelocity}, 3});
                } else if (e.type == kMusicEventType_MIDIChannelMessage) {
                    MIDIChannelMessage m;
                    std::memcpy(&m, e.data.data(), sizeof m);
                    uint8_t kind = m.status & 0xF0;
                    uint8_t len = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
                    s->messages.push_back({e.time, {m.status, m.data1, m.data2}, len});
                }
            }
            // Stable: a zero-length note's on stays before its own off.
            std::stable_sort(s->messages.begin(), s->messages.end(),
                             [](const auto& a, const auto& b) { return a.beat < b.beat; });
            // The observer holds a plain pointer, so the schedule must stay in schedules until the
            // observer is removed.
            Schedule* raw = s.get();
            auto token = t->destUnit->tokenByAddingRenderObserver(
                [raw](platform::AudioUnitRenderActionFlags flags, const platform::AudioTimeStamp* ts, uint32_t frames,
                      platform::NSInteger) {
                    if (flags != platform::kAudioUnitRenderAction_PreRender || !ts) return;
                    raw->render(*ts, frames);
                });
            observers.push_back({t->destUnit, token});
            schedules.push_back(std::move(s));
        }
    }

    // Observers are removed before the schedules they point to are freed. All-notes-off then goes
    // out on all 16 channels, because the offs of sounding notes will no longer be sent.
    void uninstall() {
        for (auto& o : observers) {
            o.unit->removeRenderObserver(o.token);
            if (auto block = o.unit->scheduleMIDIEventBlock())
                for (uint8_t ch = 0; ch < 16; ++ch) {
                    uint8_t allOff[3] = {uint8_t(midi::kControlChange | ch), midi::kAllNotesOffController, 0};
                    block(platform::AUEventSampleTimeImmediate, 0, 3, allOff);
                }
        }
        observers.clear();
        schedules.clear();
    }

    void start() {
        // Computed before install, which copies it.
        secondsStart = tempo().seconds(time);
        hostStart = platform::mach_absolute_time();
        playing = true;
        if (sequence) install();
    }
    void stop() {
        // Must come before playing is cleared, as now() would then just return the old time.
        time = now();
        playing = false;
        uninstall();
    }
};

OSStatus NewMusicPlayer(MusicPlayer* out) {
    if (!out) return kAudio_ParamError;
    *out = new MusicPlayerImpl;
    return platform::noErr;
}
// Stopping first takes the observers off units that may outlive the player. The sequence is left
// alone.
OSStatus DisposeMusicPlayer(MusicPlayer p) {
    if (!p) return kAudio_ParamError;
    if (p->playing) p->stop();
    delete p;
    return platform::noErr;
}
OSStatus MusicPlayerSetSequence(MusicPlayer p, MusicSequence s) {
    if (!p) return kAudio_ParamError;
    // Stops while the old sequence is still set, since its tempo gives the beat at which playback
    // stood. That beat is kept for the new one, and playback does not resume.
    if (p->playing) p->stop();
    p->sequence = s;
    return platform::noErr;
}
OSStatus MusicPlayerGetSequence(MusicPlayer p, MusicSequence* out) {
    if (!p || !out) return kAudio_ParamError;
    if (!p->sequence) return kAudioToolboxErr_NoSequence;
    *out = p->sequence;
    return platform::noErr;
}
// Only checks the handle; schedules are built on start.
OSStatus MusicPlayerPreroll(MusicPlayer p) { return p ? platform::noErr : kAudio_ParamError; }
OSStatus MusicPlayerStart(MusicPlayer p) {
    if (!p) return kAudio_ParamError;
    if (!p->sequence) return kAudioToolboxErr_NoSequence;
    // Starting a running player changes nothing, so its schedules are not installed twice.
    if (!p->playing) p->start();
    return platform::noErr;
}
OSStatus MusicPlayerStop(MusicPlayer p) {
    if (!p) return kAudio_ParamError;
    if (p->playing) p->stop();
    return platform::noErr;
}
OSStatus MusicPlayerIsPlaying(MusicPlayer p, bool* out) {
    if (!p || !out) return kAudio_ParamError;
    *out = p->playing;
    return platform::noErr;
}
OSStatus MusicPlayerSetTime(MusicPlayer p, MusicTimeStamp time) {
    if (!p || !std::isfinite(time)) return kAudio_ParamError;
    bool was = p->playing;
    // stop writes the current beat to time, so the new one is set after it. Restarting rebuilds
    // the schedules from there.
    if (was) p->stop();
    p->time = std::max(0.0, time);
    if (was) p->start();
    return platform::noErr;
}
OSStatus MusicPlayerGetTime(MusicPlayer p, MusicTimeStamp* out) {
    if (!p || !out) return kAudio_ParamError;
    *out = p->now();
    return platform::noErr;
}
OSStatus MusicPlayerSetPlayRateScalar(MusicPlayer p, double rate) {
    if (!p || !(rate > 0) || !std::isfinite(rate)) return kAudio_ParamError;
    bool was = p->playing;
    // Stopping first settles the position at the old rate; the new one then applies from that beat
    // on.
    if (was) p->stop();
    p->rate = rate;
    if (was) p->start();
    return platform::noErr;
}
OSStatus MusicPlayerGetPlayRateScalar(MusicPlayer p, double* out) {
    if (!p || !out) return kAudio_ParamError;
    *out = p->rate;
    return platform::noErr;
}
// Only a playing player has a start to measure from. Started at beat 0 at 120 bpm, beat 4 falls 2
// seconds after hostStart at rate 1, and 1 second after at rate 2.
OSStatus MusicPlayerGetHostTimeForBeats(MusicPlayer p, MusicTimeStamp beats, uint64_t* out) {
    if (!p || !out || !std::isfinite(beats)) return kAudio_ParamError;
    if (!p->playing) return kAudioToolboxErr_InvalidPlayerState;
    double seconds = (p->tempo().seconds(beats) - p->secondsStart) / p->rate;
    if (seconds >= 0) *out = p->hostStart + platform::AVAudioTime::hostTimeForSeconds(seconds);
    else {
        // Host time is unsigned, so a beat before the start is subtracted as a positive amount,
        // and the result stops at 0.
        uint64_t back = platform::AVAudioTime::hostTimeForSeconds(-seconds);
        *out = back > p->hostStart ? 0 : p->hostStart - back;
    }
    return platform::noErr;
}
OSStatus MusicPlayerGetBeatsForHostTime(MusicPlayer p, uint64_t hostTime, MusicTimeStamp* out) {
    if (!p || !out) return kAudio_ParamError;
    if (!p->playing) return kAudioToolboxErr_InvalidPlayerState;
    // Subtracts the smaller from the larger and restores the sign, as unsigned host times would
    // wrap for a moment before the start.
    double elapsed = hostTime >= p->hostStart
                         ? platform::AVAudioTime::secondsForHostTime(hostTime - p->hostStart)
                         : -platform::AVAudioTime::secondsForHostTime(p->hostStart - hostTime);
    *out = p->tempo().beats(p->secondsStart + elapsed * p->rate);
    return platform::noErr;
}

}  // namespace tessaly
