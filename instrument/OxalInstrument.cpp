/*
 * Builds the instrument's signal graph, loads its sounds and plays notes through it. Two sample
 * layers, each behind its own low-pass filter, meet a separate hiss sampler in a mixer, and the
 * sum runs through distortion, DC block, decimator, tremolo, phaser, panner, delay, reverb, two
 * gain stages and the limiter. play() and stop() send each note to the layers and the hiss at the
 * same frame offset. Every load reports to noteLoad(), which keeps one problem line per sound slot
 * under a mutex and tells the observer.
 */
#include "instrument/OxalInstrument.h"

#include <algorithm>
#include <cstdio>

#include "engine/Table.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"

namespace oxal {

using namespace tessaly;

namespace {

// Both status bytes address MIDI channel 0.
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;

// Each call makes a new table, so the tremolo and the panner do not share one.
TablePtr positiveSine() { return std::make_shared<Table>(TableType::positiveSine, 0, 4096); }

}  // namespace

// The graph comes first because every later step uses its nodes. The hiss comes last: the two
// release setters make its release 1 s through updateHissRelease(), and loadHiss() then sets 3 s,
// which holds until a layer's release is next set.
OxalInstrument::OxalInstrument(std::shared_ptr<const corvo::SFZCollection> collection)
    : sfzCollection(std::move(collection)) {
    buildGraph();
    loadSound(defaultLayer1Sound, 0);
    loadSound(defaultLayer2Sound, 1);
    setLayer1ReleaseDuration(1.0f);
    setLayer2ReleaseDuration(1.0f);
    applyInitialValues();
    loadHiss();
}

void OxalInstrument::buildGraph() {
    samplers = std::make_shared<corvo::MultiLayerSampler>(2);
    noiseSampler = std::make_shared<Sampler>();
    const auto outputs = samplers->layerOutputs();
    // Each node takes its input in its constructor, so the nodes have to be made in signal order.
    layer1Filter = std::make_shared<KorgLowPassFilter>(outputs[0]);
    layer2Filter = std::make_shared<KorgLowPassFilter>(outputs[1]);
    // The hiss enters here, after the layer filters, so the layer cutoffs do not affect it.
    samplersMixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{layer1Filter, layer2Filter, noiseSampler});
    heater = std::make_shared<Distortion>(samplersMixer);
    heatDCBlock = std::make_shared<HeatDCBlock>(heater);
    vintageEffect = std::make_shared<Decimator>(heatDCBlock);
    tremolo = std::make_shared<Tremolo>(vintageEffect, Tremolo::frequencyDef().defaultValue,
                                        Tremolo::depthDef().defaultValue, positiveSine());
    phaser = std::make_shared<Phaser>(tremolo);
    panner = std::make_shared<AutoPanner>(phaser, AutoPanner::frequencyDef().defaultValue,
                                          AutoPanner::depthDef().defaultValue, positiveSine());
    delay = std::make_shared<corvo::TempoSyncDelay>(panner);
    verb = std::make_shared<corvo::AwesomeVerbHighpass>(delay->output());
    gainer = std::make_shared<Fader>(verb->output(), 1);
    masterAmplifier = std::make_shared<Fader>(gainer, 1);
    // The limiter comes last: after the fixed gain and the master volume it is what holds the
    // output within full scale (before them it let chords out at many times full scale).
    limiter = std::make_shared<corvo::SmashLimiter>(masterAmplifier);
}

void OxalInstrument::applyInitialValues() {
    for (const auto& layer : samplers->sampleLayers) layer->setVoiceVibratoFrequency(oxalSpeed);
    noiseSampler->masterVolume = oxalNoiseLevel;
    layer1Filter->cutoffFrequency = 22050;
    layer2Filter->cutoffFrequency = 22050;
    heater->delayMix = 0;
    heater->decimationMix = 0;
    heater->polynomialMix = 0;
    heater->softClipGain = 0;
    heater->ringModMix = 0;
    heater->rounding = 0;
    vintageEffect->decimation = vintageAmount;
    vintageEffect->finalMix = 0;
    vintageEffect->rounding = 0;
    oxalNoiseLevel = 0;
    noiseSampler->masterVolume = 0;
    phaser->feedback = 0.666f;
    phaser->notchFrequency = 2;
    phaser->lfoBPM = 120;
    phaser->vibratoMode = 1;
    phaser->depth = 0;
    phaser->bypass();
    panner->depth = 0;
    panner->frequency = 3;
    delay->setDryWetMix(1);
    delay->setFeedback(0.9f);
    delay->setDelayControl(0.3f);
    masterAmplifier->setGain(4);
    // The two gains multiply ahead of the limiter: with a gainAdjust of 0.5 and the master at 4,
    // the signal enters it at twice its level.
    gainer->setGain(gainAdjust);
}

void OxalInstrument::loadHiss() {
    // Points into the collection's own list, which must not change before the load below. The
    // first entry with the name wins.
    const tessaly::SFZDefinition* hiss = nullptr;
    if (sfzCollection)
        for (const auto& sfz : sfzCollection->sfzs())
            if (sfz.name == kHissName) {
                hiss = &sfz;
                break;
            }
    // Also reached without a collection. A hiss that is found but fails to load does not throw
    // here; noteLoad() records it.
    if (!hiss) throw platform::Error("OxalInstrument", 1, "Could not load Oxal-80s-Oxal Hiss SFZ");
    noiseSampler->loopThruRelease = 1;
    noteLoad(2, *hiss, noiseSampler->loadSFZ(hiss->url, hiss->assetFolder));
    noiseSampler->releaseDuration = 3;
    // Set on both sides of the load, so it holds during loading and afterwards, whatever the load
    // does to it.
    noiseSampler->loopThruRelease = 1;
}

