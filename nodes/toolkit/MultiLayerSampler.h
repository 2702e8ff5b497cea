#pragma once
// A sampler made of layers that play together: each layer is a Sampler node, a gain stage and a
// panner with its own note range, tuning and sound. Notes go, with their sample offset, to every
// layer whose range holds them. Also the toolkit's MIDI protocols and the instrument protocols
// (a playable synth, a collection of SFZ sounds).
//
// Note, controller and sustain calls schedule three bytes straight on the sampler units' event
// queues: they neither allocate nor lock and may run on the render thread. An offset is frames
// after the start of the unit's next render call; offsets beyond that call are held by the unit's
// queue for the call that holds them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/Helpers.h"
#include "engine/Mixer.h"
#include "nodes/DynamicsNodes.h"
#include "nodes/Fader.h"
#include "nodes/Sampler.h"
#include "sampler/table/SoundTable.h"

namespace corvo {

// The toolkit's spelling of Node::scheduleMIDIBytes.
inline bool scheduleMIDIBytes(const tessaly::Node& node, uint8_t status, uint8_t data1, uint8_t data2,
                              uint64_t offset) noexcept {
    return node.scheduleMIDIBytes(status, data1, data2, offset);
}

class MIDIReceiver {
public:
    virtual ~MIDIReceiver() = default;
    virtual void noteOn(uint8_t noteNumber, uint8_t velocity, uint64_t offset) = 0;
    virtual void noteOff(uint8_t noteNumber, uint64_t offset) = 0;
    virtual void midiCC(uint8_t cc, uint8_t value, uint64_t offset) = 0;
};

// Turns the receiver calls into channel-0 events on one node.
class MIDIPlayableNode : public MIDIReceiver {
public:
    virtual std::shared_ptr<tessaly::Node> midiNode() const = 0;

    // Velocity 0 is this receiver's own noteOff.
    void noteOn(uint8_t noteNumber, uint8_t velocity, uint64_t offset) override;
    void noteOff(uint8_t noteNumber, uint64_t offset) override;
    void midiCC(uint8_t cc, uint8_t value, uint64_t offset) override;
    // A note-off for every note 0 ... 127, at offset 0.
    void allNotesOff();
};

// The same on every node of a list, in list order.
class MultiMIDIPlayableNode : public MIDIReceiver {
public:
    virtual const std::vector<std::shared_ptr<tessaly::Node>>& midiNodes() const = 0;

    void noteOn(uint8_t noteNumber, uint8_t velocity, uint64_t offset) override;
    void noteOff(uint8_t noteNumber, uint64_t offset) override;
    void midiCC(uint8_t cc, uint8_t value, uint64_t offset) override;
    // Each note on every node before the next note.
    void allNotesOff();
};

// A playable instrument: its output node and what a keyboard does to it.
class SynthInstrument {
public:
    virtual ~SynthInstrument() = default;
    virtual std::shared_ptr<tessaly::Node> output() const = 0;
    virtual void play(uint8_t note, uint8_t velocity, uint64_t offset) = 0;
    virtual void stop(uint8_t note, uint64_t offset) = 0;
    virtual void sustainPedal(bool engaged) = 0;
};

// Where sounds are looked up by id.
class SFZCollection {
public:
    virtual ~SFZCollection() = default;
    virtual const std::vector<tessaly::SFZDefinition>& sfzs() const = 0;
};

class SamplerLayer {
public:
    // A sampler (master volume 1, loop through release on), a gain stage at 1 on it and a
    // centred panner on that.
    SamplerLayer();

    const std::shared_ptr<tessaly::Sampler> sampler;
    const std::shared_ptr<tessaly::Fader> attenuator;
    const std::shared_ptr<tessaly::Panner> panner;

    std::shared_ptr<tessaly::Node> output() const { return panner; }

    // The sampler's pitch bend is always globalbend + semitoneOffset + detune.
    float detune() const { return detune_.load(std::memory_order_relaxed); }
    void setDetune(float detune);
    float semitoneOffset() const { return semitoneOffset_.load(std::memory_order_relaxed); }
    void setSemitoneOffset(float semitones);

