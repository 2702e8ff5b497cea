/*
 * Wraps the platform's music sequence API: it builds, edits, loads and exports sequences of tracks
 * and drives a player over them. A sequencer owns one sequence and one player and keeps a list of
 * track managers. A manager edits one track and keeps a snapshot track, in its own or a shared
 * sequencer, to return to. Loading drops the old tracks first, reads the file into the same
 * sequence and then wraps the tracks found there. Tempo and time signatures live in the separate
 * tempo track. Lengths and positions are in beats, and many failures are only logged.
 */
#include "playback/AppleSequencer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"

namespace tessaly {

namespace {

// Stamps a beat count with the sample rate set at the time of the call. The tempo stays at the
// Duration's default; length() fills it in itself.
Duration beatsAt(double beats) {
    Duration d(beats);
    d.sampleRate = Settings::sampleRate();
    return d;
}

// The shortest text that reads back as the same value, with ".0" on whole numbers.
template <typename T>
std::string shortest(T v) {
    // Without a format argument to_chars picks the shortest round-trip form, for which 64
    // characters are ample. 3 gives "3" and becomes "3.0"; 0.5, 1e+20, inf and nan contain one of
    // the searched characters and stay as they are.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

// The status is ignored, so a track whose length cannot be read counts as 0 beats long.
double readLength(MusicTrack track) {
    double length = 0;
    uint32_t size = 0;
    MusicTrackGetProperty(track, kSequenceTrackProperty_TrackLength, &length, &size);
    return length;
}

void writeLength(MusicTrack track, double beats) {
    MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &beats, 0);
}

// Floating remainder with the dividend's sign; 0 for a divisor of 0 (never NaN).
double remainder0(double x, double y) {
    // fmod would give NaN for a zero divisor or an infinite dividend. The zero case is ordinary
    // here: an empty sequencer has length 0, and its relative position must still be 0. Otherwise
    // 9 over 4 gives 1 and -1 over 4 gives -1.
    if (!(y != 0) || !std::isfinite(x)) return 0;
    return std::fmod(x, y);
}

// Takes the high four bits of a status byte. Program change (12) is absent because debug() prints
// it in its own form first; a null result makes debug() print nothing for that message.
const char* statusName(uint8_t nibble) {
    switch (nibble) {
        case 8: return "noteOff";
        case 9: return "noteOn";
        case 10: return "polyphonicAftertouch";
        case 11: return "controllerChange";
        case 13: return "channelAftertouch";
        case 14: return "pitchWheel";
        default: return nullptr;
    }
}

}  // namespace

// ---- MusicTrackManager

MusicTrackManager::MusicTrackManager(const std::string& name) : sequencer(std::make_shared<AppleSequencer>()) {
    name_ = name;
    if (!sequencer->sequence) {
        platform::failure("Sequence is nil");
    }
    // The handles start null and are tested together with the status, so the optionals hold either
    // a usable track or nothing. The other methods rely on that and test only the optional.
    MusicTrack t = nullptr;
    if (MusicSequenceNewTrack(*sequencer->sequence, &t) == platform::noErr && t) internalMusicTrack = t;
    MusicTrack i = nullptr;
    if (MusicSequenceNewTrack(*sequencer->sequence, &i) == platform::noErr && i) initMusicTrack = i;
    trackPointer = internalMusicTrack;
    initTrackPointer = initMusicTrack;
    // Only the working track gets the name event. The init track stays empty, so a later
    // resetToInit() on such a manager brings back no events.
    if (internalMusicTrack) nameTrack();
}

// Wraps a track that lives in some other sequence. The manager makes a private sequencer whose
// only use here is to hold the init track, so the sequence owning the wrapped track gains no extra
// track. The name is written before the snapshot is taken.
MusicTrackManager::MusicTrackManager(MusicTrack musicTrack, const std::string& name, bool writeName)
    : internalMusicTrack(musicTrack), sequencer(std::make_shared<AppleSequencer>()), trackPointer(musicTrack) {
    name_ = name;
    if (writeName) nameTrack();
    initSequence();
}

// Here the init track is created in the sequencer passed in, so that sequence gains one more track
// than the caller sees in its manager list.
MusicTrackManager::MusicTrackManager(MusicTrack musicTrack, std::shared_ptr<AppleSequencer> seq)
    : internalMusicTrack(musicTrack), sequencer(std::move(seq)), trackPointer(musicTrack) {
    initSequence();
}

void MusicTrackManager::nameTrack() {
    // Meta type 3 is the track name of the MIDI file standard. The record is a header followed by
    // the name's bytes, so it is built in a byte buffer that has to outlive the insert call.
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(name_.data()), name_.size());
    auto record = makeMetaEvent(3, bytes);
    if (MusicTrackNewMetaEvent(*internalMusicTrack, 0, reinterpret_cast<const MIDIMetaEvent*>(record.data())) !=
        platform::noErr)
        Log("Unable to name Track");
}

void MusicTrackManager::initSequence() {
    if (!sequencer || !sequencer->sequence) {
        Log("Sequence is nil");
        return;
    }
    // Takes the snapshot that resetToInit() restores: a second track receives a merged copy of the
    // current events and then the same length. The length is set explicitly because initLength()
    // is what later decides how much is restored.
    MusicTrack i = nullptr;
    if (MusicSequenceNewTrack(*sequencer->sequence, &i) == platform::noErr && i) initMusicTrack = i;
    if (initMusicTrack && internalMusicTrack) {
        initTrackPointer = initMusicTrack;
        MusicTrackMerge(*internalMusicTrack, 0, length(), *initMusicTrack, 0);
        writeLength(*initMusicTrack, length());
    }
}

double MusicTrackManager::length() const { return internalMusicTrack ? readLength(*internalMusicTrack) : 0; }
double MusicTrackManager::initLength() const { return initMusicTrack ? readLength(*initMusicTrack) : 0; }

// Any event counts, a name or other meta event included, so a named track without notes is not
// empty. A missing track or iterator is reported as empty, which makes callers skip work on it.
bool MusicTrackManager::isEmpty() const {
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return true;
    }
    MusicEventIterator it = nullptr;
    if (NewMusicEventIterator(*internalMusicTrack, &it) != platform::noErr || !it) {
        Log("Unable to create iterator");
        return true;
    }
    // A new iterator stands on the first event, so having no current event means the track has
    // none at all.
    bool has = false;
    MusicEventIteratorHasCurrentEvent(it, &has);
    DisposeMusicEventIterator(it);
    return !has;
}

