/*
 * Plays one track's events in step with a unit's render cycles, turning beats into sample offsets
 * for a MIDI block. The control thread publishes whole snapshots through an atomic pointer and
 * queues seeks, tempo changes and note stops in a ring. In preRender the render thread adopts the
 * newest snapshot, drains the ring, schedules the events that fall in the cycle and publishes the
 * position in beats. Snapshots it has left are freed later by the control thread.
 */
#include "playback/SequencerEngine.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace tessaly {

namespace {
// Marks a command field as not set; 0 and negative numbers cannot, since both are valid beats. It
// must be tested with isnan, as NaN never equals itself.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kRingCapacity = 1024;

struct SequenceData {
    double sampleRate = 44100;
    std::vector<SequenceEvent> events;
    SequenceSettings settings;
    SequencerMIDIBlock midiBlock;
};

struct SnapshotHolder {
    // Set by the render thread once it has moved to a newer snapshot; from then on the control
    // thread may free this one.
    std::atomic<bool> done{false};
    SequenceData data;
};

struct SequencerCommand {
    bool stopNotes = false;
    double seekBeat = kNone;
    double tempo = kNone;
};
}  // namespace

struct SequencerEngine {
    // Held notes per channel, 128 bits each (render thread; release paths once it has stopped).
    std::array<std::array<uint64_t, 2>, 16> notesHeld{};
    // Runs on past the length while looping and is wrapped when read through loopPosition;
    // negative during a count-in.
    int64_t positionInSamples = 0;
    std::atomic<bool> isPlaying{false};
    std::atomic<SnapshotHolder*> newestHolder{nullptr};
    std::vector<std::unique_ptr<SnapshotHolder>> holders;  // control thread, oldest first
    SnapshotHolder* currentHolder = nullptr;               // render thread
    std::vector<SequencerCommand> ring = std::vector<SequencerCommand>(kRingCapacity);
    std::atomic<size_t> writeIndex{0}, readIndex{0};
    std::atomic<double> positionInBeats{0};

    ~SequencerEngine() { stopHeldNotes(); }

    SequenceData* current() const noexcept { return currentHolder ? &currentHolder->data : nullptr; }

    // Needs a current snapshot. At 120 beats per minute and 44100 Hz, beat 1 is sample 22050. The
    // limits are tested before the cast because an out-of-range conversion is undefined; beat 0 at
    // tempo 0 is NaN and gives 0.
    int64_t samplesFor(double beat) const noexcept {
        const SequenceData& d = *current();
        double v = d.sampleRate * ((beat / d.settings.tempo) * 60.0);
        if (std::isnan(v)) return 0;
        if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
        if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
        return int64_t(int32_t(v));
    }
    int64_t lengthInSamples() const noexcept { return samplesFor(current()->settings.length); }
    // With a length of 88200, position 100000 reads as 11800. Negative positions come back
    // unwrapped so a count-in is not folded into the loop, and a zero length is caught before the
    // modulo.
    int64_t loopPosition() const noexcept {
        int64_t length = lengthInSamples();
        if (positionInSamples == 0 || length == 0) return 0;
        if (positionInSamples < 0) return positionInSamples;
        return positionInSamples % length;
    }
    double beatsAt(int64_t samples) const noexcept {
        const SequenceData& d = *current();
        return double(samples) / d.sampleRate * (d.settings.tempo / 60.0);
    }

    void schedule(uint8_t status, uint8_t data1, uint8_t data2, int64_t offset) noexcept {
        SequenceData* d = current();
        if (!d || !d->midiBlock) return;
        uint8_t kind = status & 0xF0, channel = status & 0x0F;
        // Larger values would index outside the two words. Note 69, for example, is bit 5 of word
        // 1.
        if (data1 < 128) {
            uint64_t bit = uint64_t(1) << (data1 & 63);
            if (kind == 0x90) notesHeld[channel][data1 >> 6] |= bit;
            if (kind == 0x80) notesHeld[channel][data1 >> 6] &= ~bit;
        }
        const uint8_t bytes[3] = {status, data1, data2};
        d->midiBlock(platform::AUEventSampleTimeImmediate + int32_t(offset), 0, 3, bytes);
    }

