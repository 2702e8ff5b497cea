/*
 * Turns sample types, raw stream descriptions or settings into checked AVAudioFormat values, and
 * reads them back as a common type, settings or text. The typed factories and PCM settings both
 * build their description through pcm; settings then go through fromStreamDescription, which holds
 * the consistency checks. The factories report unusable input as an absent value. The query
 * methods work from the stored description on each call, so there is no derived state to keep in
 * step with it.
 */
#include "platform/audio/Format.h"

#include <cstdio>

namespace platform {

namespace {
std::string fourCCText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((code >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Builds a packed description in which one packet is one frame. Frame size depends on the layout:
// 16-bit stereo takes 4 bytes interleaved, but 2 when non-interleaved, where the size covers a
// single channel's buffer. Bits must be a multiple of 8, since the division drops any remainder.
AudioStreamBasicDescription pcm(double rate, uint32_t channels, uint32_t bits, bool isFloat, bool interleaved) {
    AudioStreamBasicDescription asbd;
    asbd.mSampleRate = rate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    if (!interleaved) asbd.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    asbd.mBitsPerChannel = bits;
    asbd.mChannelsPerFrame = channels;
    asbd.mFramesPerPacket = 1;
    uint32_t bytes = bits / 8;
    asbd.mBytesPerFrame = interleaved ? bytes * channels : bytes;
    asbd.mBytesPerPacket = asbd.mBytesPerFrame;
    return asbd;
}
}  // namespace

std::string describe(const AudioStreamBasicDescription& a) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "{mSampleRate: %g, mFormatID: '%s', mFormatFlags: %u, mBytesPerPacket: %u, mFramesPerPacket: %u, "
                  "mBytesPerFrame: %u, mChannelsPerFrame: %u, mBitsPerChannel: %u}",
                  a.mSampleRate, fourCCText(a.mFormatID).c_str(), a.mFormatFlags, a.mBytesPerPacket,
                  a.mFramesPerPacket, a.mBytesPerFrame, a.mChannelsPerFrame, a.mBitsPerChannel);
    return buffer;
}

// The low 16 bits of a layout tag carry its channel count, so a tag with zero there describes no
// usable channels and is refused.
std::optional<AVAudioChannelLayout> AVAudioChannelLayout::make(AudioChannelLayoutTag tag) {
    if ((tag & 0xFFFFu) == 0) return std::nullopt;
    return AVAudioChannelLayout(tag);
}

// Absent both for a missing key and for a value held as another type than double; nothing is
// converted.
std::optional<double> settingNumber(const AudioSettings& settings, const std::string& key) {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    if (auto* number = std::get_if<double>(&it->second)) return *number;
    return std::nullopt;
}

std::optional<AVAudioFormat> AVAudioFormat::standard(double sampleRate, uint32_t channels) {
    return common(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
}

// The channel count comes from the layout, which then replaces the default one that common gives
// to mono and stereo.
std::optional<AVAudioFormat> AVAudioFormat::standard(double sampleRate, const AVAudioChannelLayout& layout) {
    auto format = standard(sampleRate, layout.channelCount());
    if (format) format->layout_ = layout;
    return format;
}

std::optional<AVAudioFormat> AVAudioFormat::common(AVAudioCommonFormat common, double sampleRate, uint32_t channels,
                                                   bool interleaved) {
    // Writing the test as !(rate > 0) also refuses NaN, which a plain rate <= 0 would let through.
    if (channels == 0 || !(sampleRate > 0) || channels > 4096) return std::nullopt;
    AVAudioFormat format;
    switch (common) {
        case AVAudioCommonFormat::pcmFormatFloat32: format.asbd_ = pcm(sampleRate, channels, 32, true, interleaved); break;
        case AVAudioCommonFormat::pcmFormatFloat64: format.asbd_ = pcm(sampleRate, channels, 64, true, interleaved); break;
        case AVAudioCommonFormat::pcmFormatInt16: format.asbd_ = pcm(sampleRate, channels, 16, false, interleaved); break;
        case AVAudioCommonFormat::pcmFormatInt32: format.asbd_ = pcm(sampleRate, channels, 32, false, interleaved); break;
        case AVAudioCommonFormat::otherFormat: return std::nullopt;
    }
    // Only mono and stereo have an obvious layout. With more channels it stays unset unless the
    // caller supplies one.
    if (channels == 1) format.layout_ = AVAudioChannelLayout::make(kAudioChannelLayoutTag_Mono);
    if (channels == 2) format.layout_ = AVAudioChannelLayout::make(kAudioChannelLayoutTag_Stereo);
    return format;
}

// Accepts a description as given, including sample containers wider than their bits. For formats
// other than linear PCM only the channel count and rate are checked, since their frame and bit
// sizes may legitimately be zero.
std::optional<AVAudioFormat> AVAudioFormat::fromStreamDescription(const AudioStreamBasicDescription& asbd) {
    if (asbd.mChannelsPerFrame == 0 || !(asbd.mSampleRate > 0)) return std::nullopt;
    if (asbd.mFormatID == kAudioFormatLinearPCM) {
        if (asbd.mBitsPerChannel == 0 || asbd.mBytesPerFrame == 0) return std::nullopt;
        bool nonInterleaved = asbd.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
        // Bytes one sample occupies. Interleaved stereo with 6 bytes per frame gives 3, enough for
        // 16 or 24 bits, while 32 bits would be refused below.
        uint32_t perChannel = nonInterleaved ? asbd.mBytesPerFrame : asbd.mBytesPerFrame / asbd.mChannelsPerFrame;
        if (perChannel * 8 < asbd.mBitsPerChannel) return std::nullopt;
    }
    AVAudioFormat format;
    format.asbd_ = asbd;
    if (asbd.mChannelsPerFrame == 1) format.layout_ = AVAudioChannelLayout::make(kAudioChannelLayoutTag_Mono);
    if (asbd.mChannelsPerFrame == 2) format.layout_ = AVAudioChannelLayout::make(kAudioChannelLayoutTag_Stereo);
    return format;
}

// Rate and channel count are required. Everything else has a default, so those two alone give
// 16-bit signed integer, interleaved, little-endian linear PCM.
std::optional<AVAudioFormat> AVAudioFormat::fromSettings(const AudioSettings& settings) {
    auto rate = settingNumber(settings, AVSampleRateKey);
    auto channels = settingNumber(settings, AVNumberOfChannelsKey);
    if (!rate || !channels || *channels < 1) return std::nullopt;
    auto id = settingNumber(settings, AVFormatIDKey).value_or(kAudioFormatLinearPCM);
    if (uint32_t(id) != kAudioFormatLinearPCM) {
        AudioStreamBasicDescription asbd;
        asbd.mSampleRate = *rate;
        asbd.mFormatID = uint32_t(id);
        asbd.mChannelsPerFrame = uint32_t(*channels);
        // An AAC packet holds 1024 frames; 0 leaves the packet length unspecified for other
        // formats.
        asbd.mFramesPerPacket = uint32_t(id) == kAudioFormatMPEG4AAC ? 1024 : 0;
        return fromStreamDescription(asbd);
    }
    uint32_t bits = uint32_t(settingNumber(settings, AVLinearPCMBitDepthKey).value_or(16));
    bool isFloat = settingNumber(settings, AVLinearPCMIsFloatKey).value_or(0) != 0;
    bool bigEndian = settingNumber(settings, AVLinearPCMIsBigEndianKey).value_or(0) != 0;
    bool nonInterleaved = settingNumber(settings, AVLinearPCMIsNonInterleaved).value_or(0) != 0;
    // Only whole-byte depths up to 64 pass, because pcm derives the frame size from bits / 8. A
    // depth of 24 is accepted here, though commonFormat reports it as otherFormat.
    if (bits == 0 || bits > 64 || bits % 8 != 0) return std::nullopt;
    auto asbd = pcm(*rate, uint32_t(*channels), bits, isFloat, !nonInterleaved);
    if (bigEndian) asbd.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    // This call also refuses a zero, negative or NaN rate, which has not been checked up to this
    // point.
    return fromStreamDescription(asbd);
}

// Mono never counts as interleaved, whatever its flag says, because both arrangements are the same
// in memory. Buffer allocation and isStandard rely on this.
bool AVAudioFormat::isInterleaved() const {
    return asbd_.mChannelsPerFrame > 1 && !(asbd_.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

// Names a type only when samples can be read directly as that C++ type, so big-endian data is
// otherFormat whatever its depth.
AVAudioCommonFormat AVAudioFormat::commonFormat() const {
    if (asbd_.mFormatID != kAudioFormatLinearPCM) return AVAudioCommonFormat::otherFormat;
    if (asbd_.mFormatFlags & kAudioFormatFlagIsBigEndian) return AVAudioCommonFormat::otherFormat;
    bool nonInterleaved = asbd_.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    uint32_t perChannel = asbd_.mChannelsPerFrame == 0 ? 0
                          : nonInterleaved            ? asbd_.mBytesPerFrame
                                                      : asbd_.mBytesPerFrame / asbd_.mChannelsPerFrame;
    // Samples with padding are excluded: 24 bits in a 4-byte container give 32 against 24 and end
    // as otherFormat.
    if (perChannel * 8 != asbd_.mBitsPerChannel) return AVAudioCommonFormat::otherFormat;
    if (asbd_.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (asbd_.mBitsPerChannel == 32) return AVAudioCommonFormat::pcmFormatFloat32;
        if (asbd_.mBitsPerChannel == 64) return AVAudioCommonFormat::pcmFormatFloat64;
    } else if (asbd_.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
        if (asbd_.mBitsPerChannel == 16) return AVAudioCommonFormat::pcmFormatInt16;
        if (asbd_.mBitsPerChannel == 32) return AVAudioCommonFormat::pcmFormatInt32;
    }
    return AVAudioCommonFormat::otherFormat;
}

bool AVAudioFormat::isStandard() const {
    return commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 && !isInterleaved();
}

// Gives the container size, padding included, so 24-bit samples stored in 4 bytes yield 4. The
// zero-channel test guards the division.
uint32_t AVAudioFormat::bytesPerSample() const {
    if (asbd_.mChannelsPerFrame == 0) return 0;
    bool nonInterleaved = (asbd_.mFormatFlags & kAudioFormatFlagIsNonInterleaved) || asbd_.mChannelsPerFrame == 1;
    return nonInterleaved ? asbd_.mBytesPerFrame : asbd_.mBytesPerFrame / asbd_.mChannelsPerFrame;
}

// Numbers and flags are all written as double, the one type settingNumber reads, so fromSettings
// can take the result back. Container padding and channel layout are not written: 24 bits in 4
// bytes would come back packed in 3.
AudioSettings AVAudioFormat::settings() const {
    AudioSettings s;
    s[AVFormatIDKey] = double(asbd_.mFormatID);
    s[AVSampleRateKey] = asbd_.mSampleRate;
    s[AVNumberOfChannelsKey] = double(asbd_.mChannelsPerFrame);
    if (asbd_.mFormatID == kAudioFormatLinearPCM) {
        s[AVLinearPCMBitDepthKey] = double(asbd_.mBitsPerChannel);
        s[AVLinearPCMIsFloatKey] = (asbd_.mFormatFlags & kAudioFormatFlagIsFloat) ? 1.0 : 0.0;
        s[AVLinearPCMIsBigEndianKey] = (asbd_.mFormatFlags & kAudioFormatFlagIsBigEndian) ? 1.0 : 0.0;
        s[AVLinearPCMIsNonInterleaved] = (asbd_.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? 1.0 : 0.0;
    }
    return s;
}

std::string AVAudioFormat::description() const {
    char buffer[160];
    const char* kind = "other";
    switch (commonFormat()) {
        case AVAudioCommonFormat::pcmFormatFloat32: kind = "Float32"; break;
        case AVAudioCommonFormat::pcmFormatFloat64: kind = "Float64"; break;
        case AVAudioCommonFormat::pcmFormatInt16: kind = "Int16"; break;
        case AVAudioCommonFormat::pcmFormatInt32: kind = "Int32"; break;
        case AVAudioCommonFormat::otherFormat: break;
    }
    // The rate is rounded to whole hertz and padded to six characters, so 8000 prints with two
    // leading spaces. Mono gets no interleaving note.
    std::snprintf(buffer, sizeof buffer, "<AVAudioFormat: %u ch, %6.0f Hz, %s%s>", channelCount(), sampleRate(), kind,
                  isInterleaved() ? ", interleaved" : (channelCount() > 1 ? ", deinterleaved" : ""));
    return buffer;
}

// Two stereo formats with equal descriptions are equal even if their layouts differ; with six
// channels, differing layouts make them unequal.
bool AVAudioFormat::operator==(const AVAudioFormat& other) const {
    if (!(asbd_ == other.asbd_)) return false;
    // Layouts only matter beyond two channels, where they say which channel is which.
    if (channelCount() > 2) return layout_ == other.layout_;
    return true;
}

}  // namespace platform
