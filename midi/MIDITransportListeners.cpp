/*
 * Reduces system and controller messages to atomic states that other threads can read. Transport
 * changes are also passed to observers, whereas the two controller modes are only stored.
 */
#include "midi/MIDITransportListeners.h"

#include "engine/Log.h"

namespace tessaly {

using platform::OSLogType;

void MIDISystemRealTimeListener::receivedMIDISystemCommand(const std::vector<uint8_t>& data, std::optional<MIDIUniqueID>,
                                                           std::optional<MIDITimeStamp>) {
    if (data.empty()) return;
    switch (data[0]) {
        case 0xFA:
            Log("Incoming MMC [Start]", LogCategory::midi, OSLogType::info);
            // The state is set before observers are called, so they already read the new one from
            // the listener they receive.
            setState(SRTState::playing);
            observers_.forEach([&](MIDISystemRealTimeObserver& o) { o.startSRT(*this); });
            break;
        case 0xFB:
            Log("Incoming MMC [Continue]", LogCategory::midi, OSLogType::info);
            setState(SRTState::playing);
            observers_.forEach([&](MIDISystemRealTimeObserver& o) { o.continueSRT(*this); });
            break;
        case 0xFC:
            Log("Incoming MMC [Stop]", LogCategory::midi, OSLogType::info);
            // The first stop while playing pauses; a further stop, or one without playback, gives
            // stopped. Observers get the same call in both cases and must read the state to tell
            // them apart.
            setState(state() == SRTState::playing ? SRTState::paused : SRTState::stopped);
            observers_.forEach([&](MIDISystemRealTimeObserver& o) { o.stopSRT(*this); });
            break;
        // Clock messages forwarded by the tempo listener end here without effect.
        default: break;
    }
}

// Other controller numbers leave the mode as it was.
void MIDIOMNIListener::receivedMIDIController(uint8_t controller, uint8_t, uint8_t, std::optional<MIDIUniqueID>,
                                              std::optional<MIDITimeStamp>) {
    if (controller == 125) setOmniMode(true);
    if (controller == 124) setOmniMode(false);
}

void MIDIMonoPolyListener::receivedMIDIController(uint8_t controller, uint8_t, uint8_t, std::optional<MIDIUniqueID>,
                                                  std::optional<MIDITimeStamp>) {
    if (controller == 126) setMonoMode(true);
    if (controller == 127) setMonoMode(false);
}

}  // namespace tessaly
