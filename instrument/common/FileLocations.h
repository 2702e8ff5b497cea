#pragma once
// Where the instrument's files live and what its sound table lists. The asset bundle is a folder
// (the asset root setting, see sampler/table/AssetLocations.h) found by its identifier; the sound
// table in it lists one sound per row: id, the sample set's file under the sample-set folder,
// display name.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "sampler/table/AssetLocations.h"
#include "sampler/table/SoundTable.h"

namespace oxal {

// A folder of resources known by an identifier.
struct AssetsBundle {
    std::string identifier;
    std::string path;

    // The resource's full path (the name carries its folder and extension); none when absent.
    std::optional<std::string> pathForResource(const std::string& name) const;
};

class FileConstants {
public:
    static constexpr const char* kAssetsBundleIdentifier = "io.tessaly.OxalSynthAssets";
    static constexpr const char* kSampleSetsResource = "Sounds/Sampler Instruments";

    // Looked up afresh: the asset root as the setting now gives it, when the identifier is the
    // asset bundle's and the folder exists.
    static std::optional<AssetsBundle> bundle(const std::string& identifier);

    // Each computed once, on first use, by whichever thread asks first; never changes afterwards.
    static const std::optional<AssetsBundle>& assetsBundle();
    // The shared container of the app group the preset store lives in (platform StorageFolders).
    static const std::optional<platform::URL>& appGroupContainerURL();
    // The sample-set folder inside the asset bundle; none when the bundle or the folder is missing.
    static const std::optional<std::string>& sfzFolderPath();
};

// The sounds the table at `pathToTSV` in the bundle lists, in table order: the header row is
// skipped, rows that make no sound or whose file lies outside the sample-set folder are left out.
// None when there is no table or it cannot be read (`failure` then says why, for a table that is there).
std::optional<std::vector<tessaly::SFZDefinition>> readSoundTable(
    const AssetsBundle& bundle, const std::string& pathToSFZs,
    const std::string& pathToTSV = tessaly::AssetLocations::kSoundTable, std::string* failure = nullptr);

}  // namespace oxal
