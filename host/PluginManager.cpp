/*
 * Looks up audio-unit components by a type, manufacturer and subtype filter in which 0 marks an
 * absent part. The text overloads turn their strings into four-character codes and meet the code
 * overloads at one description builder, so both routes search alike. The constructors query the
 * shared registry and keep the result in components, a snapshot that later registrations do not
 * change. The second constructor registers a unit class before it searches.
 */
#include "host/PluginManager.h"

#include "host/HelperExtensions.h"

namespace vantor {

using platform::AudioComponentDescription;
using platform::OSType;

std::optional<PluginType> pluginType(uint32_t rawValue) {
    // Converting any uint32_t to this enum is legal in C++, so without this bound 5 would become a
    // PluginType with no enumerator. The 4 is midiProcessor; a new enumerator needs the bound
    // raised and a case in the switch below.
    if (rawValue > 4) return std::nullopt;
    return PluginType(rawValue);
}

OSType kAudioUnitType(PluginType type) {
    switch (type) {
        case PluginType::generator: return platform::kAudioUnitType_Generator;
        case PluginType::effect: return platform::kAudioUnitType_Effect;
        case PluginType::midiInstrument: return platform::kAudioUnitType_MusicDevice;
        case PluginType::midiEffect: return platform::kAudioUnitType_MusicEffect;
        case PluginType::midiProcessor: return platform::kAudioUnitType_MIDIProcessor;
    }
    // Reached only by a value cast from outside the enumerators. With no default label, a compiler
    // can still warn when an enumerator lacks a case.
    return 0;
}

namespace {

OSType manufacturerCode(const std::optional<std::string>& manufacturer) {
    // size() counts bytes, so four letters outside ASCII in UTF-8 do not pass. Text of the wrong
    // length, the empty string included, gives 0 and so widens the search instead of failing it.
    return manufacturer && manufacturer->size() == 4 ? fourCC(*manufacturer) : 0;
}

OSType subTypeCode(const std::optional<std::string>& subType) {
    // Only an absent subtype gives 0. A present but empty one is still handed to fourCC, so the
    // two are different filters.
    return subType ? fourCC(*subType) : 0;
}

}  // namespace

AudioComponentDescription PluginManager::getComponentDescription(std::optional<PluginType> type, OSType manufacturer,
                                                                 OSType subType) {
    AudioComponentDescription description;
    description.componentType = type ? kAudioUnitType(*type) : 0;
    description.componentSubType = subType;
    description.componentManufacturer = manufacturer;
    return description;
}

AudioComponentDescription PluginManager::getComponentDescription(std::optional<PluginType> type,
                                                                 const std::optional<std::string>& manufacturer,
                                                                 const std::optional<std::string>& subType) {
    return getComponentDescription(type, manufacturerCode(manufacturer), subTypeCode(subType));
}

PluginManager::Components PluginManager::getAVComponents(const platform::AudioComponentRegistry& from,
                                                         std::optional<PluginType> type, OSType manufacturer,
                                                         OSType subType) {
    return from.components(getComponentDescription(type, manufacturer, subType));
}

PluginManager::Components PluginManager::getAVComponents(const platform::AudioComponentRegistry& from,
                                                         std::optional<PluginType> type,
                                                         const std::optional<std::string>& manufacturer,
                                                         const std::optional<std::string>& subType) {
    return from.components(getComponentDescription(type, manufacturer, subType));
}

PluginManager::Components PluginManager::getAVComponents(std::optional<PluginType> type,
                                                         const std::optional<std::string>& manufacturer,
                                                         const std::optional<std::string>& subType) {
    return getAVComponents(platform::AudioComponentRegistry::shared(), type, manufacturer, subType);
}

PluginManager::PluginManager(std::optional<PluginType> type, const std::optional<std::string>& manufacturer,
                             const std::optional<std::string>& subType)
    : components(getAVComponents(type, manufacturer, subType)) {}

// The search runs in the body and not in an initializer, as in the other constructor, because the
// registration has to come first; searched earlier, components would miss the new unit.
PluginManager::PluginManager(PluginType type, const std::string& manufacturer, const std::string& subType,
                             platform::AUAudioUnitFactory auSubclass) {
    // The registration and the search below convert the same three values by the same functions,
    // so the unit is looked up under the codes it was registered with.
    const AudioComponentDescription description = getComponentDescription(type, manufacturer, subType);
    platform::AUAudioUnit::registerSubclass(std::move(auSubclass), description, manufacturer + ": " + subType + " ",
                                            0xFFFFFFFF);
    components = getAVComponents(type, manufacturer, subType);
}

}  // namespace vantor
