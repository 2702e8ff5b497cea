/*
 * Keeps notes and free events in separate lists in the order added, and merges them into one
 * playing order only on request. Flattening gives each event a rank while its note is still known,
 * sorts by beat and then rank, and drops the ranks again. Removal works on one list and leaves the
 * other alone.
 */
#include "playback/NoteEventSequence.h"

#include <algorithm>

namespace tessaly {

namespace {
// 0: released before the rest at its beat; 1: the rest; 2: the end of a note of no length, after
// its own start.
int rank(const SequenceEvent& e, bool endsItsOwnStart) {
    if (endsItsOwnStart) return 2;
    // The mask keeps two bits: 0x80, 0xA0, 0xC0 and 0xE0 leave 0x80 and rank 0, while 0x90, 0xB0,
    // 0xD0 and 0xF0 leave 0x90 and rank 1.
    return e.status >= 0x80 && (e.status & 0x90) != 0x90 ? 0 : 1;
}

struct Ranked {
    SequenceEvent event;
    int rank;
};

std::vector<SequenceEvent> ordered(std::vector<Ranked> list) {
    // Stability matters: events of equal beat and rank stay in the order they were listed.
    std::stable_sort(list.begin(), list.end(), [](const Ranked& a, const Ranked& b) {
        if (a.event.beat != b.event.beat) return a.event.beat < b.event.beat;
        return a.rank < b.rank;
    });
    std::vector<SequenceEvent> out;
    out.reserve(list.size());
    for (auto& r : list) out.push_back(r.event);
    return out;
}

template <typename Pred>
void eraseIf(auto& v, Pred pred) {
    v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}
}  // namespace

void NoteEventSequence::add(uint8_t noteNumber, uint8_t velocity, uint8_t channel, double position, double duration) {
    uint8_t ch = channel & 0x0F;
    // A negative or undefined length is a note of no length: it still ends.
    if (!(duration > 0)) duration = 0;
    notes.push_back({{uint8_t(0x90 | ch), noteNumber, velocity, position},
                     {uint8_t(0x80 | ch), noteNumber, velocity, position + duration}});
}

void NoteEventSequence::add(MIDIStatus status, uint8_t data1, uint8_t data2, double position) {
    events.push_back({status.byte, data1, data2, position});
}

bool sequenceEventFrom(const MIDIEvent& event, double position, SequenceEvent& out) {
    const auto& d = event.data;
    // Refused before out is written, so the caller's event is untouched on false.
    if (d.size() < 2 || d[0] < 0x80 || d[0] > 0xEF) return false;
    out = {d[0], d[1], d.size() > 2 ? d[2] : uint8_t(0), position};
    return true;
}

void NoteEventSequence::add(const MIDIEvent& event, double position) {
    SequenceEvent e;
    if (sequenceEventFrom(event, position, e)) events.push_back(e);
}

void NoteEventSequence::removeNote(double position) {
    // Exact comparison: only the very value passed to add is sure to match, and every note
    // starting there goes.
    eraseIf(notes, [&](const SequenceNote& n) { return n.noteOn.beat == position; });
}

void NoteEventSequence::removeEvent(double position) {
    eraseIf(events, [&](const SequenceEvent& e) { return e.beat == position; });
}

void NoteEventSequence::removeAllInstancesOf(uint8_t noteNumber) {
    eraseIf(notes, [&](const SequenceNote& n) { return n.noteOn.data1 == noteNumber; });
}

std::vector<SequenceEvent> NoteEventSequence::beatTimeOrderedEvents() const {
    std::vector<Ranked> list;
    list.reserve(events.size() + notes.size() * 2);
    for (auto& e : events) list.push_back({e, rank(e, false)});
    for (auto& n : notes) {
        list.push_back({n.noteOn, rank(n.noteOn, false)});
        // With a note ending at beat 4 and one of no length at beat 4, the order is the first
        // one's off (0), the second's on (1), then its off (2).
        list.push_back({n.noteOff, rank(n.noteOff, n.noteOff.beat <= n.noteOn.beat)});
    }
    return ordered(std::move(list));
}

std::vector<SequenceEvent> beatTimeOrdered(std::vector<SequenceEvent> events) {
    std::vector<Ranked> list;
    list.reserve(events.size());
    // A flat list does not tell which off belongs to which on, so rank 2 is not given here.
    for (auto& e : events) list.push_back({e, rank(e, false)});
    return ordered(std::move(list));
}

}  // namespace tessaly
