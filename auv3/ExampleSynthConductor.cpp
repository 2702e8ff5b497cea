/*
 * Turns MIDI notes into events for one oscillator's audio unit and links that oscillator's
 * amplitude to a parameter. Notes come from the host straight into the receivedMIDI methods, or
 * from opened inputs through the listener, which calls the same methods; both routes end in
 * schedule. The parameter setup methods attach closures to the single record and put its platform
 * parameter in a tree.
 */
#include "auv3/ExampleSynthConductor.h"

#include "engine/Table.h"
#include "kernels/TessalyAU.h"
#include "platform/units/AudioUnit.h"

namespace tessaly {

// MIDI from the inputs (the receive thread), as notes with offset 0.
class ExampleSynthConductor::Listener : public MIDIListener {
public:
    // The owner is held by plain reference, so the listener must be detached before the conductor
    // goes; the destructor does this first.
    explicit Listener(ExampleSynthConductor& owner) : owner_(owner) {}
    void receivedMIDINoteOn(uint8_t note, uint8_t velocity, uint8_t channel, std::optional<MIDIUniqueID>,
                            std::optional<MIDITimeStamp>) override {
        owner_.receivedMIDINoteOn(note, velocity, channel, 0);
    }
    void receivedMIDINoteOff(uint8_t note, uint8_t velocity, uint8_t channel, std::optional<MIDIUniqueID>,
                             std::optional<MIDITimeStamp>) override {
        owner_.receivedMIDINoteOff(note, velocity, channel, 0);
    }

private:
    ExampleSynthConductor& owner_;
};

ExampleSynthConductor::ExampleSynthConductor(std::optional<bool> openMIDIInputs)
    : osc_(std::make_shared<PlaygroundOscillator>(Table(TableType::Kind::sine, 0, 4096), 440, 1)),
      parameters_{AUInstrumentParameter("masterVolume", 1, {0, 2}, 1, 0.5f, false, false, "masterVolume", 1)} {
    listener_ = std::make_shared<Listener>(*this);
    // An explicit true or false wins over the standalone test.
    if (openMIDIInputs.value_or(isStandalone())) {
        midi_ = std::make_shared<MIDI>();
        midi_->openInput(std::string());
        midi_->addListener(listener_);
    }
    engine_.setOutput(osc_);
    // A playground generator starts bypassed; unstarted, the example would be silent.
    osc_->start();
    oscNode_ = osc_->avAudioNode();
    setupParameters();
}

ExampleSynthConductor::~ExampleSynthConductor() {
    // No MIDI and no tree callback may reach the members while they go.
    if (midi_) midi_->removeListener(*listener_);
    // A caller may have copied the pointer from midi(), so this reset need not end the object;
    // that is why the listener is removed beforehand.
    midi_.reset();
    unlinkParameters();
}

MIDIListener& ExampleSynthConductor::midiListener() { return *listener_; }

void ExampleSynthConductor::start() {
    try {
        engine_.start();
    } catch (...) {
    }
}

void ExampleSynthConductor::stop() { engine_.stop(); }

// The high half of status is the message kind and the low half the channel: 0x93 is a note-on for
// channel 3, counted from 0. The offset is added to the immediate time, so 64 means 64 frames into
// the render.
void ExampleSynthConductor::schedule(uint8_t status, uint8_t note, uint8_t velocity, uint32_t offset) noexcept {
    const uint8_t bytes[3] = {status, note, velocity};
    if (oscNode_ && oscNode_->auAudioUnit())
        oscNode_->auAudioUnit()->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + int64_t(offset), 0, 3, bytes);
    (status & 0xF0) == 0x90 ? ++notes_.noteOns : ++notes_.noteOffs;
}

void ExampleSynthConductor::receivedMIDINoteOn(uint8_t note, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept {
    if (velocity == 0) {
        schedule(uint8_t(0x80 | (channel & 0x0F)), note, 0, offset);
        return;
    }
    // The mask keeps the channel out of the message kind: unmasked, channel 32 would turn 0x90
    // into 0xB0, a controller message.
    schedule(uint8_t(0x90 | (channel & 0x0F)), note, velocity, offset);
}

void ExampleSynthConductor::receivedMIDINoteOff(uint8_t note, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept {
    schedule(uint8_t(0x80 | (channel & 0x0F)), note, velocity, offset);
}

void ExampleSynthConductor::setupParameterSetters() {
    // The closure holds its own share of the oscillator, not the conductor, so a copied record
    // stays usable after the conductor is gone.
    parameters_[0].setSetter([osc = osc_](float value) { osc->setAmplitude(value); });
}

void ExampleSynthConductor::setupParameterGetters() {
    parameters_[0].setGetter([osc = osc_] { return osc->amplitude(); });
}

void ExampleSynthConductor::setupParameterDisplayGetters() {
    parameters_[0].setDisplayGetter([](float, float value, FloatRange, const std::string& text) {
        return AUInstrumentParameter::defaultDisplayText(value, text);
    });
}

void ExampleSynthConductor::createParameterTree() {
    // The host sees the record's 0...1 parameter, not the real range: with taper 1, a host value
    // of 0.5 is volume 1.
    parameterTree_ = AUParameterTreeExt::treeWithChildren({parameters_[0].parameter()});
}

}  // namespace tessaly
