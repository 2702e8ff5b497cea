/*
 * Keeps a folder of preset and bank files in step with the preset store in memory. Loading holds
 * the folder's lock and goes in a fixed order: presets, factory bank, user banks, favourites, and
 * default banks on a first start. User banks live in one ordered list whose positions decide their
 * MIDI numbers, so adding a bank or loading ends in a renumbering that saves the banks that
 * changed. New ids are checked against both memory and file names, so that a file which could not
 * be read is not overwritten. Factory presets sit in a separate pool and are merged in only when
 * presets are listed.
 */
#include "presets/BanksFromDisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "presets/Uniquifier.h"

namespace tessaly {

using platform::FileManager;
using platform::print;
using platform::printDetail;

namespace {
// These ids are fixed, and 0 and 1 are reserved too, so user banks count up from 4.
constexpr int64_t kFavoritesID = 2;
constexpr int64_t kFactoryID = 3;
constexpr int64_t kFirstUserBankID = 4;

// A bank without a number sorts as 0, ahead of the numbered ones. The sort is stable, so banks
// with equal numbers keep the order they came in.
void sortByMIDINumber(std::vector<PresetBankPtr>& banks) {
    std::stable_sort(banks.begin(), banks.end(), [](const PresetBankPtr& a, const PresetBankPtr& b) {
        return a->midiNumber().value_or(0) < b->midiNumber().value_or(0);
    });
}
}  // namespace

BanksFromDisk::BanksFromDisk(Configuration c)
    : bankSuffix_(c.bankSuffix), presetSuffix_(c.presetSuffix), favoritesName_(c.favoritesName),
      userBankName_(c.userBankName), storageURL_(c.storageURL), initPresetURL_(c.initPresetURL) {}

BanksFromDisk::~BanksFromDisk() = default;

// Loading hands out shared pointers to this store, which works only once a shared_ptr owns it.
// That is why it cannot be done in the constructor.
std::shared_ptr<BanksFromDisk> BanksFromDisk::create(Configuration configuration) {
    std::shared_ptr<BanksFromDisk> store(new BanksFromDisk(configuration));
    store->load(configuration);
    return store;
}

PresetsDataSourcePtr BanksFromDisk::presetsDataSource() const {
    return std::const_pointer_cast<BanksFromDisk>(shared_from_this());
}

std::string BanksFromDisk::poolDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<BanksFromDisk: ") + address + ">";
}

// The file name comes from the id alone: preset 12 is stored as "preset12" plus the suffix.
// Without a storage folder there is no address.
std::optional<URL> BanksFromDisk::presetFileURL(const Preset& preset) const {
    if (storageURL_.empty()) return std::nullopt;
    return storageURL_.appendingPathComponent("preset" + std::to_string(preset.id()) + "." + presetSuffix_);
}

std::optional<URL> BanksFromDisk::bankFileURL(const PresetBank& bank) const {
    if (storageURL_.empty()) return std::nullopt;
    return storageURL_.appendingPathComponent("bank" + std::to_string(bank.id()) + "." + bankSuffix_);
}

std::shared_ptr<PresetFromDictionary> BanksFromDisk::readPresetFile(const URL& url) {
    auto dictionary = readDictionary(url);
    if (!dictionary) return nullptr;
    // One that could not be written back would make every bank listing it unwritable.
    if (!isStorable(*dictionary)) {
        print("preset file " + url.path() + " not read: a text with a NUL character cannot be stored");
        return nullptr;
    }
    auto preset = PresetFromDictionary::make(*dictionary);
    if (!preset) return nullptr;
    printDetail("adding preset " + std::to_string(preset->id()) + " - " + preset->name() + " from " + url.path());
    presets_.push_back(preset);
    // The map is keyed by the preset's address, so an entry must go when its preset leaves
    // presets_.
    presetFiles_[preset.get()] = url;
    return preset;
}

