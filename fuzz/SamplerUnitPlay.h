// deps: playback
#pragma once
// Shared by the playback sampler's fuzz targets: a loaded unit plays every key on and off in two
// calls, and the output must stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/units/RenderEvents.h"
#include "playback/PlatformSampler.h"

namespace fuzzsampler {

inline void playEveryKey(tessaly::SamplerUnit& unit) {
    constexpr uint32_t frames = 256;
    std::vector<float> left(frames), right(frames);
    platform::AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, frames * 4, left.data()};
    list.mBuffers[1] = {1, frames * 4, right.data()};
    std::vector<platform::AURenderEvent> events(128);
    auto render = unit.internalRenderBlock();
    for (uint8_t status : {uint8_t(0x90), uint8_t(0x80)}) {
        for (size_t k = 0; k < events.size(); ++k) {
            auto& m = events[k].MIDI;
            m = {};
            m.next = k + 1 < events.size() ? &events[k + 1] : nullptr;
            m.eventSampleTime = int64_t(k);
            m.eventType = platform::AURenderEventType::MIDI;
            m.length = 3;
            m.data[0] = status;
            m.data[1] = uint8_t(k);
            m.data[2] = 100;
        }
        platform::AudioTimeStamp ts{};
        platform::AudioUnitRenderActionFlags flags = 0;
        render(&flags, &ts, frames, 0, &list, &events[0], nullptr);
        for (uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) __builtin_trap();
    }
}

}  // namespace fuzzsampler
