#pragma once
// The platform sampler with a private MIDI destination of its own: every message arriving there
// goes straight to the sampler unit's MIDI block, to play at once. The destination is disposed
// of with the sampler, and before another one is made.
#include <memory>
#include <optional>
#include <string>

#include "midi/MIDI.h"
#include "playback/AppleSampler.h"

namespace tessaly {

class MIDISampler : public AppleSampler {
public:
    // Unnamed: named after its own address ("%018p").
    explicit MIDISampler(std::optional<std::string> name = std::nullopt);
    ~MIDISampler() override;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    MIDIEndpointRef midiIn() const { return midiIn_; }

    // A failure is logged and leaves midiIn() as it was.
    void enableMIDI(MIDIClientRef client, std::optional<std::string> name = std::nullopt);
    // Disposes of the destination once; later calls do nothing.
    void destroyEndpoint();

    // Velocity 0 stops the note.
    void receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel);
    void midiCC(uint8_t controller, uint8_t value, uint8_t channel) {
        samplerUnit->sendController(controller, value, channel);
    }

private:
    struct Receiver;
    std::string name_ = "(unset)";
    MIDIEndpointRef midiIn_ = 0;
    std::shared_ptr<Receiver> receiver_;
};

}  // namespace tessaly
