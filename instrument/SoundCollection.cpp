/*
 * Builds the sampler's sound collection in two steps: one make() turns a bundle identifier into a
 * bundle, the other reads the sound table and fills a new object. Every way of failing ends in a
 * null pointer, so a collection that exists has its table path and sounds set.
 */
#include "instrument/SoundCollection.h"

namespace oxal {

std::shared_ptr<SFZCollectionFromDB> SFZCollectionFromDB::make(const std::string& bundleID,
                                                               const std::string& pathToSFZs,
                                                               const std::string& pathToTSV, std::string* failure) {
    // An unknown bundle returns without touching `failure`.
    const auto b = FileConstants::bundle(bundleID);
    if (!b) return nullptr;
    return make(*b, pathToSFZs, pathToTSV, failure);
}

std::shared_ptr<SFZCollectionFromDB> SFZCollectionFromDB::make(const AssetsBundle& bundle,
                                                               const std::string& pathToSFZs,
                                                               const std::string& pathToTSV, std::string* failure) {
    const auto tablePath = bundle.pathForResource(pathToTSV);
    auto sounds = tablePath ? readSoundTable(bundle, pathToSFZs, pathToTSV, failure) : std::nullopt;
    if (!sounds) return nullptr;
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<SFZCollectionFromDB> collection(new SFZCollectionFromDB());
    collection->bundleID_ = bundle.identifier;
    collection->pathToTSV_ = pathToTSV;
    collection->pathToSFZs_ = pathToSFZs;
    collection->dbURL_ = platform::URL::fileURLWithPath(*tablePath);
    collection->sfzs_ = std::move(*sounds);
    return collection;
}

}  // namespace oxal
