#pragma once
// What a sequencer track plays: notes (a note-on and a note-off each) and free events in beats,
// flattened for the engine into playing order.
#include <cstdint>
#include <vector>

#include "engine/MIDIEvent.h"
#include "midi/MIDIMessage.h"
#include "playback/SequencerEngine.h"

namespace tessaly {

struct SequenceNote {
    SequenceEvent noteOn;
    SequenceEvent noteOff;
    bool operator==(const SequenceNote&) const = default;
};

struct NoteEventSequence {
    std::vector<SequenceNote> notes;
    std::vector<SequenceEvent> events;

    bool operator==(const NoteEventSequence&) const = default;

    // On `channel` (0...15); the note-off carries the note-on's velocity.
    void add(uint8_t noteNumber, uint8_t velocity, uint8_t channel, double position, double duration);
    void add(MIDIStatus status, uint8_t data1, uint8_t data2, double position);
    // Channel messages of two bytes or more (program change and channel pressure included).
    void add(const MIDIEvent& event, double position);
    void removeNote(double position);
    void removeEvent(double position);
    void removeAllInstancesOf(uint8_t noteNumber);

    // Free events, then each note's on and off, sorted stably by beat; at one beat note-offs,
    // polyphonic pressure, program changes and pitch bends come before note-ons, controllers,
    // channel pressure and system messages, and a note of no length ends after it starts.
    std::vector<SequenceEvent> beatTimeOrderedEvents() const;
};

// The same order over a list of events.
std::vector<SequenceEvent> beatTimeOrdered(std::vector<SequenceEvent> events);

// A channel message of the event as an event of the sequence, when it has one.
bool sequenceEventFrom(const MIDIEvent& event, double position, SequenceEvent& out);

}  // namespace tessaly