// Layers in order, then the hiss.
std::vector<std::shared_ptr<Sampler>> OxalInstrument::allSamplers() const {
    std::vector<std::shared_ptr<Sampler>> all;
    for (const auto& layer : samplers->sampleLayers) all.push_back(layer->sampler);
    all.push_back(noiseSampler);
    return all;
}

void OxalInstrument::updateHissRelease() {
    float longest = 0;
    // With layer releases of 0.5 s and 2 s the hiss gets 2 s, so it does not fade before the
    // longer layer.
    for (const auto& layer : samplers->sampleLayers) longest = std::max<float>(longest, layer->sampler->releaseDuration);
    noiseSampler->releaseDuration = longest;
}

void OxalInstrument::setLayer1ReleaseDuration(float seconds) {
    samplers->sampleLayers[0]->sampler->releaseDuration = seconds;
    updateHissRelease();
}

void OxalInstrument::setLayer2ReleaseDuration(float seconds) {
    samplers->sampleLayers[1]->sampler->releaseDuration = seconds;
    updateHissRelease();
}

void OxalInstrument::updateLayerMix() {
    // Read once, so both gains come from the same mix. At 0 the gains are 1 and 0, at 0.5 both are
    // 1, at 0.75 they are 0.5 and 1. A mix outside 0 to 1 is clamped to silence on one side and
    // full gain on the other.
    const float m = layerMix;
    samplers->sampleLayers[0]->attenuator->setGain(std::max(0.0f, std::min(2 * (1 - m), 1.0f)));
    samplers->sampleLayers[1]->attenuator->setGain(std::max(0.0f, std::min(2 * m, 1.0f)));
}

void OxalInstrument::loadSound(int64_t id, int layer) {
    if (sfzCollection)
        for (const auto& sfz : sfzCollection->sfzs())
            if (sfz.id == id) {
                // A layer that holds the sound already keeps it: loading it again reads every file again.
                if (layer >= 0 && size_t(layer) < samplers->sampleLayers.size())
                    if (const auto& loaded = samplers->sampleLayers[size_t(layer)]->loadedSFZ;
                        loaded && loaded->id == sfz.id && loaded->url.path() == sfz.url.path())
                        return;
                // An invalid layer number gets this far and is ignored by loadLayerSound().
                loadLayerSound(layer, sfz);
                return;
            }
    // No entry has the id, or there is no collection: the layer keeps its sound.
    std::printf("no sound w/ id %lld\n", static_cast<long long>(id));
}

void OxalInstrument::loadLayerSound(int layer, const SFZDefinition& sfz) {
    if (layer < 0 || size_t(layer) >= samplers->sampleLayers.size()) return;
    // The layer number doubles as the slot in problems_; slot 2 belongs to the hiss.
    noteLoad(size_t(layer), sfz, samplers->loadLayerSFZ(layer, sfz));
}

void OxalInstrument::noteLoad(size_t slot, const SFZDefinition& sfz, const SFZLoadReport& report) {
    const auto problem = report.problem();
    std::string line;
    if (problem) {
        const std::string sound = "sound " + std::to_string(sfz.id) + " (" + sfz.name + ")";
        // Slots count from 0 and the text from 1: slot 0 gives "sound 17 (name) of layer 1 did not
        // load: ...".
        line = (slot == 2 ? "the hiss, " + sound + "," : sound + " of layer " + std::to_string(slot + 1)) +
               " did not load: " + *problem;
        platform::print(line);
    }
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(problemsMutex_);
        // After a good load the line is empty, which clears an earlier problem of this slot.
        problems_[slot] = line;
        // The observer is copied under the lock and called after it is released, so it may itself
        // call soundProblems(). One that is replaced meanwhile can still receive this line.
        observer = problemObserver_;
    }
    if (problem && observer) observer(line);
}

std::vector<std::string> OxalInstrument::soundProblems() const {
    std::lock_guard lock(problemsMutex_);
    std::vector<std::string> lines;
    // Slot order: layer 1, layer 2, hiss.
    for (const auto& line : problems_)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void OxalInstrument::setSoundProblemObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(problemsMutex_);
    // Problems recorded before this are not repeated to the new observer.
    problemObserver_ = std::move(observer);
}

void OxalInstrument::play(uint8_t note, uint8_t velocity, uint64_t offset) noexcept {
    samplers->play(note, velocity, 0, offset);
    // Raised before the note is scheduled. The other way round, a releaseAllNotes() from another
    // thread could come between, find it false and leave the hiss note sounding.
    hissPlayedSinceRelease_.store(true, std::memory_order_release);
    corvo::scheduleMIDIBytes(*noiseSampler, kNoteOn, note, velocity, offset);
}

void OxalInstrument::stop(uint8_t note, uint64_t offset) noexcept {
    samplers->stop(note, 0, offset);
    corvo::scheduleMIDIBytes(*noiseSampler, kNoteOff, note, 0, offset);
}

// Goes to the layers only; the hiss sampler is not told of the pedal.
void OxalInstrument::sustainPedal(bool engaged) { samplers->sustainPedal(engaged); }

void OxalInstrument::releaseAllNotes() noexcept {
    samplers->sustainPedal(false);
    samplers->stopAllNotes();
    // Reads and clears the flag in one step, so repeated calls with no note between them send the
    // hiss nothing.
    if (!hissPlayedSinceRelease_.exchange(false, std::memory_order_acq_rel)) return;
    // No record of held notes is kept, so all 128 get a note-off.
    for (int note = 0; note < 128; ++note) corvo::scheduleMIDIBytes(*noiseSampler, kNoteOff, uint8_t(note), 0, 0);
}

}  // namespace oxal
