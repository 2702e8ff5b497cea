/*
 * Checks how notes and free events merge into one list in playing order. A note is stored whole,
 * with start and length, and appears in that list as a note-on and a note-off, so events that meet
 * on one beat need a tie rule, which the table pins down. The second test covers removal and which
 * raw MIDI messages are taken in.
 */
#include <gtest/gtest.h>

#include "midi/MIDIEventBuilding.h"
#include "playback/NoteEventSequence.h"

using namespace tessaly;

namespace {
// Keeps the status byte and the beat, which show kind, channel and place; note numbers and
// velocities stay out of the comparison.
std::vector<std::pair<uint8_t, double>> order(const NoteEventSequence& s) {
    std::vector<std::pair<uint8_t, double>> out;
    for (auto& e : s.beatTimeOrderedEvents()) out.push_back({e.status, e.beat});
    return out;
}
}  // namespace

TEST(NoteEventSequence, PlayingOrderTable) {
    struct Case {
        const char* name;
        NoteEventSequence sequence;
        std::vector<std::pair<uint8_t, double>> expected;
    };
    auto seq = [](auto build) {
        NoteEventSequence s;
        build(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"note-off before the next note-on at one beat",
         seq([](auto& s) { s.add(60, 100, 0, 0, 2); s.add(60, 100, 0, 2, 1); }),
         {{0x90, 0}, {0x80, 2}, {0x90, 2}, {0x80, 3}}},
        {"a note of no length starts, then ends",
         seq([](auto& s) { s.add(60, 100, 0, 1, 0); }), {{0x90, 1}, {0x80, 1}}},
        {"a negative length is no length", seq([](auto& s) { s.add(60, 100, 0, 1, -3); }), {{0x90, 1}, {0x80, 1}}},
        {"note-off before a controller",
         seq([](auto& s) { s.add(MIDIStatus(MIDIStatusType::controllerChange, 0), 7, 100, 1); s.add(60, 100, 0, 0, 1); }),
         {{0x90, 0}, {0x80, 1}, {0xB0, 1}}},
        {"program change before note-on",
         seq([](auto& s) { s.add(60, 100, 0, 0, 1); s.add(MIDIStatus(MIDIStatusType::programChange, 0), 5, 0, 0); }),
         {{0xC0, 0}, {0x90, 0}, {0x80, 1}}},
        {"free events before notes of one group, in the order added",
         seq([](auto& s) {
             // The note goes in first yet comes out last, so kind outranks insertion order; the
             // two channels make the order of the controllers visible.
             s.add(60, 100, 0, 0, 1);
             s.add(MIDIStatus(MIDIStatusType::controllerChange, 1), 7, 1, 0);
             s.add(MIDIStatus(MIDIStatusType::controllerChange, 2), 7, 2, 0);
         }),
         {{0xB1, 0}, {0xB2, 0}, {0x90, 0}, {0x80, 1}}},
        {"the channel is kept", seq([](auto& s) { s.add(60, 100, 9, 0, 1); }), {{0x99, 0}, {0x89, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(order(c.sequence), c.expected) << c.name;
}

TEST(NoteEventSequence, RemovalsAndAddingEvents) {
    NoteEventSequence s;
    // This start is close to 1 but not equal, so a removal with a tolerance would take two notes
    // and leave one.
    s.add(60, 100, 0, 0.9999999, 1);
    s.add(62, 100, 0, 1, 1);
    s.add(60, 90, 0, 2, 1);
    // Added by status, this note-on lands among the free events, not in notes.
    s.add(MIDIStatus(MIDIStatusType::noteOn, 0), 60, 1, 3);
    s.removeNote(1.0);  // exact match only
    ASSERT_EQ(s.notes.size(), 2u);
    s.removeAllInstancesOf(60);
    EXPECT_TRUE(s.notes.empty());
    EXPECT_EQ(s.events.size(), 1u);  // free events of that number stay

    s.add(programChangeEvent(5, 0), 4);  // two bytes count
    s.add(midiEvent({0x90, 60, 100}), 5);
    // 0xF8 is a one-byte system message without a channel; it is dropped, so the count below stays
    // at three.
    s.add(midiEvent({0xF8}), 6);  // not a channel message
    ASSERT_EQ(s.events.size(), 3u);
    // A program change has one data byte; the second field is filled with 0.
    EXPECT_EQ(s.events[1], (SequenceEvent{0xC0, 5, 0, 4}));
    s.removeEvent(4);
    EXPECT_EQ(s.events.size(), 2u);
}