void BanksFromDisk::load(const Configuration& c) {
    // Held for the whole load, so that no other writer using the lock changes the folder between
    // listing and saving. Seeding calls addUserBank, which takes the same lock again inside this
    // one.
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    const std::string favoritesFile = "favoritesBank." + bankSuffix_;
    const URL favoritesURL = storageURL_.appendingPathComponent(favoritesFile);
    auto& fm = FileManager::defaultManager();

    std::vector<URL> listing;
    bool listed = true;
    try {
        listing = fm.contentsOfDirectory(storageURL_);
    } catch (const platform::Error& error) {
        print(error.localizedDescription());
        listed = false;
    }
    // A directory is listed in no set order. Sorting by path makes the choice between banks with
    // the same id or number come out the same at each start.
    std::sort(listing.begin(), listing.end(), [](const URL& a, const URL& b) { return a.path() < b.path(); });

    for (const auto& url : listing) {
        // Left by a writer that was killed mid-write (every writer here holds the lock).
        if (platform::isAtomicWriteTemporaryName(url.lastPathComponent())) ::unlink(url.path().c_str());
    }
    // Presets are read before the banks, because the banks are given this store as their source of
    // presets.
    for (const auto& url : listing)
        if (url.pathExtension() == presetSuffix_) readPresetFile(url);

    // The factory bank first, so the user banks are numbered after it from the start.
    loadFactoryBank(c);

    bool bankFilesListed = false;
    std::vector<PresetBankPtr> read;
    auto self = presetsDataSource();
    for (const auto& url : listing) {
        if (url.pathExtension() != bankSuffix_ || url.lastPathComponent() == favoritesFile) continue;
        // Set before the file is read, so a bank file that fails to load still counts and prevents
        // seeding.
        bankFilesListed = true;
        if (auto bank = PresetBank::fromURL(url, self, bankSuffix_, std::nullopt, std::nullopt, std::nullopt,
                                            storageURL_, false, false, true))
            read.push_back(bank);
    }
    // Ids are made distinct first, then presets join the store, and the sort comes last because
    // the positions in the list become the MIDI numbers.
    giveRepeatedIDsFreeOnes(read);
    adoptPresetsOnlyBanksHold(read);
    sortByMIDINumber(read);
    // MIDI numbers end at 255. With a factory bank on 1, user banks have 2 to 255, which is 254
    // places; without one they have 1 to 255.
    const size_t room = factoryBank_ ? 254 : 255;
    for (const auto& bank : read) {
        if (otherBanks_.size() >= room) {
            print("cannot add bank " + bank->name() + ": no MIDI number left for it");
            continue;
        }
        otherBanks_.push_back(bank);
    }
    // Closes gaps in the numbers: with a factory bank, banks on 2, 5 and 9 become 2, 3 and 4, and
    // just the last two are saved.
    renumber();
    printDetail("added " + std::to_string(presets_.size()) + " presets and " + std::to_string(otherBanks_.size()) +
          " banks to internal store");

    // The favourites were left out of the loop above by file name; here they get their fixed id
    // whatever the file says.
    favoritesBank_ = PresetBank::fromURL(favoritesURL, self, bankSuffix_, std::nullopt, kFavoritesID, std::nullopt,
                                         storageURL_, false, false, true);
    if (!favoritesBank_) {
        favoritesBank_ = std::make_shared<PresetBank>(kFavoritesID, std::nullopt, favoritesName_, self,
                                                      std::vector<int64_t>{}, false, true, bankSuffix_, favoritesURL,
                                                      storageURL_);
        // Another process may write the file first: its favourites are then merged, not replaced.
        favoritesBank_->setSyncedState(favoritesURL, favoritesBank_->state());
    }
    favoritesBank_->setSaveURL(favoritesURL);

    // Only a folder that could be listed and holds no bank file is a first start: seeding never
    // replaces banks that exist but could not be read.
    if (listed && !bankFilesListed) seedDefaultBanks(c);
    sortByMIDINumber(otherBanks_);
}

