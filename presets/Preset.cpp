/*
 * Reads, checks, copies and writes the property-list dictionaries that describe presets, and
 * renumbers the presets of a bank dictionary. Files come in through readDictionary, and the make
 * functions pass its failure on as null or an empty optional. A preset holds its name and number
 * both as members and inside its dictionary, and the setters keep the two in step. Writing ends in
 * DictionarySaver, which turns a platform error into false.
 */
#include "presets/Preset.h"

#include <set>

#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace tessaly {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::print;
using platform::printDetail;

// A value of another type counts as absent, so a number stored as text fails here too.
// PresetFromDictionary::make relies on this check before it dereferences both values.
bool isValidPresetDictionary(const PresetDictionary& dictionary) {
    auto name = dictionary.find(kPresetNameKey);
    auto number = dictionary.find(kPresetNumberKey);
    return name != dictionary.end() && name->second.get<std::string>() && number != dictionary.end() &&
           number->second.get<int64_t>();
}

std::optional<PlistDictionary> readDictionary(const URL& url, std::string* error) {
    return platform::dictionaryWithContentsOf(url, error);
}

bool isStorableName(const std::string& name) { return name.find('\0') == std::string::npos; }

// Walks nested containers together with the PlistValue overload, which calls back here for a
// dictionary. The first NUL in a key or text, at whatever depth, ends the walk with false; an
// empty dictionary passes.
bool isStorable(const PlistDictionary& dictionary) {
    for (const auto& [key, value] : dictionary)
        if (!isStorableName(key) || !isStorable(value)) return false;
    return true;
}

bool isStorable(const PlistValue& value) {
    if (auto* text = value.get<std::string>()) return isStorableName(*text);
    if (auto* array = value.get<PlistArray>()) {
        for (const auto& item : *array)
            if (!isStorable(item)) return false;
        return true;
    }
    if (auto* dictionary = value.get<PlistDictionary>()) return isStorable(*dictionary);
    return true;
}

bool Preset::save(const URL& to) const {
    const auto& dict = dictionary();
    if (!dict) return false;
    return DictionarySaver::save(*dict, to);
}

PresetFromDictionary::PresetFromDictionary(std::optional<PresetDictionary> dictionary, std::string name, int64_t id)
    : id_(id), name_(std::move(name)), dictionary_(std::move(dictionary)) {}

std::shared_ptr<PresetFromDictionary> PresetFromDictionary::make(const PresetDictionary& dictionary) {
    if (!isValidPresetDictionary(dictionary)) return nullptr;
    return std::make_shared<PresetFromDictionary>(dictionary, *dictionary.at(kPresetNameKey).get<std::string>(),
                                                  *dictionary.at(kPresetNumberKey).get<int64_t>());
}

std::shared_ptr<PresetFromDictionary> PresetFromDictionary::make(const URL& url) {
    auto dict = readDictionary(url);
    return dict ? make(*dict) : nullptr;
}

void PresetFromDictionary::setId(int64_t id) {
    id_ = id;
    // Kept in step with id_ because save() writes the dictionary, not the members.
    if (dictionary_) (*dictionary_)[kPresetNumberKey] = PlistValue(id);
}

void PresetFromDictionary::setName(std::string name) {
    name_ = std::move(name);
    // Reads name_, not the parameter, which has been moved from by now.
    if (dictionary_) (*dictionary_)[kPresetNameKey] = PlistValue(name_);
}

PresetPtr PresetFromDictionary::duplicate(const std::string& newName, int64_t newID,
                                          std::optional<uint8_t> newMIDINumber) const {
    if (!dictionary_) return nullptr;
    PresetDictionary copy = *dictionary_;
    copy[kPresetNameKey] = PlistValue(newName);
    copy[kPresetNumberKey] = PlistValue(newID);
    // make() takes the members from the copy, so name and number must be in it by now. The MIDI
    // number is set on the object afterwards.
    auto preset = make(copy);
    if (preset) preset->setMidiNumber(newMIDINumber);
    return preset;
}

