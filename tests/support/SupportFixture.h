#pragma once
// Every support test runs with its folders in a scratch folder, default settings, a known
// bundle and the default remote-log level, and puts them back afterwards.
#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "support/Folders.h"
#include "support/RemoteLog.h"
#include "support/Settings.h"
#include "tests/testsupport/Scratch.h"

namespace testsupport {

class SupportTest : public ::testing::Test {
protected:
    SupportTest() {
        support::Folders::setRoot(scratch.root().string());
        support::SupportSettings::setCurrent({});
        support::RvLogConfig::set(support::RvSlackType::logs, "UNK");
        support::SlackMessage::setShared(nullptr);
        auto& bundle = platform::Bundle::main();
        bundle.clear();
        bundle.setObject("CFBundleName", std::string("Synth"));
        bundle.setObject("CFBundleShortVersionString", std::string("1.2"));
        bundle.setObject("CFBundleVersion", std::string("34"));
        bundle.setObject("CFBundleIdentifier", std::string("io.tessaly.test"));
    }
    ~SupportTest() override {
        support::SlackMessage::setShared(nullptr);
        platform::DispatchQueue::main().drain();
        support::SupportSettings::setCurrent({});
        support::RvLogConfig::set(support::RvSlackType::logs, "UNK");
        platform::Bundle::main().clear();
        support::Folders::setRoot(std::nullopt);
    }

    // Settings with fast retries, for tests that talk to a local server.
    static support::SupportSettings quickSettings() {
        support::SupportSettings s;
        s.outboxFirstRetrySeconds = 0.05;
        s.outboxMaximumRetrySeconds = 0.2;
        s.attributionRetryWaitSeconds = 0.05;
        s.attributionTokenPauseSeconds = 0.01;
        s.startupPauseSeconds = 0.01;
        return s;
    }

    testsupport::ScratchDir scratch{"tessaly-support"};
};

}  // namespace testsupport
