#pragma once
// The smallest complete conductor: one sine oscillator, one volume parameter ("masterVolume",
// 0...2, default 1) in a parameter tree, and MIDI notes from the host or, standalone, from every
// MIDI source.
#include <memory>
#include <optional>

#include "auv3/ConductorProtocols.h"
#include "engine/AudioEngine.h"
#include "engine/PlaygroundGenerators.h"
#include "midi/MIDI.h"

namespace tessaly {

class ExampleSynthConductor : public AUV3SynthConductor {
public:
    // With no choice given, MIDI inputs are opened when the program is standalone.
    explicit ExampleSynthConductor(std::optional<bool> openMIDIInputs = std::nullopt);
    ~ExampleSynthConductor() override;

    AudioEngine& engine() override { return engine_; }
    const platform::UUID& conductorID() const override { return conductorID_; }
    // A start error is dropped.
    void start() override;
    void stop() override;

    // Render thread: a velocity of 0 is a note-off.
    void receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override;
    void receivedMIDINoteOff(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override;
    void receivedMIDIController(uint8_t, uint8_t, uint8_t, uint32_t) noexcept override {}
    void receivedMIDIPitchBend(uint16_t, uint8_t, uint32_t) noexcept override {}

    const std::vector<AUInstrumentParameter>& parameters() const override { return parameters_; }
    std::optional<platform::PlistDictionary> extendedState() const override { return extendedParameters_; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return parameterTree_; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) override { parameterTree_ = std::move(tree); }
    void setupParameterSetters() override;
    void setupParameterGetters() override;
    void setupParameterDisplayGetters() override;
    void createParameterTree() override;
    void setExtendedState(const platform::PlistDictionary&) override {}
    void resetExtendedState() override {}

    PlaygroundOscillator& osc() { return *osc_; }
    const AUInstrumentParameter& volumeParameter() const { return parameters_.front(); }
    const std::shared_ptr<MIDI>& midi() const { return midi_; }
    // What the MIDI inputs are told.
    MIDIListener& midiListener();
    // Notes scheduled so far (counted without allocating).
    struct NoteCounts {
        std::atomic<int> noteOns{0}, noteOffs{0};
    };
    const NoteCounts& scheduledNotes() const { return notes_; }

private:
    class Listener;
    void schedule(uint8_t status, uint8_t note, uint8_t velocity, uint32_t offset) noexcept;

    platform::UUID conductorID_;
    std::optional<platform::PlistDictionary> extendedParameters_;
    AudioEngine engine_;
    std::shared_ptr<PlaygroundOscillator> osc_;
    std::shared_ptr<platform::AVAudioNode> oscNode_;  // fetched once: the render thread only reads it
    std::shared_ptr<MIDI> midi_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<platform::AUParameterTree> parameterTree_;
    std::vector<AUInstrumentParameter> parameters_;
    NoteCounts notes_;
};

}  // namespace tessaly
