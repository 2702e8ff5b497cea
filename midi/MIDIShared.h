#pragma once
// What the MIDI object shares with its receive blocks (internal to the midi library).
#include <memory>
#include <mutex>
#include <vector>

#include "midi/MIDI.h"

namespace tessaly {

struct MIDI::Shared {
    using Listeners = std::vector<std::shared_ptr<MIDIListener>>;
    using Transformers = std::vector<std::shared_ptr<MIDITransformer>>;

    // Copy-on-write lists: the receive thread works on the snapshot it took.
    mutable std::mutex registryMutex;
    std::shared_ptr<const Listeners> listeners = std::make_shared<Listeners>();
    std::shared_ptr<const Transformers> transformers = std::make_shared<Transformers>();
    std::shared_ptr<const Listeners> listenerSnapshot() const {
        std::lock_guard lock(registryMutex);
        return listeners;
    }
    std::shared_ptr<const Transformers> transformerSnapshot() const {
        std::lock_guard lock(registryMutex);
        return transformers;
    }

    // The object's own packet path and universal-packet SysEx state.
    mutable std::mutex sysExMutex;
    MIDIPacketParser parser;
    UMPSysExAssembly ump;

    void handle(const MIDIEvent& event, MIDIUniqueID fromInput) const;
    void notify(const platform::MIDINotification& notification) const;
    // Events of one universal packet, SysEx assembled in `assembly`.
    void processUMP(const platform::MIDIEventPacket& packet, UMPSysExAssembly& assembly, std::vector<MIDIEvent>& out) const;
    static std::vector<uint8_t> processUMPSysEx(const uint8_t* bytes, size_t count, UMPSysExAssembly& assembly);
    // The receive block of an input port.
    void receive(const platform::MIDIEventList& list, MIDIUniqueID fromInput, UMPSysExAssembly& assembly) const;
};

}  // namespace tessaly
