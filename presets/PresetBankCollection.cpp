/*
 * Builds the collection list of a bank set and carries out the operations on it: creating,
 * importing, sharing and renaming banks, marking favourites and finding a preset's owners.
 * allCollections() puts the list together anew on each call from the virtual hooks, and a position
 * in it is the index that renameBank and deleteBank take. Banks list preset numbers while the
 * presets come from the pool, so import and purge work on both. A new or imported bank gets its
 * id, name and MIDI number before addUserBank registers it.
 */
#include "presets/PresetBankCollection.h"

#include <algorithm>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/StorageFolders.h"
#include "presets/SafeFileName.h"

namespace tessaly {

using platform::print;

// The view asks the pool at each query, so it follows later changes. Each call makes a new object,
// so compare views by id and not by pointer.
PresetCollectionPtr PresetBankCollection::allCollection() const {
    return std::make_shared<SortedPresetCollection>(allCollectionID(), presetsDataSource(), "All", bankSuffix(),
                                                    SortedPresetCollection::defaultAllOrder);
}

PresetCollectionPtr PresetBankCollection::alphaCollection() const {
    return std::make_shared<SortedPresetCollection>(alphaCollectionID(), presetsDataSource(), "Alphabetical",
                                                    bankSuffix(), SortedPresetCollection::alphabeticalOrder);
}

// The order fixes the indexes: with both the favourites and the factory bank present the first
// user bank has index 4, with neither it has index 2.
std::vector<PresetCollectionPtr> PresetBankCollection::readOnlyCollections() const {
    std::vector<PresetCollectionPtr> list{allCollection(), alphaCollection()};
    if (auto f = favoritesBank()) list.push_back(f);
    if (auto f = factoryBank()) list.push_back(f);
    return list;
}

std::vector<PresetCollectionPtr> PresetBankCollection::allCollections() const {
    auto list = readOnlyCollections();
    for (const auto& bank : userBanks()) list.push_back(bank);
    return list;
}

PresetBankPtr PresetBankCollection::createNewBank(const std::string& name) {
    if (!isStorableName(name)) {
        print("cannot create bank: a name with a NUL character cannot be stored");
        return nullptr;
    }
    auto midi = getSafeMIDINumber();
    if (!midi) {
        print("cannot create bank " + name + ": every MIDI number is taken");
        return nullptr;
    }
    auto bank = createEmptyBank(getSafeCollectionID(false), midi, getSafeCollectionName(name), true, true);
    return addUserBank(bank);
}

// Gives the bank a folder but no save URL, so fileURL() derives its path from the id and suffix.
// Registering the bank is left to addUserBank.
PresetBankPtr PresetBankCollection::createEmptyBank(int64_t id, std::optional<uint8_t> midiNumber,
                                                    const std::string& name, bool canEditBank,
                                                    bool canEditPresets) const {
    return std::make_shared<PresetBank>(id, midiNumber, name, presetsDataSource(), std::vector<int64_t>{}, canEditBank,
                                        canEditPresets, bankSuffix(), std::nullopt, storageURL());
}

PresetBankPtr PresetBankCollection::importBank(const URL& url) {
    std::string reason;
    auto dict = readDictionary(url, &reason);
    if (dict) return importBank(*dict);
    print("no bank found at " + url.absoluteString());
    print(std::string("file exists? ") +
          (platform::FileManager::defaultManager().fileExists(url.path()) ? "true" : "false"));
    if (!reason.empty()) print(reason);
    return nullptr;
}

PresetBankPtr PresetBankCollection::importBank(const platform::PlistDictionary& dictionary) {
    auto pool = presetsDataSource();
    if (!pool) return nullptr;
    if (auto name = dictionary.find(kBankNameKey);
        name != dictionary.end() && name->second.get<std::string>() && !isStorableName(*name->second.get<std::string>())) {
        print("cannot import bank: a name with a NUL character cannot be stored");
        return nullptr;
    }
    // Checked before anything enters the pool, so a refusal has nothing to undo: 10000
    // dictionaries pass, 10001 are refused.
    if (auto list = dictionary.find(kBankPresetDictionariesKey); list != dictionary.end())
        if (auto* presets = list->second.get<platform::PlistArray>(); presets && presets->size() > kMaximumImportPresets) {
            print("cannot import bank: it holds " + std::to_string(presets->size()) + " presets, more than the " +
                  std::to_string(kMaximumImportPresets) + " one import takes");
            return nullptr;
        }
    // Every file of the import is flushed to disk once, at the end; names and ids come from an index.
    platform::AtomicWriteBatch batch;
    // Ends the bulk mode on each way out, early returns and exceptions included; otherwise the
    // pool would stay in it.
    struct BulkImport {
        PresetsDataSourcePtr pool;
        explicit BulkImport(PresetsDataSourcePtr p) : pool(std::move(p)) { pool->beginBulkImport(); }
        ~BulkImport() { pool->endBulkImport(); }
    } bulk(pool);
    auto bank = PresetBank::fromDictionary(dictionary, pool, bankSuffix(), std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, storageURL(), true, false);
    if (!bank) return nullptr;
    sanitiseBank(bank);
    // Whatever the dictionary says, an imported bank becomes editable; writableBanks(), and with
    // it the owner lookups, passes over a bank that lacks either flag.
    bank->setCanEditBank(true);
    bank->setCanEditPresets(true);
    auto added = addUserBank(bank);
    if (added) {
        // The import counts only once the batch is committed. If that throws, the bank is looked
        // up by pointer to find the index deleteBank takes, and control falls through to the
        // preset clean-up.
        try {
            batch.commit();
            return added;
        } catch (const platform::Error& error) {
            print("cannot import bank " + bank->name() + ": " + error.localizedDescription());
            const auto all = allCollections();
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i] == added) deleteBank(int64_t(i));
        }
    }
    // A bank that could not be added leaves none of the presets it brought.
    for (const auto& preset : bank->presets()) pool->deletePreset(preset);
    return nullptr;
}

