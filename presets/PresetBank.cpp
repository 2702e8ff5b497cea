/*
 * Loads, edits, merges and saves banks, which are ordered lists of preset numbers whose presets
 * live in a shared pool. fromURL reads a file and remembers its content in syncedState_; save()
 * locks the folder, compares the file with that memory, merges in what changed there and writes
 * the result. Presets that the file holds but the pool lacks wait in carried_, and dictionary()
 * puts them back in list order. The factory bank at the end holds its own presets and turns edits
 * down.
 */
#include "presets/PresetBank.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"

namespace tessaly {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::print;
using platform::printDetail;

namespace {

// Values outside 0 to 255 count as no number: narrowed to uint8_t, 256 would turn into 0.
std::optional<uint8_t> midiNumberIn(const PlistDictionary& dict) {
    auto it = dict.find(kBankMIDINumberKey);
    if (it == dict.end()) return std::nullopt;
    auto* n = it->second.get<int64_t>();
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    return uint8_t(*n);
}

// A flag that is missing or not a boolean reads as true, so a bank without these keys can be
// edited.
bool flagIn(const PlistDictionary& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.get<bool>()) return true;
    return *it->second.get<bool>();
}

// Nothing means that the list is absent or damaged; one entry that is not an integer discards it
// whole. An empty list in the file gives an empty vector instead.
std::optional<std::vector<int64_t>> numbersIn(const PlistDictionary& dict) {
    auto it = dict.find(kBankPresetNumbersKey);
    if (it == dict.end() || !it->second.get<PlistArray>()) return std::nullopt;
    std::vector<int64_t> numbers;
    for (const auto& v : *it->second.get<PlistArray>()) {
        if (!v.get<int64_t>()) return std::nullopt;
        numbers.push_back(*v.get<int64_t>());
    }
    return numbers;
}

// The pointer leads into dict, so dict must outlive its use. Null covers a missing key, a value
// that is not an array and an array with even one entry that is not a dictionary, which lets
// callers dereference the entries unchecked.
const PlistArray* presetDictionariesIn(const PlistDictionary& dict) {
    auto it = dict.find(kBankPresetDictionariesKey);
    if (it == dict.end()) return nullptr;
    auto* array = it->second.get<PlistArray>();
    if (!array) return nullptr;
    for (const auto& v : *array)
        if (!v.get<PlistDictionary>()) return nullptr;
    return array;
}

// Keeps the order and the repeats of a. The linear search in b makes the cost grow with the
// product of both lengths.
std::vector<int64_t> without(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    std::vector<int64_t> out;
    for (int64_t x : a)
        if (std::find(b.begin(), b.end(), x) == b.end()) out.push_back(x);
    return out;
}

// Three-way merge of a bank: our changes since `base` applied over the file's present state.
BankFileState merge(const BankFileState& base, const BankFileState& ours, const BankFileState& theirs) {
    // Starting from the file's state lets a field we left alone take the file's value; where both
    // sides changed a field, ours wins. The id is ours in either case, because a bank can be
    // loaded under a new id that its file does not have.
    BankFileState result = theirs;
    result.id = ours.id;
    if (ours.name != base.name) result.name = ours.name;
    if (ours.canEditBank != base.canEditBank) result.canEditBank = ours.canEditBank;
    if (ours.canEditPresets != base.canEditPresets) result.canEditPresets = ours.canEditPresets;
    if (ours.midiNumber != base.midiNumber) result.midiNumber = ours.midiNumber;
    // A list that changed on one side alone is taken whole, so a mere reordering survives as well.
    if (theirs.presetNumbers == base.presetNumbers) {
        result.presetNumbers = ours.presetNumbers;
    } else if (ours.presetNumbers != base.presetNumbers) {
        // Both lists changed: our removals leave the file's list and our additions go to its end,
        // so the file's order stands. With base 1, 2, 3, ours 1, 3, 4 and theirs 1, 2, 3, 5,
        // taking out 2 leaves 1, 3, 5, and adding 4 gives 1, 3, 5, 4.
        result.presetNumbers = without(theirs.presetNumbers, without(base.presetNumbers, ours.presetNumbers));
        for (int64_t added : without(ours.presetNumbers, base.presetNumbers))
            if (std::find(result.presetNumbers.begin(), result.presetNumbers.end(), added) ==
                result.presetNumbers.end())
                result.presetNumbers.push_back(added);
    }
    return result;
}

std::string boolText(bool v) { return v ? "true" : "false"; }

// decode() counts on this not returning: the code after its checks uses the value as if the check
// had passed. Code 1 marks a missing key, 2 a wrong type.
[[noreturn]] void decodingError(const std::string& key, bool missing) {
    throw platform::Error("DecodingError", missing ? 1 : 2,
                          (missing ? "No value associated with key \"" : "Type mismatch for key \"") + key + "\"");
}

}  // namespace