void BanksFromDisk::giveRepeatedIDsFreeOnes(std::vector<PresetBankPtr>& banks) {
    // The fixed collections' ids and the factory bank's are never a user bank's. A bank in a file
    // named after its id keeps it; of the others, the first in listing order does.
    std::set<int64_t> taken{0, 1, kFavoritesID, kFactoryID};
    // True when the bank's file carries the name that its id would give it, as for id 7 in "bank7"
    // plus the suffix.
    auto namedForItsID = [&](const PresetBank& bank) {
        return bank.saveURL() && bank.saveURL()->lastPathComponent() ==
                                     "bank" + std::to_string(bank.id()) + "." + bankSuffix_;
    };
    std::vector<PresetBankPtr> renamed;
    // Two passes, so a file named for its id wins even when a copy sorts before it. If "a" and
    // "bank4" both hold id 4, "bank4" keeps it and "a" is given another.
    for (bool named : {true, false})
        for (const auto& bank : banks) {
            if (namedForItsID(*bank) != named) continue;
            if (taken.insert(bank->id()).second) continue;
            renamed.push_back(bank);
        }
    if (renamed.empty()) return;
    // The lowest id that no bank has and no bank file is named after.
    int64_t next = kFirstUserBankID - 1;
    auto& fm = FileManager::defaultManager();
    for (const auto& bank : renamed) {
        const int64_t was = bank->id();
        // The search goes on from the last id given out, so no number is tried twice. The file
        // check also skips ids whose bank file exists but was not read.
        do ++next;
        while (taken.count(next) || fm.fileExists(storageURL_.appendingPathComponent(
                                         "bank" + std::to_string(next) + "." + bankSuffix_).path()));
        taken.insert(next);
        bank->setId(next);
        print("bank " + bank->name() + " had the id " + std::to_string(was) + " of another collection; it now has id " +
              std::to_string(next));
        // Saved at once, so the new id is still there at the next start.
        bank->save();
    }
}

void BanksFromDisk::adoptPresetsOnlyBanksHold(const std::vector<PresetBankPtr>& banks) {
    // A bank copied in from elsewhere, or one written just before its new preset's own file, holds
    // presets that have no file here: they join the store as an import would, under their numbers.
    // One whose file exists but could not be read is left alone: it travels with its bank.
    bool any = false;
    for (const auto& bank : banks) any = any || !bank->carriedPresets().empty();
    if (!any) return;
    platform::AtomicWriteBatch batch;
    beginBulkImport();
    // Ends the bulk import on every way out, the early return and exceptions included. A leftover
    // index would go on answering id and name requests from an old list.
    struct End {
        BanksFromDisk& store;
        ~End() { store.endBulkImport(); }
    } end{*this};
    std::vector<std::pair<std::string, size_t>> adopted;
    std::vector<PresetPtr> joined;
    for (const auto& bank : banks) {
        size_t count = 0;
        for (const auto& [number, dictionary] : bank->carriedPresets()) {
            // The index was built from presets(), so numbers used by factory presets count as
            // taken here too.
            if (bulk_->ids.count(number)) continue;
            struct stat st {};
            URL file = storageURL_.appendingPathComponent("preset" + std::to_string(number) + "." + presetSuffix_);
            // lstat looks at the entry itself, so even a symbolic link with no target counts as an
            // existing file.
            if (::lstat(file.path().c_str(), &st) == 0) continue;
            if (auto preset = importPreset(dictionary, false)) {
                joined.push_back(preset);
                ++count;
            }
        }
        if (count) adopted.emplace_back(bank->name(), count);
    }
    try {
        batch.commit();
    } catch (const platform::Error& error) {
        // Those whose file is not in place stay with their banks, to join at the next start.
        print("could not take the presets stored only in bank files into the store: " + error.localizedDescription());
        auto& fm = FileManager::defaultManager();
        // A failed commit may still have put some files in place, so each preset is checked on its
        // own. Those without a file leave both the map and the list, and their banks still carry
        // them.
        for (const auto& preset : joined) {
            auto file = presetFiles_.find(preset.get());
            if (file != presetFiles_.end() && fm.fileExists(file->second.path())) continue;
            if (file != presetFiles_.end()) presetFiles_.erase(file);
            presets_.erase(std::remove(presets_.begin(), presets_.end(), preset), presets_.end());
        }
        return;
    }
    // Reported only after the commit, when the files are known to be written.
    for (const auto& [name, count] : adopted)
        print("bank " + name + ": " + std::to_string(count) + " presets stored only in its file joined the store");
}

