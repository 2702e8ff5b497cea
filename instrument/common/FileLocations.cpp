/*
 * Locates the asset bundle and its resources on disk and reads the sound table into definitions.
 * bundle() checks the disk on each call, while the three accessors without parameters keep their
 * first answer for the rest of the run. readSoundTable works on whichever bundle it is given and
 * uses none of those kept answers.
 */
#include "instrument/common/FileLocations.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/StorageFolders.h"
#include "sampler/table/AssetLocations.h"

namespace oxal {

using tessaly::SFZDefinition;

std::optional<std::string> AssetsBundle::pathForResource(const std::string& name) const {
    // An empty name would otherwise resolve to the bundle folder itself and count as found.
    if (name.empty()) return std::nullopt;
    const std::string full = path + "/" + name;
    if (!platform::FileManager::defaultManager().fileExists(full)) return std::nullopt;
    return full;
}

std::optional<AssetsBundle> FileConstants::bundle(const std::string& identifier) {
    if (identifier != kAssetsBundleIdentifier) return std::nullopt;
    const std::string root = tessaly::AssetLocations::assetRoot();
    bool isDirectory = false;
    // A plain file at the root path does not count as a bundle.
    if (!platform::FileManager::defaultManager().fileExists(root, isDirectory) || !isDirectory) return std::nullopt;
    return AssetsBundle{identifier, root};
}

const std::optional<AssetsBundle>& FileConstants::assetsBundle() {
    // A missing bundle is remembered too: a folder that appears later is seen by bundle() but not
    // here.
    static const std::optional<AssetsBundle> value = bundle(kAssetsBundleIdentifier);
    return value;
}

const std::optional<platform::URL>& FileConstants::appGroupContainerURL() {
    static const std::optional<platform::URL> value = [] {
        auto& folders = platform::StorageFolders::shared();
        return std::optional<platform::URL>(folders.containerURL(folders.applicationGroupIdentifier()));
    }();
    return value;
}

const std::optional<std::string>& FileConstants::sfzFolderPath() {
    static const std::optional<std::string> value = []() -> std::optional<std::string> {
        const auto& b = assetsBundle();
        if (!b) return std::nullopt;
        // pathForResource only tells that something exists there, so the folder test follows
        // separately.
        auto path = b->pathForResource(kSampleSetsResource);
        bool isDirectory = false;
        if (!path || !platform::FileManager::defaultManager().fileExists(*path, isDirectory) || !isDirectory)
            return std::nullopt;
        return path;
    }();
    return value;
}

std::optional<std::vector<SFZDefinition>> readSoundTable(const AssetsBundle& bundle, const std::string& pathToSFZs,
                                                         const std::string& pathToTSV, std::string* failure) {
    const auto tablePath = bundle.pathForResource(pathToTSV);
    // `failure` stays untouched here, which lets a caller tell a missing table from an unreadable
    // one.
    if (!tablePath) return std::nullopt;
    const tessaly::DBFileReader reader(platform::URL::fileURLWithPath(*tablePath));
    const auto& rows = reader.dbFileData();
    if (!rows) {
        if (failure) *failure = reader.failure();
        return std::nullopt;
    }
    std::vector<SFZDefinition> sounds;
    // Row 0 is the header. A table with no rows, or with the header alone, gives an empty list,
    // which is a success and not nullopt.
    for (size_t i = 1; i < rows->size(); ++i) {
        auto sfz = SFZDefinition::make((*rows)[i], pathToSFZs);
        if (!sfz) continue;
        // A row's file name must not lead out of the sample-set folder ("../../etc/passwd").
        if (!tessaly::AssetLocations::isInside(sfz->url.path(), pathToSFZs)) {
            platform::print("sound " + std::to_string(sfz->id) + " (" + sfz->name +
                            ") left out: its file lies outside the sample-set folder");
            continue;
        }
        // The definition was made from the row and the sample-set path only, so the bundle's
        // folder is added here, before the move.
        sfz->assetFolder = bundle.path;
        sounds.push_back(std::move(*sfz));
    }
    return sounds;
}

}  // namespace oxal