void MusicTrackManager::setNodeOutput(int32_t node) {
    if (internalMusicTrack) MusicTrackSetDestNode(*internalMusicTrack, node);
}
void MusicTrackManager::setMIDIOutput(uint32_t endpoint) {
    if (internalMusicTrack) MusicTrackSetDestMIDIEndpoint(*internalMusicTrack, endpoint);
}
void MusicTrackManager::setAudioUnitOutput(std::shared_ptr<platform::AUAudioUnit> unit) {
    if (internalMusicTrack) MusicTrackSetDestAudioUnit(*internalMusicTrack, std::move(unit));
}

void MusicTrackManager::setLoopInfo(const Duration& duration, int loopCount) {
    if (!internalMusicTrack) return;
    // The platform loops the last duration.beats of the track, and a count of 0 repeats without
    // end. On a track of 8 beats, a duration of 4 repeats beats 4 to 8. A duration of 0 turns
    // looping off.
    MusicTrackLoopInfo info{duration.beats, int32_t(loopCount)};
    MusicTrackSetProperty(*internalMusicTrack, kSequenceTrackProperty_LoopInfo, &info, sizeof info);
}

// Changes the length property alone. Unlike setLength(), it neither copies events nor shortens
// notes that reach past the new end.
void MusicTrackManager::setLengthSoft(const Duration& duration) {
    if (internalMusicTrack) writeLength(*internalMusicTrack, duration.beats);
}

// Sets the length by a round trip through a temporary sequence: the events from 0 up to the new
// end are copied out, the track is cleared, the copies come back, and notes crossing the end are
// shortened. The temporary track and sequence belong to this call, so an early return has to
// release what was made.
void MusicTrackManager::setLength(const Duration& duration) {
    double L = duration.beats;
    MusicSequence temp = nullptr;
    if (NewMusicSequence(&temp) != platform::noErr || !temp) {
        Log("Unable to create temp sequence in setLength");
        return;
    }
    MusicTrack tempTrack = nullptr;
    MusicSequenceNewTrack(temp, &tempTrack);
    if (!tempTrack || !internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        DisposeMusicSequence(temp);
        return;
    }
    MusicTrack track = *internalMusicTrack;
    writeLength(track, L);
    // Nothing needs copying when the track has no events; setting the length is the whole job.
    if (!isNotEmpty()) {
        writeLength(track, L);
        MusicSequenceDisposeTrack(temp, tempTrack);
        DisposeMusicSequence(temp);
        return;
    }
    // The copy must be made before clear(), which removes the originals.
    MusicTrackCopyInsert(track, 0, L, tempTrack, 0);
    // CopyInsert adds to what is there, so without this the events between 0 and L would end up in
    // the track twice.
    clear();
    writeLength(track, L);
    MusicTrackCopyInsert(tempTrack, 0, L, track, 0);
    // Inserting can stretch the track, so the length is set again once the events are back.
    writeLength(track, L);
    // Notes reaching past the new end are cut at it.
    bool damaged = false;
    iterateMusicTrack(
        track,
        [&](MusicEventIterator it, MusicTimeStamp t, MusicEventType type, const void* data, uint32_t, bool&) {
            // The walk cannot be stopped from inside the handler, so the flag turns the remaining
            // calls into no-ops. After one note without data, the later notes keep their
            // durations.
            if (damaged || type != kMusicEventType_MIDINoteMessage) return;
            if (!data) {
                Log("Problem with raw midi note message");
                damaged = true;
                return;
            }
            // Copying the bytes out avoids reading a struct through a pointer that may not be
            // aligned for it; the other event readers do the same.
            MIDINoteMessage m;
            std::memcpy(&m, data, sizeof m);
            if (t + double(m.duration) > L) {
                // With L = 4, a note at 3.5 lasting 1 beat ends at 4.5 and is rewritten with a
                // duration of 0.5. A note ending exactly at L is left alone. The rewritten note
                // gets release velocity 0.
                MIDINoteMessage cut{m.channel, m.note, m.velocity, 0, float(L - t)};
                MusicEventIteratorSetEventInfo(it, kMusicEventType_MIDINoteMessage, &cut);
            }
        },
        "Unable to create iterator in setLength");
    MusicSequenceDisposeTrack(temp, tempTrack);
    DisposeMusicSequence(temp);
}

void MusicTrackManager::clear() {
    // Meta events are removed by a walk over the whole track, wherever they lie, while the range
    // clear below reaches only from 0 to the current length. A track that held nothing but meta
    // events is empty by then and skips the range clear.
    clearMetaEvents();
    if (internalMusicTrack && isNotEmpty()) MusicTrackClear(*internalMusicTrack, 0, length());
}

// Takes the track's name event away as well; name_ keeps its value.
void MusicTrackManager::clearMetaEvents() {
    clearHelper([](MusicEventType type, const void*) { return type == kMusicEventType_Meta; }, "clearMetaEvents");
}
// System exclusive messages are stored as raw data events, the kind that addSysEx() inserts.
void MusicTrackManager::clearSysExEvents() {
    clearHelper([](MusicEventType type, const void*) { return type == kMusicEventType_MIDIRawData; }, "clearSysExEvents");
}

// Matches the note number alone, so notes of that number go on whatever channel and at whatever
// time they lie.
void MusicTrackManager::clearNote(uint8_t note) {
    clearHelper(
        [note](MusicEventType type, const void* data) {
            if (type != kMusicEventType_MIDINoteMessage || !data) return false;
            MIDINoteMessage m;
            std::memcpy(&m, data, sizeof m);
            return m.note == note;
        },
        "clearNote");
}

// Shared walk behind the selective clears. The predicate sees the event's type and payload and
// must cope with a null payload; the second argument only completes the log message.
void MusicTrackManager::clearHelper(const std::function<bool(MusicEventType, const void*)>& match,
                                    const std::string& from) {
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return;
    }
    iterateMusicTrack(
        *internalMusicTrack,
        [&](MusicEventIterator it, MusicTimeStamp, MusicEventType type, const void* data, uint32_t, bool& step) {
            if (!match(type, data)) return;
            MusicEventIteratorDeleteEvent(it);  // which moves on to the next event
            // Stepping as well would pass over the event after the deleted one, so of two matching
            // neighbours the second would survive.
            step = false;
        },
        "Unable to create iterator in " + from);
}

