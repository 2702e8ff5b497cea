/*
 * Converts controller mappings to and from property lists and keeps the live mapping and learning
 * lists. Data read from a store passes through per-entry validation, gets collected into a vector
 * and then replaces the live list in one step; saving takes a copy of that list and turns it into
 * a dictionary. The live lists share one non-recursive mutex, so the load and save methods don't
 * hold it themselves but go through setMappings() and mappings(). Learning needs an address
 * registered by prepareToLearn() before learn() can bind a controller to it.
 */
#include "host/MIDIMappings.h"

#include <algorithm>
#include <limits>
#include "host/PlistReading.h"
#include "host/UserDefaults.h"
#include "platform/foundation/Console.h"

namespace vantor {

using platform::PlistDictionary;
using platform::PlistValue;

std::optional<PlistDictionary> MIDIMapDefinition::dictionary() const {
    return PlistDictionary{{"name", PlistValue(name())}, {"cc", PlistValue(int64_t(cc()))}, {"address", PlistValue(id())}};
}

// Accepts an entry whole or not at all: a missing key, a wrong type or a number out of range gives
// nullopt. A "cc" of 128 is rejected here, so the later narrowing to uint8_t can't wrap it to
// another controller.
std::optional<MIDIMapBasic> MIDIMapBasic::fromDictionary(const PlistDictionary& dictionary) {
    if (dictionary.empty()) return std::nullopt;
    auto* ccValue = plistread::find(dictionary, "cc");
    auto* nameValue = plistread::find(dictionary, "name");
    auto* addressValue = plistread::find(dictionary, "address");
    if (!ccValue || !nameValue || !addressValue) return std::nullopt;
    auto cc = plistread::integer(*ccValue, 0, kHighestController);
    auto name = plistread::text(*nameValue);
    auto address = plistread::integer(*addressValue, 0, std::numeric_limits<int64_t>::max());
    if (!cc || !name || !address) return std::nullopt;
    return MIDIMapBasic(*address, uint8_t(*cc), std::move(*name));
}

namespace {

// Shared by both dictFromArray overloads; `definitionOf` turns a list element into a pointer, and
// null elements are skipped. An empty list gives an empty dictionary, not nullopt.
template <typename List, typename Get>
std::optional<PlistDictionary> dictionaryOfList(const List& list, Get definitionOf) {
    PlistDictionary result;
    for (const auto& item : list) {
        const MIDIMapDefinition* definition = definitionOf(item);
        if (!definition) continue;
        // uuid() makes a new random key on each read, so two mappings of one address both get an
        // entry, and saving the same list twice gives different keys.
        if (auto entry = definition->dictionary()) result[definition->uuid().uuidString()] = std::move(*entry);
    }
    return result;
}

}  // namespace

std::optional<PlistDictionary> MIDIMapBasic::dictFromArray(const MIDIMapDefinitionList& midiMappings) {
    return dictionaryOfList(midiMappings, [](const auto& p) { return p.get(); });
}

std::optional<PlistDictionary> MIDIMapBasic::dictFromArray(const std::vector<MIDIMapBasic>& midiMappings) {
    return dictionaryOfList(midiMappings, [](const MIDIMapBasic& m) { return static_cast<const MIDIMapDefinition*>(&m); });
}

// One malformed entry doesn't spoil the rest. The result follows the dictionary's iteration order,
// and duplicate addresses are kept.
std::vector<MIDIMapBasic> MIDIMapBasic::arrayFromDictionaries(const PlistDictionary& dict) {
    std::vector<MIDIMapBasic> result;
    for (const auto& [key, value] : dict) {
        auto* entry = value.get<PlistDictionary>();
        if (!entry) continue;
        if (auto mapping = fromDictionary(*entry)) result.push_back(std::move(*mapping));
    }
    return result;
}

PlistDictionary MIDIMapBasic::encoded() const {
    return PlistDictionary{{"id", PlistValue(id_)}, {"cc", PlistValue(int64_t(cc_))}, {"name", PlistValue(name_)}};
}

// Reads the address from "id", where fromDictionary() expects "address", so the two forms aren't
// interchangeable: a stored entry {"name", "cc", "address"} gives nullopt here.
std::optional<MIDIMapBasic> MIDIMapBasic::decode(const PlistValue& value) {
    auto* dictionary = value.get<PlistDictionary>();
    if (!dictionary) return std::nullopt;
    auto* idValue = plistread::find(*dictionary, "id");
    auto* ccValue = plistread::find(*dictionary, "cc");
    auto* nameValue = plistread::find(*dictionary, "name");
    if (!idValue || !ccValue || !nameValue) return std::nullopt;
    // Addresses are never negative, in either stored form.
    auto id = plistread::integer(*idValue, 0, std::numeric_limits<int64_t>::max());
    auto cc = plistread::integer(*ccValue, 0, kHighestController);
    auto name = plistread::text(*nameValue);
    if (!id || !cc || !name) return std::nullopt;
    return MIDIMapBasic(*id, uint8_t(*cc), std::move(*name));
}

MIDIMapDefinitionList MIDIMapBasic::definitions(const std::vector<MIDIMapBasic>& mappings) {
    MIDIMapDefinitionList result;
    result.reserve(mappings.size());
    // Each element is a copy with its own ownership, so the result stays valid after `mappings`
    // changes or goes away.
    for (const auto& m : mappings) result.push_back(std::make_shared<MIDIMapBasic>(m));
    return result;
}

std::vector<MIDIMapBasic> MIDIMapBasic::basics(const MIDIMapDefinitionList& definitions) {
    std::vector<MIDIMapBasic> result;
    result.reserve(definitions.size());
    for (const auto& d : definitions)
        if (d) result.emplace_back(*d);
    return result;
}

// Takes the mapping list once, so all controls are compared with the same snapshot. With controls
// 1, 2, 3 and a mapping of address 2, the result is 1, 3.
NamedIdentifiableList MIDIMapDataSource::unmappedControls() const {
    auto mappings = midiMappings();
    NamedIdentifiableList result;
    for (auto& control : mappableControls()) {
        if (!control) continue;
        int64_t id = control->id();
        bool mapped = std::any_of(mappings.begin(), mappings.end(), [id](const auto& m) { return m && m->id() == id; });
        if (!mapped) result.push_back(control);
    }
    return result;
}

// Returns a copy that the caller can walk without the lock. Changing it and passing it to
// setMappings() is not atomic: a mapping learned in between would be lost.
std::vector<MIDIMapBasic> MIDIMappingState::mappings() const {
    std::lock_guard lock(mutex_);
    return mappings_;
}

void MIDIMappingState::setMappings(std::vector<MIDIMapBasic> mappings) {
    std::lock_guard lock(mutex_);
    mappings_ = std::move(mappings);
}

std::vector<int64_t> MIDIMappingState::learningIDs() const {
    std::lock_guard lock(mutex_);
    return learning_;
}

bool MIDIMappingState::isLearning() const {
    std::lock_guard lock(mutex_);
    return !learning_.empty();
}

void MIDIMappingState::prepareToLearn(int64_t id) {
    std::lock_guard lock(mutex_);
    if (std::find(learning_.begin(), learning_.end(), id) == learning_.end()) learning_.push_back(id);
}

// Erasing one match is enough, because prepareToLearn() never adds an address twice.
void MIDIMappingState::finishLearning(int64_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = std::find(learning_.begin(), learning_.end(), id); it != learning_.end()) learning_.erase(it);
}