// Name, id and a well-formed array of preset dictionaries are required, the same three that
// fromDictionary asks for. The rest has fallbacks: a missing or damaged number list reads as
// empty, the flags as true and the MIDI number as none.
std::optional<BankFileState> BankFileState::read(const PlistDictionary& dict) {
    auto name = dict.find(kBankNameKey);
    auto id = dict.find(kBankIDKey);
    if (name == dict.end() || !name->second.get<std::string>() || id == dict.end() || !id->second.get<int64_t>() ||
        !presetDictionariesIn(dict))
        return std::nullopt;
    BankFileState state;
    state.name = *name->second.get<std::string>();
    state.id = *id->second.get<int64_t>();
    state.presetNumbers = numbersIn(dict).value_or(std::vector<int64_t>{});
    state.canEditBank = flagIn(dict, kBankCanEditBankKey);
    state.canEditPresets = flagIn(dict, kBankCanEditPresetsKey);
    state.midiNumber = midiNumberIn(dict);
    return state;
}

PresetBank::PresetBank(int64_t id, std::optional<uint8_t> midiNumber, std::string name,
                       const PresetsDataSourcePtr& pool, std::vector<int64_t> presetNumbers, bool canEditBank,
                       bool canEditPresets, std::string bankFileSuffix, std::optional<URL> saveURL,
                       std::optional<URL> presetBanksDirectory)
    : StoredPresetCollection(id, midiNumber, std::move(name), std::move(bankFileSuffix)),
      presetNumbers_(std::move(presetNumbers)),
      canEditBank_(canEditBank),
      canEditPresets_(canEditPresets),
      saveURL_(std::move(saveURL)), presetBanksDirectory_(std::move(presetBanksDirectory)) {
    pool_ = pool;
}

PresetBankPtr PresetBank::fromURL(const URL& url, const PresetsDataSourcePtr& pool, const std::string& bankFileSuffix,
                                  std::optional<uint8_t> midiNumber, std::optional<int64_t> newID,
                                  std::optional<std::string> newName, std::optional<URL> presetBanksDirectory,
                                  bool importPresets, bool readPresetDictionaries, bool keepMissingPresets) {
    printDetail("initing presetbank from " + url.absoluteString());
    auto dict = readDictionary(url);
    if (!dict) {
        auto& fm = platform::FileManager::defaultManager();
        // A bank file that is not there yet (the favourites at a first start) is no news.
        const bool exists = fm.fileExists(url.path());
        const auto say = exists ? &platform::print : &platform::printDetail;
        say("no bank found at " + url.absoluteString());
        say("file at " + boolText(exists));
        std::string names = "[";
        if (presetBanksDirectory) {
            // The listing serves the message alone, so an error while reading the directory is
            // swallowed and the message goes out without it.
            try {
                bool first = true;
                for (const auto& entry : fm.contentsOfDirectory(*presetBanksDirectory)) {
                    names += (first ? "\"" : ", \"") + entry.lastPathComponent() + "\"";
                    first = false;
                }
            } catch (const platform::Error&) {
            }
        }
        say("file at " + names + "]");
        return nullptr;
    }
    auto bank = fromDictionary(*dict, pool, bankFileSuffix, midiNumber, std::move(newID), std::move(newName), url,
                               std::move(presetBanksDirectory), importPresets, readPresetDictionaries,
                               keepMissingPresets);
    if (bank) {
        bank->syncedURL_ = url;
        // Remembers what the file holds, not the bank's own state, which may already differ
        // through a new id, a new name or dropped numbers. A later merge then counts those
        // differences as our changes.
        bank->syncedState_ = BankFileState::read(*dict);
    }
    return bank;
}

