/*
 * Turns a container folder, a group identifier and an asset bundle into the configuration for a
 * preset store on disk. standard() gathers these inputs for the running process, and
 * bankStoreConfiguration() checks them in turn, so a caller can also pass locations of its own. A
 * missing container, preset folder, bundle or init preset yields no configuration. An unwritable
 * folder or a bundle without factory banks still yields one, with a warning in the problem text.
 */
#include "app/pages/PresetStore.h"

#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Console.h"
#include "platform/foundation/StorageFolders.h"
#include "sampler/table/AssetLocations.h"

namespace tessaly {

PresetStoreLocations PresetStoreLocations::standard() {
    PresetStoreLocations l;
    l.container = oxal::FileConstants::appGroupContainerURL();
    l.appGroupIdentifier = platform::StorageFolders::shared().applicationGroupIdentifier();
    l.bundle = oxal::FileConstants::assetsBundle();
    return l;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& builtInBankNames() {
    static const std::vector<std::string> names = {"StarterBank", "KeysBank",      "PadsBank",   "LeadsBank",
                                                   "BassBank",    "TexturesBank",  "LoFiBank",   "CinemaBank",
                                                   "PlucksBank",  "AmbientBank",   "OdditiesBank"};
    return names;
}

std::optional<BanksFromDisk::Configuration> bankStoreConfiguration(const PresetStoreLocations& locations,
                                                                   std::string* problem) {
    const std::string setup = " Run scripts/setup to install them, or set TESSALY_ASSET_ROOT to a folder that has them.";
    // Shared exit for the fatal cases: it prints the reason, copies it to the caller's string if
    // there is one, and returns the empty result.
    const auto fail = [&](const std::string& why) -> std::optional<BanksFromDisk::Configuration> {
        platform::print("could not get sharedGroupURL " + locations.appGroupIdentifier + " while initing presetBanks");
        platform::print("No presets: " + why);
        if (problem) *problem = why;
        return std::nullopt;
    };
    if (problem) problem->clear();
    if (!locations.container) return fail("there is no folder for the preset store (set XDG_DATA_HOME or HOME).");
    const std::string folder = (std::filesystem::path(locations.container->path()) / "Presets").string();
    const auto directory = BanksFromDisk::getOrCreateBanksDirectory(*locations.container, "Presets");
    // Something else already in the folder's place would take every save and keep none.
    std::error_code ec;
    if (!directory || !std::filesystem::is_directory(directory->path(), ec))
        return fail("the preset folder " + folder + " cannot be made (something else is in its place, or its parent cannot be written).");
    // Taken before the bundle check because the messages below name this folder whether or not the
    // bundle was found.
    const std::string root = locations.bundle ? locations.bundle->path : AssetLocations::assetRoot();
    if (!locations.bundle) return fail("there is no asset folder at " + root + "." + setup);
    const auto initPreset = locations.bundle->pathForResource("initPreset.oxalPreset");
    if (!initPreset) return fail("the asset folder " + root + " holds no presets (initPreset.oxalPreset)." + setup);
    // Only a warning: loading still works from a read-only folder, so the configuration is
    // returned all the same.
    if (problem && ::access(directory->path().c_str(), W_OK) != 0)
        *problem = "the preset folder " + folder + " cannot be written: presets load, but none can be saved. Make it writable.";
    BanksFromDisk::Configuration c;
    c.bankSuffix = "oxalPresetBank";
    c.presetSuffix = "oxalPreset";
    c.storageURL = *directory;
    c.initPresetURL = platform::URL(*initPreset);
    c.factoryBankName = "Factory Bank";
    c.favoritesName = "Favorites";
    c.userBankName = "User Bank";
    // A bank the bundle lacks is skipped. KeysBank, for example, is looked up as
    // PresetBanks/KeysBank.oxalPresetBank, and those found keep the list's order.
    for (const auto& name : builtInBankNames())
        if (auto path = locations.bundle->pathForResource("PresetBanks/" + name + ".oxalPresetBank"))
            c.defaultBankURLs.emplace_back(*path);
    // The empty() test keeps an earlier warning about an unwritable folder from being overwritten
    // by this one.
    if (problem && problem->empty() && c.defaultBankURLs.empty())
        *problem = "the asset folder " + root + " holds no factory banks (PresetBanks/)." + setup;
    return c;
}

}  // namespace tessaly
