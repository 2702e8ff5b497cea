#pragma once
// The instrument's sounds: the sound table of the asset bundle (instrument/common/FileLocations.h)
// as the layered sampler's collection.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/common/FileLocations.h"
#include "nodes/toolkit/MultiLayerSampler.h"
#include "sampler/table/SoundTable.h"

namespace oxal {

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
