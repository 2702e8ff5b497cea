// deps: host
// max_len: 8192 (a settings file with every key and a few mappings)
// The settings file of the standalone application: read as a user-defaults store, then the
// settings record and the learned mappings decoded from it. Whatever is read must survive a
// save and a fresh read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/MIDIMappings.h"
#include "host/StandaloneSettings.h"
#include "host/UserDefaults.h"
#include "platform/foundation/Console.h"

using namespace vantor;

namespace {

std::string inputPath() {
    static const std::string path = [] {
        auto folder = std::filesystem::temp_directory_path() / ("tessaly-fuzz-host-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return (folder / "standard.plist").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::CapturingConsole quiet;
    const std::string path = inputPath();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    UserDefaults defaults{platform::URL(path)};

    std::optional<AudioInstrumentAppSettings> settings = AudioInstrumentAppSettings::fromUserDefaults(defaults);
    MIDIMappingState mappings;
    mappings.loadFromUserDefaults(defaults);
    for (const auto& m : mappings.mappings())
        if (m.cc() > 127 || m.id() < 0) std::abort();
    if (settings)
        for (const auto& m : settings->midiMappings)
            if (m.cc() > 127 || m.id() < 0) std::abort();

    // A record that was read stores and reads back as itself.
    if (settings && settings->saveToUserDefaults(defaults)) {
        UserDefaults reread{platform::URL(path)};
        auto again = AudioInstrumentAppSettings::fromUserDefaults(reread);
        if (!again || !(*again == *settings)) std::abort();
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}