// The search covers the whole list, so views such as "All" can be shared too. The first collection
// with the id is taken.
std::optional<URL> PresetBankCollection::getShareURLForBank(int64_t bankNumber, const std::string& bankExtension) {
    PresetCollectionPtr collection;
    for (const auto& c : allCollections())
        if (c->id() == bankNumber) {
            collection = c;
            break;
        }
    if (!collection) {
        print("Could not find bank w/ id " + std::to_string(bankNumber));
        return std::nullopt;
    }
    auto dict = collection->dictionary();
    auto folders = platform::urls(platform::SearchPathDirectory::documentDirectory);
    if (folders.empty()) return std::nullopt;
    auto url = fileURLInside(folders.front(), collection->name(), bankExtension);
    if (!url) return std::nullopt;
    try {
        platform::FileManager::defaultManager().createDirectory(folders.front());
        platform::writePropertyList(platform::PlistValue(std::move(dict)), *url);
    } catch (const platform::Error& error) {
        print(error.localizedDescription());
        return std::nullopt;
    }
    return url;
}

// Repeating a call leaves the list as it is: a number already there is not added twice, and
// removing an absent one does nothing. The bank is saved either way.
void PresetBankCollection::setFavorite(int64_t presetNumber, bool isFavorite) {
    auto favorites = favoritesBank();
    if (!favorites) return;
    auto numbers = favorites->presetNumbers();
    auto it = std::find(numbers.begin(), numbers.end(), presetNumber);
    if (isFavorite && it == numbers.end()) numbers.push_back(presetNumber);
    if (!isFavorite && it != numbers.end()) numbers.erase(it);
    favorites->setPresetNumbers(std::move(numbers));
    favorites->save();
}

// A sorted view or a FactoryPresetBank fails the cast, so its index gives nothing, as one out of
// range does.
std::optional<std::string> PresetBankCollection::renameBank(int64_t atIndex, const std::string& newName) {
    auto all = allCollections();
    if (atIndex < 0 || atIndex >= int64_t(all.size())) return std::nullopt;
    auto bank = std::dynamic_pointer_cast<PresetBank>(all[size_t(atIndex)]);
    return bank ? renameBank(bank, newName) : std::nullopt;
}

std::optional<std::string> PresetBankCollection::renameBank(const PresetBankPtr& bank, const std::string& newName) {
    if (!isStorableName(newName)) {
        print("cannot rename bank: a name with a NUL character cannot be stored");
        return std::nullopt;
    }
    auto all = allCollections();
    const std::string wanted = lowerCased(newName);
    PresetCollectionPtr clash;
    for (const auto& c : all)
        if (lowerCased(c->name()) == wanted) {
            clash = c;
            break;
        }
    PresetBankPtr target;
    for (const auto& c : all)
        if (c->id() == bank->id()) {
            target = std::dynamic_pointer_cast<PresetBank>(c);
            break;
        }
    if (!target) return std::nullopt;
    // Lets a bank clash with itself, so the case of its name can change: "Lead" may become "LEAD",
    // but not "Bass" while another bank is called "bass".
    if (clash && lowerCased(clash->name()) != lowerCased(target->name())) return std::nullopt;
    target->setName(newName);
    return newName;
}

// Skips the favourites bank, which can list presets of other banks and could otherwise be answered
// as the owner.
PresetBankPtr PresetBankCollection::getOwningBank(int64_t presetNumber) const {
    auto favorites = favoritesBank();
    for (const auto& bank : writableBanks()) {
        if (favorites && bank->id() == favorites->id()) continue;
        for (const auto& p : bank->presets())
            if (p->id() == presetNumber) return bank;
    }
    return nullptr;
}

// Unlike getOwningBank this includes the favourites bank when it is writable. The break keeps a
// bank listing the number twice from being added twice.
std::vector<PresetBankPtr> PresetBankCollection::getAllOwningBanks(int64_t presetNumber) const {
    std::vector<PresetBankPtr> banks;
    for (const auto& bank : writableBanks())
        for (const auto& p : bank->presets())
            if (p->id() == presetNumber) {
                banks.push_back(bank);
                break;
            }
    return banks;
}

void PresetBankCollection::purgePresetsFromSourceAndFavoritesBank(const PresetBankPtr& bank) {
    auto pool = presetsDataSource();
    auto favorites = favoritesBank();
    // The vector is resolved once, before the loop, so deleting from the pool does not disturb the
    // iteration.
    for (const auto& preset : bank->presets()) {
        if (pool) pool->deletePreset(preset);
        if (favorites) favorites->deletePreset(preset);
    }
}

}  // namespace tessaly
