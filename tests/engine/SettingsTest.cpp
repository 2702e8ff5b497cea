/*
 * Checks the static audio settings and how they reach the shared audio session: format and sample
 * rate, buffer lengths, session categories, the haptics flag, headphone detection and background
 * audio support. Because this state belongs to the process, the fixture restores it before and
 * after each of its tests. The session can be told to refuse a chosen operation and lists the
 * calls made to it, so tests compare that list, the session's values and the captured log. The
 * sample rate and haptics setters keep the new value when refused and log the refusal, whereas
 * setSession throws, except at its haptics step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/OSLog.h"

using namespace tessaly;
using platform::AVAudioSession;
using Op = AVAudioSession::Operation;
using BL = Settings::BufferLength;
using SC = Settings::SessionCategory;

namespace {

// Every test starts and ends with the process defaults and a clean session.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }
    // The first reset drops injected failures, so that the setters below are not refused. Those
    // setters can call the session themselves, and the second reset clears what they recorded;
    // without it, tests that compare the whole call list would see extra entries.
    static void restore() {
        Settings::session().reset();
        Settings::setAudioFormat(Settings::defaultAudioFormat());
        Settings::setAllowHapticsAndSystemSoundsDuringRecording(false);
        Settings::enableLogging = true;
        Settings::fixTruncatedRecordings = false;
        Settings::disableAVAudioSessionCategoryManagement = false;
        Settings::bufferLength = BL::veryLong;
        Settings::recordingBufferLength = BL::veryLong;
        Settings::session().reset();
    }
    AVAudioSession& session() { return Settings::session(); }
    static platform::Error refusal() { return platform::Error("test.session", 7, "The session refused."); }
};

platform::AVAudioSessionPortPtr output(const platform::AVAudioSessionPort& type) {
    return std::make_shared<platform::AVAudioSessionPortDescription>("out", type, "uid-out");
}

}  // namespace

TEST_F(SettingsTest, Defaults) {
    EXPECT_EQ(Settings::sampleRate(), 44100);
    EXPECT_EQ(Settings::channelCount(), 2u);
    EXPECT_TRUE(Settings::audioFormat().isStandard());
    EXPECT_EQ(Settings::audioFormat(), Settings::defaultAudioFormat());
    EXPECT_EQ(samplesCount(Settings::bufferLength), 1024u);
    EXPECT_EQ(samplesCount(Settings::recordingBufferLength), 1024u);
    EXPECT_TRUE(Settings::enableLogging);
    EXPECT_FALSE(Settings::fixTruncatedRecordings);
    EXPECT_FALSE(Settings::disableAVAudioSessionCategoryManagement);
    EXPECT_FALSE(Settings::allowHapticsAndSystemSoundsDuringRecording());
    // Addresses are compared: the settings use the shared session itself, not a copy, so a failure
    // injected there is one the settings will meet.
    EXPECT_EQ(&Settings::session(), &AVAudioSession::sharedInstance());
}

TEST_F(SettingsTest, SampleRateAndChannelCountRebuildTheFormatAndAskTheSession) {
    Settings::setSampleRate(48000);
    EXPECT_EQ(Settings::sampleRate(), 48000);
    EXPECT_EQ(Settings::channelCount(), 2u);
    EXPECT_TRUE(Settings::audioFormat().isStandard());
    EXPECT_EQ(session().preferredSampleRate(), 48000);

    // Changing the channel count keeps the 48000 Hz but rebuilds the format, and the preferred
    // rate is sent again; hence the two calls expected below.
    Settings::setChannelCount(1);
    EXPECT_EQ(Settings::sampleRate(), 48000);
    EXPECT_EQ(Settings::channelCount(), 1u);
    EXPECT_EQ(session().calls(), (std::vector<Op>{Op::setPreferredSampleRate, Op::setPreferredSampleRate}));
}

TEST_F(SettingsTest, ImpossibleFormatBecomesTheEmptyFormat) {
    // Zero channels give no valid format. The setter does not throw but falls back to the empty
    // format, whose sample rate reads 0.
    Settings::setChannelCount(0);
    EXPECT_EQ(Settings::audioFormat(), platform::AVAudioFormat());
    EXPECT_EQ(Settings::sampleRate(), 0);
}

TEST_F(SettingsTest, RefusedSampleRateOnlyLogs) {
    platform::CapturingLogSink sink;
    session().injectFailure(Op::setPreferredSampleRate, refusal());
    Settings::setSampleRate(48000);
    // The refusal leaves the setting in place: it reads 48000 although the session did not accept
    // that rate.
    EXPECT_EQ(Settings::sampleRate(), 48000);
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "settings");
    EXPECT_EQ(records[0].type, platform::OSLogType::error);
    // Only the middle of the message is compared, from the colon to the opening bracket; the text
    // around it is left open.
    EXPECT_NE(records[0].message.find(":Could not set preferred sample rate to 48000.0 The session refused. ("),
              std::string::npos)
        << records[0].message;
}

TEST_F(SettingsTest, RefusalsAreSilentWithLoggingOff) {
    platform::CapturingLogSink sink;
    session().injectFailure(Op::setPreferredSampleRate, refusal());
    Settings::enableLogging = false;
    Settings::setSampleRate(22050);
    EXPECT_TRUE(sink.records().empty());
    EXPECT_EQ(Settings::sampleRate(), 22050);
}

TEST_F(SettingsTest, IOBufferDurationGoesToTheSessionAndIsReadBack) {
    Settings::setIOBufferDuration(0.01);
    EXPECT_EQ(session().preferredIOBufferDuration(), 0.01);
    session().setReportedIOBufferDuration(0.0116);
    EXPECT_EQ(Settings::ioBufferDuration(), 0.0116);  // nothing stored: the session's report wins

    platform::CapturingLogSink sink;
    session().injectFailure(Op::setPreferredIOBufferDuration, refusal());
    Settings::setIOBufferDuration(0.5);
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].category, "settings");
    EXPECT_NE(sink.messages()[0].find(":Could not set the preferred IO buffer duration to 0.5: " + refusal().description() +
                                      " ("),
              std::string::npos)
        << sink.messages()[0];
}

TEST_F(SettingsTest, HapticsFlagIsPushedAndKeptWhenRefused) {
    Settings::setAllowHapticsAndSystemSoundsDuringRecording(true);
    EXPECT_TRUE(session().allowHapticsAndSystemSoundsDuringRecording());

    platform::CapturingLogSink sink;
    session().injectFailure(Op::setAllowHapticsAndSystemSoundsDuringRecording, refusal());
    Settings::setAllowHapticsAndSystemSoundsDuringRecording(false);
    // The flag was true before, so a setter that dropped the new value on a refusal would still
    // read true here.
    EXPECT_FALSE(Settings::allowHapticsAndSystemSoundsDuringRecording());
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].type, platform::OSLogType::error);
    EXPECT_NE(sink.messages()[0].find(":Could not set allow haptics to falseThe session refused. ("), std::string::npos)
        << sink.messages()[0];
}

TEST_F(SettingsTest, BufferLengthTable) {
    const std::pair<BL, uint32_t> table[] = {{BL::shortest, 32}, {BL::veryShort, 64}, {BL::short_, 128},
                                             {BL::medium, 256},  {BL::long_, 512},    {BL::veryLong, 1024},
                                             {BL::huge, 2048},   {BL::longest, 4096}};
    // Comparing the sizes first makes a newly added buffer length fail here until it gets its own
    // row.
    ASSERT_EQ(Settings::allBufferLengths.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        auto [length, frames] = table[i];
        EXPECT_EQ(Settings::allBufferLengths[i], length);
        // Raw values start at 5 and are the exponent of the frame count: shortest is 5 and 2^5 =
        // 32, longest is 12 and 2^12 = 4096.
        EXPECT_EQ(rawValue(length), int(i) + 5);
        EXPECT_EQ(samplesCount(length), frames);
        EXPECT_EQ(bufferLengthFromRawValue(int(i) + 5), length);
        EXPECT_EQ(bufferLengthFromSamples(frames), length);
    }
    EXPECT_EQ(bufferLengthFromSamples(512), BL::long_);
    // There is no rounding to a neighbour. 500 is not a power of two, and 0 and 8192 lie outside
    // 32 to 4096, so these sizes give an empty optional.
    for (size_t size : {500, 0, 8192}) EXPECT_FALSE(bufferLengthFromSamples(size).has_value()) << size;
    for (int raw : {4, 13, -1}) EXPECT_FALSE(bufferLengthFromRawValue(raw).has_value()) << raw;
}

TEST_F(SettingsTest, BufferLengthDurationFollowsTheSampleRate) {
    EXPECT_DOUBLE_EQ(duration(BL::veryLong), 1024.0 / 44100.0);
    EXPECT_NEAR(duration(BL::veryLong), 0.0232, 1e-4);
    // A duration is worked out from the current rate at the time of the call: medium now gives 256
    // / 48000, about 5.3 ms.
    Settings::setSampleRate(48000);
    EXPECT_DOUBLE_EQ(duration(BL::medium), 256.0 / 48000.0);
    Settings::setAudioFormat(platform::AVAudioFormat());
    // The empty format has a rate of 0, and dividing 256 by zero in floating point gives infinity.
    // Code that uses a duration has to expect this when no valid format is set.
    EXPECT_TRUE(std::isinf(duration(BL::medium)));
}

TEST_F(SettingsTest, SessionCategoryTable) {
    // Row order is raw value order, 0 to 6. audioProcessing shares its text with soloAmbient, so a
    // category cannot be recovered from the string alone.
    const std::pair<SC, std::string> table[] = {
        {SC::ambient, "AVAudioSessionCategoryAmbient"},
        {SC::soloAmbient, "AVAudioSessionCategorySoloAmbient"},
        {SC::playback, "AVAudioSessionCategoryPlayback"},
        {SC::record, "AVAudioSessionCategoryRecord"},
        {SC::playAndRecord, "AVAudioSessionCategoryPlayAndRecord"},
        {SC::audioProcessing, "AVAudioSessionCategorySoloAmbient"},
        {SC::multiRoute, "AVAudioSessionCategoryMultiRoute"},
    };
    ASSERT_EQ(Settings::allSessionCategories.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        auto [category, text] = table[i];
        EXPECT_EQ(rawValue(category), int(i));
        EXPECT_EQ(sessionCategoryFromRawValue(int(i)), category);
        EXPECT_EQ(description(category), text);
        EXPECT_EQ(avCategory(category), text);
    }
    EXPECT_EQ(avCategory(SC::audioProcessing), avCategory(SC::soloAmbient));
    EXPECT_FALSE(sessionCategoryFromRawValue(7).has_value());
    EXPECT_FALSE(sessionCategoryFromRawValue(-1).has_value());
}

TEST_F(SettingsTest, SetSessionConfiguresAndActivates) {
    Settings::bufferLength = BL::medium;
    Settings::setAllowHapticsAndSystemSoundsDuringRecording(true);
    // The haptics setter above has already called the session; clearing the list leaves only the
    // calls that setSession makes.
    session().clearCalls();
    Settings::setSession(SC::playAndRecord, 0x21ul);
    EXPECT_EQ(session().category(), platform::AVAudioSessionCategoryPlayAndRecord);
    EXPECT_EQ(session().mode(), platform::AVAudioSessionModeDefault);
    EXPECT_EQ(session().categoryOptions().rawValue, 0x21u);
    EXPECT_TRUE(session().allowHapticsAndSystemSoundsDuringRecording());
    EXPECT_DOUBLE_EQ(session().preferredIOBufferDuration(), 256.0 / 44100.0);
    EXPECT_TRUE(session().isActive());
    // The order matters: activation comes last, so the session becomes active with its category,
    // haptics flag and buffer duration already in place.
    EXPECT_EQ(session().calls(), (std::vector<Op>{Op::setCategory, Op::setAllowHapticsAndSystemSoundsDuringRecording,
                                                  Op::setPreferredIOBufferDuration, Op::setActive}));
}

TEST_F(SettingsTest, SetSessionDoesNothingWhenManagementIsDisabled) {
    Settings::disableAVAudioSessionCategoryManagement = true;
    // With this failure set, a category call that slipped past the switch would show up as an
    // exception as well as in the call list.
    session().injectFailure(Op::setCategory, refusal(), AVAudioSession::kAlways);
    EXPECT_NO_THROW(Settings::setSession(SC::playback, platform::AVAudioSessionCategoryOptions()));
    EXPECT_TRUE(session().calls().empty());
    EXPECT_FALSE(session().isActive());
}

TEST_F(SettingsTest, FailingActivationKeepsTheEarlierSteps) {
    session().injectFailure(Op::setActive, refusal());
    try {
        Settings::setSession(SC::playback, platform::AVAudioSessionCategoryOptions());
        FAIL() << "setSession should fail";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "test.session");
        EXPECT_EQ(error.code(), 7);
    }
    EXPECT_EQ(session().category(), platform::AVAudioSessionCategoryPlayback);
    EXPECT_DOUBLE_EQ(session().preferredIOBufferDuration(), 1024.0 / 44100.0);
    // The four calls include the refused setActive. Nothing is rolled back: category and buffer
    // duration keep their new values, so a caller that catches the error is left with a configured
    // but inactive session.
    EXPECT_EQ(session().calls().size(), 4u);
    EXPECT_FALSE(session().isActive());
}

TEST_F(SettingsTest, SetSessionStopsAtTheFirstReportedFailure) {
    struct Case {
        Op failing;
        std::vector<Op> calls;
    };
    // Each list ends with the refused operation: it is recorded, and nothing after it is tried.
    // The haptics step has no row because a refusal there does not stop setSession.
    const Case cases[] = {
        {Op::setCategory, {Op::setCategory}},
        {Op::setPreferredIOBufferDuration,
         {Op::setCategory, Op::setAllowHapticsAndSystemSoundsDuringRecording, Op::setPreferredIOBufferDuration}},
    };
    for (const auto& c : cases) {
        session().reset();
        session().injectFailure(c.failing, refusal());
        EXPECT_THROW(Settings::setSession(SC::record, platform::AVAudioSessionCategoryOptions()), platform::Error);
        EXPECT_EQ(session().calls(), c.calls) << operationName(c.failing);
        EXPECT_FALSE(session().isActive());
    }
}

TEST_F(SettingsTest, SetSessionLogsARefusedHapticsSettingAndGoesOn) {
    platform::CapturingLogSink sink;
    session().injectFailure(Op::setAllowHapticsAndSystemSoundsDuringRecording, refusal());
    Settings::setSession(SC::ambient, platform::AVAudioSessionCategoryOptions());
    EXPECT_TRUE(session().isActive());
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].category, "settings");
    EXPECT_EQ(sink.records()[0].type, platform::OSLogType::error);
    EXPECT_NE(sink.messages()[0].find(":Could not allow haptics: " + refusal().description() + " ("), std::string::npos)
        << sink.messages()[0];
}

TEST_F(SettingsTest, HeadPhonesPluggedByOutputPortType) {
    using namespace platform;
    const std::pair<AVAudioSessionPort, bool> table[] = {
        {AVAudioSessionPortHeadphones, true},     {AVAudioSessionPortBluetoothHFP, true},
        {AVAudioSessionPortBluetoothA2DP, true},  {AVAudioSessionPortBuiltInSpeaker, false},
        {AVAudioSessionPortBuiltInReceiver, false}, {AVAudioSessionPortLineOut, false},
        {AVAudioSessionPortAirPlay, false},
    };
    EXPECT_FALSE(Settings::headPhonesPlugged());  // no route at all
    for (const auto& [type, plugged] : table) {
        session().setCurrentRoute({{}, {output(type)}});
        EXPECT_EQ(Settings::headPhonesPlugged(), plugged) << type;
    }
    // One matching output is enough. The speaker comes first in this route, so a check of the
    // first port alone would return false.
    session().setCurrentRoute({{}, {output(AVAudioSessionPortBuiltInSpeaker), output(AVAudioSessionPortBluetoothA2DP)}});
    EXPECT_TRUE(Settings::headPhonesPlugged());
}

TEST(SettingsBackgroundAudio, ReadFromTheInfoDictionaryOnce) {
    platform::Bundle bundle;
    EXPECT_FALSE(bundleSupportsBackgroundAudio(bundle));  // no key
    bundle.setObject("UIBackgroundModes", std::string("audio"));
    EXPECT_FALSE(bundleSupportsBackgroundAudio(bundle));  // not an array
    bundle.setObject("UIBackgroundModes", std::vector<std::string>{"fetch"});
    EXPECT_FALSE(bundleSupportsBackgroundAudio(bundle));
    bundle.setObject("UIBackgroundModes", std::vector<std::string>{"fetch", "audio"});
    // The entry may stand behind others; here it is the second of two.
    EXPECT_TRUE(bundleSupportsBackgroundAudio(bundle));

    auto& main = platform::Bundle::main();
    // The main bundle is shared by the whole process, so its entry is saved here and put back at
    // the end.
    auto saved = main.object("UIBackgroundModes");
    main.setObject("UIBackgroundModes", std::vector<std::string>{"audio"});
    // The answer is kept for the life of the process, and an earlier call may already have fixed
    // it, so the test cannot expect true. It checks only that removing the key afterwards changes
    // nothing.
    bool first = Settings::appSupportsBackgroundAudio();
    main.removeObject("UIBackgroundModes");
    EXPECT_EQ(Settings::appSupportsBackgroundAudio(), first);  // computed once
    if (saved) main.setObject("UIBackgroundModes", *saved);
}
