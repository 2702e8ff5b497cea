#pragma once
// MIDI learn: what a mapping is (a parameter address bound to a controller number), the
// protocols through which the learning screen sees and drives the mappings, the two stored
// forms and the mapping state shared by the MIDI receive thread and the main thread.
//
// Stored form (user defaults and a unit's full state, key "midiMappings"): a dictionary whose
// keys are fresh UUID texts with no meaning, each value {"name": text, "cc": int, "address": int}.
// Encoded form (a field of the settings record): {"id": int, "cc": int, "name": text}.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"

namespace vantor {

class UserDefaults;

// One mappable control: a parameter address and its display name.
class NamedIdentifiable {
public:
    virtual ~NamedIdentifiable() = default;
    // A new random identifier on every read.
    virtual platform::UUID uuid() const { return platform::UUID(); }
    virtual int64_t id() const = 0;
    virtual std::string name() const = 0;
};

class NamedID : public NamedIdentifiable {
public:
    NamedID(int64_t id, std::string name) : id_(id), name_(std::move(name)) {}
    int64_t id() const override { return id_; }
    std::string name() const override { return name_; }

private:
    int64_t id_;
    std::string name_;
};

class MIDIMapDefinition : public NamedIdentifiable {
public:
    virtual uint8_t cc() const = 0;
    // The stored form of one mapping: exactly "name", "cc" and "address".
    std::optional<platform::PlistDictionary> dictionary() const;
};

using MIDIMapDefinitionList = std::vector<std::shared_ptr<const MIDIMapDefinition>>;
using NamedIdentifiableList = std::vector<std::shared_ptr<const NamedIdentifiable>>;

class MIDIMapBasic : public MIDIMapDefinition {
public:
    // Controller numbers a stored or encoded mapping may hold (MIDI controllers 0...127).
    static constexpr int64_t kHighestController = 127;

    MIDIMapBasic(int64_t id, uint8_t cc, std::string name) : id_(id), cc_(cc), name_(std::move(name)) {}
    // Keeps only the id, controller number and name of any definition.
    explicit MIDIMapBasic(const MIDIMapDefinition& definition)
        : MIDIMapBasic(definition.id(), definition.cc(), definition.name()) {}

    int64_t id() const override { return id_; }
    uint8_t cc() const override { return cc_; }
    std::string name() const override { return name_; }
    bool operator==(const MIDIMapBasic& other) const {
        return id_ == other.id_ && cc_ == other.cc_ && name_ == other.name_;
    }

    // From the stored form: nothing when the dictionary is empty, "cc" is not an integer
    // 0...127, "name" is not text or "address" is not a non-negative integer.
    static std::optional<MIDIMapBasic> fromDictionary(const platform::PlistDictionary& dictionary);
    // The stored form of a list: one entry per definition under a fresh upper-case UUID text.
    static std::optional<platform::PlistDictionary> dictFromArray(const MIDIMapDefinitionList& midiMappings);
    static std::optional<platform::PlistDictionary> dictFromArray(const std::vector<MIDIMapBasic>& midiMappings);
    // Every value that is a valid stored mapping, keys ignored; other values are skipped.
    static std::vector<MIDIMapBasic> arrayFromDictionaries(const platform::PlistDictionary& dict);

    // The encoded form {"id", "cc", "name"} and back (nothing when a key is missing or invalid).
    platform::PlistDictionary encoded() const;
    static std::optional<MIDIMapBasic> decode(const platform::PlistValue& value);

    static MIDIMapDefinitionList definitions(const std::vector<MIDIMapBasic>& mappings);
    static std::vector<MIDIMapBasic> basics(const MIDIMapDefinitionList& definitions);

private:
    int64_t id_;
    uint8_t cc_;
    std::string name_;
};

// What the learning screen reads.
class MIDIMapDataSource {
public:
    virtual ~MIDIMapDataSource() = default;
    virtual MIDIMapDefinitionList midiMappings() const = 0;
    virtual void setMidiMappings(const MIDIMapDefinitionList& midiMappings) = 0;
    virtual NamedIdentifiableList mappableControls() const = 0;
    virtual std::vector<int64_t> currentlyLearningIDs() const = 0;
    // The mappable controls that no mapping names, in the order of mappableControls().
    NamedIdentifiableList unmappedControls() const;
};

// What the learning screen asks for.
class MIDIMapDelegate {
public:
    virtual ~MIDIMapDelegate() = default;
    virtual void prepareToLearnForParam(int64_t id) = 0;
    virtual void deleteMapping(int64_t id) = 0;
    virtual void finishLearning(int64_t id) = 0;
    virtual void finishLearningAll() = 0;
};

// The mapping list and the learning list of a MIDI manager. The MIDI receive thread learns and
// looks up controllers while the main thread reads and edits the lists: every operation takes
// one mutex (the receive thread is not the render thread, so it may wait).
class MIDIMappingState {
public:
    static constexpr const char* kMIDIMappingKey = "midiMappings";

    std::vector<MIDIMapBasic> mappings() const;
    void setMappings(std::vector<MIDIMapBasic> mappings);
    std::vector<int64_t> learningIDs() const;
    bool isLearning() const;

    // Adds the address unless it is already learning.
    void prepareToLearn(int64_t id);
    // Removes the first occurrence of the address.
    void finishLearning(int64_t id);
    // Empties the learning list (saving is the caller's: see saveToUserDefaults).
    void finishLearningAll();
    // Removes every mapping of the address.
    void deleteMapping(int64_t id);

    // One learning step for a controller number: for each learning address that names one of
    // `controls`, its first mapping is replaced by one with this controller. Returns how many
    // mappings were appended (the caller posts "midiLearnCCReceived" once per mapping).
    size_t learn(uint8_t cc, const NamedIdentifiableList& controls);
    // The parameter addresses bound to a controller number, in mapping order.
    std::vector<int64_t> addressesFor(uint8_t cc) const;

    // The user-defaults store: loading replaces the list (nothing stored: an empty list);
    // saving writes the whole list, removes the key when there is nothing to write, and prints
    // "saved midi mappings to userDefaults".
    void loadFromUserDefaults(const UserDefaults& defaults);
    void saveToUserDefaults(UserDefaults& defaults) const;

    // The full-state store of hosted units: the mappings found under "midiMappings" of each
    // state, in order; and a state with its "midiMappings" entry set to the whole list.
    static std::vector<MIDIMapBasic> mappingsFromFullStates(const std::vector<std::optional<platform::PlistDictionary>>& states);
    std::optional<platform::PlistDictionary> fullStateWithMappings(const std::optional<platform::PlistDictionary>& state) const;

private:
    mutable std::mutex mutex_;
    std::vector<MIDIMapBasic> mappings_;
    std::vector<int64_t> learning_;
};

}  // namespace vantor
