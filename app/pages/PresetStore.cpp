#include "app/pages/PresetStore.h"

#include <filesystem>

#include "platform/foundation/Console.h"
#include "platform/foundation/StorageFolders.h"

namespace tessaly {

PresetStoreLocations PresetStoreLocations::standard() {
    PresetStoreLocations l;
    l.container = oxal::FileConstants::appGroupContainerURL();
    l.appGroupIdentifier = platform::StorageFolders::shared().applicationGroupIdentifier();
    l.bundle = oxal::FileConstants::assetsBundle();
    return l;
}

const std::vector<std::string>& builtInBankNames() {
    static const std::vector<std::string> names = {"StarterBank", "KeysBank",      "PadsBank",   "LeadsBank",
                                                   "BassBank",    "TexturesBank",  "LoFiBank",   "CinemaBank",
                                                   "PlucksBank",  "AmbientBank",   "OdditiesBank"};
    return names;
}

std::optional<BanksFromDisk::Configuration> bankStoreConfiguration(const PresetStoreLocations& locations) {
    const auto fail = [&locations]() -> std::optional<BanksFromDisk::Configuration> {
        platform::print("could not get sharedGroupURL " + locations.appGroupIdentifier + " while initing presetBanks");
        return std::nullopt;
    };
    if (!locations.container) return fail();
    const auto directory = BanksFromDisk::getOrCreateBanksDirectory(*locations.container, "Presets");
    // Something else already in the folder's place would take every save and keep none.
    std::error_code ec;
    if (!directory || !std::filesystem::is_directory(directory->path(), ec) || !locations.bundle) return fail();
    const auto initPreset = locations.bundle->pathForResource("initPreset.oxalPreset");
    if (!initPreset) return fail();
    BanksFromDisk::Configuration c;
    c.bankSuffix = "oxalPresetBank";
    c.presetSuffix = "oxalPreset";
    c.storageURL = *directory;
    c.initPresetURL = platform::URL(*initPreset);
    c.factoryBankName = "Factory Bank";
    c.favoritesName = "Favorites";
    c.userBankName = "User Bank";
    for (const auto& name : builtInBankNames())
        if (auto path = locations.bundle->pathForResource("PresetBanks/" + name + ".oxalPresetBank"))
            c.defaultBankURLs.emplace_back(*path);
    return c;
}

}  // namespace tessaly