PresetBankPtr PresetBank::fromDictionary(const PlistDictionary& dict, const PresetsDataSourcePtr& pool,
                                         const std::string& bankFileSuffix, std::optional<uint8_t> midiNumber,
                                         std::optional<int64_t> newID, std::optional<std::string> newName,
                                         std::optional<URL> saveURL, std::optional<URL> presetBanksDirectory,
                                         bool importPresets, bool readPresetDictionaries, bool keepMissingPresets) {
    auto nameIt = dict.find(kBankNameKey);
    auto idIt = dict.find(kBankIDKey);
    const std::string* fileName = nameIt != dict.end() ? nameIt->second.get<std::string>() : nullptr;
    const int64_t* fileID = idIt != dict.end() ? idIt->second.get<int64_t>() : nullptr;
    const PlistArray* presetDictionaries = presetDictionariesIn(dict);
    const std::optional<uint8_t> fileMIDI = midiNumberIn(dict);
    if (!fileName || !fileID || !presetDictionaries) {
        print("error creating presetBank...");
        std::string midiText = midiNumber   ? std::to_string(int(*midiNumber))
                               : fileMIDI   ? std::to_string(int(*fileMIDI))
                                            : std::string("no midiNumber");
        print("name: " + (fileName ? *fileName : std::string("no name")) + " \n oldID: " +
              (fileID ? std::to_string(*fileID) : std::string("no old id")) + " \n midiNumber " + midiText +
              " \n dictionary: " + (presetDictionaries ? "dictionary ok" : "no dictionary"));
        return nullptr;
    }
    // A name that cannot be written back would make every later write of the bank fail.
    if (!isStorableName(newName.value_or(*fileName))) {
        print("error creating presetBank...: a name with a NUL character cannot be stored");
        return nullptr;
    }
    const auto numbers = numbersIn(dict);
    // The two lists can differ in length, so the limit applies to the longer: 10 numbers with 12
    // dictionaries count as 12. Checking here also bounds the work of the loops below.
    const size_t listed = std::max(numbers ? numbers->size() : 0, presetDictionaries->size());
    if (listed > kMaximumBankPresets) {
        print("error creating presetBank...: " + *fileName + " holds " + std::to_string(listed) +
              " presets, more than the " + std::to_string(kMaximumBankPresets) + " a bank takes");
        return nullptr;
    }
    // The list starts empty because the numbers come in through take(), which keeps repeats out.
    // An id, MIDI number or name given by the caller wins over the file's.
    auto bank = std::make_shared<PresetBank>(newID.value_or(*fileID), midiNumber ? midiNumber : fileMIDI,
                                             newName.value_or(*fileName), pool, std::vector<int64_t>{},
                                             flagIn(dict, kBankCanEditBankKey), flagIn(dict, kBankCanEditPresetsKey),
                                             bankFileSuffix, std::move(saveURL), std::move(presetBanksDirectory));
    // Lists are read in one pass each: repeated and missing numbers are counted, and reported
    // by their first number and how many there were.
    std::unordered_set<int64_t> taken;
    size_t repeated = 0;
    int64_t firstRepeated = 0;
    // Keeps the first occurrence of a number, in order. For 4, 7, 4, 4 the bank gets 4, 7,
    // repeated ends at 2 and firstRepeated at 4; the report then names 4 and mentions 1 more.
    auto take = [&](int64_t id) {
        if (taken.insert(id).second) {
            bank->presetNumbers_.push_back(id);
            return;
        }
        if (repeated++ == 0) firstRepeated = id;
    };
    auto reportRepeats = [&] {
        if (repeated == 0) return;
        print("bank " + bank->name_ + " already contains a preset number " + std::to_string(firstRepeated));
        if (repeated > 1) print("bank " + bank->name_ + " lists " + std::to_string(repeated - 1) + " more numbers twice");
    };
    if (importPresets || readPresetDictionaries) {
        // Having nothing to import still gives a bank, with an empty list, rather than null.
        if (presetDictionaries->empty()) {
            print("ERROR: importFlag set but no presets in dictionary!");
            return bank;
        }
        size_t failed = 0;
        for (const auto& v : *presetDictionaries) {
            const auto& presetDict = *v.get<PlistDictionary>();
            PresetPtr preset;
            // With importPresets the pool is asked with true first and, if that gives nothing,
            // again with false; readPresetDictionaries alone goes straight to false. The bank
            // lists the id of the preset that comes back, which need not be the number in the
            // file. Without a pool nothing is imported.
            if (pool && importPresets) preset = pool->importPreset(presetDict, true);
            if (pool && !preset) preset = pool->importPreset(presetDict, false);
            if (preset)
                take(preset->id());
            else if (failed++ == 0)
                print("error importing preset womp womp - not adding to this bank");
        }
        if (failed > 1) print(std::to_string(failed - 1) + " more presets of bank " + bank->name_ + " were not imported");
        reportRepeats();
        return bank;
    }
    if (!numbers) return bank;
    const auto known = indexByID(pool ? pool->presets() : std::vector<PresetPtr>{});
    std::vector<int64_t> lost;
    std::unordered_set<int64_t> lostOnce;
    // An unknown number enters lost once, whether or not the bank keeps it. With numbers 1, 9, 2,
    // 9 and a pool of 1 and 2, lost holds 9; the bank lists 1, 9, 2 if keepMissingPresets is set
    // and 1, 2 if not.
    for (int64_t number : *numbers) {
        const bool inPool = known.count(number) > 0;
        if (!inPool && lostOnce.insert(number).second) lost.push_back(number);
        if (inPool || keepMissingPresets) take(number);
    }
    reportRepeats();
    if (lost.empty()) return bank;
    if (!keepMissingPresets) {
        print("error importing preset, no preset w/ id " + std::to_string(lost.front()) + " - not adding to this bank");
        if (lost.size() > 1)
            print(std::to_string(lost.size() - 1) + " more presets of bank " + bank->name_ + " were not found");
        return bank;
    }
    // What the file holds of presets the pool lacks travels with the bank, so no write of it
    // drops them.
    std::unordered_set<int64_t> wanted(lost.begin(), lost.end());
    for (const auto& v : *presetDictionaries) {
        const auto& presetDict = *v.get<PlistDictionary>();
        // An invalid dictionary has no usable number to match, and one with a NUL character could
        // not be written back with the bank. When the file has two dictionaries for a number,
        // emplace keeps the first.
        if (!isValidPresetDictionary(presetDict) || !isStorable(presetDict)) continue;
        const int64_t number = *presetDict.at(kPresetNumberKey).get<int64_t>();
        if (wanted.count(number)) bank->carried_.emplace(number, presetDict);
    }
    if (lost.size() == 1)
        print("preset " + std::to_string(lost.front()) + " of bank " + bank->name_ +
              " could not be read; it stays in the bank");
    else
        print(std::to_string(lost.size()) + " presets of bank " + bank->name_ +
              " could not be read; they stay in the bank");
    return bank;
}

