/*
 * Drives a software audio session and its port objects through their setters and checks what can
 * be read back. Setters store a value and log the operation, and a failure injected for one
 * operation makes its next call throw and leaves the stored value alone. Route, inputs and
 * hardware values are fed in through separate calls that stand for the device, and they take
 * precedence over stored preferences. Each test builds its own session or ports, so no state
 * passes between tests and their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audio/AudioSession.h"

using namespace platform;
using Op = AVAudioSession::Operation;

namespace {

// Leaving sources out gives a port without a source list (nullopt), which is not the same as an
// empty list: such a port refuses every selection in DataSourceSelectionOnAPort.
AVAudioSessionPortPtr port(const std::string& name, const AVAudioSessionPort& type, const std::string& uid,
                           std::optional<std::vector<AVAudioSessionDataSourcePtr>> sources = std::nullopt) {
    return std::make_shared<AVAudioSessionPortDescription>(name, type, uid, std::move(sources));
}

// The text "refused" comes back through localizedDescription(), and the code through code(); the
// one-shot failure test checks both.
Error failure(int code = -1) { return Error::osStatus(code, "refused"); }

}  // namespace

TEST(AudioSession, SettersStoreAndRecordCallsInOrder) {
    AVAudioSession session;
    session.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault,
                        AVAudioSessionCategoryOptions(AVAudioSessionCategoryOptions::mixWithOthers));
    session.setAllowHapticsAndSystemSoundsDuringRecording(true);
    session.setPreferredSampleRate(48000);
    session.setPreferredIOBufferDuration(0.01);
    session.setActive(true);

    EXPECT_EQ(session.category(), "AVAudioSessionCategoryPlayback");
    EXPECT_EQ(session.mode(), AVAudioSessionModeDefault);
    EXPECT_TRUE(session.categoryOptions().contains(AVAudioSessionCategoryOptions::mixWithOthers));
    EXPECT_TRUE(session.allowHapticsAndSystemSoundsDuringRecording());
    EXPECT_EQ(session.preferredSampleRate(), 48000);
    // No hardware rate was reported, so sampleRate() falls back on the preferred one instead of
    // the 44100 of an untouched session.
    EXPECT_EQ(session.sampleRate(), 48000);
    EXPECT_EQ(session.ioBufferDuration(), 0.01);
    EXPECT_TRUE(session.isActive());
    // Compared last on purpose: the getters above have run by now, so exactly five entries also
    // shows that these reads are not logged.
    EXPECT_EQ(session.calls(), (std::vector<Op>{Op::setCategory, Op::setAllowHapticsAndSystemSoundsDuringRecording,
                                                Op::setPreferredSampleRate, Op::setPreferredIOBufferDuration,
                                                Op::setActive}));
}

TEST(AudioSession, InjectedFailureThrowsOnceAndChangesNothing) {
    AVAudioSession session;
    // Without a count the failure applies to a single call; kAlways in the next test makes it
    // last.
    session.injectFailure(Op::setPreferredSampleRate, failure(-42));
    try {
        session.setPreferredSampleRate(48000);
        // Reached only if the setter did not throw. FAIL() ends the test here; otherwise the
        // checks in the catch block would be skipped without notice.
        FAIL() << "expected a failure";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), -42);
        EXPECT_EQ(error.localizedDescription(), "refused");
    }
    EXPECT_EQ(session.preferredSampleRate(), 0);
    session.setPreferredSampleRate(48000);  // only the next call failed
    EXPECT_EQ(session.preferredSampleRate(), 48000);
    // The refused call is logged too: one failed and one successful call make 2.
    EXPECT_EQ(session.calls().size(), 2u);
}

TEST(AudioSession, PersistentFailureUntilCleared) {
    AVAudioSession session;
    session.injectFailure(Op::setActive, failure(), AVAudioSession::kAlways);
    EXPECT_THROW(session.setActive(true), Error);
    // The second throw is what tells kAlways from the one-shot default.
    EXPECT_THROW(session.setActive(true), Error);
    // Failures are kept per operation, so setCategory still works while setActive is refused.
    EXPECT_NO_THROW(session.setCategory(AVAudioSessionCategoryRecord, AVAudioSessionModeDefault, {}));
    session.clearInjectedFailures();
    session.setActive(true);
    EXPECT_TRUE(session.isActive());
}

TEST(AudioSession, RefusesNegativeAndNonFiniteValues) {
    AVAudioSession session;
    // NaN needs its own case because a plain "less than zero" test is false for it and would let
    // it through.
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_THROW(session.setPreferredSampleRate(bad), Error) << bad;
        EXPECT_THROW(session.setPreferredIOBufferDuration(bad), Error) << bad;
    }
    // Six refused calls, three values for each of two setters, must have stored nothing.
    EXPECT_EQ(session.preferredSampleRate(), 0);
    EXPECT_EQ(session.preferredIOBufferDuration(), 0);
}

TEST(AudioSession, ReportedHardwareValuesWinOverPreferences) {
    AVAudioSession session;
    EXPECT_EQ(session.sampleRate(), 44100);
    // With neither a report nor a preference the buffer is 1024 frames at 44100 Hz, about 23.2 ms.
    EXPECT_DOUBLE_EQ(session.ioBufferDuration(), 1024.0 / 44100.0);
    session.setPreferredIOBufferDuration(0.005);
    // 256 frames at 48000 Hz are about 5.33 ms, close to the 5 ms preference but different, so the
    // check below shows which of the two was returned.
    session.setReportedIOBufferDuration(256.0 / 48000.0);
    session.setReportedSampleRate(48000);
    EXPECT_DOUBLE_EQ(session.ioBufferDuration(), 256.0 / 48000.0);
    EXPECT_EQ(session.sampleRate(), 48000);
    // Withdrawing the report uncovers the preference again, which was kept all the while.
    session.setReportedIOBufferDuration(std::nullopt);
    EXPECT_EQ(session.ioBufferDuration(), 0.005);
}

TEST(AudioSession, RouteAndInputsComeFromTheDeviceLayer) {
    AVAudioSession session;
    // Inputs start as nullopt, "not listed", while the route starts as a route with empty lists.
    EXPECT_FALSE(session.availableInputs().has_value());
    EXPECT_TRUE(session.currentRoute().outputs.empty());

    auto mic = port("Mic", AVAudioSessionPortBuiltInMic, "mic-1");
    auto speaker = port("Speaker", AVAudioSessionPortBuiltInSpeaker, "spk-1");
    session.setAvailableInputs(std::vector{mic});
    // The first list holds the route's inputs, the second its outputs.
    session.setCurrentRoute({{mic}, {speaker}});
    ASSERT_EQ(session.currentRoute().outputs.size(), 1u);
    EXPECT_EQ(session.currentRoute().outputs[0]->portType(), AVAudioSessionPortBuiltInSpeaker);
    EXPECT_EQ(session.availableInputs()->at(0)->uid(), "mic-1");

    // After reset the inputs are back to nullopt, not merely an empty list.
    session.reset();
    EXPECT_FALSE(session.availableInputs().has_value());
    EXPECT_TRUE(session.currentRoute().inputs.empty());
}

// An input is accepted only if it is in the available list, so without a list each port is
// refused. Null is the exception: it clears the preference.
TEST(AudioSession, PreferredInputMustBeAvailable) {
    AVAudioSession session;
    auto mic = port("Mic", AVAudioSessionPortBuiltInMic, "mic-1");
    auto usb = port("USB", AVAudioSessionPortUSBAudio, "usb-1");
    EXPECT_THROW(session.setPreferredInput(mic), Error);  // no inputs listed
    session.setAvailableInputs(std::vector{mic});
    EXPECT_THROW(session.setPreferredInput(usb), Error);
    EXPECT_EQ(session.preferredInput(), nullptr);

    session.setPreferredInput(mic);
    EXPECT_EQ(session.preferredInput(), mic);
    // The injected failure hits the clearing call as well, and mic stays. It is used up by that
    // call, so the same call succeeds afterwards.
    session.injectFailure(Op::setPreferredInput, failure());
    EXPECT_THROW(session.setPreferredInput(nullptr), Error);
    EXPECT_EQ(session.preferredInput(), mic);
    session.setPreferredInput(nullptr);
    EXPECT_EQ(session.preferredInput(), nullptr);
}

TEST(AudioSession, DataSourceSelectionOnAPort) {
    auto front = std::make_shared<AVAudioSessionDataSourceDescription>("Front", 1);
    auto back = std::make_shared<AVAudioSessionDataSourceDescription>("Back", 2);
    // Built from the same arguments as front, so only a comparison by object, not by content, can
    // refuse it.
    auto stranger = std::make_shared<AVAudioSessionDataSourceDescription>("Front", 1);
    auto mic = port("Mic", AVAudioSessionPortBuiltInMic, "mic-1", std::vector{front, back});
    EXPECT_EQ(mic->selectedDataSource(), nullptr);

    mic->setPreferredDataSource(back);
    EXPECT_EQ(mic->selectedDataSource(), back);
    EXPECT_EQ(mic->preferredDataSource(), back);
    EXPECT_THROW(mic->setPreferredDataSource(stranger), Error);  // same name, other object

    // Ports carry their own injected failure, apart from the session's and without naming an
    // operation. It too lasts for one call.
    mic->injectFailure(failure());
    EXPECT_THROW(mic->setPreferredDataSource(front), Error);
    EXPECT_EQ(mic->selectedDataSource(), back);
    mic->setPreferredDataSource(front);
    EXPECT_EQ(mic->selectedDataSource()->dataSourceName(), "Front");

    auto plain = port("Line", AVAudioSessionPortLineIn, "line-1");
    EXPECT_FALSE(plain->dataSources().has_value());
    EXPECT_THROW(plain->setPreferredDataSource(front), Error);
}

TEST(AudioSession, CategoryOptionsEmptiness) {
    EXPECT_TRUE(AVAudioSessionCategoryOptions().isEmpty());
    AVAudioSessionCategoryOptions mixed(AVAudioSessionCategoryOptions::mixWithOthers);
    EXPECT_TRUE(mixed.isNotEmpty());
    auto both = mixed | AVAudioSessionCategoryOptions(AVAudioSessionCategoryOptions::allowBluetoothA2DP);
    // The union of two flag bits: 0x1 for mixWithOthers and 0x20 for allowBluetoothA2DP.
    EXPECT_EQ(both.rawValue, 0x21u);
    EXPECT_TRUE(both.contains(AVAudioSessionCategoryOptions::allowBluetoothA2DP));
    EXPECT_FALSE(both.contains(AVAudioSessionCategoryOptions::duckOthers));
}