void MusicTrackManager::clearRange(const Duration& start, const Duration& duration) {
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return;
    }
    // The platform call takes a start and an end, not a duration: start 2 and duration 3 clear
    // from beat 2 up to 5. Events go by their start time, so a note that begins earlier and sounds
    // into the range stays.
    if (isNotEmpty()) MusicTrackClear(*internalMusicTrack, start.beats, start.beats + duration.beats);
}

void MusicTrackManager::add(uint8_t noteNumber, uint8_t velocity, const Duration& position, const Duration& duration,
                            uint8_t channel) {
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return;
    }
    // The duration is narrowed to float, as the platform's note record stores it, and the release
    // velocity is 0. The channel is stored as given, without the masking used for channel
    // messages.
    MIDINoteMessage m{channel, noteNumber, velocity, 0, float(duration.beats)};
    MusicTrackNewMIDINoteEvent(*internalMusicTrack, position.beats, &m);
}

void MusicTrackManager::add(const MIDINoteData& n) { add(n.noteNumber, n.velocity, n.position, n.duration, n.channel); }

// Clears the track from 0 to its current length, which takes controllers and other events in that
// range along with the notes. An empty list therefore just clears it.
void MusicTrackManager::replaceMIDINoteData(const std::vector<MIDINoteData>& notes) {
    clearRange(beatsAt(0), beatsAt(length()));
    for (const auto& n : notes) add(n);
}

// Common end of the controller, aftertouch and pitch bend helpers. The status byte carries the
// message type in its high four bits and the channel in its low four; the data bytes are passed on
// unchanged.
void MusicTrackManager::addChannelMessage(uint8_t status, uint8_t data1, uint8_t data2, const Duration& position) {
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return;
    }
    MIDIChannelMessage m{status, data1, data2, 0};
    MusicTrackNewMIDIChannelEvent(*internalMusicTrack, position.beats, &m);
}

// Masking keeps a large channel from spilling into the message type: channel 3 gives 0xB3, and 17
// wraps to channel 1, giving 0xB1.
void MusicTrackManager::addController(uint8_t controller, uint8_t value, const Duration& position, uint8_t channel) {
    addChannelMessage(uint8_t(0xB0 + (channel & 0x0F)), controller, value, position);
}
void MusicTrackManager::addAftertouch(uint8_t note, uint8_t pressure, const Duration& position, uint8_t channel) {
    addChannelMessage(uint8_t(0xA0 + (channel & 0x0F)), note, pressure, position);
}
// Channel pressure has a single data byte, so the second one is 0.
void MusicTrackManager::addChannelAftertouch(uint8_t pressure, const Duration& position, uint8_t channel) {
    addChannelMessage(uint8_t(0xD0 + (channel & 0x0F)), pressure, 0, position);
}
// A bend is a 14-bit number sent as two 7-bit bytes, the low one first: 10000 is 78 * 128 + 16, so
// the bytes are 16 and 78. Bits above the fourteenth are dropped, so 16384 becomes 0.
void MusicTrackManager::addPitchBend(long value, const Duration& position, uint8_t channel) {
    addChannelMessage(uint8_t(0xE0 + (channel & 0x0F)), uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F), position);
}
// 8192 is the middle of the range 0 to 16383, meaning no bend; it is sent as the bytes 0 and 64.
void MusicTrackManager::resetPitchBend(const Duration& position, uint8_t channel) { addPitchBend(8192, position, channel); }

void MusicTrackManager::addSysEx(std::span<const uint8_t> data, const Duration& position) {
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return;
    }
    // The raw data record has a variable size, a length followed by the bytes, so it is built in a
    // buffer that stays alive through the insert.
    auto record = makeRawData(data);
    if (MusicTrackNewMIDIRawDataEvent(*internalMusicTrack, position.beats,
                                      reinterpret_cast<const MIDIRawData*>(record.data())) != platform::noErr)
        Log("Unable to insert raw midi data");
}

// Adds this track's events, from 0 to its length, to those already in the other track. Nothing is
// cleared on either side.
void MusicTrackManager::copyAndMergeTo(const MusicTrackManager& other) const {
    if (internalMusicTrack && other.internalMusicTrack)
        MusicTrackMerge(*internalMusicTrack, 0, length(), *other.internalMusicTrack, 0);
    else
        Log("internalMusicTrack does not exist");
}

// The copy lives in a new sequence of its own, so it outlasts this manager's sequence. Its init
// track stays empty: calling resetToInit() on the copy clears it rather than returning to the
// copied events.
std::shared_ptr<MusicTrackManager> MusicTrackManager::copyOf() const {
    if (!internalMusicTrack) return nullptr;
    auto copy = std::make_shared<MusicTrackManager>("Unnamed");
    if (!copy->internalMusicTrack) return nullptr;
    MusicTrackMerge(*internalMusicTrack, 0, length(), *copy->internalMusicTrack, 0);
    return copy;
}

void MusicTrackManager::resetToInit() {
    double I = initLength();
    clear();
    if (internalMusicTrack && initMusicTrack) {
        // The merge below reads its range from the working track's length, so that has to equal
        // the snapshot's length first. If the track had been cut to 4 beats and the snapshot had
        // 8, only the first 4 would come back otherwise.
        setLength(beatsAt(initLength()));
        writeLength(*initMusicTrack, I);
        MusicTrackMerge(*initMusicTrack, 0, length(), *internalMusicTrack, 0);
    }
}

// Walks a track's events in order and hands them to the handler, which may edit or delete the
// current one. A handler that deletes must set its last argument to false. The payload pointer
// belongs to the track, so handlers copy what they keep. Returns false if no iterator could be
// made; an empty failure text keeps that silent.
bool MusicTrackManager::iterateMusicTrack(MusicTrack track, const MIDIEventHandler& handler,
                                          const std::string& failure) {
    MusicEventIterator it = nullptr;
    if (!track || NewMusicEventIterator(track, &it) != platform::noErr || !it) {
        if (!failure.empty()) Log{failure};
        return false;
    }
    bool has = false;
    MusicEventIteratorHasCurrentEvent(it, &has);
    while (has) {
        // Reset for each event, so a failed read hands the handler type 0 and null data, not the
        // values of the previous event.
        MusicTimeStamp t = 0;
        MusicEventType type = 0;
        const void* data = nullptr;
        uint32_t size = 0;
        MusicEventIteratorGetEventInfo(it, &t, &type, &data, &size);
        bool step = true;
        handler(it, t, type, data, size, step);
        if (step) MusicEventIteratorNextEvent(it);
        // Asked again after the handler has run, since deleting the last event leaves the iterator
        // without a current one and must end the loop.
        MusicEventIteratorHasCurrentEvent(it, &has);
    }
    DisposeMusicEventIterator(it);
    return true;
}

