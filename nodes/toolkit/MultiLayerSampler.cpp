/*
 * Turns notes, controllers and pedal moves into three-byte MIDI events, and builds an instrument
 * from parallel sampler layers. Receiver calls go, on channel 0, to the nodes a subclass hands
 * out, and null nodes are skipped. In the layered instrument a note passes from the whole to each
 * layer, which tests its own range before scheduling on its sampler; the sound then runs through
 * gain and panner into a shared mixer. A flag set by a layer's play and taken by stopAllNotes
 * links those two calls, so a layer that was not played gets no note-offs.
 */
#include "nodes/toolkit/MultiLayerSampler.h"

#include <algorithm>

namespace corvo {

using namespace tessaly;

namespace {

using midi::kControlChange;
using midi::kNoteOff;
using midi::kNoteOn;
using midi::kSustainController;

// Each pass makes its own layer. Filling the vector with copies of one pointer would give every
// slot the same sampler, range and tuning.
std::vector<std::shared_ptr<SamplerLayer>> makeLayers(int count) {
    std::vector<std::shared_ptr<SamplerLayer>> layers;
    for (int i = 0; i < count; ++i) layers.push_back(std::make_shared<SamplerLayer>());
    return layers;
}

}  // namespace

// MARK: MIDI protocols

void MIDIPlayableNode::noteOn(uint8_t noteNumber, uint8_t velocity, uint64_t offset) {
    if (velocity == 0) {
        // A virtual call, so a subclass that overrides noteOff also receives the velocity-0 notes.
        noteOff(noteNumber, offset);
        return;
    }
    if (const auto node = midiNode()) scheduleMIDIBytes(*node, kNoteOn, noteNumber, velocity, offset);
}

void MIDIPlayableNode::noteOff(uint8_t noteNumber, uint64_t offset) {
    if (const auto node = midiNode()) scheduleMIDIBytes(*node, kNoteOff, noteNumber, 0, offset);
}

void MIDIPlayableNode::midiCC(uint8_t cc, uint8_t value, uint64_t offset) {
    if (const auto node = midiNode()) scheduleMIDIBytes(*node, kControlChange, cc, value, offset);
}

// Schedules the events directly and not through noteOff, so an override of noteOff does not see
// them.
void MIDIPlayableNode::allNotesOff() {
    for (int note = 0; note < 128; ++note)
        if (const auto node = midiNode()) scheduleMIDIBytes(*node, kNoteOff, uint8_t(note), 0, 0);
}

void MultiMIDIPlayableNode::noteOn(uint8_t noteNumber, uint8_t velocity, uint64_t offset) {
    if (velocity == 0) {
        noteOff(noteNumber, offset);
        return;
    }
    for (const auto& node : midiNodes())
        if (node) scheduleMIDIBytes(*node, kNoteOn, noteNumber, velocity, offset);
}

void MultiMIDIPlayableNode::noteOff(uint8_t noteNumber, uint64_t offset) {
    for (const auto& node : midiNodes())
        if (node) scheduleMIDIBytes(*node, kNoteOff, noteNumber, 0, offset);
}

void MultiMIDIPlayableNode::midiCC(uint8_t cc, uint8_t value, uint64_t offset) {
    for (const auto& node : midiNodes())
        if (node) scheduleMIDIBytes(*node, kControlChange, cc, value, offset);
}

void MultiMIDIPlayableNode::allNotesOff() {
    for (int note = 0; note < 128; ++note)
        for (const auto& node : midiNodes())
            if (node) scheduleMIDIBytes(*node, kNoteOff, uint8_t(note), 0, 0);
}

// MARK: SamplerLayer

SamplerLayer::SamplerLayer()
    : sampler(std::make_shared<Sampler>()),
      attenuator(std::make_shared<Fader>(sampler, 1)),
      panner(std::make_shared<Panner>(attenuator)) {
    sampler->masterVolume = 1;
    sampler->loopThruRelease = 1;
}

void SamplerLayer::setDetune(float detune) {
    detune_.store(detune, std::memory_order_relaxed);
    retune();
}

void SamplerLayer::setSemitoneOffset(float semitones) {
    semitoneOffset_.store(semitones, std::memory_order_relaxed);
    retune();
}

void SamplerLayer::setGlobalbend(float bend) {
    globalbend_.store(bend, std::memory_order_relaxed);
    retune();
}

// Each setter stores its own term before calling this, and the sum is rebuilt from all three:
// globalbend 2, offset 12 and detune -0.5 give a pitch bend of 13.5. Writing sampler->pitchBend
// elsewhere would last only until the next setter call.
void SamplerLayer::retune() {
    sampler->pitchBend = globalbend_.load(std::memory_order_relaxed) + semitoneOffset() + detune();
}

ClosedRange<uint8_t> SamplerLayer::noteRange() const {
    return {lowestNote_.load(std::memory_order_relaxed), highestNote_.load(std::memory_order_relaxed)};
}

void SamplerLayer::setNoteRange(ClosedRange<uint8_t> range) {
    lowestNote_.store(range.lower, std::memory_order_relaxed);
    highestNote_.store(range.upper, std::memory_order_relaxed);
}

// A range whose lower bound is above its upper one holds no note: with 60 and 50, nothing is both
// at least 60 and at most 50.
bool SamplerLayer::contains(uint8_t note) const noexcept {
    return lowestNote_.load(std::memory_order_relaxed) <= note && note <= highestNote_.load(std::memory_order_relaxed);
}

SFZLoadReport SamplerLayer::loadSFZ(const SFZDefinition& sfz) {
    loadedSFZ = sfz;
    return sampler->loadSFZ(sfz.url, sfz.assetFolder);
}

void SamplerLayer::play(uint8_t note, uint8_t velocity, uint8_t channel, uint64_t offset) noexcept {
    // The channel is added to the status byte, so 3 turns note-on 0x90 into 0x93. A channel of 16
    // would give 0xA0, a different kind of message. Returning here also leaves the flag below
    // unset for notes the layer does not play.
    if (channel > 15 || !contains(note)) return;
    playedSinceStopAll_.store(true, std::memory_order_release);
    scheduleMIDIBytes(*sampler, uint8_t(kNoteOn + channel), note, velocity, offset);
}

// Without a range test, a note started before the range was narrowed still gets its note-off: play
// 100, set the range to 0 ... 60, and stop 100 still reaches the sampler. The channel test matters
// here too, since 0x80 + 16 would be a note-on.
void SamplerLayer::stop(uint8_t note, uint8_t channel, uint64_t offset) noexcept {
    if (channel > 15) return;
    scheduleMIDIBytes(*sampler, uint8_t(kNoteOff + channel), note, 0, offset);
}

// MARK: MultiLayerSampler

MultiLayerSampler::MultiLayerSampler(int numberOfLayers)
    : sampleLayers(makeLayers(numberOfLayers)), sourceMixer(std::make_shared<Mixer>(1)) {
    for (const auto& layer : sampleLayers) sourceMixer->addInput(layer->panner);
}

std::vector<std::shared_ptr<Node>> MultiLayerSampler::layerOutputs() const {
    std::vector<std::shared_ptr<Node>> outputs;
    for (const auto& layer : sampleLayers) outputs.push_back(layer->output());
    return outputs;
}

void MultiLayerSampler::setGlobalbend(float bend) {
    globalbend_.store(bend, std::memory_order_relaxed);
    for (const auto& layer : sampleLayers) layer->setGlobalbend(bend);
}

void MultiLayerSampler::play(uint8_t note, uint8_t velocity, uint8_t channel, uint64_t offset) noexcept {
    for (const auto& layer : sampleLayers) layer->play(note, velocity, channel, offset);
}

void MultiLayerSampler::stop(uint8_t note, uint8_t channel, uint64_t offset) noexcept {
    for (const auto& layer : sampleLayers) layer->stop(note, channel, offset);
}

bool MultiLayerSampler::stopAllNotes() noexcept {
    bool all = true;
    for (const auto& layer : sampleLayers) {
        // Reads and clears the flag in one step, so a play that sets it after this point is kept
        // for the next call.
        if (!layer->playedSinceStopAll_.exchange(false, std::memory_order_acq_rel)) continue;
        // The schedule call stands left of &&, so it runs for all 128 notes even after one was
        // refused; the other way round, the first refusal would skip the rest.
        for (int note = 0; note < 128; ++note)
            all = scheduleMIDIBytes(*layer->sampler, kNoteOff, uint8_t(note), 0, 0) && all;
    }
    return all;
}

SFZLoadReport MultiLayerSampler::loadLayerSFZ(int layerNumber, const SFZDefinition& sfz) {
    // The negative test comes first because the cast to size_t would turn -1 into a huge index.
    if (layerNumber < 0 || size_t(layerNumber) >= sampleLayers.size()) return {};
    // A load may change the sampler's release; every layer keeps the one it had.
    std::vector<float> releases;
    for (const auto& layer : sampleLayers) releases.push_back(layer->sampler->releaseDuration);
    SFZLoadReport report = sampleLayers[size_t(layerNumber)]->loadSFZ(sfz);
    for (size_t i = 0; i < sampleLayers.size(); ++i) {
        sampleLayers[i]->sampler->loopThruRelease = 1;
        sampleLayers[i]->sampler->releaseDuration = releases[i];
    }
    return report;
}

void MultiLayerSampler::setLayerVolume(int layerNumber, float volume) {
    if (layerNumber < 0 || size_t(layerNumber) >= sampleLayers.size()) return;
    // Sets the sampler's own volume; the layer's attenuator stays as it is, and the two gains
    // multiply.
    sampleLayers[size_t(layerNumber)]->sampler->masterVolume = volume;
}

void MultiLayerSampler::sustainPedal(bool engaged) noexcept {
    for (const auto& layer : sampleLayers)
        scheduleMIDIBytes(*layer->sampler, kControlChange, kSustainController, engaged ? 127 : 0, 0);
}

}  // namespace corvo
