#pragma once
// Runs a format conversion to its end for a test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "files/FormatConverter.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

namespace testsupport {

// The message of the one report (empty for success); fails the test unless exactly one came.
// `keep`, when given, receives the converter, which otherwise keeps itself alive while it runs.
inline std::string convert(const platform::URL& in, const platform::URL& out,
                           std::optional<tessaly::FormatConverter::Options> options = tessaly::FormatConverter::Options(),
                           std::shared_ptr<tessaly::FormatConverter>* keep = nullptr) {
    testsupport::Completion done;
    auto converter = tessaly::FormatConverter::make(in, out, options);
    converter->start(done.handler());
    if (keep) *keep = converter;
    converter.reset();
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.calls(), 1);
    return done.message();
}

}  // namespace testsupport
