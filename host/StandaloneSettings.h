#pragma once
// The standalone application's own settings (audio, on-screen keyboard, MIDI, launch counter),
// kept as one dictionary under "appSettings" in the user defaults. Reading decodes each key on
// its own: a missing or malformed value falls back to its default and keeps the others, so a
// settings file written by another version still gives back everything it can.
#include <cstdint>
#include <optional>
#include <vector>
#include "host/MIDIMappings.h"
#include "platform/foundation/PropertyList.h"

namespace vantor {

class UserDefaults;

struct AudioInstrumentAppSettings {
    static constexpr const char* kUserDefaultsKey = "appSettings";

    bool alwaysOn = false;
    bool backgroundAudio = false;
    uint64_t bufferSize = 512;
    int64_t keyboardOctave = 0;
    uint8_t numberOfKeys = 25;
    int64_t keyColorChoice = 0;
    bool keyLabelsEnabled = false;
    int64_t onScreenKeyboardVelocity = 0;
    std::vector<MIDIMapBasic> midiMappings;
    std::optional<uint8_t> midiChannel;
    int64_t numberOfLaunches = 0;

    AudioInstrumentAppSettings() = default;
    // The record stored under "appSettings"; nothing when there is none or it is not a dictionary.
    static std::optional<AudioInstrumentAppSettings> fromUserDefaults(const UserDefaults& userDefaults);
    // Decoding from a dictionary at hand, key by key with the defaults as fallback.
    static AudioInstrumentAppSettings fromDictionary(const platform::PlistDictionary& dictionary);
    static std::optional<AudioInstrumentAppSettings> fromValue(const platform::PlistValue& value);

    // Writes the dictionary form under "appSettings". On failure prints
    // "could not encode app settings to dictionary" and leaves the key without a record.
    bool saveToUserDefaults(UserDefaults& userDefaults) const;
    // The dictionary form: one entry per field; "midiChannel" only when there is a channel.
    std::optional<platform::PlistDictionary> settingsAsDictionary() const;

    // AudioSettings
    void setAlwaysOn(bool on);  // turning it on also turns background audio on
    void setBackgroundAudio(bool on) { backgroundAudio = on; }
    void setBufferSize(uint64_t frames) { bufferSize = frames; }
    // KeyboardSettings
    void setKeyboardOctave(int64_t octave) { keyboardOctave = octave; }
    void setNumberOfKeys(uint8_t keys) { numberOfKeys = keys; }
    void setKeyColorChoice(int64_t choice) { keyColorChoice = choice; }
    void setKeyLabelsEnabled(bool enabled) { keyLabelsEnabled = enabled; }
    void setOnScreenKeyboardVelocity(int64_t velocity) { onScreenKeyboardVelocity = velocity; }
    // MIDISettings
    void setMidiMappings(std::vector<MIDIMapBasic> mappings) { midiMappings = std::move(mappings); }
    void setMIDIChannel(std::optional<uint8_t> channel) { midiChannel = channel; }
    // GeneralAppSettings
    // Stops at the largest count (a stored count may be any integer).
    void incrementLaunchCount() {
        if (numberOfLaunches < INT64_MAX) ++numberOfLaunches;
    }

    bool operator==(const AudioInstrumentAppSettings&) const = default;
};

}  // namespace vantor