// The MIDI number, the pool, the file locations and carried_ stay out of the JSON, so a round trip
// through decode() does not bring them back.
nlohmann::json PresetBank::encode() const {
    nlohmann::json json = nlohmann::json::object();
    json["id"] = id_;
    json["name"] = name_;
    json["presetNumbers"] = presetNumbers_;
    json["canEditBank"] = canEditBank_;
    json["canEditPresets"] = canEditPresets_;
    json["bankFileSuffix"] = bankFileSuffix_;
    return json;
}

PresetBankPtr PresetBank::decode(const nlohmann::json& json) {
    if (!json.is_object()) throw platform::Error("DecodingError", 2, "Expected a keyed container");
    auto field = [&](const char* key) -> const nlohmann::json& {
        auto it = json.find(key);
        if (it == json.end()) decodingError(key, true);
        return *it;
    };
    const auto& id = field("id");
    // Types are checked before get<>() so that a wrong one is reported as a DecodingError with its
    // key, not as the JSON library's own exception.
    if (!id.is_number_integer()) decodingError("id", false);
    const auto& name = field("name");
    if (!name.is_string()) decodingError("name", false);
    const auto& numbers = field("presetNumbers");
    if (!numbers.is_array()) decodingError("presetNumbers", false);
    std::vector<int64_t> list;
    for (const auto& n : numbers) {
        if (!n.is_number_integer()) decodingError("presetNumbers", false);
        list.push_back(n.get<int64_t>());
    }
    const auto& editBank = field("canEditBank");
    const auto& editPresets = field("canEditPresets");
    if (!editBank.is_boolean()) decodingError("canEditBank", false);
    if (!editPresets.is_boolean()) decodingError("canEditPresets", false);
    const auto& suffix = field("bankFileSuffix");
    if (!suffix.is_string()) decodingError("bankFileSuffix", false);
    return std::make_shared<PresetBank>(id.get<int64_t>(), std::nullopt, name.get<std::string>(), nullptr,
                                        std::move(list), editBank.get<bool>(), editPresets.get<bool>(),
                                        suffix.get<std::string>());
}

