// The store's operations on presets and banks, each mirrored into the folder as it happens.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/StorageFolders.h"
#include "presets/BanksFromDisk.h"
#include "presets/SafeFileName.h"
#include "presets/Uniquifier.h"

namespace tessaly {

using platform::FileManager;
using platform::print;
using platform::printDetail;

namespace {

// Matches by id, taking the first hit, or null when there is none. Over presets() the store's own
// presets come before the factory's, so a store preset wins if both have the id.
PresetPtr findByID(const std::vector<PresetPtr>& presets, int64_t id) {
    auto it = std::find_if(presets.begin(), presets.end(), [&](const PresetPtr& p) { return p->id() == id; });
    return it == presets.end() ? nullptr : *it;
}

// Removes a file; true when it is gone (also when it was gone already, with `missing` set).
bool removeFile(const std::string& path, bool& missing, std::string& reason) {
    // ENOENT counts as success because the caller wants the file gone, and it is. unlink removes a
    // symbolic link itself and leaves its target alone.
    missing = false;
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) {
        missing = true;
        reason = "The file \"" + platform::URL(path).lastPathComponent() + "\" doesn't exist.";
        return true;
    }
    reason = std::strerror(errno);
    return false;
}

constexpr const char* kUnstorableName = "a name with a NUL character cannot be stored";

// Compares pointers, not ids, so undoing a failed add takes out just that object and leaves
// another entry with the same id. presetFiles_ needs no undoing, since savePreset writes to it
// after the file has been saved.
void forget(std::vector<PresetPtr>& presets, const PresetPtr& preset) {
    presets.erase(std::remove(presets.begin(), presets.end(), preset), presets.end());
}

std::vector<int64_t> without(std::vector<int64_t> numbers, int64_t id) {
    numbers.erase(std::remove(numbers.begin(), numbers.end(), id), numbers.end());
    return numbers;
}
}  // namespace

// The argument may be an edited copy of a stored preset. Its id leads to the store's own object,
// whose address is the key in presetFiles_, so the copy is written over the file the original was
// read from and not into a second one.
std::optional<URL> BanksFromDisk::presetLocation(const Preset& preset) const {
    if (auto existing = findByID(presets_, preset.id())) {
        auto it = presetFiles_.find(existing.get());
        if (it != presetFiles_.end()) return it->second;
    }
    return presetFileURL(preset);
}

// Writes the file first and touches memory after that, so a failed write leaves presets_ and
// presetFiles_ as they were. A preset whose id is not in presets_ still gets its file, but does
// not join the list; that is why the methods that add presets push them before calling this.
PresetPtr BanksFromDisk::savePreset(const PresetPtr& preset) {
    printDetail("trying to save preset " + preset->name() + " from BanksFromDisk");
    if (isFactoryPreset(*preset)) {
        print(kFactoryWarning);
        return nullptr;
    }
    if (!isStorableName(preset->name())) {
        print(std::string("could not save preset: ") + kUnstorableName);
        return nullptr;
    }
    // importPreset, addNewPreset and others already hold this lock when they call here, so the
    // guard has to allow being taken again by its holder.
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    auto url = presetLocation(*preset);
    if (!url || !preset->save(*url)) return nullptr;
    for (auto& entry : presets_) {
        if (entry->id() != preset->id()) continue;
        if (entry != preset) {
            // The map is keyed by raw address. The old key must go before the entry is replaced,
            // because that assignment may free the old object, and a later preset given the same
            // address would then inherit its file.
            auto file = presetFiles_.find(entry.get());
            if (file != presetFiles_.end()) {
                presetFiles_[preset.get()] = file->second;
                presetFiles_.erase(file);
            }
            entry = preset;
        }
        // Remembering the location keeps later saves on the same file, even after setPresetSuffix
        // changes the name that a new preset would get.
        presetFiles_[preset.get()] = *url;
        break;
    }
    return preset;
}

PresetPtr BanksFromDisk::importPreset(const URL& url, bool updateID) {
    std::string reason;
    auto dict = readDictionary(url, &reason);
    if (!dict) {
        print("could not import " + url.path() + ": " + reason);
        return nullptr;
    }
    return importPreset(*dict, updateID);
}

PresetPtr BanksFromDisk::importPreset(const PresetDictionary& dictionary, bool updateID) {
    auto preset = PresetFromDictionary::make(dictionary);
    if (!preset) return nullptr;
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    if (updateID) {
        preset->setId(getSafePresetID(true));
    } else if (!bulk_ || bulk_->ids.count(preset->id())) {
        // The search covers factory presets too. On a match the caller gets the existing object,
        // with nothing renamed or written, so importing the same preset twice with updateID false
        // yields one preset.
        if (auto existing = findByID(presets(), preset->id())) {
            printDetail("importing a preset that already exists, skipping");
            return existing;
        }
    }
    // The name is chosen before the preset joins presets_; afterwards its own name would count as
    // taken.
    preset->setName(getSafePresetName(preset->name()));
    presets_.push_back(preset);
    // Memory follows the disk: a preset whose file could not be written is not kept.
    if (auto saved = savePreset(preset)) {
        // Keeps the bulk index in step, so the next preset of the same import sees this id and
        // name as used.
        indexAdded(*saved);
        return saved;
    }
    forget(presets_, preset);
    return nullptr;
}

