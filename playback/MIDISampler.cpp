/*
 * Gives the sampler a MIDI destination whose read block forwards incoming events to the unit's
 * MIDI block. The read block and the sampler share a Receiver, whose mutex guards the block and
 * the parser. The read block holds it weakly, so the destination never keeps it alive. On
 * destruction the block is cleared first and the endpoint disposed of after.
 */
#include "playback/MIDISampler.h"

#include <mutex>

#include "engine/CheckError.h"
#include "engine/Log.h"
#include "midi/MIDIEventBuilding.h"

namespace tessaly {

// What the read block holds instead of the sampler: the unit's MIDI block, dropped when the
// sampler goes, so nothing reaches a destroyed unit.
struct MIDISampler::Receiver {
    std::mutex mutex;  // the read block (the MIDI thread) and the sampler's destructor
    platform::AUScheduleMIDIEventBlock block;
    MIDIPacketParser parser;
};

MIDISampler::MIDISampler(std::optional<std::string> name) : receiver_(std::make_shared<Receiver>()) {
    name_ = name ? *name : addressString(reinterpret_cast<uintptr_t>(this));
    auto midi = MIDI::sharedInstance();
    // Needs name_ and receiver_ set already; a missing MIDI instance gives client 0.
    enableMIDI(midi ? midi->client() : 0, name_);
    if (midiIn_) platform::MIDIObjectSetIntegerProperty(midiIn_, platform::kMIDIPropertyPrivate, 1);
}

MIDISampler::~MIDISampler() {
    {
        // Waits for a delivery in progress to finish. This runs before the base class and its
        // members are destroyed, so a later delivery finds no block.
        std::lock_guard lock(receiver_->mutex);
        receiver_->block = nullptr;
    }
    destroyEndpoint();
}

void MIDISampler::enableMIDI(MIDIClientRef client, std::optional<std::string> name) {
    {
        std::lock_guard lock(receiver_->mutex);
        receiver_->block = samplerUnit->auAudioUnit()->scheduleMIDIEventBlock();
    }
    std::weak_ptr<Receiver> weak = receiver_;
    MIDIEndpointRef endpoint = 0;
    auto status = platform::MIDIDestinationCreateWithBlock(
        client, name ? *name : name_, &endpoint, [weak](const platform::MIDIPacketList& list) {
            auto r = weak.lock();
            if (!r) return;
            std::lock_guard lock(r->mutex);
            if (!r->block) return;
            for (const auto& event : r->parser.events(list))
                if (!event.data.empty())
                    r->block(platform::AUEventSampleTimeImmediate, 0, platform::NSInteger(event.data.size()),
                             event.data.data());
        });
    CheckError(status);
    if (status != 0) return;
    // The old endpoint goes only once the new one exists, so a failed creation leaves the old one
    // in place.
    destroyEndpoint();
    midiIn_ = endpoint;
}

void MIDISampler::destroyEndpoint() {
    if (!midiIn_) return;
    platform::MIDIEndpointDispose(midiIn_);
    midiIn_ = 0;
}

// Plays directly on the sampler, without passing through the destination.
void MIDISampler::receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel) {
    if (velocity > 0)
        play(noteNumber, velocity, channel);
    else
        stop(noteNumber, channel);
}

}  // namespace tessaly
