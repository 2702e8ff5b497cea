/*
 * Feeds status codes and CommonError values through the error helpers and compares the results
 * with expected texts. Each table row goes through CheckError while a CapturingLogSink listens,
 * and the one record it leaves is reduced to its bare text and checked along with category and
 * type. The sink also shows that a zero status, and two codes sent while the shared Settings
 * switch is off, leave no record. CommonError values are checked for their description and for
 * keeping their identity through a throw and catch.
 */
#include <gtest/gtest.h>

#include "engine/CheckError.h"
#include "engine/Settings.h"
#include "platform/foundation/OSLog.h"

using namespace tessaly;

namespace {

struct Entry {
    platform::OSStatus code;
    const char* name;
    const char* category;
};

// 46 rows expect a name and the last seven the plain number. A newly named code needs a row here
// and a higher count in the test that walks the table.
const Entry kTable[] = {
    {-50, "kAudio_ParamError", "general"},
    {-10830, "kMIDIInvalidClient", "midi"},
    {-10831, "kMIDIInvalidPort", "midi"},
    {-10832, "kMIDIWrongEndpointType", "midi"},
    {-10833, "kMIDINoConnection", "midi"},
    {-10834, "kMIDIUnknownEndpoint", "midi"},
    {-10835, "kMIDIUnknownProperty", "midi"},
    {-10836, "kMIDIWrongPropertyType", "midi"},
    {-10837, "kMIDINoCurrentSetup", "midi"},
    {-10838, "kMIDIMessageSendErr", "midi"},
    {-10839, "kMIDIServerStartErr", "midi"},
    {-10840, "kMIDISetupFormatErr", "midi"},
    {-10841, "kMIDIWrongThread", "midi"},
    {-10842, "kMIDIObjectNotFound", "midi"},
    {-10843, "kMIDIIDNotUnique", "midi"},
    {-10844, "kMIDINotPermitted: Have you enabled the audio background mode in your ios app?", "midi"},
    {-10846, "kAudioToolboxErr_InvalidSequenceType", "general"},
    {-10847, "kAudioUnitErr_Unauthorized", "general"},
    {-10848, "kAudioUnitErr_InvalidOfflineRender", "general"},
    {-10849, "kAudioUnitErr_Initialized", "general"},
    {-10850, "kAudioUnitErr_PropertyNotInUse", "general"},
    {-10851, "kAudioUnitErr_InvalidPropertyValue", "general"},
    {-10852, "kAudioToolboxErr_InvalidPlayerState", "general"},
    {-10853, "kAudioToolboxErr_InvalidEventType", "general"},
    {-10854, "kAudioToolboxErr_NoSequence", "general"},
    {-10855, "kAudioToolboxErr_IllegalTrackDestination", "general"},
    {-10856, "kAudioToolboxErr_StartOfTrack", "general"},
    {-10857, "kAudioToolboxErr_EndOfTrack", "general"},
    {-10858, "kAudioToolboxErr_TrackNotFound", "general"},
    {-10859, "kAudioToolboxErr_TrackIndexError", "general"},
    {-10860, "kAUGraphErr_NodeNotFound", "general"},
    {-10861, "kAUGraphErr_InvalidConnection", "general"},
    {-10862, "kAUGraphErr_OutputNodeErr", "general"},
    {-10863, "kAUGraphErr_CannotDoInCurrentContext", "general"},
    {-10864, "kAUGraphErr_InvalidAudioUnit", "general"},
    {-10865, "kAudioUnitErr_PropertyNotWritable", "general"},
    {-10866, "kAudioUnitErr_InvalidScope", "general"},
    {-10867, "kAudioUnitErr_Uninitialized", "general"},
    {-10868, "kAudioUnitErr_FormatNotSupported", "general"},
    {-10871, "kAudioUnitErr_InvalidFile", "general"},
    {-10874, "kAudioUnitErr_TooManyFramesToProcess", "general"},
    {-10875, "kAudioUnitErr_FailedInitialization", "general"},
    {-10876, "kAudioUnitErr_NoConnection", "general"},
    {-10877, "kAudioUnitErr_InvalidElement", "general"},
    {-10878, "kAudioUnitErr_InvalidParameter", "general"},
    {-10879, "kAudioUnitErr_InvalidProperty", "general"},
    // No entry: the code in decimal, general category.
    {-10845, "-10845", "general"},
    {-10869, "-10869", "general"},
    {-10870, "-10870", "general"},
    {-10872, "-10872", "general"},
    {-10873, "-10873", "general"},
    {1, "1", "general"},
    {-10880, "-10880", "general"},
};

// The logged line is "where:text (where)" with where = "CheckError.cpp:CheckError():<line>".
std::string loggedText(const std::string& message) {
    // The 13 is the length of "CheckError():", so the colon search starts at the line number and
    // stops right behind it. A colon within the text, as in the kMIDINotPermitted row, comes later
    // and stays in the result.
    auto lineStart = message.find("CheckError():") + 13;
    auto where = message.substr(0, message.find(':', lineStart));
    return message.substr(where.size() + 1, message.size() - 2 * where.size() - 4);
}

}  // namespace

TEST(CheckError, LogsEveryNameInItsCategory) {
    size_t withEntry = 0;
    for (const auto& entry : kTable) {
        platform::CapturingLogSink sink;
        CheckError(entry.code);
        auto records = sink.records();
        // Has to be fatal, since the checks below index records[0].
        ASSERT_EQ(records.size(), 1u) << entry.code;
        EXPECT_EQ(loggedText(records[0].message), entry.name) << records[0].message;
        EXPECT_EQ(records[0].category, entry.category) << entry.code;
        EXPECT_EQ(records[0].type, platform::OSLogType::error);
        EXPECT_EQ(records[0].message.find("CheckError.cpp:CheckError():"), 0u) << records[0].message;
        // Counted apart from the text, because a code without a name also logs successfully, as
        // its number.
        if (statusName(entry.code)) ++withEntry;
    }
    EXPECT_EQ(withEntry, 46u);
}

TEST(CheckError, NoErrAndLoggingOffLogNothing) {
    platform::CapturingLogSink sink;
    CheckError(0);
    // The switch is shared by the whole process, so it goes back on before the expectation, for
    // the tests that follow.
    Settings::enableLogging = false;
    CheckError(-50);
    CheckError(-10844);
    Settings::enableLogging = true;
    EXPECT_TRUE(sink.records().empty());
}

TEST(CommonError, DescriptionsAndThrownForm) {
    const std::pair<CommonError, std::string> table[] = {
        {CommonError::TessalyNotRunning, "Tessaly is not currently running"},
        {CommonError::CouldNotOpenFile, "Can't open file"},
        {CommonError::DeviceNotFound, "Could not find the requested device"},
        {CommonError::InvalidDSPObject, "I'm sorry Kelbo, I'm afraid I can't do that"},
        {CommonError::Unexplained, "I'm sorry Kelbo, I'm afraid I can't do that"},
    };
    for (const auto& [error, text] : table) {
        EXPECT_EQ(localizedDescription(error), text);
        try {
            throw makeError(error);
        } catch (const platform::Error& thrown) {
            EXPECT_EQ(thrown.localizedDescription(), text);
            EXPECT_EQ(commonError(thrown), error);  // same texts, still told apart
        }
    }
    // Neither a plain status error nor the unknown code 9 under the right domain may turn into a
    // CommonError; both give an empty optional.
    EXPECT_FALSE(commonError(platform::Error::osStatus(-50)).has_value());
    EXPECT_FALSE(commonError(platform::Error(kCommonErrorDomain, 9, "x")).has_value());
}