// Without a kind, events of all types are returned, except those without data. The bytes are
// copied, so the result stays valid when the track changes. No value means that the track could
// not be read, while an empty list means that nothing matched.
std::optional<std::vector<AppleMIDIEvent>> MusicTrackManager::getRawEventData(std::optional<MusicEventType> kind) const {
    if (!internalMusicTrack) {
        Log("debug failed - track doesn't exist");
        return std::nullopt;
    }
    std::vector<AppleMIDIEvent> out;
    const bool walked = iterateMusicTrack(
        *internalMusicTrack,
        [&](MusicEventIterator, MusicTimeStamp t, MusicEventType type, const void* data, uint32_t size, bool&) {
            if ((!kind || *kind == type) && data) {
                auto* b = static_cast<const uint8_t*>(data);
                out.push_back({t, type, std::vector<uint8_t>(b, b + size), size});
            }
        },
        "");
    if (!walked) return std::nullopt;
    return out;
}

std::vector<MIDIProgramChangeEvent> MusicTrackManager::programChangeEvents() const {
    std::vector<MIDIProgramChangeEvent> out;
    auto events = eventData();
    if (!events) return out;
    for (const auto& e : *events) {
        // The size test comes before the copy so that a short record is never read past its end.
        if (e.type != kMusicEventType_MIDIChannelMessage || e.data.size() < sizeof(MIDIChannelMessage)) continue;
        MIDIChannelMessage m;
        std::memcpy(&m, e.data.data(), sizeof m);
        // Program change is 0xC in the high four bits: status 0xC5 is channel 5, with the program
        // number in the first data byte.
        if ((m.status & 0xF0) == 0xC0) out.push_back({e.time, uint8_t(m.status & 0x0F), m.data1});
    }
    return out;
}

std::vector<MIDINoteData> MusicTrackManager::getMIDINoteData() const {
    std::vector<MIDINoteData> out;
    if (!internalMusicTrack) {
        Log("internalMusicTrack does not exist");
        return out;
    }
    iterateMusicTrack(*internalMusicTrack,
                      [&](MusicEventIterator, MusicTimeStamp t, MusicEventType type, const void* data, uint32_t, bool&) {
                          if (type != kMusicEventType_MIDINoteMessage) return;
                          if (!data) {
                              Log("Problem with raw midi note message");
                              // Only this note is left out and the walk goes on, whereas
                              // setLength() stops cutting at the first such note.
                              return;
                          }
                          MIDINoteMessage m;
                          std::memcpy(&m, data, sizeof m);
                          MIDINoteData n;
                          n.noteNumber = m.note;
                          n.velocity = m.velocity;
                          n.channel = m.channel;
                          n.duration = beatsAt(double(m.duration));
                          n.position = beatsAt(t);
                          out.push_back(n);
                      });
    return out;
}

void MusicTrackManager::debug() const {
    auto events = eventData();
    if (!events || events->empty()) return;
    for (const auto& e : *events) {
        const uint8_t* d = e.data.data();
        switch (e.type) {
            case kMusicEventType_Meta: {
                if (e.data.size() < kMIDIMetaEventHeaderSize) {
                    Log("Problem with raw midi meta message");
                    return;
                }
                uint32_t n;
                // In a meta record the type is byte 0, the data length a 32-bit number at byte 4,
                // and the data follows the header. A record shorter than the header ends the whole
                // dump.
                std::memcpy(&n, d + 4, 4);
                // Only the first data byte is shown, or 0 if the event carries none.
                unsigned first = n > 0 && e.data.size() > kMIDIMetaEventHeaderSize ? d[kMIDIMetaEventHeaderSize] : 0;
                Log("MIDI Meta @ " + shortest(e.time) + " - size: " + std::to_string(n) +
                    " - type: " + std::to_string(d[0]) + " - data: " + std::to_string(first));
                break;
            }
            case kMusicEventType_MIDINoteMessage: {
                if (e.data.size() < sizeof(MIDINoteMessage)) {
                    Log("Problem with raw midi note message");
                    return;
                }
                MIDINoteMessage m;
                std::memcpy(&m, d, sizeof m);
                Log("MIDI Note @:" + shortest(e.time) + " note:" + std::to_string(m.note) +
                    " velocity:" + std::to_string(m.velocity) + " duration:" + shortest(m.duration) +
                    " channel:" + std::to_string(m.channel));
                break;
            }
            case kMusicEventType_MIDIChannelMessage: {
                if (e.data.size() < sizeof(MIDIChannelMessage)) {
                    Log("Problem with raw midi channel message");
                    return;
                }
                MIDIChannelMessage m;
                std::memcpy(&m, d, sizeof m);
                // The high four bits select the message type: 0xB2 gives 11, a controller change
                // on channel 2. Program change has one data byte and so gets its own text without
                // data2.
                uint8_t nibble = m.status >> 4;
                if (nibble == 12)
                    Log("MIDI Program Change @ " + shortest(e.time) + " - program: " + std::to_string(m.data1) +
                        " - channel: " + std::to_string(m.status & 0x0F));
                else if (const char* name = statusName(nibble))
                    Log("MIDI Channel Message @" + shortest(e.time) + " data1:" + std::to_string(m.data1) +
                        " data2:" + std::to_string(m.data2) + " status:" + name);
                break;
            }
            default: Log("MIDI Event @ " + shortest(e.time)); break;
        }
    }
}

// ---- AppleSequencer

AppleSequencer::AppleSequencer() {
    // Sequence and player are created independently and either may be missing afterwards, which is
    // why the methods test the one they use. The player only gets a sequence if there is one.
    MusicSequence s = nullptr;
    if (NewMusicSequence(&s) == platform::noErr && s) {
        sequence = s;
        sequencePointer = s;
    }
    MusicPlayer p = nullptr;
    if (NewMusicPlayer(&p) == platform::noErr && p) {
        musicPlayer_ = p;
        if (sequence) MusicPlayerSetSequence(p, *sequence);
    }
}

