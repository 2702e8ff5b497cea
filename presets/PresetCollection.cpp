/*
 * Turns lists of preset numbers into presets and derives the rest from them: bank dictionaries,
 * neighbours, membership, and unused ids, names and MIDI numbers. A collection supplies its
 * numbers and a pool; presets() looks the numbers up there, and dictionary(), the search by name
 * and the lookup by index build on it. CustomPresetCollection keeps a fixed list and forwards
 * edits to the pool, while SortedPresetCollection works its numbers out from the pool at each
 * call. Values picked as unused are not reserved, so they must be put to use before the next one
 * is asked for.
 */
#include "presets/PresetCollection.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "platform/foundation/Console.h"
#include "presets/PresetBank.h"
#include "presets/Uniquifier.h"

namespace tessaly {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::print;

std::string folderLockPath(const URL& folder) { return folder.appendingPathComponent(kFolderLockName).path(); }

std::string describeNumbers(const std::vector<int64_t>& numbers) {
    std::string text = "[";
    for (size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
    return text + "]";
}

// Changes only the ASCII letters A to Z, whatever the locale. Other bytes stay as they are, so
// accented letters that differ in case still count as different names.
std::string lowerCased(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

std::string describePool(const PresetsDataSource* pool) { return pool ? pool->poolDescription() : "nil"; }

std::string PresetsDataSource::poolDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<PresetsDataSource: ") + address + ">";
}

// PresetCollection

std::string PresetCollection::displayNameWithNumber() const {
    auto n = midiNumber();
    return n ? std::to_string(int(*n)) + ": " + name() : name();
}

// Hashing the pool once lets presets() resolve a long list without scanning the pool for each
// number.
std::unordered_map<int64_t, PresetPtr> indexByID(const std::vector<PresetPtr>& presets) {
    std::unordered_map<int64_t, PresetPtr> index;
    index.reserve(presets.size());
    for (const auto& p : presets) index.emplace(p->id(), p);  // the first of an id wins
    return index;
}

// The result follows the order of the numbers, and a number listed twice gives its preset twice.
// Numbers the pool lacks are left out, so the result can be shorter than presetNumbers(). Without
// a pool the index is empty and each number counts as missing.
std::vector<PresetPtr> PresetCollection::presets() const {
    const auto numbers = presetNumbers();
    if (numbers.empty()) return {};
    auto pool = presetsDataSource();
    const auto index = indexByID(pool ? pool->presets() : std::vector<PresetPtr>{});
    std::vector<PresetPtr> result;
    result.reserve(numbers.size());
    size_t missing = 0;
    for (int64_t number : numbers) {
        auto it = index.find(number);
        if (it != index.end()) {
            result.push_back(it->second);
            continue;
        }
        // A list of many lost numbers reports the first and a count, not a line each.
        if (missing++ == 0)
            print("Error: Could not find preset " + std::to_string(number) + " on " + describePool(pool.get()));
    }
    // The first loss has its own line, hence the minus one: three lost numbers print that line and
    // "2 more".
    if (missing > 1)
        print("Error: Could not find " + std::to_string(missing - 1) + " more presets on " + describePool(pool.get()));
    return result;
}

// The number list is written whole, but only presets that resolve and have a dictionary are
// embedded: with numbers 4 and 9 and a pool lacking 9, both numbers and one dictionary are
// written. The MIDI key is left out when there is no number.
PlistDictionary PresetCollection::dictionary() const {
    PlistDictionary dict;
    dict[kBankNameKey] = PlistValue(name());
    dict[kBankIDKey] = PlistValue(id());
    PlistArray numbers;
    for (int64_t n : presetNumbers()) numbers.emplace_back(n);
    dict[kBankPresetNumbersKey] = PlistValue(std::move(numbers));
    dict[kBankCanEditBankKey] = PlistValue(canEditBank());
    dict[kBankCanEditPresetsKey] = PlistValue(canEditPresets());
    if (auto m = midiNumber()) dict[kBankMIDINumberKey] = PlistValue(int64_t(*m));
    PlistArray dictionaries;
    // Without a pool, presets() would only print lost numbers, so it is not asked.
    if (presetsDataSource())
        for (const auto& preset : presets())
            if (const auto& d = preset->dictionary()) dictionaries.emplace_back(*d);
    dict[kBankPresetDictionariesKey] = PlistValue(std::move(dictionaries));
    return dict;
}

std::optional<URL> PresetCollection::getShareURL(int64_t presetNumber) {
    auto pool = presetsDataSource();
    return pool ? pool->getShareURL(presetNumber) : std::nullopt;
}

bool PresetCollection::contains(int64_t presetNumber) const {
    auto numbers = presetNumbers();
    return std::find(numbers.begin(), numbers.end(), presetNumber) != numbers.end();
}

bool PresetCollection::contains(const std::string& name) const {
    for (const auto& p : presets())
        if (p->name() == name) return true;
    return false;
}

// Answers positions, not preset numbers, and wraps at both ends: in the list 5, 8, 2 the preset 5
// gives 2 and 1, and the preset 2 gives 1 and 0. A list of one gives 0 twice; an unlisted preset
// gives two empty values.
std::pair<std::optional<int64_t>, std::optional<int64_t>> PresetCollection::getBeforeAndAfterIndex(
    int64_t presetID) const {
    auto numbers = presetNumbers();
    auto it = std::find(numbers.begin(), numbers.end(), presetID);
    if (it == numbers.end()) return {std::nullopt, std::nullopt};
    const int64_t i = it - numbers.begin(), n = int64_t(numbers.size());
    return {i == 0 ? n - 1 : i - 1, i == n - 1 ? 0 : i + 1};
}

// The index counts resolved presets: with numbers 4, 9, 6 and 9 missing from the pool, index 1
// gives preset 6.
PresetPtr PresetCollection::getPresetWithIndex(int64_t index) const {
    if (index < 0) return nullptr;
    auto resolved = presets();
    if (index >= int64_t(presetNumbers().size()) || index >= int64_t(resolved.size())) return nullptr;
    return resolved[size_t(index)];
}

// PresetsDataSource

PresetPtr PresetsDataSource::importPreset(const URL& url, bool updateID) {
    auto dict = readDictionary(url);
    return dict ? importPreset(*dict, updateID) : nullptr;
}

int64_t PresetsDataSource::getSafePresetID(bool usesNegativeIDs) const {
    std::vector<int64_t> ids;
    for (const auto& p : presets()) ids.push_back(p->id());
    return Uniquifier::getSafeID(ids, usesNegativeIDs);
}

std::string PresetsDataSource::getSafePresetName(const std::string& source,
                                                 const std::optional<std::string>& addingText) const {
    std::vector<std::string> names;
    for (const auto& p : presets()) names.push_back(p->name());
    return Uniquifier::getUniqueName(source, names, addingText);
}

// PresetCollectionsDataSource

std::vector<PresetBankPtr> PresetCollectionsDataSource::writableBanks() const {
    std::vector<PresetBankPtr> banks;
    // Both flags are required, and the cast then drops collections that are not a PresetBank, such
    // as sorted views.
    for (const auto& c : allCollections())
        if (c->canEditBank() && c->canEditPresets())
            if (auto bank = std::dynamic_pointer_cast<PresetBank>(c)) banks.push_back(bank);
    return banks;
}

// Changes the bank in place and must run before it joins the collections, or its own id and name
// would count as taken. When no MIDI number is left the bank comes back without one, which the
// caller has to handle.
PresetBankPtr PresetCollectionsDataSource::sanitiseBank(const PresetBankPtr& bank) {
    bank->setId(getSafeCollectionID(false));
    bank->setName(getSafeCollectionName(bank->name()));
    bank->setMidiNumber(getSafeMIDINumber());
    return bank;
}

PresetBankPtr PresetCollectionsDataSource::getOwningBank(int64_t presetNumber) const {
    for (const auto& bank : writableBanks())
        for (const auto& p : bank->presets())
            if (p->id() == presetNumber) return bank;
    return nullptr;
}

// Looks at presets reached through the collections, whereas getSafePresetID looks at those of one
// data source; a pool preset that no collection lists is not counted here.
int64_t PresetCollectionsDataSource::getSafePresetIDOfCollections(bool useNegativeNumbers) const {
    std::vector<int64_t> ids;
    for (const auto& c : allCollections())
        for (const auto& p : c->presets()) ids.push_back(p->id());
    return Uniquifier::getSafeID(ids, useNegativeNumbers);
}

// Goes one above the highest number in use and does not fill gaps: 1, 2 and 7 give 8, and no
// numbers at all give 1. Once 255 is in use the answer is empty, even with lower numbers free, as
// 256 would wrap to 0 in a byte.
std::optional<uint8_t> PresetCollectionsDataSource::getSafeMIDINumber() const {
    int highest = 0;
    for (const auto& c : allCollections())
        if (auto m = c->midiNumber()) highest = std::max(highest, int(*m));
    if (highest >= 255) return std::nullopt;
    return uint8_t(highest + 1);
}

std::string PresetCollectionsDataSource::getSafeCollectionName(const std::string& source,
                                                               const std::optional<std::string>& addingText) const {
    std::vector<std::string> names;
    for (const auto& c : allCollections()) names.push_back(c->name());
    return Uniquifier::getUniqueName(source, names, addingText);
}

int64_t PresetCollectionsDataSource::getSafeCollectionID(bool usesNegativeIDs) const {
    std::vector<int64_t> ids;
    for (const auto& c : allCollections()) ids.push_back(c->id());
    return Uniquifier::getSafeID(ids, usesNegativeIDs);
}

// CustomPresetCollection

CustomPresetCollection::CustomPresetCollection(std::string name, int64_t id, std::optional<uint8_t> midiNumber,
                                               std::string bankFileSuffix, std::vector<int64_t> presetNumbers,
                                               const PresetsDataSourcePtr& presetsDataSource)
    : StoredPresetCollection(id, midiNumber, std::move(name), std::move(bankFileSuffix)),
      presetNumbers_(std::move(presetNumbers)) {
    pool_ = presetsDataSource;
}

// The preset goes into the pool only. presetNumbers_ is not touched, so this collection does not
// show it until its number is listed.
PresetPtr CustomPresetCollection::importPreset(const PresetDictionary& dictionary, bool updateID) {
    auto pool = presetsDataSource();
    return pool ? pool->importPreset(dictionary, updateID) : nullptr;
}

PresetPtr CustomPresetCollection::duplicatePreset(int64_t presetNumber) {
    auto pool = presetsDataSource();
    return pool ? pool->duplicatePreset(presetNumber) : nullptr;
}

PresetPtr CustomPresetCollection::createNewInitPreset() {
    auto pool = presetsDataSource();
    return pool ? pool->createNewInitPreset() : nullptr;
}

std::optional<std::string> CustomPresetCollection::renamePreset(int64_t presetNumber, const std::string& newName) {
    auto pool = presetsDataSource();
    return pool ? pool->renamePreset(presetNumber, newName) : std::nullopt;
}

std::optional<PresetDictionary> CustomPresetCollection::getDictionary(int64_t presetNumber) {
    auto pool = presetsDataSource();
    return pool ? pool->getDictionary(presetNumber) : std::nullopt;
}

PresetPtr CustomPresetCollection::savePreset(const PresetPtr& preset) {
    auto pool = presetsDataSource();
    return pool ? pool->savePreset(preset) : nullptr;
}

bool CustomPresetCollection::removePreset(const PresetPtr& preset) {
    auto pool = presetsDataSource();
    return pool && pool->removePreset(preset);
}

// False means either that there is no pool or that the pool did not delete. The number stays in
// presetNumbers_, and presets() skips it once the pool no longer has it.
bool CustomPresetCollection::deletePreset(const PresetPtr& preset) {
    auto pool = presetsDataSource();
    return pool && pool->deletePreset(preset);
}

// SortedPresetCollection

SortedPresetCollection::SortedPresetCollection(int64_t id, const PresetsDataSourcePtr& presetsDataSource,
                                               std::string name, std::string bankFileSuffix,
                                               SortingMethod sortingMethod)
    : StoredPresetCollection(id, std::nullopt, std::move(name), std::move(bankFileSuffix)),
      sortingMethod_(std::move(sortingMethod)) {
    pool_ = presetsDataSource;
}

// Sorts a copy, leaving the pool's order alone; presets that compare equal keep that order. Each
// call sorts again, so a loop should hold on to the result.
std::vector<int64_t> SortedPresetCollection::presetNumbers() const {
    auto pool = presetsDataSource();
    if (!pool) return {};
    auto all = pool->presets();
    std::stable_sort(all.begin(), all.end(),
                     [&](const PresetPtr& a, const PresetPtr& b) { return sortingMethod_(*a, *b); });
    std::vector<int64_t> ids;
    for (const auto& p : all) ids.push_back(p->id());
    return ids;
}

// Compares character by character, ignoring ASCII case: "bass" comes before "Lead", and "Pad 10"
// before "Pad 2".
bool SortedPresetCollection::alphabeticalOrder(const Preset& a, const Preset& b) {
    return lowerCased(a.name()) < lowerCased(b.name());
}

// Positive ids come first, rising, then zero and the negative ones, falling: 3, -2, 0, 1, -1
// becomes 1, 3, 0, -1, -2. Equal ids answer false both ways, as the sort requires.
bool SortedPresetCollection::defaultAllOrder(const Preset& a, const Preset& b) {
    const int64_t x = a.id(), y = b.id();
    if ((x > 0) != (y > 0)) return x > 0;
    return x > 0 ? x < y : y < x;
}

}  // namespace tessaly
