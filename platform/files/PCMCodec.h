#pragma once
// Linear PCM sample conversion between buffer lists of any packed layout and interleaved doubles,
// the common currency of the file services. Doubles hold every integer depth up to 32 bits exactly.
#include <cstdint>

#include "platform/audio/Buffer.h"
#include "platform/audio/Format.h"

namespace platform::pcm {

// True for packed linear PCM: 8/16/24/32-bit integers (8-bit may be unsigned), 32/64-bit floats.
bool isSupported(const AudioStreamBasicDescription& format);
bool isNonInterleaved(const AudioStreamBasicDescription& format);
uint32_t bytesPerSample(const AudioStreamBasicDescription& format);
// Whole frames the list can hold (the smallest buffer decides).
uint32_t frameCapacity(const AudioStreamBasicDescription& format, const AudioBufferList& list);

// Reads `frames` frames starting at `firstFrame` into `out` (frames * channels doubles, interleaved).
void decode(const AudioStreamBasicDescription& format, const AudioBufferList& list, uint32_t firstFrame,
            uint32_t frames, double* out);
// Writes `frames` interleaved frames into the list starting at `firstFrame`; integers are rounded and clipped.
void encode(const AudioStreamBasicDescription& format, const double* in, uint32_t frames, AudioBufferList& list,
            uint32_t firstFrame);

// A list over one interleaved block of memory.
AudioBufferList singleBufferList(void* data, uint32_t bytes, uint32_t channels);

// Maps interleaved frames between channel counts: same count copies, mono fans out to every
// channel, many to mono averages, otherwise the common channels are copied and the rest are silent.
void mapChannels(const double* in, uint32_t inChannels, double* out, uint32_t outChannels, uint32_t frames);

// A PCM description: packed, interleaved unless said otherwise, native (little) endian unless said.
AudioStreamBasicDescription makeDescription(double rate, uint32_t channels, uint32_t bits, bool isFloat,
                                            bool bigEndian = false, bool nonInterleaved = false,
                                            bool unsignedInteger = false);

}  // namespace platform::pcm
