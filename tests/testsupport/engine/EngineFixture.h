#pragma once
// The fixture of tests that run the framework's engine: the null device plays in real time, and
// the engine settings (audio format, session) are put back after each test.
#include <gtest/gtest.h>

#include "engine/Settings.h"
#include "platform/engine/AudioDevice.h"

namespace testsupport {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
        tessaly::Settings::session().reset();
    }
    void TearDown() override {
        tessaly::Settings::setAudioFormat(saved_);
        tessaly::Settings::session().reset();
        platform::setAudioDeviceFactory({});
    }
    static void useChannels(uint32_t channels, double sampleRate = 44100) {
        tessaly::Settings::setAudioFormat(*platform::AVAudioFormat::standard(sampleRate, channels));
    }

private:
    platform::AVAudioFormat saved_ = tessaly::Settings::audioFormat();
};

}  // namespace testsupport
