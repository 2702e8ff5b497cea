#pragma once
// A described input port of the audio session, with optional data sources, for device tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSession.h"

namespace testsupport {

inline platform::AVAudioSessionPortPtr port(const std::string& name, const std::string& uid,
                                            std::vector<std::string> sources = {}) {
    std::optional<std::vector<platform::AVAudioSessionDataSourcePtr>> list;
    if (!sources.empty()) {
        list.emplace();
        int64_t id = 1;
        for (auto& s : sources)
            list->push_back(std::make_shared<platform::AVAudioSessionDataSourceDescription>(s, id++));
    }
    return std::make_shared<platform::AVAudioSessionPortDescription>(name, platform::AVAudioSessionPortBuiltInMic,
                                                                     uid, list);
}

}  // namespace testsupport
