#pragma once
// Moving frames between PCM buffers, silence tests and fingerprints.
#include <cstdint>
#include <string>

#include "platform/audio/Buffer.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

// The frames from startTime to endTime (seconds; an end of 0 or past the content means the buffer's end). Times are
// clamped to 0...UINT32_MAX frames. Absent (with a log line) for an empty range or nothing copied.
AVAudioPCMBufferPtr extract(const AVAudioPCMBuffer& buffer, double startTime, double endTime);
// Appends up to `frames` frames (0 = all) of `source` from `readOffset` after the buffer's length;
// returns the frames copied (0 with a log line when there is no room, the formats differ or nothing is left).
AVAudioFrameCount copy(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source, AVAudioFrameCount readOffset = 0,
                       AVAudioFrameCount frames = 0);
// Appends frames of a buffer of the same float format, every channel. A caller error (formats
// differ, frames beyond the source, no room, no float data) ends the program.
void append(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source);
void append(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source, AVAudioFramePosition startingFrame,
            AVAudioFrameCount frameCount);
// The frames from startSample on, or the first `count` frames, in a new buffer.
AVAudioPCMBufferPtr copyFrom(const AVAudioPCMBuffer& buffer, AVAudioFrameCount startSample);
AVAudioPCMBufferPtr copyTo(const AVAudioPCMBuffer& buffer, AVAudioFrameCount count);
// True when every sample below the length is exactly 0 (or -0), and without float data.
bool isSilent(const AVAudioPCMBuffer& buffer);
// MD5 over the float samples of the whole capacity, frame by frame, channel by channel, as 32 hex digits.
// Buffers are zero-filled when made, so frames never written hash as zeros.
std::string md5(const AVAudioPCMBuffer& buffer);

}  // namespace tessaly
