// deps: playback
#pragma once
// Shared by the playback sampler's fuzz targets: the input as a file, and a loaded unit that plays
// every key on and off in two calls, whose output must stay finite.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/units/RenderEvents.h"
#include "playback/PlatformSampler.h"

namespace fuzzsampler {

// The input as "input.<extension>" in a scratch folder of the process (the unit goes by the
// extension); its path.
inline std::string writeInput(const uint8_t* data, size_t size, const std::string& extension) {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : "/tmp");
    }();
    const std::string path = folder + "/input." + extension;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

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

// Loads the file into a fresh unit and, once it loaded (after `loaded` ran), plays every key;
// false when the unit refused the file.
inline bool loadAndPlayEveryKey(const std::string& path, const std::function<void()>& loaded = {}) {
    tessaly::SamplerUnit unit;
    unit.allocateRenderResources();
    try {
        unit.loadInstrument(platform::URL(path));
    } catch (const platform::Error&) {
        return false;
    }
    if (loaded) loaded();
    playEveryKey(unit);
    return true;
}

}  // namespace fuzzsampler
