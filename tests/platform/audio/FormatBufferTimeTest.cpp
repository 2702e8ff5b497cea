/*
 * Checks that audio formats, PCM buffers and time stamps agree with the Core Audio structures they
 * convert to and from. Formats come from factories that give an empty result for impossible input;
 * a valid format then decides how a buffer lays out its channels, and an invalid one yields no
 * buffer. The time test changes the host timebase, which is shared by the whole process, and has
 * to put it back before it reads the real clock.
 */
#include <gtest/gtest.h>

#include "platform/audio/Buffer.h"
#include "platform/audio/Format.h"
#include "platform/audio/Time.h"

using namespace platform;

TEST(AudioFormat, StandardFormatsAreDeinterleavedFloatAndCompareEqual) {
    auto a = AVAudioFormat::standard(44100, 2);
    auto b = AVAudioFormat::standard(44100, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(a->isStandard());
    EXPECT_FALSE(a->isInterleaved());
    EXPECT_EQ(a->commonFormat(), AVAudioCommonFormat::pcmFormatFloat32);
    const auto& asbd = a->streamDescription();
    EXPECT_EQ(asbd.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(asbd.mFormatFlags, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved);
    // Deinterleaved, a frame in one buffer is a single channel's sample: 4 bytes, not 8, although
    // the format has two channels.
    EXPECT_EQ(asbd.mBytesPerFrame, 4u);
    EXPECT_NE(*a, *AVAudioFormat::standard(48000, 2));
    EXPECT_FALSE(AVAudioFormat::standard(44100, 0));
    EXPECT_FALSE(AVAudioFormat::standard(0, 2));
    EXPECT_FALSE(AVAudioFormat().isValid());
    // Compared character by character, including the two spaces after "ch,".
    EXPECT_EQ(a->description(), "<AVAudioFormat: 2 ch,  44100 Hz, Float32, deinterleaved>");
}

TEST(AudioFormat, CommonFormatsStreamDescriptionsAndSettingsRoundTrip) {
    // Two channels throughout. Interleaved, a frame holds both samples: Int16 gives 2 x 2 = 4
    // bytes, Float32 2 x 4 = 8. Deinterleaved it holds one: Int32 gives 4, Float64 8.
    struct Case {
        AVAudioCommonFormat common;
        bool interleaved;
        uint32_t bits;
        uint32_t bytesPerFrame;
    } cases[] = {
        {AVAudioCommonFormat::pcmFormatInt16, true, 16, 4},
        {AVAudioCommonFormat::pcmFormatInt32, false, 32, 4},
        {AVAudioCommonFormat::pcmFormatFloat32, true, 32, 8},
        {AVAudioCommonFormat::pcmFormatFloat64, false, 64, 8},
    };
    for (const auto& c : cases) {
        auto f = AVAudioFormat::common(c.common, 48000, 2, c.interleaved);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->commonFormat(), c.common);
        EXPECT_EQ(f->isInterleaved(), c.interleaved);
        EXPECT_EQ(f->streamDescription().mBitsPerChannel, c.bits);
        EXPECT_EQ(f->streamDescription().mBytesPerFrame, c.bytesPerFrame);
        // Int32 and Float32 are both 32 bits deep, so the way back has to look at the float flag
        // as well as the depth.
        auto fromAsbd = AVAudioFormat::fromStreamDescription(f->streamDescription());
        ASSERT_TRUE(fromAsbd);
        EXPECT_EQ(*fromAsbd, *f);
        auto fromSettings = AVAudioFormat::fromSettings(f->settings());
        ASSERT_TRUE(fromSettings);
        EXPECT_EQ(*fromSettings, *f);
    }
    // Packed 24-bit integers (a recording format) have no common format.
    AudioStreamBasicDescription packed24{44100, kAudioFormatLinearPCM,
                                         kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 3, 1, 3, 1, 24, 0};
    // One channel of 24 bits makes 3 bytes per frame. The format is valid even though no common
    // format describes it, and its depth must survive in the settings.
    auto f24 = AVAudioFormat::fromStreamDescription(packed24);
    ASSERT_TRUE(f24);
    EXPECT_EQ(f24->commonFormat(), AVAudioCommonFormat::otherFormat);
    EXPECT_EQ(settingNumber(f24->settings(), AVLinearPCMBitDepthKey), 24.0);
}

TEST(AudioFormat, DiscreteLayoutsCarryTheirChannelCount) {
    // A discrete tag carries its channel count in the low 16 bits, here 4, so the format below
    // needs no separate count. A count of 0 gives no layout.
    auto layout = AVAudioChannelLayout::make(kAudioChannelLayoutTag_DiscreteInOrder | 4);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->channelCount(), 4u);
    auto f = AVAudioFormat::standard(48000, *layout);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->channelCount(), 4u);
    EXPECT_FALSE(AVAudioChannelLayout::make(kAudioChannelLayoutTag_DiscreteInOrder | 0));
}

