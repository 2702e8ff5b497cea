// deps: playback
// max_len: 4096 (a bank of one short wave: the chunk walk reads headers, the library the rest)
// DLS banks loaded into the playback sampler's unit: the chunk walk refuses what does not nest
// (and a bank it refuses never loads), FluidSynth's reader takes the rest; a loaded bank then
// plays every key to finite audio.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/units/RenderEvents.h"
#include "playback/DLSCheck.h"
#include "playback/PlatformSampler.h"

namespace {

const std::string& inputPath() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : "/tmp") + "/input.dls";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(inputPath().c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const bool refused = tessaly::isDLSHeader(std::span(data, size)) &&
                         tessaly::dlsStructureFault(std::span(data, size)).has_value();
    tessaly::SamplerUnit unit;
    unit.allocateRenderResources();
    try {
        unit.loadInstrument(platform::URL(inputPath()));
    } catch (const platform::Error&) {
        return 0;
    }
    if (refused) __builtin_trap();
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
    return 0;
}
