#pragma once
// Renders a composite's output node alone, with `signal` on every input channel, in 512-frame
// calls; returns output channel 0.
#include <gtest/gtest.h>

#include <vector>

#include "engine/Node.h"
#include "platform/units/RenderDriver.h"

namespace testsupport {

inline std::vector<float> renderChannel0(const tessaly::Node& node, const std::vector<float>& signal, size_t frames) {
    platform::UnitRenderDriver driver(node.avAudioNode()->auAudioUnit());
    driver.setSource([&](platform::NSInteger, int64_t time, platform::AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < b.format().channelCount(); ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i)
                b.floatChannelData()[c][i] = size_t(time) + i < signal.size() ? signal[size_t(time) + i] : 0.0f;
    });
    std::vector<float> out;
    for (size_t done = 0; done < frames; done += 512) {
        EXPECT_EQ(driver.render(512), platform::noErr);
        out.insert(out.end(), driver.output().floatChannelData()[0], driver.output().floatChannelData()[0] + 512);
    }
    return out;
}

}  // namespace testsupport
