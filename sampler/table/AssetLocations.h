#pragma once
// Where the instrument's asset folder lives: the environment variable TESSALY_ASSET_ROOT, or
// ${XDG_DATA_HOME:-$HOME/.local/share}/tessaly/assets. The folder holds the sound table
// "Sounds/OxalSynthSFZDB.tsv" and the sample sets under "Sounds/Sampler Instruments".
#include <string>

namespace tessaly {

struct AssetLocations {
    static constexpr const char* kRootVariable = "TESSALY_ASSET_ROOT";
    static constexpr const char* kSoundTable = "Sounds/OxalSynthSFZDB.tsv";
    static constexpr const char* kSampleSets = "Sounds/Sampler Instruments";

    // The setting, or the default when it is unset or empty.
    static std::string assetRoot();
    static std::string defaultAssetRoot();
    static std::string soundTablePath();
    static std::string sfzFolderPath();

    // Whether `path`, resolved as the file system resolves it (parent folders, symbolic links),
    // lies inside `folder` (resolved the same way). Names from the sound table and sample sets
    // are checked with it, so none leads out of the asset folder.
    static bool isInside(const std::string& path, const std::string& folder);
};

}  // namespace tessaly
