/*
 * Describes audio streams as plain values and offers a checked wrapper around them. A stream
 * description holds the rate, format code, flags and packet sizes; AVAudioFormat keeps one
 * privately beside an optional channel layout and answers its inline queries from the two. Formats
 * are built by static functions that return an optional, so callers test the result before using
 * it. A settings map is the keyed counterpart that a format can be made from and turned into.
 */
#pragma once
// Audio stream descriptions, channel layouts and formats.
#include <cstdint>
#include <string_view>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/dsp/Ranges.h"

namespace platform {

using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;
using AudioChannelLayoutTag = uint32_t;

// The array parameter takes four characters plus the terminating zero, so a literal of another
// length does not compile. The view of length 4 drops the terminator; "lpcm" packs to 0x6C70636D.
constexpr uint32_t fourCharCode(const char (&code)[5]) { return dsp::packFourCharCode(std::string_view(code, 4)); }

constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr AudioFormatID kAudioFormatAppleLossless = fourCharCode("alac");
// The trailing space belongs to the code: four characters are required, giving 0x61616320.
constexpr AudioFormatID kAudioFormatMPEG4AAC = fourCharCode("aac ");
constexpr AudioFormatID kAudioFormatMPEGLayer3 = fourCharCode(".mp3");
constexpr AudioFormatID kAudioFormatFLAC = fourCharCode("flac");

constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsAlignedHigh = 1u << 4;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr AudioFormatFlags kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat;
constexpr AudioFormatFlags kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian;
constexpr AudioFormatFlags kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger;
constexpr AudioFormatFlags kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked;
constexpr AudioFormatFlags kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved;
// 1 | 8 = 9. The big-endian and non-interleaved bits stay clear, which means little-endian samples
// with the channels interleaved.
constexpr AudioFormatFlags kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    // By Core Audio convention this counts one channel when the data is non-interleaved: 32-bit
    // float stereo has 8 bytes interleaved, 4 otherwise.
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};
// 8 bytes for the double plus eight 4-byte fields, mReserved included, make 40 with no padding. A
// field added or widened stops the build here.
static_assert(sizeof(AudioStreamBasicDescription) == 40);

std::string describe(const AudioStreamBasicDescription& asbd);

// The low 16 bits carry the channel count and the high 16 bits tell layouts apart: (101 << 16) | 2
// is 0x650002, whose low half reads 2.
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
// The low half is 0 until a count is ORed in: with 6 channels the tag becomes 0x930006.
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Unknown = 0xFFFF0000u;

class AVAudioChannelLayout {
public:
    AVAudioChannelLayout() = default;
    // Absent for tags that carry no channel count.
    static std::optional<AVAudioChannelLayout> make(AudioChannelLayoutTag tag);
    AudioChannelLayoutTag layoutTag() const { return tag_; }
    uint32_t channelCount() const { return tag_ & 0xFFFFu; }
    bool operator==(const AVAudioChannelLayout&) const = default;

private:
    // Private, so a layout with a nonzero tag has to come from make or be copied from one that
    // did.
    explicit AVAudioChannelLayout(AudioChannelLayoutTag tag) : tag_(tag) {}
    AudioChannelLayoutTag tag_ = 0;
};

enum class AVAudioCommonFormat : int {
    otherFormat = 0,
    pcmFormatFloat32 = 1,
    pcmFormatFloat64 = 2,
    pcmFormatInt16 = 3,
    pcmFormatInt32 = 4,
};

// Values of a settings dictionary: numbers (integers, booleans as 0/1) and texts.
using AudioSettingValue = std::variant<double, std::string>;
using AudioSettings = std::map<std::string, AudioSettingValue>;

inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* AVLinearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* AVLinearPCMIsNonInterleaved = "AVLinearPCMIsNonInterleaved";
inline constexpr const char* AVEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr const char* AVEncoderBitRateStrategyKey = "AVEncoderBitRateStrategyKey";
inline constexpr const char* AVEncoderAudioQualityKey = "AVEncoderAudioQualityKey";
inline constexpr const char* AVAudioBitRateStrategy_Constant = "AVAudioBitRateStrategy_Constant";
inline constexpr const char* AVAudioBitRateStrategy_Variable = "AVAudioBitRateStrategy_Variable";

// The optional lets a caller tell a missing number from a stored 0.
std::optional<double> settingNumber(const AudioSettings& settings, const std::string& key);

// A value type; the platform's failable initialisers are the static make functions.
class AVAudioFormat {
public:
    // The empty format: no rate, no channels.
    AVAudioFormat() = default;

    // De-interleaved 32-bit float; absent for 0 channels or a non-positive rate.
    static std::optional<AVAudioFormat> standard(double sampleRate, uint32_t channels);
    static std::optional<AVAudioFormat> standard(double sampleRate, const AVAudioChannelLayout& layout);
    static std::optional<AVAudioFormat> common(AVAudioCommonFormat format, double sampleRate, uint32_t channels,
                                               bool interleaved);
    static std::optional<AVAudioFormat> fromStreamDescription(const AudioStreamBasicDescription& asbd);
    static std::optional<AVAudioFormat> fromSettings(const AudioSettings& settings);

    double sampleRate() const { return asbd_.mSampleRate; }
    uint32_t channelCount() const { return asbd_.mChannelsPerFrame; }
    bool isInterleaved() const;
    bool isStandard() const;
    // A NaN rate fails the comparison too, and the empty format fails on both counts.
    bool isValid() const { return asbd_.mChannelsPerFrame > 0 && asbd_.mSampleRate > 0; }
    AVAudioCommonFormat commonFormat() const;
    // A reference into this object: it must not outlive the format, and it shows new values after
    // an assignment.
    const AudioStreamBasicDescription& streamDescription() const { return asbd_; }
    const std::optional<AVAudioChannelLayout>& channelLayout() const { return layout_; }
    AudioSettings settings() const;
    // Bytes per sample of one channel, as stored in a buffer of this format.
    uint32_t bytesPerSample() const;
    std::string description() const;

    bool operator==(const AVAudioFormat& other) const;
    bool operator!=(const AVAudioFormat& other) const { return !(*this == other); }

private:
    AudioStreamBasicDescription asbd_{};
    std::optional<AVAudioChannelLayout> layout_;
};

}  // namespace platform