    // Highest note first, every channel, at offset 1.
    void stopHeldNotes() noexcept {
        for (int note = 127; note >= 0; --note)
            for (uint8_t channel = 0; channel < 16; ++channel)
                if (notesHeld[channel][note >> 6] & (uint64_t(1) << (note & 63)))
                    schedule(uint8_t(0x80 | channel), uint8_t(note), 0, 1);
    }

    void drainCommands() noexcept {
        size_t end = writeIndex.load(std::memory_order_acquire), start = readIndex.load(std::memory_order_relaxed);
        // Unwraps the range: start 1020 and end 3 become 1020 to 1027, seven commands read from
        // slots 1020 to 1023 and then 0 to 2.
        if (end < start) end += kRingCapacity;
        SequenceData& d = *current();
        for (size_t i = start; i < end; ++i) {
            const SequencerCommand& c = ring[i % kRingCapacity];
            if (c.stopNotes) stopHeldNotes();
            if (!std::isnan(c.seekBeat)) positionInSamples = samplesFor(c.seekBeat);
            // A tempo that is not a positive number would make every position infinite.
            if (!std::isnan(c.tempo) && std::isfinite(c.tempo) && c.tempo > 0) {
                // The beat is taken at the old tempo and converted back at the new one: sample
                // 22050 at 120 beats per minute is beat 1, which at 60 becomes sample 44100.
                double beat = beatsAt(loopPosition());
                d.settings.tempo = c.tempo;
                positionInSamples = samplesFor(beat);
            }
        }
        readIndex.store(end % kRingCapacity, std::memory_order_release);
    }

    void preRender(uint32_t frames) noexcept {
        SnapshotHolder* newest = newestHolder.load(std::memory_order_acquire);
        if (newest != currentHolder) {
            if (currentHolder) currentHolder->done.store(true, std::memory_order_release);
            currentHolder = newest;
        }
        // Nothing to play before the first snapshot; commands wait for it.
        if (!currentHolder) return;
        // Runs while stopped too, so a seek moves the reported position without playing.
        drainCommands();
        SequenceData& d = *current();
        if (isPlaying.load(std::memory_order_acquire)) {
            int64_t length = lengthInSamples();
            bool loop = d.settings.loopEnabled;
            // A looping track without length would replay its first events every cycle.
            if ((positionInSamples >= length && !loop) || (loop && length <= 0)) {
                // The position is left where it is, so playing again without a seek back ends the
                // same way.
                isPlaying.store(false, std::memory_order_release);
                stopHeldNotes();
                return;
            }
            int64_t cycleStart = loopPosition(), cycleEnd = cycleStart + int64_t(frames);
            for (const SequenceEvent& e : d.events) {
                int64_t t = samplesFor(e.beat);
                // With length 1000, start 900 and 256 frames, the loop restarts at offset 100: an
                // event at sample 950 goes out at 50, one at 20 goes out at 120.
                if (cycleEnd > length && loop) {
                    int64_t restart = length - cycleStart;
                    if (cycleStart <= t && t < length) schedule(e.status, e.data1, e.data2, t - cycleStart);
                    int64_t wrapped = t % length;
                    // Every pass that begins inside this cycle (more than one when the loop is
                    // shorter than the cycle).
                    for (int64_t pass = restart; pass < int64_t(frames); pass += length) {
                        if (pass != restart && wrapped < 0) break;
                        if (pass + wrapped < int64_t(frames)) schedule(e.status, e.data1, e.data2, pass + wrapped);
                    }
                } else if (cycleStart == 0 && t == length && loop) {
                    // An event exactly at the loop's end, such as the note-off of a note filling
                    // the loop, belongs to the start of the next pass. When a cycle ends exactly
                    // there, the wrapping branch is not taken, so the event goes out here, on the
                    // next cycle's first sample.
                    schedule(e.status, e.data1, e.data2, 0);
                } else if (cycleStart <= t && t < cycleEnd) {
                    schedule(e.status, e.data1, e.data2, t - cycleStart);
                }
            }
            positionInSamples += frames;
        }
        positionInBeats.store(beatsAt(loopPosition()), std::memory_order_release);
    }