// A fixed URL wins. Otherwise the file name follows the id: id 12 with suffix "abc" gives
// bank12.abc, the dot being added here. With neither location the bank has no file, and save()
// without an argument returns nothing.
std::optional<URL> PresetBank::fileURL() const {
    if (saveURL_) return saveURL_;
    if (presetBanksDirectory_)
        return presetBanksDirectory_->appendingPathComponent("bank" + std::to_string(id_) + "." + bankFileSuffix_);
    return std::nullopt;
}

BankFileState PresetBank::state() const {
    // Filled by position, so the order must match the fields of BankFileState; the two
    // neighbouring flags could be swapped without the compiler noticing.
    return {name_, id_, presetNumbers_, canEditBank_, canEditPresets_, midiNumber_};
}

// Sets the members directly and does not save, because save() itself calls this on its way to
// writing the file.
void PresetBank::apply(const BankFileState& s) {
    name_ = s.name;
    id_ = s.id;
    presetNumbers_ = s.presetNumbers;
    canEditBank_ = s.canEditBank;
    canEditPresets_ = s.canEditPresets;
    midiNumber_ = s.midiNumber;
}

// Takes a number once, and only if the pool holds a preset with that id. preset must not be null;
// addThroughPool filters that out first. The change stays in memory until a save().
bool PresetBank::addPreset(const PresetPtr& preset) {
    const int64_t id = preset->id();
    if (contains(id)) {
        print("bank " + name_ + " already contains a preset number " + std::to_string(id));
        return false;
    }
    auto pool = presetsDataSource();
    bool known = false;
    if (pool)
        for (const auto& p : pool->presets())
            if (p->id() == id) known = true;
    if (!known) {
        print("bank " + name_ + " datasource does not contain a preset id " + std::to_string(id));
        return false;
    }
    presetNumbers_.push_back(id);
    return true;
}

void PresetBank::cullPresets() {
    // Asked before the list is cleared, since the list is rebuilt from the answer. Numbers without
    // a preset in it leave the bank, and dictionary() then no longer writes their carried
    // dictionaries, as it follows the list.
    auto resolved = presets();
    printDetail("Culling presets " + describeNumbers(presetNumbers_));
    presetNumbers_.clear();
    for (const auto& p : resolved) presetNumbers_.push_back(p->id());
    printDetail("Culled presets " + describeNumbers(presetNumbers_));
    save();
}

