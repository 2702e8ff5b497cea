// The conductor unit's full state, its factory and user presets through the preset store, and
// the current preset.
#include <algorithm>

#include "auv3/ConductorAudioUnit.h"
#include "presets/Preset.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"

namespace tessaly {

using namespace platform;

// The text serves both as the case's printable name and as the third argument of the error's base
// constructor. The switch has no default, so a number cast to Kind from outside the four cases
// gets "unknown".
const char* PresetError::name(Kind kind) {
    switch (kind) {
        case Kind::noDictionary: return "noDictionary";
        case Kind::couldNotCreate: return "couldNotCreate";
        case Kind::couldNotFindPreset: return "couldNotFindPreset";
        case Kind::couldNotDelete: return "couldNotDelete";
    }
    return "unknown";
}

PresetError::PresetError(Kind kind) : Error("PresetError", int64_t(kind), name(kind)), kind_(kind) {}

namespace {

// The parameter values of a dictionary of text to numbers, each value taken on its own: whole
// and real numbers, a Boolean as 0 or 1; a value of another kind is skipped alone.
std::optional<ParameterStateDictionary> parameterValues(const PlistValue& value) {
    // No value at all means the entry was not a dictionary, and the caller then leaves the
    // conductor alone. An empty dictionary still gives an empty set of values, which is handed on.
    auto* dictionary = value.get<PlistDictionary>();
    if (!dictionary) return std::nullopt;
    ParameterStateDictionary values;
    for (const auto& [key, entry] : *dictionary) {
        // Values narrow to float, so whole numbers beyond 24 bits are rounded: 16777217 is stored
        // as 16777216.
        if (auto* d = entry.get<double>())
            values[key] = float(*d);
        else if (auto* i = entry.get<int64_t>())
            values[key] = float(*i);
        else if (auto* b = entry.get<bool>())
            values[key] = *b ? 1.0f : 0.0f;
    }
    return values;
}

// Searches in store order, passing over null entries; if two presets shared an id, the first would
// win. Callers must check for null.
PresetPtr findPreset(const PresetsDataSource& pool, int64_t id) {
    for (const auto& preset : pool.presets())
        if (preset && preset->id() == id) return preset;
    return nullptr;
}

}  // namespace

// Adds the unit's own entries to the platform's state. Without a platform state or a conductor
// that state is returned as it is, so the MIDI mappings are left out too.
std::optional<PlistDictionary> TY5_AUv3_Conductor_Base::fullState() const {
    auto state = AUAudioUnit::fullState();
    if (!state || !conductor_) return state;
    PlistDictionary values;
    for (const auto& [identifier, value] : conductor_->stateDictionary()) values[identifier] = value;
    (*state)[stateEntryID] = std::move(values);
    // Optional parts are written only when there is something to keep. A state saved without
    // mappings still restores correctly, because loading clears the list first.
    if (auto extended = conductor_->extendedState()) (*state)[stateExtendedEntryID] = *extended;
    if (!midiMappings.empty()) (*state)[kMIDIMappingsKey] = MIDIMappedAUInstrumentParameter::dictFromArray(midiMappings);
    return state;
}

void TY5_AUv3_Conductor_Base::setFullState(const std::optional<PlistDictionary>& state) {
    setStateFromDictionary(state);
    AUAudioUnit::setFullState(state);
}

// A missing or mistyped entry leaves that part of the conductor as it was. Parameter values go in
// before the extended state, so the latter has the last word where both touch the same thing.
void TY5_AUv3_Conductor_Base::setStateFromDictionary(const std::optional<PlistDictionary>& dictionary) {
    if (dictionary && conductor_) {
        if (auto it = dictionary->find(stateEntryID); it != dictionary->end())
            if (auto values = parameterValues(it->second)) conductor_->setToState(*values);
        if (auto it = dictionary->find(stateExtendedEntryID); it != dictionary->end())
            if (auto* extended = it->second.get<PlistDictionary>()) conductor_->setExtendedState(*extended);
    }
    // Cleared before the early return, so mappings from the previous state do not survive a null
    // dictionary or one without a mapping entry.
    midiMappings.clear();
    if (!dictionary) return;
    if (auto it = dictionary->find(kMIDIMappingsKey); it != dictionary->end())
        if (auto* list = it->second.get<PlistDictionary>())
            midiMappings = MIDIMappedAUInstrumentParameter::arrayFromDict(*list);
}

// Presets without a dictionary are left out, so this list can be shorter than factoryPresets() and
// its positions do not correspond to preset ids.
std::optional<std::vector<PlistDictionary>> TY5_AUv3_Conductor_Base::factoryPresetDicts() const {
    auto pool = presetsPool();
    if (!pool) return std::nullopt;
    std::vector<PlistDictionary> dictionaries;
    for (const auto& preset : pool->presets())
        if (preset && preset->id() >= 1 && preset->dictionary()) dictionaries.push_back(*preset->dictionary());
    return dictionaries;
}

std::vector<AUAudioUnitPreset> TY5_AUv3_Conductor_Base::factoryPresets() const {
    std::vector<AUAudioUnitPreset> list;
    if (auto pool = presetsPool())
        for (const auto& preset : pool->presets())
            if (preset && preset->id() >= 1) list.push_back({NSInteger(preset->id()), preset->name()});
    return list;
}

// Negative ids mark user presets and ids from 1 up factory ones; a preset with id 0 appears in
// neither list.
std::vector<AUAudioUnitPreset> TY5_AUv3_Conductor_Base::userPresets() const {
    std::vector<AUAudioUnitPreset> list;
    if (auto pool = presetsPool())
        for (const auto& preset : pool->presets())
            if (preset && preset->id() < 0) list.push_back({NSInteger(preset->id()), preset->name()});
    return list;
}

// The old list must be taken before the store changes, since the new one is read from the store
// here.
void TY5_AUv3_Conductor_Base::notifyUserPresetsChanged(const std::vector<AUAudioUnitPreset>& old) {
    userPresetsObservation.changed(old, userPresets());
}

// The host's number is not used: the preset keeps the id it has in the store. Each failure throws
// before the notification, so observers hear only of a completed save.
void TY5_AUv3_Conductor_Base::saveUserPreset(const AUAudioUnitPreset& preset) {
    auto state = fullStateForDocument();
    if (!state) throw PresetError(PresetError::Kind::noDictionary);
    auto pool = presetsPool();
    // A name the store cannot keep is refused before anything is written.
    if (!pool || !isStorableName(preset.name)) throw PresetError(PresetError::Kind::couldNotCreate);
    // Taken ahead of the import, so the comparison starts from the list as it was before this save
    // touched the store.
    const auto before = userPresets();
    auto imported = pool->importPreset(*state, true);
    if (!imported) throw PresetError(PresetError::Kind::couldNotCreate);
    // The host's name, made unique among the store's other presets.
    if (!preset.name.empty() && preset.name != imported->name()) {
        // An empty host name, or one equal to the imported name, skips this and keeps the name the
        // import gave.
        imported->setName(pool->getSafePresetName(preset.name));
    }
    if (!pool->savePreset(imported)) {
        // The imported file goes too, so the preset does not come back at the next start.
        pool->deletePreset(imported);
        throw PresetError(PresetError::Kind::couldNotCreate);
    }
    notifyUserPresetsChanged(before);
}

// Finds the preset by number alone; the name is ignored. An unknown number and a refused deletion
// both end in couldNotDelete, with no notification.
void TY5_AUv3_Conductor_Base::deleteUserPreset(const AUAudioUnitPreset& preset) {
    auto pool = presetsPool();
    if (!pool) throw PresetError(PresetError::Kind::couldNotDelete);
    auto stored = findPreset(*pool, preset.number);
    const auto before = userPresets();
    if (!stored || !pool->deletePreset(stored)) throw PresetError(PresetError::Kind::couldNotDelete);
    notifyUserPresetsChanged(before);
}

// Fails by throwing, not by returning an empty value; setCurrentPreset relies on this to leave
// everything unchanged.
std::optional<PlistDictionary> TY5_AUv3_Conductor_Base::presetState(const AUAudioUnitPreset& preset) {
    auto pool = presetsPool();
    if (!pool) throw PresetError(PresetError::Kind::couldNotFindPreset);
    auto stored = findPreset(*pool, preset.number);
    if (!stored || !stored->dictionary()) throw PresetError(PresetError::Kind::couldNotFindPreset);
    return stored->dictionary();
}

void TY5_AUv3_Conductor_Base::setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) {
    // Deselecting clears only the platform's current preset: the sound stays as it is and no
    // notification is posted.
    if (!preset) {
        AUAudioUnit::setCurrentPreset(std::nullopt);
        return;
    }
    bool applied = false;
    auto factoryDicts = factoryPresetDicts();
    // This count only decides which path is tried first. With three factory dictionaries under ids
    // 1 to 3, numbers 1 and 2 are looked up directly, while 3 and all negative numbers take the
    // presetState path below.
    const auto factoryCount = NSInteger(factoryDicts ? factoryDicts->size() : 0);
    if (preset->number >= 0 && preset->number < factoryCount) {
        // The factory preset's own dictionary (a position in one list need not line up with
        // the other when a factory preset has no dictionary).
        if (auto pool = presetsPool())
            if (auto stored = findPreset(*pool, preset->number); stored && stored->id() >= 1 && stored->dictionary()) {
                // Applies the dictionary to the conductor and mappings only, without going through
                // the platform's full-state setter.
                setStateFromDictionary(stored->dictionary());
                applied = true;
            }
    }
    if (!applied) {
        std::optional<PlistDictionary> state;
        try {
            state = presetState(*preset);
        } catch (const Error& error) {
            print("Unable to restore set for preset " + std::to_string(preset->number) + " - " + preset->name + ": " +
                  error.localizedDescription());
            // Leaves before the platform's setter and the notification, so the earlier preset
            // stays current.
            return;
        }
        setFullStateForDocument(state);
    }
    // Recorded only once the state has been applied, so observers of the notification find the new
    // preset already current.
    AUAudioUnit::setCurrentPreset(preset);
    NotificationUserInfo info;
    info["preset"] = *preset;
    info["presetName"] = preset->name;
    info["presetNumber"] = int64_t(preset->number);
    // Without a conductor the key is still present, holding an empty string.
    info["conductorID"] = conductor_ ? conductor_->conductorID().uuidString() : std::string();
    NotificationCenter::defaultCenter().post(kPresetLoadedNotification, *preset, std::move(info));
}

}  // namespace tessaly
