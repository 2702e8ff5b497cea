#pragma once
// Plays one track's events into one audio unit's MIDI input with sample accuracy, from the unit's
// own pre-render observer. The control side publishes immutable snapshots through an atomic
// pointer and sends seek, tempo and stop-notes through a single-producer ring; the render side
// never locks, allocates or frees. Reached through free functions on an opaque handle.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/units/AudioUnit.h"

namespace tessaly {

struct SequenceEvent {
    uint8_t status = 0;  // the whole status byte, channel included
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    double beat = 0;
    bool operator==(const SequenceEvent&) const = default;
};

struct SequenceSettings {
    int32_t maximumPlayCount = 1;
    double length = 4;
    double tempo = 120;
    bool loopEnabled = true;
    uint32_t numberOfLoops = 0;
};

using SequencerMIDIBlock = platform::AUScheduleMIDIEventBlock;

struct SequencerEngine;
// One reference to the engine; the render observer holds another.
struct SequencerEngineHandle {
    std::shared_ptr<SequencerEngine> engine;
};

SequencerEngineHandle* tySequencerEngineCreate();
// Note-off of held notes on the calling thread, then the handle goes. Remove the observer from the
// unit first, so that this never overlaps a pre-render step.
void tySequencerEngineRelease(SequencerEngineHandle* handle);
// Control thread (one at a time): publishes copies of all of these.
void tySequencerEngineUpdateSequence(SequencerEngineHandle* handle, const SequenceEvent* events, size_t count,
                                     const SequenceSettings* settings, double sampleRate, SequencerMIDIBlock midiBlock);
// Runs the pre-render step when the flags are exactly the pre-render flag.
platform::AURenderObserver tySequencerGetRenderObserver(SequencerEngineHandle* handle);
double tySequencerEngineGetPosition(SequencerEngineHandle* handle);
void tySequencerEngineSeekTo(SequencerEngineHandle* handle, double beat);
void tySequencerEngineSetPlaying(SequencerEngineHandle* handle, bool playing);
bool tySequencerEngineIsPlaying(SequencerEngineHandle* handle);
void tySequencerEngineStopPlayingNotes(SequencerEngineHandle* handle);
void tySequencerEngineSetTempo(SequencerEngineHandle* handle, double bpm);

// For tests: the pre-render step as the observer runs it, and how many snapshots are kept.
void tySequencerEnginePreRender(SequencerEngineHandle* handle, uint32_t frames) noexcept;
size_t tySequencerEngineHeldSnapshots(SequencerEngineHandle* handle);

}  // namespace tessaly