std::optional<URL> PresetBank::save(const std::optional<URL>& to) {
    const std::optional<URL> destination = to ? to : fileURL();
    if (!destination) return std::nullopt;
    // Held until the function returns, so reading, merging and writing are one step for others who
    // take the same lock. It has to come before the read: a change made in between would be
    // overwritten.
    platform::FileLockGuard lock(folderLockPath(destination->deletingLastPathComponent()));
    // A merge needs a known starting point, so it is tried just for the file this bank last read
    // or wrote. A different destination is written without one.
    if (syncedState_ && syncedURL_ == destination) {
        if (auto disk = readDictionary(*destination)) {
            auto theirs = BankFileState::read(*disk);
            if (theirs && *theirs != *syncedState_) {
                apply(merge(*syncedState_, state(), *theirs));
                // The merge may have brought in numbers the pool does not know yet, so the pool is
                // asked to refresh those. carryFrom has to come after that, since it keeps
                // dictionaries for numbers the pool still lacks.
                auto pool = presetsDataSource();
                if (pool) {
                    std::set<int64_t> known;
                    for (const auto& p : pool->presets()) known.insert(p->id());
                    std::vector<int64_t> missing;
                    for (int64_t n : presetNumbers_)
                        if (!known.count(n)) missing.push_back(n);
                    if (!missing.empty()) pool->refreshPresets(missing);
                }
                carryFrom(*disk);
            }
        }
    }
    // A failed write leaves syncedURL_ and syncedState_ as they were, so the next save still
    // compares against the content last known to be in the file.
    if (!DictionarySaver::save(dictionary(), *destination)) return std::nullopt;
    syncedURL_ = destination;
    syncedState_ = state();
    return destination;
}

void PresetBank::movePreset(int64_t presetNumber, int64_t moveFromIndex, int64_t moveToIndex) {
    (void)presetNumber;
    const int64_t n = int64_t(presetNumbers_.size());
    if (moveFromIndex >= 0 && moveToIndex >= 0 && moveFromIndex < n && moveToIndex < n) {
        // moveToIndex is the place in the finished list. With 10, 20, 30, 40, moving 0 to 2 first
        // leaves 20, 30, 40 and then gives 20, 30, 10, 40. Moving to n - 1 inserts at end(),
        // because the list is one shorter by then.
        int64_t number = presetNumbers_[size_t(moveFromIndex)];
        presetNumbers_.erase(presetNumbers_.begin() + moveFromIndex);
        presetNumbers_.insert(presetNumbers_.begin() + moveToIndex, number);
        save();
        return;
    }
    print("cannot move " + std::to_string(moveFromIndex) + " to " + std::to_string(moveToIndex) + "... have " +
          std::to_string(presets().size()) + " items");
}

// The pool has done its part before this runs. Null can therefore mean that the pool gave nothing,
// or that the bank refused the preset, for example because its number is already listed. The bank
// is not saved here.
PresetPtr PresetBank::addThroughPool(const PresetPtr& preset) {
    if (!preset) return nullptr;
    return addPreset(preset) ? preset : nullptr;
}

PresetPtr PresetBank::importPreset(const PresetDictionary& dictionary, bool updateID) {
    auto pool = presetsDataSource();
    return pool ? addThroughPool(pool->importPreset(dictionary, updateID)) : nullptr;
}

PresetPtr PresetBank::createNewInitPreset() {
    auto pool = presetsDataSource();
    return pool ? addThroughPool(pool->createNewInitPreset()) : nullptr;
}

PresetPtr PresetBank::savePreset(const PresetPtr& preset) {
    auto pool = presetsDataSource();
    return pool ? addThroughPool(pool->savePreset(preset)) : nullptr;
}