void BanksFromDisk::loadFactoryBank(const Configuration& c) {
    if (!c.factoryBankURL) return;
    auto converted = PresetDictionaryConverter::make(*c.factoryBankURL);
    if (!converted) return;
    // The factory presets stay with the factory bank: never written, never shadowed by a user
    // preset of the same number.
    factoryPool_ = std::make_shared<FactoryPresetBank>(kFactoryID, uint8_t(1), c.factoryBankName, bankSuffix_,
                                                       converted->dictionary);
    auto bank = PresetBank::fromDictionary(converted->dictionary, factoryPool_, bankSuffix_, uint8_t(1), kFactoryID,
                                           c.factoryBankName, std::nullopt, std::nullopt, false, false);
    // Without a bank the pool goes too; otherwise presets() would list factory presets that belong
    // to no bank.
    if (!bank) {
        factoryPool_.reset();
        return;
    }
    bank->setCanEditBank(false);
    bank->setCanEditPresets(false);
    // From here on the factory bank holds MIDI number 1, and the user banks start at 2.
    factoryBank_ = bank;
}

void BanksFromDisk::seedDefaultBanks(const Configuration& c) {
    auto self = presetsDataSource();
    int64_t nextID = kFirstUserBankID;
    auto& fm = FileManager::defaultManager();
    for (const auto& url : c.defaultBankURLs) {
        auto bank = PresetBank::fromURL(url, self, bankSuffix_, std::nullopt, std::nullopt, std::nullopt,
                                        storageURL_, true, true);
        if (!bank) continue;
        bank->setCanEditBank(true);
        bank->setCanEditPresets(true);
        // Cuts the tie to the file the bank was seeded from; the id set next decides its file name
        // in the storage folder.
        bank->setSaveURL(std::nullopt);
        bank->setId(nextID);
        while (fm.fileExists(bankFileURL(*bank)->path())) bank->setId(bank->id() + 1);
        // If bank 4 has a file already, this bank becomes 5 and the next one starts its search at
        // 6.
        nextID = bank->id() + 1;
        addUserBank(bank);
    }
    auto midi = getSafeMIDINumber();
    auto bank = std::make_shared<PresetBank>(getSafeCollectionID(false), midi, userBankName_, self,
                                             std::vector<int64_t>{}, true, true, bankSuffix_, std::nullopt,
                                             storageURL_);
    // The first preset is made only once the bank has been accepted, so a refused bank leaves none
    // behind. The bank is then saved a second time to include it.
    if (addUserBank(bank)) {
        bank->createNewInitPreset();
        bank->save();
    }
    sortByMIDINumber(otherBanks_);
}

// Gives each bank the number of its place in the list, and returns false without changing anything
// if they do not all fit. The bank in alsoWrite is saved even when its number stays the same.
bool BanksFromDisk::renumber(const PresetBank* alsoWrite) {
    const size_t offset = factoryBank_ ? 2 : 1;
    // The sum is the last number that would be given out: 254 banks after a factory bank end
    // exactly on 255.
    if (otherBanks_.size() + offset - 1 > 255) return false;
    std::vector<PresetBankPtr> write;
    for (size_t i = 0; i < otherBanks_.size(); ++i) {
        auto number = uint8_t(i + offset);
        const auto& bank = otherBanks_[i];
        if (bank->midiNumber() != number || bank.get() == alsoWrite) {
            bank->setMidiNumber(number);
            write.push_back(bank);
        }
    }
    // Saving waits until all numbers are set, so no bank is written while others still hold their
    // old ones.
    for (const auto& bank : write) bank->save();
    return true;
}

