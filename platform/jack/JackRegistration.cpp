// Hands the JACK device and MIDI backend to the platform as this library loads.
#include "platform/jack/JackSupport.h"

namespace platform {
namespace {

const bool registered = [] {
    registerJackAudioDeviceSupport({makeJackClientDevice, jackAudioServerRunning});
    registerJackMIDIBackendSupport({makeJackClientMIDIBackend, jackMIDIServerProbe});
    return true;
}();

}  // namespace
}  // namespace platform
