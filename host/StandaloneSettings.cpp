/*
 * Converts the application settings to and from a property-list dictionary and keeps that
 * dictionary under one key of the user defaults. Loading narrows step by step from the store to a
 * value, then a dictionary, then single fields laid over a default-constructed record. Saving
 * builds the whole dictionary and hands it to the store in one call. The key strings appear once
 * in the reader and once in the writer and must match, or a field is lost between save and load.
 */
#include "host/StandaloneSettings.h"

#include <limits>
#include "host/PlistReading.h"
#include "host/UserDefaults.h"
#include "platform/foundation/Console.h"

namespace vantor {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// The field is written only when the key exists and holds a real boolean, so the caller's default
// survives otherwise. An integer 1 does not count as true.
void readBool(const PlistDictionary& d, const char* key, bool& field) {
    if (auto* v = plistread::find(d, key))
        if (auto b = plistread::boolean(*v)) field = *b;
}

// The limits must lie within T, since the final cast does no check of its own. With 0 to 255 for
// numberOfKeys, a stored 300 leaves the default 25, and a stored real 49.0 is taken as 49.
template <typename T>
void readInteger(const PlistDictionary& d, const char* key, int64_t lowest, int64_t highest, T& field) {
    if (auto* v = plistread::find(d, key))
        if (auto i = plistread::integer(*v, lowest, highest)) field = T(*i);
}

}  // namespace

// The link works one way: switching alwaysOn off leaves backgroundAudio as it was.
void AudioInstrumentAppSettings::setAlwaysOn(bool on) {
    alwaysOn = on;
    if (alwaysOn) backgroundAudio = true;
}

AudioInstrumentAppSettings AudioInstrumentAppSettings::fromDictionary(const PlistDictionary& d) {
    AudioInstrumentAppSettings s;
    // Fields are assigned directly and not through setAlwaysOn, so the two audio flags load
    // exactly as stored.
    readBool(d, "alwaysOn", s.alwaysOn);
    readBool(d, "backgroundAudio", s.backgroundAudio);
    // The lower limit of 0 matters because the field is unsigned: a stored -1 would turn into a
    // huge buffer size.
    readInteger(d, "bufferSize", 0, kInt64Max, s.bufferSize);
    readInteger(d, "keyboardOctave", kInt64Min, kInt64Max, s.keyboardOctave);
    readInteger(d, "numberOfKeys", 0, 255, s.numberOfKeys);
    readInteger(d, "keyColorChoice", kInt64Min, kInt64Max, s.keyColorChoice);
    readBool(d, "keyLabelsEnabled", s.keyLabelsEnabled);
    readInteger(d, "onScreenKeyboardVelocity", kInt64Min, kInt64Max, s.onScreenKeyboardVelocity);
    if (auto* v = plistread::find(d, "midiMappings")) {
        // A bad mapping is dropped, the others are kept.
        if (auto* list = v->get<PlistArray>()) {
            for (const auto& item : *list)
                if (auto mapping = MIDIMapBasic::decode(item)) s.midiMappings.push_back(std::move(*mapping));
        }
    }
    // Read by hand because the field is optional: a missing key, a wrong kind or a number outside
    // 0 to 255 leaves it without a channel. The range is that of the byte, not the 16 MIDI
    // channels.
    if (auto* v = plistread::find(d, "midiChannel"))
        if (auto channel = plistread::integer(*v, 0, 255)) s.midiChannel = uint8_t(*channel);
    readInteger(d, "numberOfLaunches", kInt64Min, kInt64Max, s.numberOfLaunches);
    return s;
}

// Nothing here means the value was not a dictionary; an empty dictionary still gives a full record
// of defaults.
std::optional<AudioInstrumentAppSettings> AudioInstrumentAppSettings::fromValue(const PlistValue& value) {
    auto* dictionary = value.get<PlistDictionary>();
    if (!dictionary) return std::nullopt;
    return fromDictionary(*dictionary);
}

std::optional<AudioInstrumentAppSettings> AudioInstrumentAppSettings::fromUserDefaults(const UserDefaults& userDefaults) {
    auto stored = userDefaults.object(kUserDefaultsKey);
    if (!stored) return std::nullopt;
    return fromValue(*stored);
}

std::optional<PlistDictionary> AudioInstrumentAppSettings::settingsAsDictionary() const {
    PlistArray mappings;
    mappings.reserve(midiMappings.size());
    for (const auto& m : midiMappings) mappings.emplace_back(m.encoded());
    PlistDictionary d{
        {"alwaysOn", PlistValue(alwaysOn)},
        {"backgroundAudio", PlistValue(backgroundAudio)},
        // Property lists hold signed integers; no buffer comes near the top of the range.
        {"bufferSize", PlistValue(int64_t(std::min<uint64_t>(bufferSize, uint64_t(kInt64Max))))},
        {"keyboardOctave", PlistValue(keyboardOctave)},
        {"numberOfKeys", PlistValue(int64_t(numberOfKeys))},
        {"keyColorChoice", PlistValue(keyColorChoice)},
        {"keyLabelsEnabled", PlistValue(keyLabelsEnabled)},
        {"onScreenKeyboardVelocity", PlistValue(onScreenKeyboardVelocity)},
        {"midiMappings", PlistValue(std::move(mappings))},
        {"numberOfLaunches", PlistValue(numberOfLaunches)},
    };
    // The absent key is itself the stored form of "no channel", and fromDictionary reads it back
    // that way.
    if (midiChannel) d["midiChannel"] = PlistValue(int64_t(*midiChannel));
    return d;
}

bool AudioInstrumentAppSettings::saveToUserDefaults(UserDefaults& userDefaults) const {
    auto dictionary = settingsAsDictionary();
    if (!dictionary) {
        platform::print("could not encode app settings to dictionary");
        userDefaults.removeObject(kUserDefaultsKey);
        return false;
    }
    // False means the file was not written. The store takes the new value into memory before it
    // writes, so this process reads the new settings even then.
    return userDefaults.set(kUserDefaultsKey, PlistValue(std::move(*dictionary)));
}

}  // namespace vantor
