/*
 * Gives an instrument its own virtual MIDI destination and turns what arrives there into calls on
 * the instrument. The destination's read block parses packets on the receive thread and queues
 * each message to the main thread, where handleMIDI decodes it and calls start, stop or a
 * controller method. Notes can also come in through receivedMIDINoteOn and receivedMIDINoteOff,
 * which keep the list of held notes. The callback instrument encodes these calls back into three
 * bytes for a function. Delivery must be stopped before any part of an instrument is destroyed.
 */
#include "midi/MIDIInstrument.h"

#include <algorithm>

#include "engine/CheckError.h"
#include "engine/Log.h"
#include "midi/MIDIEventBuilding.h"
#include "platform/foundation/Dispatch.h"

namespace tessaly {

// What the destination's read block and its queued tasks hold instead of the instrument, so that
// they never keep it alive nor reach it after it is gone.
struct MIDIInstrument::Receiver {
    // The main queue's tasks hold it while they call the instrument; recursive, so a call may
    // destroy the instrument it was made on.
    std::recursive_mutex mutex;
    // Null once delivery has stopped; tasks still in the queue then find nobody to call and do
    // nothing.
    MIDIInstrument* owner = nullptr;
    std::mutex parserMutex;  // the read block (one receive thread; taken only there)
    MIDIPacketParser parser;
};

MIDIInstrument::MIDIInstrument(std::optional<std::string> midiInputName)
    : avAudioNode_(std::make_shared<platform::AVAudioMixerNode>()), receiver_(std::make_shared<Receiver>()) {
    // Set before the destination exists, so that the first message to arrive already finds its
    // instrument.
    receiver_->owner = this;
    // Without a given name, the port is named after the object's address, which differs between
    // instruments alive at the same time.
    name_ = midiInputName ? *midiInputName : addressString(reinterpret_cast<uintptr_t>(this));
    enableMIDI(MIDI::sharedInstance()->client(), name_);
    // The port starts out hidden from other programs until showVirtualMIDIPort is called. midiIn_
    // is still 0 if the destination could not be created.
    if (midiIn_) platform::MIDIObjectSetIntegerProperty(midiIn_, platform::kMIDIPropertyPrivate, 1);
}

MIDIInstrument::~MIDIInstrument() {
    stopMIDIDelivery();
    if (midiIn_) platform::MIDIEndpointDispose(midiIn_);
}

// A class that overrides the handlers must call this in its own destructor, because its overrides
// are already gone when the base destructor runs. The second call made there changes nothing.
void MIDIInstrument::stopMIDIDelivery() {
    // Waits for a call in progress on the main thread.
    std::lock_guard lock(receiver_->mutex);
    receiver_->owner = nullptr;
}

std::vector<std::pair<uint8_t, uint8_t>> MIDIInstrument::mpeActiveNotes() const {
    std::lock_guard lock(notesMutex_);
    return mpeActiveNotes_;
}

void MIDIInstrument::enableMIDI(MIDIClientRef client, std::optional<std::string> name) {
    std::weak_ptr<Receiver> weak = receiver_;
    MIDIEndpointRef endpoint = 0;
    auto status = platform::MIDIDestinationCreateWithBlock(
        client, name ? *name : name_, &endpoint, [weak](const platform::MIDIPacketList& list) {
            auto receiver = weak.lock();
            if (!receiver) return;
            std::vector<MIDIEvent> events;
            {
                std::lock_guard lock(receiver->parserMutex);
                // The lock covers parsing only; the events are local and are queued after it is
                // released.
                events = receiver->parser.events(list);
            }
            for (auto& event : events) {
                // Two-byte messages (program change, channel pressure) count as well.
                if (event.data.size() < 2) continue;
                // The main queue runs its tasks one after another, so messages keep their order.
                // Each task takes the bytes with it and holds only a weak pointer, so a waiting
                // task does not keep the receiver alive.
                platform::DispatchQueue::main().async([weak, data = std::move(event.data)] {
                    auto r = weak.lock();
                    if (!r) return;
                    // r is declared before the lock and so outlives it: if the call destroys the
                    // instrument, the mutex still exists when it is unlocked.
                    std::lock_guard lock(r->mutex);
                    if (r->owner) r->owner->handleMIDI(data[0], data[1], data.size() > 2 ? data[2] : 0);
                });
            }
        });
    CheckError(status);
    // The old endpoint is disposed of only after a new one has been created, so a failure leaves
    // the instrument with the port it had.
    if (status != 0) return;
    if (midiIn_) platform::MIDIEndpointDispose(midiIn_);
    midiIn_ = endpoint;
}

void MIDIInstrument::showVirtualMIDIPort() {
    if (midiIn_) platform::MIDIObjectSetIntegerProperty(midiIn_, platform::kMIDIPropertyPrivate, 0);
}

void MIDIInstrument::hideVirtualMIDIPort() {
    if (midiIn_) platform::MIDIObjectSetIntegerProperty(midiIn_, platform::kMIDIPropertyPrivate, 1);
}

void MIDIInstrument::start(uint8_t, uint8_t, uint8_t, std::optional<MIDITimeStamp>) {}
void MIDIInstrument::stop(uint8_t, uint8_t, std::optional<MIDITimeStamp>) {}
void MIDIInstrument::receivedMIDIProgramChange(uint8_t, uint8_t, std::optional<MIDITimeStamp>) {}

// Decodes one message from the virtual port. The low half of the status is the channel, so 0x93,
// 60, 100 starts note 60 on channel 3 with velocity 100; with velocity 0 it stops the note
// instead.
void MIDIInstrument::handleMIDI(uint8_t data1, uint8_t data2, uint8_t data3) {
    uint8_t channel = data1 & 0x0F;
    switch (data1 >> 4) {
        case 0x8: stop(data2, channel); break;
        case 0x9:
            if (data3 > 0)
                start(data2, data3, channel);
            else
                stop(data2, channel);
            break;
        case 0xA: receivedMIDIAftertouch(data2, data3, channel, std::nullopt, std::nullopt); break;
        case 0xB: receivedMIDIController(data2, data3, channel, std::nullopt, std::nullopt); break;
        // The typed empty optional selects the overload whose third argument is a time stamp.
        case 0xC: receivedMIDIProgramChange(data2, channel, std::optional<MIDITimeStamp>{}); break;
        case 0xD: receivedMIDIAftertouch(data2, channel, std::nullopt, std::nullopt); break;
        // The first data byte holds the low seven bits: 0 and 64 give 8192, the middle of the
        // range 0 to 16383.
        case 0xE: receivedMIDIPitchWheel(uint16_t(data3 * 128 + data2), channel, std::nullopt, std::nullopt); break;
        default: break;
    }
}

void MIDIInstrument::receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel,
                                        std::optional<MIDIUniqueID> portID, std::optional<MIDITimeStamp> timeStamp) {
    if (velocity == 0) {
        receivedMIDINoteOff(noteNumber, velocity, channel, portID, timeStamp);
        return;
    }
    {
        std::lock_guard lock(notesMutex_);
        // A note struck again before its release is listed twice. The lock is released before
        // start is called, so the instrument's own code runs without it.
        mpeActiveNotes_.emplace_back(noteNumber, channel);
    }
    start(noteNumber, velocity, channel, std::nullopt);
}

