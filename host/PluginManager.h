#pragma once
// Finding audio-unit components by type, manufacturer and subtype (as text or codes), with an
// optional in-process registration of a unit class first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "platform/units/AudioUnit.h"
#include "platform/units/ComponentDescription.h"

namespace vantor {

enum class PluginType : uint32_t {
    generator = 0,
    effect = 1,
    midiInstrument = 2,
    midiEffect = 3,
    midiProcessor = 4,
};
// Raw values are case indices 0...4, not component type codes.
std::optional<PluginType> pluginType(uint32_t rawValue);
// The component type code ('augn', 'aufx', 'aumu', 'aumf', 'aumi').
platform::OSType kAudioUnitType(PluginType type);

class PluginManager {
public:
    using Components = std::vector<platform::AudioComponentRegistration>;

    // Codes from text: a manufacturer of exactly four characters becomes its code, any other
    // is 0 (any manufacturer); a subtype always goes through fourCC (so a bad one is '????');
    // an absent text or type is 0.
    static platform::AudioComponentDescription getComponentDescription(std::optional<PluginType> type,
                                                                       const std::optional<std::string>& manufacturer,
                                                                       const std::optional<std::string>& subType);
    static platform::AudioComponentDescription getComponentDescription(std::optional<PluginType> type,
                                                                       platform::OSType manufacturerCode,
                                                                       platform::OSType subType);
    static Components getAVComponents(std::optional<PluginType> type, const std::optional<std::string>& manufacturer,
                                      const std::optional<std::string>& subType);
    static Components getAVComponents(const platform::AudioComponentRegistry& from, std::optional<PluginType> type,
                                      const std::optional<std::string>& manufacturer,
                                      const std::optional<std::string>& subType);
    static Components getAVComponents(const platform::AudioComponentRegistry& from, std::optional<PluginType> type,
                                      platform::OSType manufacturerCode, platform::OSType subType);

    // The matching components of the shared registry.
    PluginManager(std::optional<PluginType> type, const std::optional<std::string>& manufacturer,
                  const std::optional<std::string>& subType);
    // Registers the unit factory first, as "<manufacturer>: <subType> " with version 0xFFFFFFFF.
    PluginManager(PluginType type, const std::string& manufacturer, const std::string& subType,
                  platform::AUAudioUnitFactory auSubclass);
    template <typename Unit>
    static PluginManager registering(PluginType type, const std::string& manufacturer, const std::string& subType) {
        return PluginManager(type, manufacturer, subType,
                             [](const platform::AudioComponentDescription& d,
                                platform::AudioComponentInstantiationOptions o) -> std::shared_ptr<platform::AUAudioUnit> {
                                 return std::make_shared<Unit>(d, o);
                             });
    }

    Components components;
};

}  // namespace vantor