// The factories return a sequencer even when loading fails; the failure shows only in the log and
// in the missing tracks.
std::shared_ptr<AppleSequencer> AppleSequencer::fromFilename(const std::string& filename) {
    auto s = std::make_shared<AppleSequencer>();
    s->loadMIDIFile(filename);
    return s;
}
std::shared_ptr<AppleSequencer> AppleSequencer::fromURL(const std::filesystem::path& url) {
    auto s = std::make_shared<AppleSequencer>();
    s->loadMIDIFile(url);
    return s;
}
std::shared_ptr<AppleSequencer> AppleSequencer::fromData(std::span<const uint8_t> data) {
    auto s = std::make_shared<AppleSequencer>();
    s->loadMIDIFile(data);
    return s;
}

AppleSequencer::~AppleSequencer() {
    Log("deinit:");
    // The player refers to the sequence, so it goes first; the tracks follow, and the sequence
    // that contains them goes last.
    if (musicPlayer_) DisposeMusicPlayer(*musicPlayer_);
    if (sequence) {
        // Each track once, however many managers name it.
        std::vector<MusicTrack> done;
        for (const auto& m : tracks)
            if (m && m->internalMusicTrack && std::find(done.begin(), done.end(), *m->internalMusicTrack) == done.end()) {
                done.push_back(*m->internalMusicTrack);
                MusicSequenceDisposeTrack(*sequence, *m->internalMusicTrack);
            }
        DisposeMusicSequence(*sequence);
    }
}

void AppleSequencer::play() {
    if (musicPlayer_) MusicPlayerStart(*musicPlayer_);
}
void AppleSequencer::stop() {
    if (musicPlayer_) MusicPlayerStop(*musicPlayer_);
}
void AppleSequencer::preroll() {
    if (musicPlayer_) MusicPlayerPreroll(*musicPlayer_);
}
void AppleSequencer::rewind() {
    if (musicPlayer_) MusicPlayerSetTime(*musicPlayer_, 0);
}
void AppleSequencer::setTime(MusicTimeStamp time) {
    if (musicPlayer_) MusicPlayerSetTime(*musicPlayer_, time);
}
bool AppleSequencer::isPlaying() const {
    bool playing = false;
    if (musicPlayer_) MusicPlayerIsPlaying(*musicPlayer_, &playing);
    return playing;
}
void AppleSequencer::setRate(double rate) {
    if (musicPlayer_) MusicPlayerSetPlayRateScalar(*musicPlayer_, rate);
}
// Without a player this reports the normal speed, 1.
double AppleSequencer::rate() const {
    double r = 1.0;
    if (musicPlayer_) MusicPlayerGetPlayRateScalar(*musicPlayer_, &r);
    return r;
}
Duration AppleSequencer::currentPosition() const {
    MusicTimeStamp t = 0;
    if (musicPlayer_) MusicPlayerGetTime(*musicPlayer_, &t);
    return beatsAt(t);
}
Duration AppleSequencer::currentRelativePosition() const {
    Duration p = currentPosition();
    // A position that has run on through repeats is folded back into one pass: beat 9 in a length
    // of 4 is beat 1.
    p.beats = remainder0(p.beats, length().beats);
    return p;
}

// Counts the tracks in the sequence itself, not the managers in the list; the two differ when a
// track has no manager or two share one. The platform leaves the tempo track out of this count.
int AppleSequencer::trackCount() const {
    uint32_t n = 0;
    if (sequence) MusicSequenceGetTrackCount(*sequence, &n);
    return int(n);
}

// Creates the track, writes its name event and lists its manager. Returns null, with the list
// unchanged, if no track can be made. No loop setting is applied to the new track here.
std::shared_ptr<MusicTrackManager> AppleSequencer::newTrack(const std::string& name) {
    if (!sequence) return nullptr;
    MusicTrack t = nullptr;
    if (MusicSequenceNewTrack(*sequence, &t) != platform::noErr || !t) return nullptr;
    auto m = std::make_shared<MusicTrackManager>(t, name);
    tracks.push_back(m);
    return m;
}

// The index refers to the manager list, not to the platform's own track order. All checks run
// before anything changes, so a refused call leaves both the list and the sequence as they were.
void AppleSequencer::deleteTrack(int trackIndex) {
    if (isPlaying()) {
        Log("Can't delete sequencer track during playback");
        return;
    }
    if (trackIndex < 0 || size_t(trackIndex) >= tracks.size() || !tracks[size_t(trackIndex)] ||
        !tracks[size_t(trackIndex)]->internalMusicTrack) {
        Log("Can't get track for index");
        return;
    }
    if (!sequence) {
        Log("Can't get sequence");
        return;
    }
    // The handle is copied out because erasing the entry may destroy the manager that holds it,
    // and the loop below still compares against it.
    MusicTrack t = *tracks[size_t(trackIndex)]->internalMusicTrack;
    MusicSequenceDisposeTrack(*sequence, t);
    tracks.erase(tracks.begin() + trackIndex);
    // Other managers of the same track no longer have one.
    for (auto& m : tracks)
        if (m && m->internalMusicTrack == t) m->internalMusicTrack.reset(), m->trackPointer.reset();
}

// Removes one kind of event and leaves the rest of the tempo track: with true the time signatures,
// which are meta events of type 0x58, and with false the tempo changes.
void AppleSequencer::deleteTempoTrackEvents(bool timeSignatures) {
    auto tt = tempoTrack();
    if (!tt) return;
    MusicTrackManager::iterateMusicTrack(
        *tt, [&](MusicEventIterator it, MusicTimeStamp, MusicEventType type, const void* data, uint32_t, bool& step) {
            bool match = timeSignatures
                             ? type == kMusicEventType_Meta && data && static_cast<const uint8_t*>(data)[0] == 0x58
                             : type == kMusicEventType_ExtendedTempo;
            if (match) {
                MusicEventIteratorDeleteEvent(it);
                step = false;
            }
        });
}