    // Notes this layer plays (bounds included); read by play on the render thread.
    tessaly::ClosedRange<uint8_t> noteRange() const;
    void setNoteRange(tessaly::ClosedRange<uint8_t> range);
    bool contains(uint8_t note) const noexcept;

    // Stored only: velocities are not filtered.
    float velocityMin = 0;
    float velocityMax = 127;

    // The sound last loaded (kept even when its load failed).
    std::optional<tessaly::SFZDefinition> loadedSFZ;

    float voiceVibratoDepth() const { return sampler->voiceVibratoDepth; }
    void setVoiceVibratoDepth(float value) { sampler->voiceVibratoDepth = value; }
    float voiceVibratoFrequency() const { return sampler->voiceVibratoFrequency; }
    void setVoiceVibratoFrequency(float value) { sampler->voiceVibratoFrequency = value; }

    // Records the sound, then loads its sample set into the sampler.
    tessaly::SFZLoadReport loadSFZ(const tessaly::SFZDefinition& sfz);

    // Nothing for a note outside the range or a channel above 15.
    void play(uint8_t note, uint8_t velocity, uint8_t channel, uint64_t offset) noexcept;
    // No range test; nothing for a channel above 15.
    void stop(uint8_t note, uint8_t channel, uint64_t offset) noexcept;

private:
    friend class MultiLayerSampler;
    void setGlobalbend(float bend);
    void retune();

    std::atomic<float> detune_{0};
    std::atomic<float> semitoneOffset_{0};
    std::atomic<float> globalbend_{0};
    std::atomic<uint8_t> lowestNote_{0};
    std::atomic<uint8_t> highestNote_{127};
    // Set by play, taken by MultiLayerSampler::stopAllNotes.
    std::atomic<bool> playedSinceStopAll_{false};
};

class MultiLayerSampler {
public:
    // A negative count makes no layers.
    explicit MultiLayerSampler(int numberOfLayers);

    const std::vector<std::shared_ptr<SamplerLayer>> sampleLayers;
    // A default channel; play and stop take theirs as an argument.
    uint8_t channel = 0;
    // Every layer's panner, in layer order.
    const std::shared_ptr<tessaly::Mixer> sourceMixer;
    // Not maintained by the operations here.
    std::set<uint8_t> onNotes;

    std::shared_ptr<tessaly::Node> output() const { return sourceMixer; }
    // Each layer's panner, in layer order: for users that process the layers separately.
    std::vector<std::shared_ptr<tessaly::Node>> layerOutputs() const;

    float globalbend() const { return globalbend_.load(std::memory_order_relaxed); }
    void setGlobalbend(float bend);

    // A note-on on every layer whose range holds the note. Nothing for a channel above 15.
    void play(uint8_t note, uint8_t velocity, uint8_t channel, uint64_t offset) noexcept;
    // A note-off on every layer.
    void stop(uint8_t note, uint8_t channel, uint64_t offset) noexcept;
    // A note-off for every note 0 ... 127 at offset 0 on every layer that was played since the
    // last call (128 events a layer): a burst of them (all notes off on sixteen channels) costs
    // one, and leaves the samplers' queues room for the notes that follow. False when a queue
    // refused one.
    bool stopAllNotes() noexcept;

    // Loads the sound into one layer; every layer keeps its own release time and loops through
    // its release. Nothing (an empty report) for a layer number outside the layers.
    tessaly::SFZLoadReport loadLayerSFZ(int layerNumber, const tessaly::SFZDefinition& sfz);
    // The layer sampler's master volume; nothing for a layer number outside the layers.
    void setLayerVolume(int layerNumber, float volume);
    // Controller 64 (127 or 0) on every layer's sampler.
    void sustainPedal(bool engaged) noexcept;

private:
    std::atomic<float> globalbend_{0};
};

}  // namespace corvo
