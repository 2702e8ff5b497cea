#pragma once
// The factory presets as people write them: one text file per bank (content/presets/<Bank>.txt),
// each preset a block of "keyword value" lines with parameter values in the units the pages show
// (seconds, hertz, semitones, on/off). Read here into plain records; tools/oxal_presets turns them
// into the store's files through the instrument itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace presetsource {

// How a preset is auditioned by the listening check.
enum class Play { chords, melody, bass, drone, hits };

struct Setting {
    std::string identifier;
    float value = 0;
    int line = 0;
};

struct PresetSource {
    std::string name;
    std::string description;
    std::optional<int64_t> sound1, sound2;
    Play play = Play::chords;
    // The note whose pitch the check measures; none for unpitched sounds.
    std::optional<int> pitchNote = 60;
    // The loudness its audition phrase is set to (dBFS RMS over the phrase) unless it names its
    // masterVolume: "level" of the preset, else of the bank, else -22 for hits and -19 otherwise.
    float level = -19;
    std::vector<Setting> settings;
    int line = 0;
};

struct BankSource {
    std::string resourceName;  // the file's name without ".txt": what the asset folder holds
    std::string name;          // shown in the browser
    std::vector<PresetSource> presets;
    std::string path;
};

struct SoundEntry {
    int64_t id;
    std::string name;
};

// What the parser checks values against: the parameter rows and the sound table.
struct Vocabulary {
    struct Parameter {
        std::string identifier;
        float lower, upper;
        bool toggle;
    };
    std::vector<Parameter> parameters;
    std::vector<SoundEntry> sounds;
};

// Reads one bank file; every mistake is one "path:line: what" text in `errors`.
BankSource parseBank(const std::string& path, const std::string& text, const Vocabulary& vocabulary,
                     std::vector<std::string>& errors);

// The bank files of a folder (every "*.txt"), in name order, the starter bank first.
std::vector<std::string> bankFiles(const std::string& folder);

const char* playName(Play play);

}  // namespace presetsource