bool DictionarySaver::save(const PlistDictionary& dictionary, const URL& to) {
    auto name = dictionary.find(kPresetNameKey);
    const std::string label =
        name != dictionary.end() && name->second.get<std::string>() ? *name->second.get<std::string>()
                                                                     : std::string("unnamed dictionary file");
    printDetail("trying to save " + label + " to " + to.absoluteString());
    // A platform::Error ends here as a printed message and false; exceptions of other types go on
    // to the caller.
    try {
        platform::writePropertyList(PlistValue(dictionary), to);
    } catch (const platform::Error& error) {
        print(error.localizedDescription());
        return false;
    }
    printDetail("saved " + label + " to " + to.path());
    return true;
}

std::optional<PresetDictionaryConverter> PresetDictionaryConverter::make(const URL& url) {
    auto dict = readDictionary(url);
    return dict ? make(*dict) : std::nullopt;
}

std::optional<PresetDictionaryConverter> PresetDictionaryConverter::make(const PlistDictionary& dict) {
    auto numbersIt = dict.find("presetNumbers");
    auto presetsIt = dict.find("presetDictionaries");
    if (numbersIt == dict.end() || presetsIt == dict.end()) return std::nullopt;
    const auto* numbers = numbersIt->second.get<PlistArray>();
    const auto* presets = presetsIt->second.get<PlistArray>();
    if (!numbers || !presets) return std::nullopt;
    std::vector<int64_t> list;
    // One entry of the wrong type rejects the whole bank, here and in the presets below, so the
    // renumbering loop can dereference without checking.
    for (const auto& v : *numbers) {
        if (!v.get<int64_t>()) return std::nullopt;
        list.push_back(*v.get<int64_t>());
    }
    for (const auto& v : *presets)
        if (!v.get<PlistDictionary>()) return std::nullopt;

    // Each preset takes the position of its number in the list (+1). A preset whose number is
    // missing from the list, or whose position an earlier preset took, gets n+1, n+2 … so that
    // no two presets share a number.
    const int64_t n = int64_t(list.size());
    // Holds positions in the list, not preset numbers, so a number listed twice can serve two
    // presets: with list 5, 5 the first preset numbered 5 becomes 1 and the second becomes 2.
    std::set<size_t> claimed;
    int64_t next = n + 1;
    PlistArray renumbered;
    PlistArray newList;
    for (int64_t i = 1; i <= n; ++i) newList.emplace_back(i);
    // With list 7, 3 and presets numbered 3, 7, 9, 3, the first 3 becomes 2 and 7 becomes 1. The
    // unlisted 9 becomes 3, and the second 3 finds its position claimed and becomes 4. The new
    // list reads 1, 2, 3, 4, while the presets keep their order in the array.
    for (const auto& v : *presets) {
        PlistDictionary d = *v.get<PlistDictionary>();
        std::optional<int64_t> number;
        auto it = d.find(kPresetNumberKey);
        if (it != d.end() && it->second.get<int64_t>()) {
            for (size_t k = 0; k < list.size(); ++k)
                if (list[k] == *it->second.get<int64_t>() && !claimed.count(k)) {
                    claimed.insert(k);
                    number = int64_t(k) + 1;
                    break;
                }
        }
        if (!number) {
            number = next++;
            newList.emplace_back(*number);
        }
        d[kPresetNumberKey] = PlistValue(*number);
        renumbered.emplace_back(std::move(d));
    }
    // Starts from the whole input, so the bank's other keys pass through unchanged.
    PresetDictionaryConverter result{dict};
    result.dictionary["presetNumbers"] = PlistValue(std::move(newList));
    result.dictionary["presetDictionaries"] = PlistValue(std::move(renumbered));
    return result;
}

}  // namespace tessaly
