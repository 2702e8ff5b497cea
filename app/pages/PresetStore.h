#pragma once
// Where the preset store lives and how it is built: the "Presets" folder of the shared container
// (the application and the plug-in use the same one), the init preset and the built-in banks of
// the asset bundle.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/common/FileLocations.h"
#include "presets/BanksFromDisk.h"

namespace tessaly {

struct PresetStoreLocations {
    std::optional<platform::URL> container;
    std::string appGroupIdentifier;
    std::optional<oxal::AssetsBundle> bundle;
    // The process's container and asset bundle.
    static PresetStoreLocations standard();
};

// The resource names of the built-in banks, in list order, under "PresetBanks/".
const std::vector<std::string>& builtInBankNames();

// The store's configuration; none, with the set-up message printed, when the container, its
// "Presets" folder, the asset bundle or the init preset is missing. `problem` (when given) gets
// what a person reads about it: why there is no store and how to mend it, or, with a store whose
// folder cannot be written, that presets cannot be saved; empty when all is well.
std::optional<BanksFromDisk::Configuration> bankStoreConfiguration(const PresetStoreLocations& locations,
                                                                   std::string* problem = nullptr);

}  // namespace tessaly
