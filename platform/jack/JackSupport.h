#pragma once
// JACK for the programs that play through it: the audio device and the MIDI backend, which this
// library hands to platform_engine and platform_midi as it loads (JackRegistration.cpp). A program
// that does not link it (the plug-in) has the null device and the loopback MIDI only.
#include <memory>
#include <string>

#include "platform/engine/AudioDevice.h"
#include "platform/midi/MIDIBackend.h"

namespace platform {

std::unique_ptr<AudioDevice> makeJackClientDevice(const std::string& clientName);
bool jackAudioServerRunning();

std::shared_ptr<MIDIBackend> makeJackClientMIDIBackend();
bool jackMIDIServerProbe();

}  // namespace platform
