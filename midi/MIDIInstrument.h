#pragma once
// Nodes played by MIDI: each has a private virtual destination under its name whose messages
// reach start/stop and the controller, aftertouch, program and pitch-wheel calls on the main
// thread, and can also be registered as a listener with the MIDI object (calls then arrive on the
// receive thread). The callback instrument makes no sound: it hands each call to a function as
// three bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "midi/MIDI.h"

namespace tessaly {

class MIDIInstrument : public NamedNode, public MIDIListener {
public:
    // Named by `midiInputName`, or by the instance's address when absent; creates the destination
    // on the shared MIDI object's client and marks it private.
    explicit MIDIInstrument(std::optional<std::string> midiInputName = std::nullopt);
    // Disposes of the destination: nothing queued from it reaches a destroyed instrument.
    ~MIDIInstrument() override;

    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return avAudioNode_; }
    void setAVAudioNode(std::shared_ptr<platform::AVAudioNode> node) { avAudioNode_ = std::move(node); }
    std::string name() const override { return name_; }
    void setName(std::string name) override { name_ = std::move(name); }
    MIDIEndpointRef midiIn() const { return midiIn_; }
    // Notes held through the listener path.
    std::vector<std::pair<uint8_t, uint8_t>> mpeActiveNotes() const;

    // Creates another destination (named `name`, else the node's name); a failure is logged
    // and leaves midiIn() as it was. A destination made earlier is disposed of.
    void enableMIDI(MIDIClientRef client, std::optional<std::string> name = std::nullopt);
    void showVirtualMIDIPort();
    void hideVirtualMIDIPort();

    // Subclasses make sound here.
    virtual void start(uint8_t noteNumber, uint8_t velocity, uint8_t channel, std::optional<MIDITimeStamp> timeStamp = {});
    virtual void stop(uint8_t noteNumber, uint8_t channel, std::optional<MIDITimeStamp> timeStamp = {});
    virtual void receivedMIDIProgramChange(uint8_t program, uint8_t channel, std::optional<MIDITimeStamp> timeStamp);
    using MIDIListener::receivedMIDIProgramChange;
    // One message (a two-byte one with data3 = 0) mapped to the calls above.
    virtual void handleMIDI(uint8_t data1, uint8_t data2, uint8_t data3);

    void receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel, std::optional<MIDIUniqueID> portID,
                            std::optional<MIDITimeStamp> timeStamp) override;
    void receivedMIDINoteOff(uint8_t noteNumber, uint8_t velocity, uint8_t channel, std::optional<MIDIUniqueID> portID,
                             std::optional<MIDITimeStamp> timeStamp) override;

protected:
    // No message from the destination reaches the instrument after this returns (a call in
    // progress on the main thread is waited for). A subclass whose calls use members of its own
    // calls it first in its destructor, before those members go; the base calls it again.
    void stopMIDIDelivery();

private:
    struct Receiver;
    std::shared_ptr<platform::AVAudioNode> avAudioNode_;
    std::string name_ = "(unset)";
    MIDIEndpointRef midiIn_ = 0;
    std::shared_ptr<Receiver> receiver_;
    mutable std::mutex notesMutex_;
    std::vector<std::pair<uint8_t, uint8_t>> mpeActiveNotes_;
};

class MIDICallbackInstrument : public MIDIInstrument {
public:
    using Callback = std::function<void(uint8_t status, uint8_t data1, uint8_t data2)>;
    explicit MIDICallbackInstrument(std::optional<std::string> midiInputName = std::nullopt, Callback callback = {});
    ~MIDICallbackInstrument() override;

    // Set while no MIDI arrives.
    Callback callback;

    void start(uint8_t noteNumber, uint8_t velocity, uint8_t channel, std::optional<MIDITimeStamp> timeStamp = {}) override;
    void stop(uint8_t noteNumber, uint8_t channel, std::optional<MIDITimeStamp> timeStamp = {}) override;
    void receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel, std::optional<MIDIUniqueID> portID,
                                std::optional<MIDITimeStamp> timeStamp) override;
    void receivedMIDIAftertouch(uint8_t noteNumber, uint8_t pressure, uint8_t channel, std::optional<MIDIUniqueID> portID,
                                std::optional<MIDITimeStamp> timeStamp) override;
    void receivedMIDIAftertouch(uint8_t pressure, uint8_t channel, std::optional<MIDIUniqueID> portID,
                                std::optional<MIDITimeStamp> timeStamp) override;
    void receivedMIDIPitchWheel(uint16_t pitchWheelValue, uint8_t channel, std::optional<MIDIUniqueID> portID,
                                std::optional<MIDITimeStamp> timeStamp) override;

private:
    void send(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2);
};

}  // namespace tessaly