void MIDIMappingState::finishLearningAll() {
    std::lock_guard lock(mutex_);
    learning_.clear();
}

void MIDIMappingState::deleteMapping(int64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(mappings_, [id](const MIDIMapBasic& m) { return m.id() == id; });
}

// Addresses stay in the learning list, so a later controller replaces the binding again until
// learning is finished. The lock is held throughout, including the calls to the controls' id() and
// name(), which therefore must not call back into this object.
size_t MIDIMappingState::learn(uint8_t cc, const NamedIdentifiableList& controls) {
    std::lock_guard lock(mutex_);
    size_t appended = 0;
    for (int64_t address : learning_) {
        auto control = std::find_if(controls.begin(), controls.end(), [address](const auto& c) { return c && c->id() == address; });
        if (control == controls.end()) continue;
        int64_t id = (*control)->id();
        auto first = std::find_if(mappings_.begin(), mappings_.end(), [id](const MIDIMapBasic& m) { return m.id() == id; });
        // Only the first mapping of the address goes. With (10, cc 7) and (10, cc 20) stored,
        // learning cc 20 erases the first, finds the second already present and appends nothing;
        // with only (10, cc 7), learning cc 7 erases and appends it again, which counts as 1.
        if (first != mappings_.end()) mappings_.erase(first);
        bool present = std::any_of(mappings_.begin(), mappings_.end(),
                                   [id, cc](const MIDIMapBasic& m) { return m.id() == id && m.cc() == cc; });
        if (present) continue;
        mappings_.emplace_back(id, cc, (*control)->name());
        ++appended;
    }
    return appended;
}

// An address appears twice if the list holds the same binding twice, since setMappings() doesn't
// remove duplicates.
std::vector<int64_t> MIDIMappingState::addressesFor(uint8_t cc) const {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> result;
    for (const auto& m : mappings_)
        if (m.cc() == cc) result.push_back(m.id());
    return result;
}

// The entries are parsed before the lock is taken, so other threads see either the old list or the
// complete new one.
void MIDIMappingState::loadFromUserDefaults(const UserDefaults& defaults) {
    std::vector<MIDIMapBasic> loaded;
    if (auto stored = defaults.dictionary(kMIDIMappingKey)) loaded = MIDIMapBasic::arrayFromDictionaries(*stored);
    setMappings(std::move(loaded));
}

void MIDIMappingState::saveToUserDefaults(UserDefaults& defaults) const {
    auto dictionary = MIDIMapBasic::dictFromArray(mappings());
    if (dictionary)
        defaults.set(kMIDIMappingKey, PlistValue(std::move(*dictionary)));
    else
        defaults.removeObject(kMIDIMappingKey);
    platform::printDetail("saved midi mappings to userDefaults");
}

// Joins the states' lists without merging: if two units both store address 5, the result holds
// both mappings.
std::vector<MIDIMapBasic> MIDIMappingState::mappingsFromFullStates(const std::vector<std::optional<PlistDictionary>>& states) {
    std::vector<MIDIMapBasic> result;
    for (const auto& state : states) {
        if (!state) continue;
        auto* entry = plistread::find(*state, kMIDIMappingKey);
        auto* dictionary = entry ? entry->get<PlistDictionary>() : nullptr;
        if (!dictionary) continue;
        auto found = MIDIMapBasic::arrayFromDictionaries(*dictionary);
        result.insert(result.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return result;
}

// Works on a copy, replacing just the mapping entry and leaving the unit's other keys as they
// were. An absent state stays absent, so no state is made up for a unit that has none.
std::optional<PlistDictionary> MIDIMappingState::fullStateWithMappings(const std::optional<PlistDictionary>& state) const {
    if (!state) return std::nullopt;
    auto dictionary = MIDIMapBasic::dictFromArray(mappings());
    if (!dictionary) return state;
    PlistDictionary changed = *state;
    changed[kMIDIMappingKey] = PlistValue(std::move(*dictionary));
    return changed;
}

}  // namespace vantor
