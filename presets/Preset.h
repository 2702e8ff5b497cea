#pragma once
// Presets: one stored sound, the audio unit's whole state as a property-list dictionary tagged
// with "preset-number" (its identity) and "name". Every other key travels unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace tessaly {

// The two foundation names the stores use unqualified. Presets stand on the foundation alone
// (the plug-in's interface reads them), so they do not take every platform layer in through
// platform/names/PlatformNames.h.
using platform::PlistDictionary;
using platform::URL;

using PresetDictionary = platform::PlistDictionary;

inline constexpr const char* kPresetNumberKey = "preset-number";
inline constexpr const char* kPresetNameKey = "name";

// Whether a preset or bank name can be stored: property lists hold no NUL character.
bool isStorableName(const std::string& name);
// Whether a value can be written back as it is: no text or key in it holds a NUL character.
bool isStorable(const platform::PlistValue& value);
bool isStorable(const platform::PlistDictionary& dictionary);

// A dictionary is a preset dictionary when "name" is text and "preset-number" an integer.
bool isValidPresetDictionary(const PresetDictionary& dictionary);

class Preset {
public:
    virtual ~Preset() = default;

    virtual int64_t id() const = 0;
    virtual void setId(int64_t id) = 0;
    // The program-change number; kept only in the object, never in the dictionary.
    virtual std::optional<uint8_t> midiNumber() const = 0;
    virtual void setMidiNumber(std::optional<uint8_t> number) = 0;
    virtual std::string name() const = 0;
    virtual void setName(std::string name) = 0;
    virtual const std::optional<PresetDictionary>& dictionary() const = 0;

    // Writes the dictionary as a property-list file (false, and nothing written, without one).
    virtual bool save(const URL& to) const;
    virtual std::shared_ptr<Preset> duplicate(const std::string& newName, int64_t newID,
                                              std::optional<uint8_t> newMIDINumber) const = 0;
};

using PresetPtr = std::shared_ptr<Preset>;

class PresetFromDictionary : public Preset {
public:
    // Keeps the three values as given; name and number reach the dictionary from the next set.
    PresetFromDictionary(std::optional<PresetDictionary> dictionary, std::string name, int64_t id);

    // A preset from a valid preset dictionary, or nothing.
    static std::shared_ptr<PresetFromDictionary> make(const PresetDictionary& dictionary);
    // A preset from a property-list file whose top level is a preset dictionary, or nothing.
    static std::shared_ptr<PresetFromDictionary> make(const URL& url);

    int64_t id() const override { return id_; }
    void setId(int64_t id) override;
    std::optional<uint8_t> midiNumber() const override { return midiNumber_; }
    void setMidiNumber(std::optional<uint8_t> number) override { midiNumber_ = number; }
    std::string name() const override { return name_; }
    void setName(std::string name) override;
    const std::optional<PresetDictionary>& dictionary() const override { return dictionary_; }
    void setDictionary(std::optional<PresetDictionary> dictionary) { dictionary_ = std::move(dictionary); }

    PresetPtr duplicate(const std::string& newName, int64_t newID,
                        std::optional<uint8_t> newMIDINumber) const override;

private:
    int64_t id_;
    std::string name_;
    std::optional<uint8_t> midiNumber_;
    std::optional<PresetDictionary> dictionary_;
};

// Writes preset and bank dictionaries as XML property-list files, atomically.
struct DictionarySaver {
    static bool save(const platform::PlistDictionary& dictionary, const URL& to);
};

// A bank dictionary with its presets renumbered 1…n in the order of its "presetNumbers".
struct PresetDictionaryConverter {
    platform::PlistDictionary dictionary;

    static std::optional<PresetDictionaryConverter> make(const URL& url);
    static std::optional<PresetDictionaryConverter> make(const platform::PlistDictionary& dict);
};

// An audio unit that can hand out its state as a preset and load presets.
class PresetHandler {
public:
    virtual ~PresetHandler() = default;
    virtual PresetPtr currentStatePreset() const = 0;
    virtual PresetPtr loadedPreset() const = 0;
    virtual void loadPreset(const PresetPtr& preset) = 0;
};

// Reads a property-list file whose top level is a dictionary (any format, within the reading
// limits); nothing otherwise, with the reason in `error`.
std::optional<platform::PlistDictionary> readDictionary(const URL& url, std::string* error = nullptr);

}  // namespace tessaly
