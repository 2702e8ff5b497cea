/*
 * Converts PCM in many layouts to and from interleaved doubles, with integer samples scaled to the
 * range from -1 up to just below 1. decode and encode take shortcuts for common little-endian
 * layouts and otherwise go sample by sample through decodeSample and encodeSample. They check
 * neither format nor bounds, so callers first pass the format through isSupported and the frame
 * range through frameCapacity. The remaining functions map channel counts and build descriptions
 * and buffer lists in the form the codecs expect.
 */
#include "platform/files/PCMCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/ChannelView.h"

namespace platform::pcm {

namespace {
inline bool bigEndian(const AudioStreamBasicDescription& f) { return f.mFormatFlags & kAudioFormatFlagIsBigEndian; }
inline bool isFloat(const AudioStreamBasicDescription& f) { return f.mFormatFlags & kAudioFormatFlagIsFloat; }
inline bool isSigned(const AudioStreamBasicDescription& f) { return f.mFormatFlags & kAudioFormatFlagIsSignedInteger; }

// Builds the value most significant byte first, walking backwards for little-endian data. Bytes 01
// 02 give 258 as big-endian and 513 as little-endian. Going by bytes avoids alignment needs and
// handles 3-byte samples.
inline uint64_t loadBytes(const uint8_t* p, uint32_t n, bool be) {
    uint64_t v = 0;
    if (be)
        for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    else
        for (uint32_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// The inverse of loadBytes: it takes the low byte each time, so bits above n bytes are dropped.
// That is what makes a negative value cast to uint64_t store correctly at any width.
inline void storeBytes(uint8_t* p, uint32_t n, bool be, uint64_t v) {
    if (be)
        for (uint32_t i = n; i-- > 0; v >>= 8) p[i] = uint8_t(v);
    else
        for (uint32_t i = 0; i < n; ++i, v >>= 8) p[i] = uint8_t(v);
}

double decodeSample(const AudioStreamBasicDescription& f, uint32_t bytes, const uint8_t* p) {
    bool be = bigEndian(f);
    if (isFloat(f)) {
        if (bytes == 4) {
            uint32_t bits = uint32_t(loadBytes(p, 4, be));
            float value;
            // Copying the bits reinterprets them as a float without breaking the aliasing rules.
            std::memcpy(&value, &bits, 4);
            return value;
        }
        uint64_t bits = loadBytes(p, 8, be);
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    uint64_t raw = loadBytes(p, bytes, be);
    uint32_t width = bytes * 8;
    double scale = std::ldexp(1.0, -int(width - 1));
    // Unsigned samples are centred on half the range: for 8 bits, 128 gives 0, 0 gives -1 and 255
    // gives 127/128.
    if (!isSigned(f)) return (double(int64_t(raw)) - std::ldexp(1.0, int(width - 1))) * scale;
    // Shifting the sample's top bit up to bit 63 and back extends its sign. The 24-bit value
    // FFFFFF becomes -1, not 16777215, and then scales to -1/8388608.
    int64_t value = int64_t(raw << (64 - width)) >> (64 - width);
    return double(value) * scale;
}

// Floats are stored without clamping, so values beyond 1 survive; integers are rounded and clamped
// to their range.
void encodeSample(const AudioStreamBasicDescription& f, uint32_t bytes, double x, uint8_t* p) {
    bool be = bigEndian(f);
    if (isFloat(f)) {
        if (bytes == 4) {
            float value = float(x);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            storeBytes(p, 4, be, bits);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &x, 8);
            storeBytes(p, 8, be, bits);
        }
        return;
    }
    uint32_t width = bytes * 8;
    double full = std::ldexp(1.0, int(width - 1));
    double q = std::nearbyint(x * full);
    if (!(q >= -full)) q = -full;  // NaN becomes the lowest value rather than undefined
    // The positive side has one step fewer: in 16 bits, 1.0 scales to 32768 and is held at 32767,
    // while -1.0 fits exactly as -32768. Clamping comes before the integer cast, which would be
    // undefined for out-of-range values.
    if (q > full - 1) q = full - 1;
    int64_t value = int64_t(q);
    // Moves the signed value to the unsigned midpoint, so 8-bit silence is stored as 128.
    if (!isSigned(f)) value += int64_t(full);
    storeBytes(p, bytes, be, uint64_t(value));
}
}  // namespace

// Accepts 32- and 64-bit floats, signed integers of 1 to 4 bytes and unsigned single bytes.
// Samples must fill their bytes, so 24 bits held in 4 bytes is refused.
bool isSupported(const AudioStreamBasicDescription& f) {
    if (f.mFormatID != kAudioFormatLinearPCM || f.mChannelsPerFrame == 0 || f.mBytesPerFrame == 0) return false;
    uint32_t bytes = bytesPerSample(f);
    if (isFloat(f)) return (bytes == 4 && f.mBitsPerChannel == 32) || (bytes == 8 && f.mBitsPerChannel == 64);
    if (bytes < 1 || bytes > 4 || bytes * 8 != f.mBitsPerChannel) return false;
    return isSigned(f) || bytes == 1;
}

bool isNonInterleaved(const AudioStreamBasicDescription& f) {
    // Mono counts as interleaved even with the flag set, since both layouts are the same for one
    // channel; callers then look at one buffer only.
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && f.mChannelsPerFrame > 1;
}

uint32_t bytesPerSample(const AudioStreamBasicDescription& f) {
    if (f.mChannelsPerFrame == 0) return 0;
    // With the flag set, mBytesPerFrame already covers one channel. Otherwise it covers them all:
    // 16-bit stereo has 4 bytes per frame, so 2 per sample.
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? f.mBytesPerFrame
                                                               : f.mBytesPerFrame / f.mChannelsPerFrame;
}

// The whole frames that fit in every needed buffer, so the smallest planar buffer decides. Missing
// buffers or null data give 0. A 10-byte buffer of 16-bit stereo holds 10 / 4 = 2 frames, and the
// odd bytes are ignored.
uint32_t frameCapacity(const AudioStreamBasicDescription& f, const AudioBufferList& list) {
    if (f.mBytesPerFrame == 0) return 0;
    uint32_t needed = isNonInterleaved(f) ? f.mChannelsPerFrame : 1;
    if (list.mNumberBuffers < needed) return 0;
    uint32_t frames = UINT32_MAX;
    for (uint32_t b = 0; b < needed; ++b) {
        if (!list.mBuffers[b].mData) return 0;
        frames = std::min(frames, list.mBuffers[b].mDataByteSize / f.mBytesPerFrame);
    }
    return frames;
}

// firstFrame offsets only the source buffers; out is filled from its start and needs room for
// frames * channels doubles.
void decode(const AudioStreamBasicDescription& f, const AudioBufferList& list, uint32_t firstFrame, uint32_t frames,
            double* out) {
    uint32_t channels = f.mChannelsPerFrame;
    uint32_t bytes = bytesPerSample(f);
    bool planar = isNonInterleaved(f);
    // Fast paths for the layouts that matter for speed.
    if (!planar && isFloat(f) && bytes == 4 && !bigEndian(f)) {
        const float* src = ChannelView(&list)[0] + size_t(firstFrame) * channels;
        for (size_t i = 0, n = size_t(frames) * channels; i < n; ++i) out[i] = src[i];
        return;
    }
    if (planar && isFloat(f) && bytes == 4 && !bigEndian(f)) {
        const ChannelView view(&list);
        for (uint32_t c = 0; c < channels; ++c) {
            const float* src = view[c] + firstFrame;
            for (uint32_t i = 0; i < frames; ++i) out[size_t(i) * channels + c] = src[i];
        }
        return;
    }
    if (!planar && !isFloat(f) && bytes == 2 && !bigEndian(f)) {
        const int16_t* src = static_cast<const int16_t*>(list.mBuffers[0].mData) + size_t(firstFrame) * channels;
        for (size_t i = 0, n = size_t(frames) * channels; i < n; ++i) out[i] = src[i] * (1.0 / 32768.0);
        return;
    }
    // Planar data uses one buffer per channel and steps by a sample; interleaved data shares
    // buffer 0 and steps by a frame. In 24-bit interleaved stereo, frame 10 of channel 1 starts at
    // byte 10 * 6 + 3 = 63.
    for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t* base = static_cast<const uint8_t*>(list.mBuffers[planar ? c : 0].mData);
        size_t step = planar ? bytes : f.mBytesPerFrame;
        const uint8_t* p = base + size_t(firstFrame) * step + (planar ? 0 : size_t(c) * bytes);
        for (uint32_t i = 0; i < frames; ++i, p += step) out[size_t(i) * channels + c] = decodeSample(f, bytes, p);
    }
}

// Mirrors decode, but firstFrame offsets the destination, which lets ExtAudioFileRead append chunk
// after chunk. Integer formats all take the general path, where encodeSample rounds and clamps.
void encode(const AudioStreamBasicDescription& f, const double* in, uint32_t frames, AudioBufferList& list,
            uint32_t firstFrame) {
    uint32_t channels = f.mChannelsPerFrame;
    uint32_t bytes = bytesPerSample(f);
    bool planar = isNonInterleaved(f);
    if (!planar && isFloat(f) && bytes == 4 && !bigEndian(f)) {
        float* dst = ChannelView(&list)[0] + size_t(firstFrame) * channels;
        for (size_t i = 0, n = size_t(frames) * channels; i < n; ++i) dst[i] = float(in[i]);
        return;
    }
    if (planar && isFloat(f) && bytes == 4 && !bigEndian(f)) {
        const ChannelView view(&list);
        for (uint32_t c = 0; c < channels; ++c) {
            float* dst = view[c] + firstFrame;
            for (uint32_t i = 0; i < frames; ++i) dst[i] = float(in[size_t(i) * channels + c]);
        }
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t* base = static_cast<uint8_t*>(list.mBuffers[planar ? c : 0].mData);
        size_t step = planar ? bytes : f.mBytesPerFrame;
        uint8_t* p = base + size_t(firstFrame) * step + (planar ? 0 : size_t(c) * bytes);
        for (uint32_t i = 0; i < frames; ++i, p += step) encodeSample(f, bytes, in[size_t(i) * channels + c], p);
    }
}

// The list borrows data without copying it, so the memory must outlive the list.
AudioBufferList singleBufferList(void* data, uint32_t bytes, uint32_t channels) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = bytes;
    list.mBuffers[0].mData = data;
    return list;
}

void mapChannels(const double* in, uint32_t inChannels, double* out, uint32_t outChannels, uint32_t frames) {
    if (inChannels == outChannels) {
        std::copy(in, in + size_t(frames) * inChannels, out);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const double* src = in + size_t(i) * inChannels;
        double* dst = out + size_t(i) * outChannels;
        if (inChannels == 1) {
            std::fill(dst, dst + outChannels, src[0]);
        } else if (outChannels == 1) {
            double sum = 0;
            for (uint32_t c = 0; c < inChannels; ++c) sum += src[c];
            dst[0] = sum / inChannels;
        } else {
            for (uint32_t c = 0; c < outChannels; ++c) dst[c] = c < inChannels ? src[c] : 0.0;
        }
    }
}

// Derives the byte counts from the layout: 16-bit stereo has 4 bytes per frame interleaved and 2
// non-interleaved, where the count covers one channel. A float request overrides unsignedInteger.
AudioStreamBasicDescription makeDescription(double rate, uint32_t channels, uint32_t bits, bool isFloatFormat,
                                            bool bigEndianFormat, bool nonInterleaved, bool unsignedInteger) {
    AudioStreamBasicDescription a;
    a.mSampleRate = rate;
    a.mFormatID = kAudioFormatLinearPCM;
    a.mFormatFlags = kAudioFormatFlagIsPacked;
    if (isFloatFormat)
        a.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (!unsignedInteger)
        a.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (bigEndianFormat) a.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    if (nonInterleaved) a.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    a.mChannelsPerFrame = channels;
    a.mBitsPerChannel = bits;
    a.mFramesPerPacket = 1;
    a.mBytesPerFrame = nonInterleaved ? bits / 8 : bits / 8 * channels;
    a.mBytesPerPacket = a.mBytesPerFrame;
    return a;
}

}  // namespace platform::pcm