// Goes straight to the pool; this method does not add the copy's number to the bank's list.
PresetPtr PresetBank::duplicatePreset(int64_t presetNumber) {
    auto pool = presetsDataSource();
    return pool ? pool->duplicatePreset(presetNumber) : nullptr;
}

std::optional<std::string> PresetBank::renamePreset(int64_t presetNumber, const std::string& newName) {
    auto pool = presetsDataSource();
    return pool ? pool->renamePreset(presetNumber, newName) : std::nullopt;
}

std::optional<PresetDictionary> PresetBank::getDictionary(int64_t presetNumber) {
    auto pool = presetsDataSource();
    return pool ? pool->getDictionary(presetNumber) : std::nullopt;
}

// Takes the number out of this bank and saves it, without asking the pool to delete the preset as
// deletePreset does.
bool PresetBank::removePreset(const PresetPtr& preset) {
    const int64_t id = preset->id();
    if (!contains(id)) {
        print("no preset " + std::to_string(id) + " found in bank " + name_ + " during remove");
        return false;
    }
    forgetNumber(id);
    save();
    return true;
}

bool PresetBank::deletePreset(const PresetPtr& preset) {
    const int64_t id = preset->id();
    if (!contains(id)) {
        print("no preset " + std::to_string(id) + " found in bank " + name_ + " during delete");
        return false;
    }
    auto pool = presetsDataSource();
    bool deleted = pool && pool->deletePreset(preset);
    // Asked again because the number may have left the list during the pool's call; then there is
    // nothing to forget and no second write. The number goes even when the pool deleted nothing,
    // and the result tells what the pool did.
    if (contains(id)) {
        forgetNumber(id);
        save();
    }
    return deleted;
}

// Only this number leaves the list: numbers of presets that could not be read stay in it.
void PresetBank::forgetNumber(int64_t id) {
    presetNumbers_.erase(std::remove(presetNumbers_.begin(), presetNumbers_.end(), id), presetNumbers_.end());
    // A copy left behind would be written again if the number came back while the pool lacks it,
    // and carryFrom would not replace it with a newer one.
    carried_.erase(id);
}

PlistDictionary PresetBank::dictionary() const {
    PlistDictionary dict = PresetCollection::dictionary();
    if (carried_.empty()) return dict;
    // The presets only the bank's file held go back in their places.
    std::unordered_map<int64_t, const PlistValue*> resolved;
    // Refers into dict, and resolved points at its elements, so the old array must stay in place
    // until the new one is complete. The dereference relies on the base class having put an array
    // under this key.
    const auto& written = *dict[kBankPresetDictionariesKey].get<PlistArray>();
    for (const auto& v : written)
        if (auto* d = v.get<PlistDictionary>(); d && isValidPresetDictionary(*d))
            resolved.emplace(*d->at(kPresetNumberKey).get<int64_t>(), &v);
    PlistArray dictionaries;
    // Follows the list's order: with numbers 1, 9, 2, where 1 and 2 are resolved and 9 is carried,
    // the array becomes 1, 9, 2. A resolved preset wins over its carried copy, and a number with
    // neither adds no entry.
    for (int64_t n : presetNumbers_) {
        if (auto it = resolved.find(n); it != resolved.end()) {
            dictionaries.push_back(*it->second);
        } else if (auto c = carried_.find(n); c != carried_.end()) {
            dictionaries.emplace_back(c->second);
        }
    }
    dict[kBankPresetDictionariesKey] = PlistValue(std::move(dictionaries));
    return dict;
}

// Both the list and the pool must be up to date before this runs, as they decide what is carried.
// A dictionary carried earlier stays, because emplace does not replace it.
void PresetBank::carryFrom(const PlistDictionary& file) {
    const PlistArray* embedded = presetDictionariesIn(file);
    if (!embedded) return;
    auto pool = presetsDataSource();
    const auto known = indexByID(pool ? pool->presets() : std::vector<PresetPtr>{});
    std::unordered_set<int64_t> listed(presetNumbers_.begin(), presetNumbers_.end());
    for (const auto& v : *embedded) {
        const auto& d = *v.get<PlistDictionary>();
        if (!isValidPresetDictionary(d) || !isStorable(d)) continue;
        const int64_t n = *d.at(kPresetNumberKey).get<int64_t>();
        if (listed.count(n) && !known.count(n)) carried_.emplace(n, d);
    }
}