PresetPtr BanksFromDisk::addNewPreset(const PresetDictionary& dictionary, const PresetBankPtr& bank, bool* bankFailed) {
    // Cleared up front, so that the early returns report false and true means just one thing: the
    // bank's file could not be written.
    if (bankFailed) *bankFailed = false;
    auto preset = PresetFromDictionary::make(dictionary);
    if (!preset || !bank) return nullptr;
    // The whole dictionary is checked, not the name alone as in savePreset, because the bank's
    // file will hold all of it.
    if (!isStorable(dictionary)) {
        print(std::string("could not save preset: ") + kUnstorableName);
        return nullptr;
    }
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    // Id and name are both settled before the preset is listed anywhere: the bank lists it by id,
    // and the bank's file carries this same dictionary. Each failure from here on takes the preset
    // out of presets_ again.
    preset->setId(getSafePresetID(true));
    preset->setName(getSafePresetName(preset->name()));
    presets_.push_back(preset);
    if (!bank->addPreset(preset)) {
        forget(presets_, preset);
        return nullptr;
    }
    // The bank first, holding the new preset's dictionary: a kill before the preset's own file
    // is written leaves a bank that the next load takes the preset from.
    if (!bank->save()) {
        bank->setPresetNumbers(without(bank->presetNumbers(), preset->id()));
        forget(presets_, preset);
        if (bankFailed) *bankFailed = true;
        return nullptr;
    }
    if (auto saved = savePreset(preset)) return saved;
    // By now the bank's file on disk already lists the preset. Taking the number out in memory is
    // not enough, so the bank is saved a second time; otherwise the next load would adopt the
    // preset from that file.
    forget(presets_, preset);
    bank->setPresetNumbers(without(bank->presetNumbers(), preset->id()));
    bank->save();
    return nullptr;
}

// Reads the init preset from its file on each call and stores a duplicate with its own id and
// name, so the template is not changed. No bank is told of the new preset here.
PresetPtr BanksFromDisk::createNewInitPreset() {
    auto initial = PresetFromDictionary::make(initPresetURL_);
    if (!initial) return nullptr;
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    auto preset = initial->duplicate(getSafePresetName(initial->name()), getSafePresetID(true), std::nullopt);
    if (!preset) return nullptr;
    presets_.push_back(preset);
    if (auto saved = savePreset(preset)) return saved;
    forget(presets_, preset);
    return nullptr;
}

// The source is looked up among factory presets as well, and the copy goes into the bank that owns
// the source. addNewPreset supplies the new id and unique name and undoes a failed write, so this
// method has nothing to roll back.
PresetPtr BanksFromDisk::duplicatePreset(int64_t presetNumber) {
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    auto fail = [&]() -> PresetPtr {
        print("error: could not duplicate " + std::to_string(presetNumber));
        return nullptr;
    };
    auto source = findByID(presets(), presetNumber);
    if (!source || !source->dictionary()) return fail();
    auto owner = getOwningBank(presetNumber);
    if (!owner) return fail();
    auto copy = addNewPreset(*source->dictionary(), owner);
    return copy ? copy : fail();
}

std::optional<std::string> BanksFromDisk::renamePreset(int64_t presetNumber, const std::string& newName) {
    if (!isStorableName(newName)) {
        print(std::string("could not rename preset ") + std::to_string(presetNumber) + ": " + kUnstorableName);
        return std::nullopt;
    }
    // The preset's own name is left out of the list, so renaming "Pad" to "Pad" does not collide
    // with itself. Factory names are included and count as taken.
    std::vector<std::string> names;
    for (const auto& p : presets())
        if (p->id() != presetNumber) names.push_back(p->name());
    const std::string name = Uniquifier::getUniqueName(newName, names);
    // Searches presets_ and not presets(), since factory presets cannot be renamed. The factory
    // pool is consulted afterwards just to pick the right message.
    auto preset = findByID(presets_, presetNumber);
    if (!preset) {
        if (factoryPool_ && findByID(factoryPool_->presets(), presetNumber)) {
            print(kFactoryWarning);
            return std::nullopt;
        }
        print("error: no preset number " + std::to_string(presetNumber));
        return std::nullopt;
    }
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    // savePreset writes what the object holds, so the new name has to be set before the save and
    // put back if it fails.
    const std::string before = preset->name();
    preset->setName(name);
    auto saved = savePreset(preset);
    if (!saved) {
        preset->setName(before);  // the file still holds the old name
        return std::nullopt;
    }
    // This may differ from newName when that was taken, so callers should show the returned name.
    return saved->name();
}

