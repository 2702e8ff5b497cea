#pragma once
// Plays a buffer once through the engine's device so that a developer can hear it: a throw-away
// engine with one source playing the buffer, the caller blocked for the buffer's duration.
#include "platform/audio/Buffer.h"

namespace tessaly {

// Blocks for frameCapacity / sampleRate seconds (not rounded to whole seconds), then stops the
// engine. When the engine cannot start, the error is logged and the call returns at once; a
// buffer without a positive finite rate is logged and not played.
void audition(const platform::AVAudioPCMBuffer& buffer);

}  // namespace tessaly