void AppleSequencer::removeTracks() {
    if (sequence) {
        if (auto tt = tempoTrack()) {
            // The length comes from the managed tracks, so this must run before they are disposed.
            // The two walks that follow also catch tempo and time signature events beyond that
            // length, for instance when there are no tracks and the length is 0.
            MusicTrackClear(*tt, 0, length().beats);
            deleteTempoTrackEvents(true);
            deleteTempoTrackEvents(false);
        }
        std::vector<MusicTrack> done;
        for (const auto& m : tracks)
            if (m && m->internalMusicTrack && std::find(done.begin(), done.end(), *m->internalMusicTrack) == done.end()) {
                done.push_back(*m->internalMusicTrack);
                MusicSequenceDisposeTrack(*sequence, *m->internalMusicTrack);
                // A manager may still be held elsewhere. Without its handle, its methods see that
                // they have no track and return early instead of using a disposed one.
                m->internalMusicTrack.reset();
                m->trackPointer.reset();
            }
    }
    tracks.clear();
}

// Gives a manager to the tracks in the sequence that have none, so it can run again without adding
// duplicates. The managers keep their snapshots in private sequencers, so the count read at the
// start stays right during the loop.
void AppleSequencer::initTracks() {
    if (sequence) {
        uint32_t n = 0;
        MusicSequenceGetTrackCount(*sequence, &n);
        for (uint32_t i = 0; i < n; ++i) {
            MusicTrack t = nullptr;
            if (MusicSequenceGetIndTrack(*sequence, i, &t) != platform::noErr || !t) continue;
            bool wrapped = std::any_of(tracks.begin(), tracks.end(),
                                       [t](const auto& m) { return m && m->internalMusicTrack == t; });
            // The name is not written into the track, so a name event that came with a loaded file
            // is kept.
            if (!wrapped) tracks.push_back(std::make_shared<MusicTrackManager>(t, "InitializedTrack", false));
        }
    }
    // Newly wrapped tracks have no loop setting yet, so it is applied again to all of them, using
    // the full current length even if a shorter loop was set before.
    if (loopEnabled_) setLoopInfo(length(), 0);
}

void AppleSequencer::clearRange(const Duration& start, const Duration& duration) {
    for (auto& m : tracks)
        if (m && m->internalMusicTrack) m->clearRange(start, duration);
}

// Applies to the tracks listed now; one added later has to be given its output separately.
void AppleSequencer::setGlobalMIDIOutput(uint32_t endpoint) {
    for (auto& m : tracks)
        if (m && m->internalMusicTrack) MusicTrackSetDestMIDIEndpoint(*m->internalMusicTrack, endpoint);
}

void AppleSequencer::setGlobalAudioUnitOutput(std::shared_ptr<platform::AUAudioUnit> unit) {
    for (auto& m : tracks)
        if (m && m->internalMusicTrack) MusicTrackSetDestAudioUnit(*m->internalMusicTrack, unit);
}

// Loads the file into a temporary sequencer and copies only the notes over. The file's tempo, time
// signatures and controllers are not carried across.
void AppleSequencer::addMIDIFileTracks(const std::string& filename, bool useExisting) {
    auto other = fromFilename(filename);
    addMusicTrackNoteData(*other, useExisting);
}
void AppleSequencer::addMIDIFileTracks(const std::filesystem::path& url, bool useExisting) {
    auto other = fromURL(url);
    addMusicTrackNoteData(*other, useExisting);
}

void AppleSequencer::addMusicTrackNoteData(const AppleSequencer& other, bool useExisting) {
    if (isPlaying()) {
        Log("Can't add tracks during playback");
        return;
    }
    // Taken before the loop, since the length is that of the longest track and grows as tracks are
    // added.
    Duration oldLength = length();
    // The other sequencer must not be this one, because the list being walked would grow inside
    // the loop. Tracks without notes are skipped and add nothing.
    for (const auto& m : other.tracks) {
        if (!m || !m->internalMusicTrack) continue;
        auto notes = m->getMIDINoteData();
        if (notes.empty()) continue;
        if (!sequence) continue;
        MusicTrack t = nullptr;
        if (MusicSequenceNewTrack(*sequence, &t) != platform::noErr || !t) continue;
        auto added = std::make_shared<MusicTrackManager>(t, "Unnamed");
        tracks.push_back(added);
        added->clearRange(beatsAt(0), beatsAt(added->length()));
        for (const auto& n : notes) added->add(n.noteNumber, n.velocity, n.position, n.duration, n.channel);
        // Fits the new track to the length from before the call: with 4 existing beats, an
        // incoming note at 3.5 lasting 1 beat is cut to 0.5.
        if (useExisting) added->setLength(oldLength);
    }
    // The new tracks have no loop setting and may be longer than the old ones, so looping is set
    // again for all tracks.
    if (loopEnabled_) setLoopInfo(length(), 0);
}

void AppleSequencer::setLoopInfo(const Duration& duration, int loopCount) {
    for (auto& m : tracks)
        if (m && m->internalMusicTrack) {
            MusicTrackLoopInfo info{duration.beats, int32_t(loopCount)};
            MusicTrackSetProperty(*m->internalMusicTrack, kSequenceTrackProperty_LoopInfo, &info, sizeof info);
        }
    loopEnabled_ = true;
}

void AppleSequencer::enableLooping() {
    setLoopInfo(length(), 0);
    loopEnabled_ = true;
}
void AppleSequencer::enableLooping(const Duration& loopLength) {
    setLoopInfo(loopLength, 0);
    loopEnabled_ = true;
}
void AppleSequencer::disableLooping() {
    // A loop duration of 0 switches looping off in the platform. setLoopInfo() marks looping as
    // enabled whatever it is given, so the flag has to be cleared after this call, not before.
    setLoopInfo(beatsAt(0), 0);
    loopEnabled_ = false;
}
// Turning looping back on uses the full length; a loop length chosen earlier is not remembered.
void AppleSequencer::toggleLoop() {
    if (loopEnabled_) disableLooping();
    else enableLooping();
}

void AppleSequencer::setLength(const Duration& length) {
    for (auto& m : tracks)
        if (m && m->internalMusicTrack) m->setLength(length);
    // The tempo track gets only the new length property. Its events are not copied or cut as those
    // of the other tracks are.
    if (auto tt = tempoTrack()) writeLength(*tt, length.beats);
}

// The longest managed track decides, and without tracks the length is 0. The tempo is looked up
// from the absolute position; using the relative one would call length() again and recurse without
// end.
Duration AppleSequencer::length() const {
    double longest = 0;
    for (const auto& m : tracks)
        if (m && m->internalMusicTrack) longest = std::max(longest, m->length());
    Duration d = beatsAt(longest);
    d.tempo = tempo();
    return d;
}

