#pragma once
// The platform names the framework uses unqualified, brought into namespace tessaly in one place.
#include "platform/audio/Buffer.h"
#include "platform/audio/Time.h"
#include "platform/effects/EffectUnitNodes.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/midi/MIDIServices.h"
#include "platform/units/AudioUnit.h"
#include "platform/units/Bus.h"
#include "platform/units/ComponentDescription.h"
#include "platform/units/Parameter.h"
#include "platform/units/RenderEvents.h"

namespace tessaly {

using platform::AUAudioFrameCount;
using platform::AUAudioUnit;
using platform::AUAudioUnitBus;
using platform::AUAudioUnitBusArray;
using platform::AUAudioUnitPreset;
using platform::AudioBufferList;
using platform::AudioComponentDescription;
using platform::AudioComponentInstantiationOptions;
using platform::AudioTimeStamp;
using platform::AUMIDIEvent;
using platform::AUParameter;
using platform::AUParameterAddress;
using platform::AUParameterEvent;
using platform::AUParameterTree;
using platform::AURenderEvent;
using platform::AUValue;
using platform::AVAudioFile;
using platform::AVAudioFilePtr;
using platform::AVAudioFrameCount;
using platform::AVAudioFramePosition;
using platform::AVAudioPCMBuffer;
using platform::AVAudioPCMBufferPtr;
using platform::AVAudioTime;
using platform::AVAudioUnitReverbPreset;
using platform::kAudio_ParamError;
using platform::MIDIClientRef;
using platform::MIDIEndpointRef;
using platform::MIDIPortRef;
using platform::MIDITimeStamp;
using platform::MIDIUniqueID;
using platform::OSStatus;
using platform::PlistDictionary;
using platform::URL;

}  // namespace tessaly
