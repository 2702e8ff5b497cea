#pragma once
// The music-sequence layer: sequences of tracks of timed events with a tempo track, event
// iterators, track properties and edits, Standard MIDI File reading and writing, and a player
// that keeps the clock and sends the events to the tracks' destination units.
//
// Handles are plain pointers owned by their sequence (tracks) or by the caller (sequences,
// iterators, players), released with the matching Dispose call. Calls return an OSStatus.
//
// Layer rules the callers rely on:
// - events of a track stay sorted by time; an inserted event goes after events of equal time;
// - the data pointer of MusicEventIteratorGetEventInfo stays valid until that event is changed
//   or deleted, or its track cleared or disposed;
// - a track's length grows to cover every added event (a note to its end); a length written
//   below the end of the last event is kept, and events at or past the length count as outside
//   the track, so a clear whose end reaches the length removes them too;
// - a property write with a declared size of 0 takes the value as the property's own type.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/names/PlatformNames.h"
#include "platform/units/AudioUnit.h"
#include "platform/units/Status.h"

namespace tessaly {

using MusicTimeStamp = double;
using MusicEventType = uint32_t;

constexpr MusicEventType kMusicEventType_NULL = 0;
constexpr MusicEventType kMusicEventType_ExtendedTempo = 3;
constexpr MusicEventType kMusicEventType_Meta = 5;
constexpr MusicEventType kMusicEventType_MIDINoteMessage = 6;
constexpr MusicEventType kMusicEventType_MIDIChannelMessage = 7;
constexpr MusicEventType kMusicEventType_MIDIRawData = 8;

constexpr uint32_t kSequenceTrackProperty_LoopInfo = 0;
constexpr uint32_t kSequenceTrackProperty_TrackLength = 5;
constexpr uint32_t kSequenceTrackProperty_TimeResolution = 6;

constexpr uint32_t kMusicSequenceFile_MIDIType = 0x6d696469;  // 'midi'
constexpr uint32_t kMusicSequenceFileFlags_EraseFile = 1;

constexpr OSStatus kAudioToolboxErr_InvalidPlayerState = -10852;
constexpr OSStatus kAudioToolboxErr_EndOfTrack = -10851;
constexpr OSStatus kAudioToolboxErr_StartOfTrack = -10850;
constexpr OSStatus kAudioToolboxErr_IllegalTrackDestination = -10858;
constexpr OSStatus kAudioToolboxErr_NoSequence = -10857;
constexpr OSStatus kAudioToolboxErr_InvalidEventType = -10856;
constexpr OSStatus kAudioToolboxErr_InvalidSequenceType = -10846;
constexpr OSStatus kAudioToolboxErr_TrackNotFound = -10859;

struct MIDINoteMessage {
    uint8_t channel = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t releaseVelocity = 0;
    float duration = 0;
};

struct MIDIChannelMessage {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t reserved = 0;
};

struct ExtendedTempoEvent {
    double bpm = 120;
};

// Fixed head of a meta event; the data bytes follow it (dataLength of them).
struct MIDIMetaEvent {
    uint8_t metaEventType = 0;
    uint8_t unused1 = 0, unused2 = 0, unused3 = 0;
    uint32_t dataLength = 0;
    uint8_t data[1] = {};
};
constexpr size_t kMIDIMetaEventHeaderSize = 8;

// Fixed head of a raw-data event; the bytes follow it.
struct MIDIRawData {
    uint32_t length = 0;
    uint8_t data[1] = {};
};
constexpr size_t kMIDIRawDataHeaderSize = 4;

struct MusicTrackLoopInfo {
    MusicTimeStamp loopDuration = 0;
    int32_t numberOfLoops = 0;  // 0 loops for ever
};

// Builds the record of a meta or raw-data event with its bytes (for the New…Event calls).
std::vector<uint8_t> makeMetaEvent(uint8_t metaType, std::span<const uint8_t> data);
std::vector<uint8_t> makeRawData(std::span<const uint8_t> bytes);

class MusicSequenceImpl;
class MusicTrackImpl;
class MusicEventIteratorImpl;
class MusicPlayerImpl;
using MusicSequence = MusicSequenceImpl*;
using MusicTrack = MusicTrackImpl*;
using MusicEventIterator = MusicEventIteratorImpl*;
using MusicPlayer = MusicPlayerImpl*;

// Sequences.
OSStatus NewMusicSequence(MusicSequence* outSequence);
OSStatus DisposeMusicSequence(MusicSequence sequence);
OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack);
OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track);
OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, uint32_t* outNumberOfTracks);
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, uint32_t trackIndex, MusicTrack* outTrack);
OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack);
OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats, double* outSeconds);
OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, double seconds, MusicTimeStamp* outBeats);
// Adds the file's tracks and tempo map to the sequence (type kMusicSequenceFile_MIDIType or 0).
OSStatus MusicSequenceFileLoad(MusicSequence sequence, const std::filesystem::path& url, uint32_t fileType,
                               uint32_t flags);
