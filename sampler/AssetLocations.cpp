/*
 * Builds the asset folder paths from the environment, read afresh on each call: the root variable
 * wins, then the XDG data folder, then a folder under HOME.
 */
#include "sampler/AssetLocations.h"

#include <cstdlib>

namespace tessaly {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset name, which cannot be made into a string; unset and empty
    // therefore count alike.
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string AssetLocations::defaultAssetRoot() {
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty()) data = environment("HOME") + "/.local/share";
    return data + "/tessaly/assets";
}

std::string AssetLocations::assetRoot() {
    const std::string root = environment(kRootVariable);
    return root.empty() ? defaultAssetRoot() : root;
}

std::string AssetLocations::soundTablePath() { return assetRoot() + "/" + kSoundTable; }

std::string AssetLocations::sfzFolderPath() { return assetRoot() + "/" + kSampleSets; }

}  // namespace tessaly