std::optional<PresetDictionary> BanksFromDisk::getDictionary(int64_t presetNumber) {
    auto preset = findByID(presets(), presetNumber);
    if (!preset) return std::nullopt;
    return preset->dictionary();
}

// Writes a copy into the caches folder under the preset's name, for handing to others; the store's
// own file is not involved. Factory presets can be shared too.
std::optional<URL> BanksFromDisk::getShareURL(int64_t presetNumber) {
    auto preset = findByID(presets(), presetNumber);
    auto caches = platform::urls(platform::SearchPathDirectory::cachesDirectory);
    // The null test must come before the dictionary call, which dereferences the preset.
    if (!preset || caches.empty() || !preset->dictionary()) {
        print("failed to find preset id = " + std::to_string(presetNumber));
        return std::nullopt;
    }
    auto url = fileURLInside(caches.front(), preset->name(), presetSuffix_);
    if (!url) return std::nullopt;
    try {
        FileManager::defaultManager().createDirectory(caches.front());
    } catch (const platform::Error& error) {
        print(error.localizedDescription());
        return std::nullopt;
    }
    if (!DictionarySaver::save(*preset->dictionary(), *url)) return std::nullopt;
    return url;
}

// Drops the preset from memory and from the banks that list it, leaving its file in place;
// deletePreset is the one that removes files. The argument is matched by id and may be a different
// object from the stored one.
bool BanksFromDisk::removePreset(const PresetPtr& preset) {
    printDetail("trying to remove preset " + preset->name() + " from BanksFromDisk");
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    auto it = std::find_if(presets_.begin(), presets_.end(),
                           [&](const PresetPtr& p) { return p->id() == preset->id(); });
    if (it == presets_.end()) return false;
    // This copy keeps the object alive until the end, when its address is still needed as the key
    // into presetFiles_.
    PresetPtr entry = *it;
    for (const auto& bank : getAllOwningBanks(preset->id())) bank->removePreset(entry);
    // Looked up again because the calls into the banks may have changed presets_, which would make
    // the earlier iterator invalid.
    it = std::find(presets_.begin(), presets_.end(), entry);
    if (it != presets_.end()) presets_.erase(it);
    presetFiles_.erase(entry.get());
    return true;
}

bool BanksFromDisk::deletePreset(const PresetPtr& preset) {
    printDetail("trying to delete preset " + preset->name() + " from BanksFromDisk");
    auto url = presetLocation(*preset);
    if (!url) return false;
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    auto entry = findByID(presets_, preset->id());
    if (!entry) return false;
    // The file goes first: when it cannot be removed nothing changes, and the preset does not
    // come back at the next start. A copy under the store's own name goes too.
    std::vector<std::string> files{url->path()};
    // A preset read from a file with another name can have two files. For id -12 read from "Pad",
    // both that file and the one named preset-12 are removed, or the second would bring the preset
    // back at the next load. lstat also finds a link whose target is gone.
    if (auto own = presetFileURL(*entry); own && own->path() != url->path()) {
        struct stat st {};
        if (::lstat(own->path().c_str(), &st) == 0) files.push_back(own->path());
    }
    for (const auto& path : files) {
        bool missing = false;
        std::string reason;
        if (!removeFile(path, missing, reason)) {
            print("error deleting preset " + preset->name() + ": " + reason);
            return false;
        }
        // A file that is already missing is reported but does not stop the deletion, so the preset
        // still leaves memory.
        if (missing) print("error deleting preset " + preset->name() + ": " + reason);
    }
    return removePreset(entry);
}

// The index counts through allCollections(), fixed collections included, and is turned into an id
// before anything changes. Collections that cannot be edited in both respects are refused.
bool BanksFromDisk::deleteBank(int64_t atIndex) {
    auto all = allCollections();
    if (atIndex < 0 || atIndex >= int64_t(all.size())) return false;
    const auto& collection = all[size_t(atIndex)];
    if (!collection->canEditPresets() || !collection->canEditBank()) return false;
    return deleteBankWithID(collection->id());
}