    void queue(const SequencerCommand& command) {
        // One slot stays empty because equal indices mean an empty ring, so 1023 commands fit.
        size_t w = writeIndex.load(std::memory_order_relaxed), next = (w + 1) % kRingCapacity;
        if (next == readIndex.load(std::memory_order_acquire)) return;  // full: dropped
        ring[w] = command;
        // Stored last, so the render thread sees the slot only once it is filled.
        writeIndex.store(next, std::memory_order_release);
    }

    void publish(std::unique_ptr<SnapshotHolder> holder) {
        newestHolder.store(holder.get(), std::memory_order_release);
        holders.push_back(std::move(holder));
        // The render thread moves only to newer snapshots, so everything up to the newest finished
        // one can go, including any it skipped. With A finished, B skipped and C current, A goes
        // now and B goes along with C later.
        for (size_t i = holders.size(); i-- > 0;) {
            if (holders[i]->done.load(std::memory_order_acquire)) {
                holders.erase(holders.begin(), holders.begin() + long(i) + 1);
                break;
            }
        }
    }
};

SequencerEngineHandle* tySequencerEngineCreate() { return new SequencerEngineHandle{std::make_shared<SequencerEngine>()}; }

void tySequencerEngineRelease(SequencerEngineHandle* handle) {
    if (!handle) return;
    handle->engine->stopHeldNotes();
    delete handle;
}

void tySequencerEngineUpdateSequence(SequencerEngineHandle* handle, const SequenceEvent* events, size_t count,
                                     const SequenceSettings* settings, double sampleRate, SequencerMIDIBlock midiBlock) {
    // The events are copied, so the caller's array may be temporary; null events or settings leave
    // the defaults.
    auto holder = std::make_unique<SnapshotHolder>();
    holder->data.sampleRate = sampleRate;
    if (events && count) holder->data.events.assign(events, events + count);
    if (settings) holder->data.settings = *settings;
    holder->data.midiBlock = std::move(midiBlock);
    handle->engine->publish(std::move(holder));
}

platform::AURenderObserver tySequencerGetRenderObserver(SequencerEngineHandle* handle) {
    // The observer shares ownership of the engine, not the handle, so it stays valid if it
    // outlives the handle.
    std::shared_ptr<SequencerEngine> engine = handle->engine;
    return [engine](platform::AudioUnitRenderActionFlags flags, const platform::AudioTimeStamp*, platform::AUAudioFrameCount frames,
                    platform::NSInteger) {
        // Observers are called before and after rendering; acting on both would advance the
        // position twice.
        if (flags == platform::kAudioUnitRenderAction_PreRender) engine->preRender(frames);
    };
}

double tySequencerEngineGetPosition(SequencerEngineHandle* handle) {
    return handle->engine->positionInBeats.load(std::memory_order_acquire);
}
void tySequencerEngineSeekTo(SequencerEngineHandle* handle, double beat) { handle->engine->queue({false, beat, kNone}); }
void tySequencerEngineSetPlaying(SequencerEngineHandle* handle, bool playing) {
    // Bypasses the ring, so a full ring cannot lose it.
    handle->engine->isPlaying.store(playing, std::memory_order_release);
}
bool tySequencerEngineIsPlaying(SequencerEngineHandle* handle) {
    return handle->engine->isPlaying.load(std::memory_order_acquire);
}
void tySequencerEngineStopPlayingNotes(SequencerEngineHandle* handle) { handle->engine->queue({true, kNone, kNone}); }
void tySequencerEngineSetTempo(SequencerEngineHandle* handle, double bpm) { handle->engine->queue({false, kNone, bpm}); }

void tySequencerEnginePreRender(SequencerEngineHandle* handle, uint32_t frames) noexcept { handle->engine->preRender(frames); }
size_t tySequencerEngineHeldSnapshots(SequencerEngineHandle* handle) { return handle->engine->holders.size(); }

}  // namespace tessaly