OSStatus MusicSequenceFileLoadData(MusicSequence sequence, std::span<const uint8_t> data, uint32_t fileType,
                                   uint32_t flags);
// A format-1 Standard MIDI File: the tempo track first, then every track.
OSStatus MusicSequenceFileCreateData(MusicSequence sequence, uint32_t fileType, uint32_t flags, int16_t resolution,
                                     std::vector<uint8_t>* outData);
// A readable listing of the sequence (the debug dump).
std::string CAShow(MusicSequence sequence);

// Tracks.
OSStatus MusicTrackGetSequence(MusicTrack track, MusicSequence* outSequence);
OSStatus MusicTrackSetProperty(MusicTrack track, uint32_t propertyID, const void* data, uint32_t length);
OSStatus MusicTrackGetProperty(MusicTrack track, uint32_t propertyID, void* outData, uint32_t* ioLength);
OSStatus MusicTrackSetDestAudioUnit(MusicTrack track, std::shared_ptr<platform::AUAudioUnit> unit);
OSStatus MusicTrackGetDestAudioUnit(MusicTrack track, std::shared_ptr<platform::AUAudioUnit>* outUnit);
// Node and endpoint destinations are stored ids (the node graph resolves nodes itself).
OSStatus MusicTrackSetDestNode(MusicTrack track, int32_t node);
OSStatus MusicTrackSetDestMIDIEndpoint(MusicTrack track, uint32_t endpoint);
OSStatus MusicTrackGetDestNode(MusicTrack track, int32_t* outNode);
OSStatus MusicTrackGetDestMIDIEndpoint(MusicTrack track, uint32_t* outEndpoint);
OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time, const MIDINoteMessage* message);
OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time, const MIDIChannelMessage* message);
// `data` is a record of makeRawData / makeMetaEvent (or a struct whose length fields are right).
OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time, const MIDIRawData* data);
OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent* event);
OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, double bpm);
// Removes the events of [start, end).
OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end);
// The events of [start, end) of the source go into the destination from destTime on: merged
// among its events, or (copy-insert) after the destination's later events are moved on by the
// range's length.
OSStatus MusicTrackMerge(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end, MusicTrack dest,
                         MusicTimeStamp destTime);
OSStatus MusicTrackCopyInsert(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end, MusicTrack dest,
                              MusicTimeStamp destTime);

// Iterators: start on the first event; deleting leaves the iterator on the next one.
OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator);
OSStatus DisposeMusicEventIterator(MusicEventIterator iterator);
// Onto the first event at or after the time (past the end when none).
OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time);
OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, bool* outHasCurrentEvent);
OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, bool* outHasNextEvent);
OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, bool* outHasPreviousEvent);
OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType, const void** outEventData,
                                        uint32_t* outEventDataSize);
// Replaces the current event's kind and data (the size follows from the kind and record).
OSStatus MusicEventIteratorSetEventInfo(MusicEventIterator iterator, MusicEventType type, const void* eventData);
OSStatus MusicEventIteratorSetEventTime(MusicEventIterator iterator, MusicTimeStamp time);
OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator);

// Players. Playing sends every track's notes and channel messages to its destination unit from
// the unit's own render cycle, at their sample positions counted from the first cycle after the
// start (the tempo map, loop and rate scalar applied). The clock (GetTime, host-time conversions)
// follows the host clock from the start. Stopping sends all-notes-off on every channel.
OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
OSStatus DisposeMusicPlayer(MusicPlayer player);
OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence);
OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence);
OSStatus MusicPlayerPreroll(MusicPlayer player);
OSStatus MusicPlayerStart(MusicPlayer player);
OSStatus MusicPlayerStop(MusicPlayer player);
OSStatus MusicPlayerIsPlaying(MusicPlayer player, bool* outIsPlaying);
OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time);
OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime);
// A rate above 0 (and finite); others are refused with kAudio_ParamError.
OSStatus MusicPlayerSetPlayRateScalar(MusicPlayer player, double scaleRate);
OSStatus MusicPlayerGetPlayRateScalar(MusicPlayer player, double* outScaleRate);
// Fail with kAudioToolboxErr_InvalidPlayerState while stopped.
OSStatus MusicPlayerGetHostTimeForBeats(MusicPlayer player, MusicTimeStamp beats, uint64_t* outHostTime);
OSStatus MusicPlayerGetBeatsForHostTime(MusicPlayer player, uint64_t hostTime, MusicTimeStamp* outBeats);

}  // namespace tessaly