void AppleSequencer::loadMIDIFile(const std::string& filename) {
    // A resource name, never a path: names with separators are not looked up.
    std::string res = platform::Bundle::main().resourcePath();
    // The extension is added here, so "song" means song.mid in the resource folder. If no such
    // file exists, the call returns before anything is removed and the current tracks stay.
    std::filesystem::path path = std::filesystem::path(res) / (filename + ".mid");
    std::error_code ec;
    if (filename.empty() || filename.find('/') != std::string::npos || filename == ".." ||
        !std::filesystem::is_regular_file(path, ec)) {
        Log("No midi file found");
        return;
    }
    loadMIDIFile(path);
}

void AppleSequencer::loadMIDIFile(const std::filesystem::path& url) {
    // The sequence object is reused, so old tracks and tempo events have to go before the file is
    // read into it. They do not come back if the read fails.
    removeTracks();
    if (sequence) {
        OSStatus status = MusicSequenceFileLoad(*sequence, url, kMusicSequenceFile_MIDIType, 0);
        if (status != platform::noErr)
            Log("error reading midi file url: " + url.string() + ", read status: " + std::to_string(status));
    }
    // Runs after a failed read too, wrapping whatever tracks the sequence then holds.
    initTracks();
}

void AppleSequencer::loadMIDIFile(std::span<const uint8_t> data) {
    removeTracks();
    if (sequence) {
        OSStatus status = MusicSequenceFileLoadData(*sequence, data, kMusicSequenceFile_MIDIType, 0);
        if (status != platform::noErr) Log("error reading midi data, read status: " + std::to_string(status));
    }
    initTracks();
}

// Writes the sequence as MIDI file bytes with a resolution of 480 ticks per quarter note. A failed
// export and an empty result both give no value.
std::optional<std::vector<uint8_t>> AppleSequencer::genData() const {
    if (!sequence) return std::nullopt;
    std::vector<uint8_t> data;
    if (MusicSequenceFileCreateData(*sequence, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 480,
                                    &data) != platform::noErr) {
        Log("error creating MusicSequence Data");
        return std::nullopt;
    }
    if (data.empty()) return std::nullopt;
    return data;
}

uint32_t AppleSequencer::timeResolution() const {
    if (!sequence) {
        Log("Couldn't get sequence for time resolution");
        return 0;
    }
    // The resolution is a property of the tempo track. 0 means that it could not be read.
    auto tt = tempoTrack();
    if (!tt) {
        Log("No tempo track for time resolution");
        return 0;
    }
    uint32_t res = 0, size = 0;
    MusicTrackGetProperty(*tt, kSequenceTrackProperty_TimeResolution, &res, &size);
    return res;
}

void AppleSequencer::debug() const {
    if (sequencePointer) Log(CAShow(*sequencePointer));
}

std::optional<MusicTrack> AppleSequencer::tempoTrack() const {
    if (!sequence) return std::nullopt;
    MusicTrack t = nullptr;
    if (MusicSequenceGetTempoTrack(*sequence, &t) != platform::noErr || !t) return std::nullopt;
    return t;
}

// ---- tempo and time signatures

void AppleSequencer::setTempo(double bpm) {
    // Written so that NaN, which fails the comparison, also becomes 1; 0.5 becomes 1 too. Infinity
    // passes this test and is caught on the next line.
    double t = bpm > 1 ? bpm : 1;
    if (!std::isfinite(t)) t = 1;
    auto tt = tempoTrack();
    if (!tt) return;
    // Only tempo events go: the time signatures stay.
    deleteTempoTrackEvents(false);
    // A single tempo event at beat 0 replaces all earlier tempo changes, so the whole sequence
    // runs at one tempo.
    MusicTrackNewExtendedTempoEvent(*tt, 0, t);
}

// Adds a tempo change and keeps the others; values of 1 or less, and NaN, become 1.
void AppleSequencer::addTempoEventAt(double tempo, const Duration& position) {
    if (auto tt = tempoTrack()) MusicTrackNewExtendedTempoEvent(*tt, position.beats, tempo > 1 ? tempo : 1);
}

double AppleSequencer::tempo() const {
    auto tt = tempoTrack();
    if (!tt) return 0;
    MusicEventIterator it = nullptr;
    if (NewMusicEventIterator(*tt, &it) != platform::noErr || !it) return 0;
    // The latest tempo event before the playhead, past any time signatures on the way.
    MusicEventIteratorSeek(it, currentPosition().beats);
    // 120 is the MIDI default and stands when the backward walk meets no tempo event. Without a
    // tempo track or an iterator the result is 0 instead.
    double result = 120;
    bool has = false;
    MusicEventIteratorHasPreviousEvent(it, &has);
    while (has) {
        MusicEventIteratorPreviousEvent(it);
        MusicEventType type = 0;
        const void* data = nullptr;
        MusicEventIteratorGetEventInfo(it, nullptr, &type, &data, nullptr);
        if (type == kMusicEventType_ExtendedTempo && data) {
            ExtendedTempoEvent e;
            std::memcpy(&e, data, sizeof e);
            result = e.bpm;
            break;
        }
        MusicEventIteratorHasPreviousEvent(it, &has);
    }
    DisposeMusicEventIterator(it);
    return result;
}

// Pairs of beat and beats per minute in track order. getTempo() relies on the times rising.
std::vector<std::pair<double, double>> AppleSequencer::allTempoEvents() const {
    std::vector<std::pair<double, double>> out;
    auto tt = tempoTrack();
    if (!tt) return out;
    MusicTrackManager::iterateMusicTrack(
        *tt, [&](MusicEventIterator, MusicTimeStamp t, MusicEventType type, const void* data, uint32_t, bool&) {
            if (type != kMusicEventType_ExtendedTempo || !data) return;
            ExtendedTempoEvent e;
            std::memcpy(&e, data, sizeof e);
            out.emplace_back(t, e.bpm);
        });
    return out;
}

double AppleSequencer::getTempo(double at) const {
    auto events = allTempoEvents();
    // Before the first tempo event the default of 120 applies. Otherwise the last event at or
    // before the given beat wins: with 100 at beat 0 and 90 at beat 4, beat 3.9 gives 100 and beat
    // 4 gives 90. Of several events on one beat, the last counts.
    if (events.empty() || at < events.front().first) return 120;
    size_t i = 0;
    while (i + 1 < events.size() && !(events[i + 1].first > at)) ++i;
    return events[i].second;
}