std::string PresetBank::poolDescription() const { return "<PresetBank: " + name_ + ">"; }

// FactoryPresetBank

FactoryPresetBank::FactoryPresetBank(int64_t id, std::optional<uint8_t> midiNumber, std::string name,
                                     std::string bankFileSuffix, const std::optional<PlistDictionary>& dictionary)
    : StoredPresetCollection(id, midiNumber, std::move(name), std::move(bankFileSuffix)),
      originalDictionary_(dictionary) {
    // Without a dictionary, or without an array of presets in it, the bank stays empty.
    if (!dictionary) return;
    auto it = dictionary->find(kBankPresetDictionariesKey);
    if (it == dictionary->end() || !it->second.get<PlistArray>()) return;
    for (const auto& v : *it->second.get<PlistArray>()) {
        auto* d = v.get<PlistDictionary>();
        // A bad entry is skipped and the rest still load, unlike in presetDictionariesIn, which
        // rejects the whole array.
        if (!d || !isValidPresetDictionary(*d)) continue;
        presets_.push_back(std::make_shared<PresetFromDictionary>(*d, *d->at(kPresetNameKey).get<std::string>(),
                                                                  *d->at(kPresetNumberKey).get<int64_t>()));
    }
}

// Id, MIDI number and name come from the caller, not from the file, which supplies the presets.
// Null means the file could not be read as a dictionary.
std::shared_ptr<FactoryPresetBank> FactoryPresetBank::fromURL(int64_t id, std::optional<uint8_t> midiNumber,
                                                              std::string name, std::string bankFileSuffix,
                                                              const URL& url) {
    auto dict = readDictionary(url);
    if (!dict) return nullptr;
    return std::make_shared<FactoryPresetBank>(id, midiNumber, std::move(name), std::move(bankFileSuffix), dict);
}

// Worked out from presets_ on each call; a number that the file repeats is repeated here too.
std::vector<int64_t> FactoryPresetBank::presetNumbers() const {
    std::vector<int64_t> ids;
    for (const auto& p : presets_) ids.push_back(p->id());
    return ids;
}

// When several presets share a number, the first in the file's order is found.
std::optional<PresetDictionary> FactoryPresetBank::getDictionary(int64_t presetNumber) {
    for (const auto& p : presets_)
        if (p->id() == presetNumber) return p->dictionary();
    print("Could not find preset w/ number " + std::to_string(presetNumber));
    return std::nullopt;
}

// This and the editing methods below print the same warning and change nothing, so callers must
// take the empty result as a refusal.
PresetPtr FactoryPresetBank::importPreset(const URL&, bool) {
    print(kFactoryWarning);
    return nullptr;
}
PresetPtr FactoryPresetBank::importPreset(const PresetDictionary&, bool) {
    print(kFactoryWarning);
    return nullptr;
}
PresetPtr FactoryPresetBank::duplicatePreset(int64_t) {
    print(kFactoryWarning);
    return nullptr;
}
PresetPtr FactoryPresetBank::createNewInitPreset() {
    print(kFactoryWarning);
    return nullptr;
}
std::optional<std::string> FactoryPresetBank::renamePreset(int64_t, const std::string&) {
    print(kFactoryWarning);
    return std::nullopt;
}
PresetPtr FactoryPresetBank::savePreset(const PresetPtr&) {
    print(kFactoryWarning);
    return nullptr;
}
// False tells the caller that the preset is still in the bank.
bool FactoryPresetBank::removePreset(const PresetPtr&) {
    print(kFactoryWarning);
    return false;
}
bool FactoryPresetBank::deletePreset(const PresetPtr&) {
    print(kFactoryWarning);
    return false;
}

}  // namespace tessaly