bool BanksFromDisk::deleteBankWithID(int64_t id) {
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    PresetBankPtr bank;
    // Searching just the user banks means that the id of a fixed collection finds nothing and
    // returns false. The pointer copy keeps the bank alive after it leaves otherBanks_.
    for (const auto& b : userBanks())
        if (b->id() == id) {
            bank = b;
            break;
        }
    if (!bank) return false;
    // The bank's own file (the one it was read from), removed first: when that fails, nothing
    // changes.
    if (auto file = bank->saveURL() ? bank->saveURL() : bankFileURL(*bank)) {
        bool missing = false;
        std::string reason;
        if (!removeFile(file->path(), missing, reason)) {
            print("could not remove item at " + file->path() + ": " + reason);
            return false;
        }
        if (!missing) printDetail("removed item at " + file->path());
    }
    auto presets = bank->presets();
    // The bank must leave the list before the loop, or it would count as another bank listing its
    // own presets and none would be deleted. Its presets were fetched beforehand for the loop to
    // use.
    otherBanks_.erase(std::remove(otherBanks_.begin(), otherBanks_.end(), bank), otherBanks_.end());
    bool ok = true;
    for (const auto& preset : presets) {
        // Presets another user bank lists stay, with their favourite mark.
        bool shared = std::any_of(otherBanks_.begin(), otherBanks_.end(),
                                  [&](const PresetBankPtr& b) { return b->contains(preset->id()); });
        if (shared) continue;
        // One failure does not end the loop. The result is then false although the bank itself is
        // gone.
        if (!deletePreset(preset)) ok = false;
        if (favoritesBank_ && favoritesBank_->contains(preset->id())) favoritesBank_->removePreset(preset);
    }
    // Keeps at least one editable user bank in the store, so that new presets have somewhere to
    // go.
    bool writable = std::any_of(otherBanks_.begin(), otherBanks_.end(),
                                [](const PresetBankPtr& b) { return b->canEditBank() && b->canEditPresets(); });
    if (!writable) addUserBank(makeUserBank("User Bank"));
    renumber();
    return ok;
}

void BanksFromDisk::moveBank(int64_t fromIndex, int64_t toIndex) {
    printDetail("move bank from " + std::to_string(fromIndex) + " to " + std::to_string(toIndex));
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    auto all = allCollections();
    // Both indices count through allCollections(), while otherBanks_ starts at 0. This finds the
    // offset between them, with 3 standing when no editable bank exists. The subtraction relies on
    // the user banks following one another there in the order of otherBanks_.
    int64_t first = 3;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i]->canEditBank() && all[i]->canEditPresets() && std::dynamic_pointer_cast<PresetBank>(all[i])) {
            first = int64_t(i);
            break;
        }
    const int64_t from = fromIndex - first;
    // A target among the fixed collections is raised to the first user position. With first = 4, a
    // move from 5 to 3 gives from = 1 and to = 0, so the bank becomes the first. A source there
    // gives a negative from and is refused.
    const int64_t to = std::max(toIndex, first) - first;
    const int64_t n = int64_t(otherBanks_.size());
    if (from < 0 || from >= n || to >= n) {
        print("cannot move " + std::to_string(from) + " to " + std::to_string(to) + "... have " + std::to_string(n) +
              " items");
        return;
    }
    PresetBankPtr bank = otherBanks_[size_t(from)];
    // The target is the position after removal. Moving A from 0 to 2 in A, B, C leaves B, C and
    // then inserts at 2, giving B, C, A. As to is below n, the insertion point is at most the end
    // of the shortened list.
    otherBanks_.erase(otherBanks_.begin() + from);
    otherBanks_.insert(otherBanks_.begin() + to, bank);
    renumber();
}

void BanksFromDisk::setFavorite(int64_t presetNumber, bool isFavorite) {
    // The lock spans the whole base-class operation, so the other program cannot write between its
    // steps; createNewBank and importBank do the same.
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    PresetBankCollection::setFavorite(presetNumber, isFavorite);
}

PresetBankPtr BanksFromDisk::createNewBank(const std::string& name) {
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    return PresetBankCollection::createNewBank(name);
}

PresetBankPtr BanksFromDisk::importBank(const URL& url) {
    platform::FileLockGuard guard(folderLockPath(storageURL_));
    return PresetBankCollection::importBank(url);
}

// Works on the folder alone: presets and banks already loaded in a store stay in memory.
void BanksFromDisk::clearAllBanks(const URL& at, const FileManager& fileManager,
                                  const std::vector<std::string>& suffixes) {
    std::vector<URL> items;
    try {
        items = fileManager.contentsOfDirectory(at);
    } catch (const platform::Error& error) {
        print("Could not get files in url " + at.path() + ": " + error.localizedDescription());
        return;
    }
    for (const auto& item : items) {
        struct stat st {};
        // lstat does not follow links, so symbolic links are skipped along with folders, even when
        // their names end in a matching suffix.
        if (::lstat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::find(suffixes.begin(), suffixes.end(), item.pathExtension()) == suffixes.end()) continue;
        try {
            fileManager.removeItem(item);
        } catch (const platform::Error& error) {
            // The first failed removal ends the run; files removed before it stay removed and the
            // remaining ones are left.
            print("Could not delete files in url " + at.path() + ": " + error.localizedDescription());
            return;
        }
    }
}

}  // namespace tessaly