TEST(PCMBuffer, ChannelDataMatchesTheSampleTypeAndStorageStartsZeroed) {
    auto floats = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 2), 1000);
    ASSERT_TRUE(floats);
    ASSERT_NE(floats->floatChannelData(), nullptr);
    EXPECT_EQ(floats->int16ChannelData(), nullptr);
    // The capacity is 1000 frames but the length starts at 0. The loop below reads all 1000
    // anyway, since the storage is allocated and zeroed for the full capacity.
    EXPECT_EQ(floats->frameLength(), 0u);
    EXPECT_EQ(floats->stride(), 1u);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(floats->floatChannelData()[c][i], 0.0f);
    floats->setFrameLength(5000);  // clamped to the capacity
    EXPECT_EQ(floats->frameLength(), 1000u);
    const AudioBufferList* list = floats->audioBufferList();
    EXPECT_EQ(list->mNumberBuffers, 2u);
    // 1000 frames x 4 bytes for one channel; the second channel has a buffer of its own.
    EXPECT_EQ(list->mBuffers[1].mDataByteSize, 4000u);
    // The list points into the storage that floatChannelData() exposes, so a write through either
    // is seen by both.
    EXPECT_EQ(list->mBuffers[1].mData, floats->floatChannelData()[1]);

    auto shorts = AVAudioPCMBuffer::make(*AVAudioFormat::common(AVAudioCommonFormat::pcmFormatInt16, 44100, 2, true), 16);
    ASSERT_TRUE(shorts);
    EXPECT_EQ(shorts->floatChannelData(), nullptr);
    ASSERT_NE(shorts->int16ChannelData(), nullptr);
    // Interleaved stereo keeps both channels in one buffer, so a channel's next sample lies two
    // positions on.
    EXPECT_EQ(shorts->stride(), 2u);
    EXPECT_EQ(shorts->audioBufferList()->mNumberBuffers, 1u);
    EXPECT_EQ(AVAudioPCMBuffer::make(AVAudioFormat(), 16), nullptr);
}

TEST(AudioTime, HostClockFollowsAnInjectedTimebase) {
    // A tick lasts 125/3 ns, which makes 24 million ticks a second: 2 s x 10^9 x 3 / 125 =
    // 48000000.
    setHostTimebase(125, 3);
    mach_timebase_info_data_t info;
    mach_timebase_info(&info);
    EXPECT_EQ(info.numer, 125u);
    EXPECT_EQ(info.denom, 3u);
    EXPECT_EQ(AVAudioTime::hostTimeForSeconds(2.0), 48000000u);
    EXPECT_DOUBLE_EQ(AVAudioTime::secondsForHostTime(48000000), 2.0);
    // Host time is unsigned, so a negative duration becomes 0 instead of wrapping to a huge value.
    EXPECT_EQ(AVAudioTime::hostTimeForSeconds(-1), 0u);
    // Must come before the clock readings and the end of the test, or the injected timebase would
    // stay in force for the tests that follow.
    resetHostTimebase();
    auto before = mach_absolute_time();
    EXPECT_GE(mach_absolute_time(), before);

    AVAudioTime sampleOnly(1000, 44100.0);
    EXPECT_TRUE(sampleOnly.isSampleTimeValid());
    EXPECT_FALSE(sampleOnly.isHostTimeValid());
    // The uint64_t selects the constructor that takes a host time, a sample time and a rate, so
    // both validity flags are set.
    AudioTimeStamp ts = AVAudioTime(uint64_t(77), 5, 48000.0).audioTimeStamp();
    EXPECT_EQ(ts.mFlags, kAudioTimeStampSampleHostTimeValid);
    // An AudioTimeStamp has no field for the sample rate, so the rate is handed over again.
    AVAudioTime back(ts, 48000.0);
    EXPECT_EQ(back.hostTime(), 77u);
    EXPECT_EQ(back.sampleTime(), 5);
}