void MIDIInstrument::receivedMIDINoteOff(uint8_t noteNumber, uint8_t, uint8_t channel, std::optional<MIDIUniqueID>,
                                         std::optional<MIDITimeStamp>) {
    stop(noteNumber, channel, std::nullopt);
    std::lock_guard lock(notesMutex_);
    auto held = std::make_pair(noteNumber, channel);
    // Removes every entry for this note and channel, so one note off also clears a note that was
    // struck twice.
    mpeActiveNotes_.erase(std::remove(mpeActiveNotes_.begin(), mpeActiveNotes_.end(), held), mpeActiveNotes_.end());
}

// ---- The callback instrument ---------------------------------------------------------------------

MIDICallbackInstrument::MIDICallbackInstrument(std::optional<std::string> midiInputName, Callback cb)
    : MIDIInstrument(std::move(midiInputName)), callback(std::move(cb)) {
    setAVAudioNode(std::make_shared<platform::AVAudioMixerNode>());
}

// Before the callback goes: a message queued on the main thread must not reach it half destroyed.
MIDICallbackInstrument::~MIDICallbackInstrument() { stopMIDIDelivery(); }

void MIDICallbackInstrument::send(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2) {
    // The channel is cut to four bits so that it cannot spill into the message type: 0x90 with
    // channel 17 becomes 0x91. Without a callback the message is dropped.
    if (callback) callback(uint8_t(type + (channel & 0x0F)), data1, data2);
}

void MIDICallbackInstrument::start(uint8_t noteNumber, uint8_t velocity, uint8_t channel, std::optional<MIDITimeStamp>) {
    send(0x90, channel, noteNumber, velocity);
}
void MIDICallbackInstrument::stop(uint8_t noteNumber, uint8_t channel, std::optional<MIDITimeStamp>) {
    send(0x80, channel, noteNumber, 0);
}
void MIDICallbackInstrument::receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel,
                                                    std::optional<MIDIUniqueID>, std::optional<MIDITimeStamp>) {
    send(0xB0, channel, controller, value);
}
void MIDICallbackInstrument::receivedMIDIAftertouch(uint8_t noteNumber, uint8_t pressure, uint8_t channel,
                                                    std::optional<MIDIUniqueID>, std::optional<MIDITimeStamp>) {
    send(0xA0, channel, noteNumber, pressure);
}
void MIDICallbackInstrument::receivedMIDIAftertouch(uint8_t pressure, uint8_t channel, std::optional<MIDIUniqueID>,
                                                    std::optional<MIDITimeStamp>) {
    // Channel pressure has a single data byte, so the callback's third argument is always 0 here.
    send(0xD0, channel, pressure, 0);
}
void MIDICallbackInstrument::receivedMIDIPitchWheel(uint16_t value, uint8_t channel, std::optional<MIDIUniqueID>,
                                                    std::optional<MIDITimeStamp>) {
    // Splits the value into two seven-bit halves, low half first, the reverse of the joining in
    // handleMIDI: 8192 becomes 0 and 64. Bits above the fourteenth are lost.
    send(0xE0, channel, uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F));
}

}  // namespace tessaly