// Returns null, with the list as it was, if the numbers have run out, the name cannot be stored or
// the file cannot be written.
PresetBankPtr BanksFromDisk::addUserBank(const PresetBankPtr& bank) {
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    // This sum is the number the new bank would get. With a factory bank and 253 user banks it is
    // 255 and fits; with 254 it is 256 and is refused.
    if (otherBanks_.size() + (factoryBank_ ? 2 : 1) > 255) {
        print("cannot add bank " + bank->name() + ": no MIDI number left for it");
        return nullptr;
    }
    if (!isStorableName(bank->name())) {
        print("cannot add bank: a name with a NUL character cannot be stored");
        return nullptr;
    }
    // The bank is kept only once its file is written (a full disk reports the failure).
    otherBanks_.push_back(bank);
    const auto previous = bank->midiNumber();
    // The bank is already in the list, hence the minus one.
    bank->setMidiNumber(uint8_t(otherBanks_.size() - 1 + (factoryBank_ ? 2 : 1)));
    if (!bank->save()) {
        otherBanks_.pop_back();
        bank->setMidiNumber(previous);
        print("cannot add bank " + bank->name() + ": its file could not be written");
        return nullptr;
    }
    renumber();
    return bank;
}

std::vector<PresetBankPtr> BanksFromDisk::userBanks() const {
    // Sorts a copy, because the order of otherBanks_ itself decides the numbers in renumber().
    auto banks = otherBanks_;
    sortByMIDINumber(banks);
    return banks;
}

// Builds the bank without adding or saving it; it joins the store through addUserBank.
PresetBankPtr BanksFromDisk::makeUserBank(const std::string& name) {
    return std::make_shared<PresetBank>(getSafeCollectionID(false), getSafeMIDINumber(), getSafeCollectionName(name),
                                        presetsDataSource(), std::vector<int64_t>{}, true, true, bankSuffix_,
                                        std::nullopt, storageURL_);
}

// Picks the user bank with the highest MIDI number, or creates one if there are none. The result
// is null when that new bank cannot be added.
PresetBankPtr BanksFromDisk::defaultBank() {
    auto banks = userBanks();
    if (!banks.empty()) return banks.back();
    // addUserBank locks as well, but the lock is needed before makeUserBank picks an id, so that
    // no other process takes the same one before the file is written.
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    return addUserBank(makeUserBank("User Bank"));
}

PresetCollectionPtr BanksFromDisk::allCollection() const {
    std::vector<int64_t> ids;
    // Follows the order of the banks, and a preset that two of them list appears twice. Favourites
    // and the factory bank are not included.
    for (const auto& bank : otherBanks_)
        for (const auto& p : bank->presets()) ids.push_back(p->id());
    return std::make_shared<CustomPresetCollection>("All", 0, std::nullopt, bankSuffix_, std::move(ids),
                                                    presetsDataSource());
}

std::vector<PresetPtr> BanksFromDisk::presets() const {
    std::vector<PresetPtr> all = presets_;
    if (factoryPool_) {
        std::set<int64_t> ids;
        for (const auto& p : presets_) ids.insert(p->id());
        // Where a number is used twice, the store's own preset is the one listed. The factory bank
        // is unaffected, as it reads from its own pool.
        for (const auto& p : factoryPool_->presets())
            if (!ids.count(p->id())) all.push_back(p);
    }
    return all;
}

bool BanksFromDisk::isFactoryPreset(const Preset& preset) const {
    if (!factoryPool_) return false;
    // Compares addresses rather than ids, because a user preset may have the same number as a
    // factory one.
    for (const auto& p : factoryPool_->presets())
        if (p.get() == &preset) return true;
    return false;
}

