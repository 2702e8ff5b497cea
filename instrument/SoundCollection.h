#pragma once
// The instrument's sounds and where its files live. The asset bundle is a folder (the asset root
// setting, see sampler/AssetLocations.h) found by its identifier; the sound table in it lists one
// sound per row: id, the sample set's file under the sample-set folder, display name.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/toolkit/MultiLayerSampler.h"
#include "platform/foundation/FileManager.h"
#include "sampler/SoundTable.h"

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

class SFZCollectionFromDB final : public corvo::SFZCollection {
public:
    static constexpr const char* kPathToTSV = "Sounds/OxalSynthSFZDB.tsv";

    // Null when there is no such bundle, no table in it or the table cannot be read (`failure`
    // then says why, for a table that is there). The header row is skipped; rows that make no
    // sound, or whose file lies outside the sample-set folder, are left out.
    static std::shared_ptr<SFZCollectionFromDB> make(const std::string& bundleID, const std::string& pathToSFZs,
                                                     const std::string& pathToTSV = kPathToTSV,
                                                     std::string* failure = nullptr);
    // The same over a bundle given directly.
    static std::shared_ptr<SFZCollectionFromDB> make(const AssetsBundle& bundle, const std::string& pathToSFZs,
                                                     const std::string& pathToTSV = kPathToTSV,
                                                     std::string* failure = nullptr);

    const std::vector<tessaly::SFZDefinition>& sfzs() const override { return sfzs_; }

    const platform::URL& dbURL() const { return dbURL_; }
    const std::string& pathToTSV() const { return pathToTSV_; }
    const std::string& pathToSFZs() const { return pathToSFZs_; }
    const std::string& bundleID() const { return bundleID_; }

private:
    SFZCollectionFromDB() = default;

    platform::URL dbURL_;
    std::string pathToTSV_;
    std::string pathToSFZs_;
    std::string bundleID_;
    std::vector<tessaly::SFZDefinition> sfzs_;
};

}  // namespace oxal
