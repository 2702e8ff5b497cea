#pragma once
// Analysis and transformation of PCM buffers. Transformations return a new buffer of the same
// format and capacity and never change the buffer they are given.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/files/AudioFile.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

// Where a buffer's or file's peak lies.
struct Peak {
    double time = 0;                             // seconds from the start: framePosition / sample rate
    platform::AVAudioFramePosition framePosition = 0;  // first frame of the 512-frame block holding the peak
    float amplitude = 1;                         // absolute sample value
};

inline constexpr uint32_t kPeakBlockFrames = 512;

// Absent for an empty buffer or one without float data.
std::optional<Peak> peak(const AVAudioPCMBuffer& buffer);
// One list per channel, each of the buffer's length; absent without float data.
std::optional<std::vector<std::vector<float>>> toFloatChannelData(const AVAudioPCMBuffer& buffer);
// Fades in over `inTime` and out over `outTime` seconds (linear or exponential), one gain step
// per frame for every channel; the ramps end exactly at full gain and at silence. Without float
// data or with neither time above 0 the buffer itself comes back.
AVAudioPCMBufferPtr fade(const AVAudioPCMBufferPtr& buffer, double inTime, double outTime, bool linearRamp);
// Scales to a peak of 1; a silent buffer comes back as an unchanged copy.
AVAudioPCMBufferPtr normalize(const AVAudioPCMBufferPtr& buffer);
AVAudioPCMBufferPtr reverse(const AVAudioPCMBuffer& buffer);
// Buffers made to hold a file's audio (all of it, or a chunk) are refused beyond this many bytes.
inline constexpr size_t kDefaultMaximumFileBufferBytes = size_t(1) << 30;
size_t maximumFileBufferBytes();
void setMaximumFileBufferBytes(size_t bytes);
// A buffer for `frames` frames of the format; null beyond the bound above, beyond 32-bit frame
// counts, or when memory runs out (never throws).
AVAudioPCMBufferPtr makeFileBuffer(const platform::AVAudioFormat& format, int64_t frames);

// A buffer holding the whole file, read from frame 0. Null when the buffer cannot be made;
// a read failure throws platform::Error.
AVAudioPCMBufferPtr makeBuffer(platform::AVAudioFile& file);
// As above for a file opened from the URL; null when it cannot be opened.
AVAudioPCMBufferPtr makeBuffer(const platform::URL& url);

namespace detail {
// Sample i of channel c in either layout.
inline float& sampleAt(const AVAudioPCMBuffer& buffer, uint32_t c, size_t i) {
    float* const* data = buffer.floatChannelData();
    return buffer.format().isInterleaved() ? data[0][i * buffer.stride() + c] : data[c][i];
}
}  // namespace detail

}  // namespace tessaly