std::vector<std::pair<double, TimeSignature>> AppleSequencer::allTimeSignatureEvents() const {
    std::vector<std::pair<double, TimeSignature>> out;
    auto tt = tempoTrack();
    if (!tt) {
        Log("Couldn't get tempo track");
        return out;
    }
    MusicTrackManager::iterateMusicTrack(
        *tt, [&](MusicEventIterator, MusicTimeStamp t, MusicEventType type, const void* data, uint32_t size, bool&) {
            auto* d = static_cast<const uint8_t*>(data);
            // Both the upper value and the coded lower value are read from the data, so the record
            // must hold at least two bytes after its header.
            if (type != kMusicEventType_Meta || !d || d[0] != 0x58 || size < kMIDIMetaEventHeaderSize + 2) return;
            // The file format stores the lower number as a power of two: the bytes 6 and 3 mean
            // 6/8. A value that cannot be converted drops only this event, and the walk goes on.
            auto bottom = timeSignatureBottomValue(d[kMIDIMetaEventHeaderSize + 1]);
            if (!bottom) {
                Log("Invalid time signature bottom value");
                return;
            }
            out.emplace_back(t, TimeSignature{d[kMIDIMetaEventHeaderSize], *bottom});
        });
    return out;
}

TimeSignature AppleSequencer::getTimeSignature(double at) const {
    auto events = allTimeSignatureEvents();
    // Before the first event, or with none, the default time signature applies. The search is the
    // same as in getTempo(), so an event takes effect on its own beat.
    if (events.empty() || at < events.front().first) return TimeSignature{};
    size_t i = 0;
    while (i + 1 < events.size() && !(events[i + 1].first > at)) ++i;
    return events[i].second;
}

void AppleSequencer::addTimeSignatureEvent(double at, TimeSignature ts, uint8_t ticksPerMetronomeClick,
                                           uint8_t thirtySecondNotesPerQuarter, bool clearExistingEvents) {
    auto tt = tempoTrack();
    if (!tt) {
        Log("Couldn't get tempo track");
        return;
    }
    // Clears the time signatures at all positions, not only at this beat, and must come before the
    // insert or the new event would be deleted too. Tempo events stay.
    if (clearExistingEvents) deleteTempoTrackEvents(true);
    // The four data bytes in the order of the MIDI file format. The lower value is written as its
    // raw code, the same form that allTimeSignatureEvents() reads back.
    uint8_t bytes[4] = {ts.topValue, uint8_t(ts.bottomValue), ticksPerMetronomeClick, thirtySecondNotesPerQuarter};
    auto record = makeMetaEvent(0x58, bytes);
    if (MusicTrackNewMetaEvent(*tt, at, reinterpret_cast<const MIDIMetaEvent*>(record.data())) != platform::noErr)
        Log("Unable to set time signature");
}

Duration AppleSequencer::duration(double secs) const {
    double b = 0;
    // The conversion follows the tempo track from the start, so it is done on the absolute value
    // and the sign is put back afterwards. At a steady 120 beats per minute, -2 seconds gives -4
    // beats.
    if (sequence) MusicSequenceGetBeatsForSeconds(*sequence, std::fabs(secs), &b);
    return beatsAt(secs > 0 ? b : -b);
}

// Inverse of duration(), with the same handling of negative values: at a steady 120, -4 beats
// gives -2 seconds.
double AppleSequencer::seconds(const Duration& d) const {
    double s = 0;
    if (sequence) MusicSequenceGetSecondsForBeats(*sequence, std::fabs(d.beats), &s);
    return d.beats > 0 ? s : -s;
}

AppleSequencer::TimeResult<uint64_t> AppleSequencer::hostTime(double forBeats) const {
    using E = MusicPlayerTimeConversionError;
    // Beats correspond to host times only while the player runs, so a stopped player is an error
    // of its own kind. The result holds either a value or an error; a platform failure passes its
    // status on.
    if (!musicPlayer_ || !isPlaying()) return {std::nullopt, E{E::Kind::musicPlayerIsNotPlaying, 0}};
    uint64_t host = 0;
    OSStatus s = MusicPlayerGetHostTimeForBeats(*musicPlayer_, forBeats, &host);
    if (s != platform::noErr) return {std::nullopt, E{E::Kind::osStatus, s}};
    return {host, std::nullopt};
}

AppleSequencer::TimeResult<double> AppleSequencer::beats(uint64_t forHostTime) const {
    using E = MusicPlayerTimeConversionError;
    if (!musicPlayer_ || !isPlaying()) return {std::nullopt, E{E::Kind::musicPlayerIsNotPlaying, 0}};
    double b = 0;
    OSStatus s = MusicPlayerGetBeatsForHostTime(*musicPlayer_, forHostTime, &b);
    if (s != platform::noErr) return {std::nullopt, E{E::Kind::osStatus, s}};
    return {b, std::nullopt};
}

// Rounds the playhead down to the grid within one pass: at beat 5.3 with a step of 1 and a length
// of 8, the remainder 0.3 comes off and leaves 5. A step that is not positive, or an empty
// sequencer, gives 0.
Duration AppleSequencer::previousQuantizedPosition(double q) const {
    double rel = currentRelativePosition().beats, len = length().beats;
    if (!(q > 0) || !(len > 0)) return beatsAt(0);
    return beatsAt(remainder0(rel - remainder0(rel, q), len));
}

Duration AppleSequencer::nextQuantizedPosition(double q) const {
    double len = length().beats;
    if (!(q > 0) || !(len > 0)) return beatsAt(0);
    // A step past the end wraps to the start: from 7.3 with a step of 1 and a length of 8, 7 + 1 =
    // 8 becomes 0.
    return beatsAt(remainder0(previousQuantizedPosition(q).beats + q, len));
}

Duration AppleSequencer::nearestQuantizedPosition(double q) const {
    double rel = currentRelativePosition().beats, len = length().beats;
    if (!(q > 0) || !(len > 0)) return beatsAt(0);
    double previous = previousQuantizedPosition(q).beats, next = nextQuantizedPosition(q).beats;
    // A next that wrapped to the loop start lies len - rel ahead.
    double ahead = next > previous ? next - rel : len - rel;
    // At 7.6 of 8 with a step of 1, the previous point lies 0.6 behind and the loop start 0.4
    // ahead, so 0 is chosen. A tie goes to the later point: 5.5 gives 6.
    return beatsAt(rel - previous < ahead ? previous : next);
}

}  // namespace tessaly