int64_t BanksFromDisk::getSafeCollectionID(bool usesNegativeIDs) const {
    int64_t id = PresetCollectionsDataSource::getSafeCollectionID(usesNegativeIDs);
    if (usesNegativeIDs) return id;
    // Ids below 4 belong to the two views, the favourites and the factory bank.
    id = std::max(id, kFirstUserBankID);
    if (storageURL_.empty()) return id;
    auto& fm = FileManager::defaultManager();
    // Looks beyond the ids in memory: a bank file that was unreadable or found no room still
    // blocks its number.
    std::set<int64_t> taken;
    for (const auto& c : allCollections()) taken.insert(c->id());
    auto path = [&](int64_t n) { return storageURL_.appendingPathComponent("bank" + std::to_string(n) + "." + bankSuffix_).path(); };
    while (id < INT64_MAX && (taken.count(id) || fm.fileExists(path(id)))) ++id;
    return id;
}

// Takes one snapshot of all ids and names, so that importing many presets does not rebuild the
// lists for each. Until endBulkImport, every preset added has to be passed to indexAdded, or its
// id and name could be given out again.
void BanksFromDisk::beginBulkImport() {
    BulkIndex index;
    for (const auto& p : presets()) {
        index.ids.insert(p->id());
        index.names.insert(p->name());
    }
    bulk_ = std::move(index);
}

void BanksFromDisk::endBulkImport() { bulk_.reset(); }

void BanksFromDisk::indexAdded(const Preset& preset) {
    if (!bulk_) return;
    bulk_->ids.insert(preset.id());
    bulk_->names.insert(preset.name());
}

std::string BanksFromDisk::getSafePresetName(const std::string& source,
                                             const std::optional<std::string>& addingText) const {
    if (bulk_) return Uniquifier::getUniqueName(source, bulk_->names, addingText);
    return PresetsDataSource::getSafePresetName(source, addingText);
}

int64_t BanksFromDisk::getSafePresetID(bool usesNegativeIDs) const {
    std::set<int64_t> listed;
    if (!bulk_)
        for (const auto& p : presets()) listed.insert(p->id());
    // Refers to whichever set applies without copying it; during a bulk import the local one stays
    // empty.
    const std::set<int64_t>& taken = bulk_ ? bulk_->ids : listed;
    int64_t id = Uniquifier::getSafeID(taken, usesNegativeIDs);
    if (storageURL_.empty()) return id;
    auto& fm = FileManager::defaultManager();
    auto path = [&](int64_t n) {
        return storageURL_.appendingPathComponent("preset" + std::to_string(n) + "." + presetSuffix_).path();
    };
    // Moves away from the taken id in the direction asked for: 12 goes to 13, and -12 to -13. It
    // stops at the end of the range, as a further step would overflow.
    while ((taken.count(id) || fm.fileExists(path(id))) && (usesNegativeIDs ? id > INT64_MIN : id < INT64_MAX))
        id += usesNegativeIDs ? -1 : 1;
    return id;
}

// Reads presets that have a file but are not in the store yet; loaded ones are not read again.
// Only the store's own presets are compared, so a factory preset with the same number does not
// keep a file out.
void BanksFromDisk::refreshPresets(const std::vector<int64_t>& ids) {
    std::set<int64_t> known;
    for (const auto& p : presets_) known.insert(p->id());
    auto& fm = FileManager::defaultManager();
    for (int64_t id : ids) {
        if (known.count(id)) continue;
        URL url = storageURL_.appendingPathComponent("preset" + std::to_string(id) + "." + presetSuffix_);
        if (fm.fileExists(url.path())) readPresetFile(url);
    }
}

// Returns no address only when the folder is missing and cannot be created; a path that exists is
// returned as it is.
std::optional<URL> BanksFromDisk::getOrCreateBanksDirectory(const URL& baseDirectory,
                                                            const std::string& directoryName) {
    URL target = baseDirectory.appendingPathComponent(directoryName);
    auto& fm = FileManager::defaultManager();
    if (!fm.fileExists(target.path())) {
        try {
            fm.createDirectory(target, true);
        } catch (const platform::Error& error) {
            print("could not create directory " + directoryName + " in " + baseDirectory.path() + " :" +
                  error.localizedDescription());
            return std::nullopt;
        }
    }
    return target;
}

}  // namespace tessaly
