#pragma once
// Views of a MIDI file's tracks: their events in beats, meta events, names and lengths; the tempo
// of a format-1 file's first track; the tempo map that turns beats into seconds; and a track's
// notes with their start and end times.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/MIDIFile.h"

namespace tessaly {

class MIDIFileTrack {
public:
    MIDIFileTrackChunk chunk;

    MIDIFileTrack() = default;
    explicit MIDIFileTrack(MIDIFileTrackChunk c) : chunk(std::move(c)) {}

    // Every event but meta events, in chunk order, positioned in beats.
    std::vector<MIDIEvent> events() const;
    // The events whose first byte is a channel status.
    std::vector<MIDIEvent> channelEvents() const;
    std::vector<MIDICustomMetaEvent> metaEvents() const;
    // The payload of the first track-name event, if it is UTF-8.
    std::optional<std::string> name() const;
    // The position of the last meta event (normally the end of track), in beats.
    double length() const;
};

class MIDIFileTempoTrack {
public:
    MIDIFileTempoTrack(MIDIFileTrack track, std::vector<uint8_t> tempoData)
        : tempoData(std::move(tempoData)), track_(std::move(track)) {}
    // The bytes of the first set-tempo event: FF 51 03 and three tempo bytes.
    std::vector<uint8_t> tempoData;

    const MIDIFileTrack& track() const { return track_; }
    std::optional<std::string> name() const { return track_.name(); }
    std::vector<MIDIEvent> events() const { return track_.events(); }
    std::vector<MIDICustomMetaEvent> metaEvents() const { return track_.metaEvents(); }
    double length() const { return track_.length(); }
    // Beats per minute from the last three bytes of tempoData (microseconds per quarter note),
    // kept to four decimals; 120 without them or for a tempo of 0.
    float tempo() const;

private:
    MIDIFileTrack track_;
};

// The file's tempo changes (set-tempo events of every track; none apply to an SMPTE division),
// for turning positions in beats into seconds. A tempo of 0 counts as 120 beats per minute.
class MIDIFileTempoMap {
public:
    struct Change {
        double beat;
        uint32_t microsecondsPerBeat;
    };
    MIDIFileTempoMap() = default;
    explicit MIDIFileTempoMap(std::vector<Change> changes);
    const std::vector<Change>& changes() const { return changes_; }
    double seconds(double beats) const;

private:
    std::vector<Change> changes_;  // sorted by beat
};

class MIDINoteDuration {
public:
    MIDINoteDuration(double noteOnPosition, double noteOffPosition, int noteNumber)
        : noteStartTime(noteOnPosition),
          noteEndTime(noteOffPosition),
          noteDuration(noteOffPosition - noteOnPosition),
          noteNumber(noteNumber) {}
    double noteStartTime;
    double noteEndTime;
    double noteDuration;
    int noteNumber;
    int noteNumberMap = 0;
    int noteRange = 0;
};

// The finished notes of one track, start and end in beats, in the order of their ends.
class MIDIFileTrackNoteMap {
public:
    MIDIFileTrackNoteMap(const MIDIFile& midiFile, int trackNumber);

    const std::optional<MIDIFileTrack>& midiTrack() const { return midiTrack_; }
    const std::optional<MIDIFile>& midiFile() const { return midiFile_; }
    std::optional<int> trackNumber() const { return trackNumber_; }

    int loNote = 0;
    int hiNote = 0;
    int noteRange = 0;
    double endOfTrack = 0;
    std::vector<std::shared_ptr<MIDINoteDuration>> noteList;

private:
    std::optional<MIDIFileTrack> midiTrack_;
    std::optional<MIDIFile> midiFile_;
    std::optional<int> trackNumber_;
    std::array<std::optional<double>, 128> notesInProgress_{};  // start of each sounding note
};

}  // namespace tessaly
