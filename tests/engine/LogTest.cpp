/*
 * Exercises the logging call by installing a sink that captures records, then reading back what
 * one call left there: a message with the source location at both ends, a category and a type. The
 * number and address formatters are checked directly, without a sink. The logging switch is shared
 * state, so the test that turns it off turns it on again before it ends.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/foundation/OSLog.h"

using namespace tessaly;

TEST(Log, FormatsItemsWithLocationTwice) {
    platform::CapturingLogSink sink;
    // Only the last path component reaches the message: a/b/F.cpp is printed as F.cpp.
    LogLocation where{"a/b/F.cpp", "f()", 7};
    Log("a", std::optional<int>{}, 3, where);
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "F.cpp:f():7:a nil 3 (F.cpp:f():7)");
    EXPECT_EQ(records[0].category, "general");
    EXPECT_EQ(records[0].type, platform::OSLogType::info);
}

TEST(Log, CategoryTypeEmptyItemsAndBareFileName) {
    platform::CapturingLogSink sink;
    LogLocation where{"F.cpp", "g()", 1};
    Log(where, LogCategory::fileHandling, platform::OSLogType::error);
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "F.cpp:g():1: (F.cpp:g():1)");
    EXPECT_EQ(records[0].category, "fileHandling");
    EXPECT_EQ(records[0].type, platform::OSLogType::error);
}

TEST(Log, CallerLocationIsRecorded) {
    platform::CapturingLogSink sink;
    Log("here");
    auto message = sink.messages().at(0);
    // Searching backwards from position 0 can match only at the very start, so the prefix is fixed
    // while the line number stays open.
    EXPECT_EQ(message.rfind("LogTest.cpp:TestBody():", 0), 0u) << message;
}

TEST(Log, SilentWhileLoggingIsOff) {
    platform::CapturingLogSink sink;
    Settings::enableLogging = false;
    Log("x");
    Settings::enableLogging = true;
    EXPECT_TRUE(sink.records().empty());
}

TEST(Log, DescriptionsOfNumbers) {
    EXPECT_EQ(describe(44100.0), "44100.0");
    EXPECT_EQ(describe(0.1), "0.1");
    EXPECT_EQ(describe(1.5f), "1.5");
    EXPECT_EQ(describe(-1.0f), "-1.0");
    EXPECT_EQ(describe(std::vector<int>{0, 1}), "[0, 1]");
}

TEST(Log, AddressStringIsZeroPaddedTo18) {
    // 4096 is 1000 in hexadecimal; the prefix takes 2 of the 18 characters and zeros fill the
    // other 16 up to the digits.
    EXPECT_EQ(addressString(4096), "0x0000000000001000");
    EXPECT_EQ(addressString(4096).size(), 18u);
}
