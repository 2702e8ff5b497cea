/*
 * Turns the text of a preset bank into plain records and lists the bank files of a folder.
 * parseBank goes through the text line by line, splits each line into a keyword and a value, and
 * applies it to the bank or to the preset opened last, so the order of lines matters. Keywords it
 * doesn't handle itself are looked up as parameters in the vocabulary. Mistakes are collected as
 * text while reading goes on, so one run shows them all. Values that depend on the whole text,
 * such as the levels, are settled after the last line.
 */
#include "tools/PresetSource.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace presetsource {

namespace {

// The carriage return is stripped too, because std::getline removes only the newline and files
// with Windows line endings would keep it in their values.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The whole text has to be a number: "12 Hz" stops before the end and is refused. from_chars also
// accepts "inf" and "nan", which the last test rejects. It ignores the locale, so the decimal
// point stays a point.
std::optional<double> number(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Compares with playName, so each spelling is kept in one place. A new Play value must be added to
// this list as well, or its name won't be recognised.
std::optional<Play> playFrom(const std::string& text) {
    for (Play p : {Play::chords, Play::melody, Play::bass, Play::drone, Play::hits})
        if (text == playName(p)) return p;
    return std::nullopt;
}

// "word rest of the line": the first word and what follows it, both trimmed.
std::pair<std::string, std::string> keyAndValue(const std::string& line) {
    // Only the first word is split off, so "sound1 12 Soft Pad" gives "sound1" and "12 Soft Pad";
    // a second call on that value separates the id from the name. The line must arrive trimmed, or
    // a leading blank would give an empty key.
    const auto space = line.find_first_of(" \t");
    if (space == std::string::npos) return {line, {}};
    return {line.substr(0, space), trimmed(line.substr(space))};
}

}  // namespace

const char* playName(Play play) {
    switch (play) {
        case Play::chords: return "chords";
        case Play::melody: return "melody";
        case Play::bass: return "bass";
        case Play::drone: return "drone";
        case Play::hits: return "hits";
    }
    return "chords";
}

// The bank is returned even when mistakes were found and may then be incomplete, so a caller has
// to look at `errors` before using it.
BankSource parseBank(const std::string& path, const std::string& text, const Vocabulary& vocabulary,
                     std::vector<std::string>& errors) {
    BankSource bank;
    bank.path = path;
    bank.resourceName = std::filesystem::path(path).stem().string();
    Play bankPlay = Play::chords;
    std::optional<float> bankLevel;
    // Grows together with bank.presets, one entry per preset. An empty entry means the preset gave
    // no level, which the default in PresetSource couldn't show.
    std::vector<std::optional<float>> levels;  // each preset's own, by position
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    // Null until the first preset line. It points into bank.presets, whose elements move when the
    // vector grows, so it is set again after each push_back.
    PresetSource* preset = nullptr;
    auto fail = [&](const std::string& what) { errors.push_back(path + ":" + std::to_string(lineNumber) + ": " + what); };

    while (std::getline(in, raw)) {
        ++lineNumber;
        // A # starts a comment anywhere in the line, so names and descriptions can't contain one:
        // "about In C# minor" keeps only "In C".
        const auto hash = raw.find('#');
        const std::string line = trimmed(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (line.empty()) continue;
        const auto [key, value] = keyAndValue(line);
        if (key == "bank") {
            if (!bank.name.empty()) fail("a second bank name");
            bank.name = value;
            if (value.empty()) fail("the bank has no name");
            continue;
        }
        if (key == "preset") {
            if (value.empty()) fail("a preset without a name");
            // Runs before the new preset is added, so it can't match itself. A repeated name is
            // still added, which gives the lines below it a preset to belong to.
            for (const auto& p : bank.presets)
                if (p.name == value) fail("a second preset named \"" + value + "\"");
            bank.presets.push_back({});
            preset = &bank.presets.back();
            preset->name = value;
            preset->play = bankPlay;
            preset->line = lineNumber;
            levels.emplace_back();
            continue;
        }
        if (key == "level") {
            const auto v = number(value);
            if (!v || *v < -40 || *v > -6) {
                fail("level takes a loudness in dBFS from -40 to -6");
                continue;
            }
            (preset ? levels.back() : bankLevel) = float(*v);
            continue;
        }
        // Before the first preset this sets the way to play that later presets start with. It has
        // to stand ahead of the check for a missing preset, which would refuse it.
        if (key == "play" && !preset) {
            if (auto p = playFrom(value)) bankPlay = *p;
            else fail("unknown way to play \"" + value + "\"");
            continue;
        }
        if (!preset) {
            fail("\"" + key + "\" before the first preset");
            continue;
        }
        if (key == "about") {
            // Several about lines are joined with single spaces into one description.
            preset->description += (preset->description.empty() ? "" : " ") + value;
        } else if (key == "play") {
            if (auto p = playFrom(value)) preset->play = *p;
            else fail("unknown way to play \"" + value + "\"");
        } else if (key == "pitch") {
            if (value == "none") {
                preset->pitchNote.reset();
            } else if (auto n = number(value); n && *n >= 0 && *n <= 127 && *n == std::floor(*n)) {
                preset->pitchNote = int(*n);
            } else {
                fail("pitch takes a MIDI note or none");
            }
        } else if (key == "sound1" || key == "sound2") {
            // "sound1 ID NAME": the name must be the table's, so a wrong id is caught here.
            const auto [idText, name] = keyAndValue(value);
            // An id that isn't a number stays empty and matches no sound, so it gets the same
            // message as an unknown id.
            const auto id = number(idText);
            const auto found = std::find_if(vocabulary.sounds.begin(), vocabulary.sounds.end(),
                                            [&](const SoundEntry& s) { return id && double(s.id) == *id; });
            if (found == vocabulary.sounds.end()) {
                fail("no sound with id " + idText);
            } else if (!name.empty() && name != found->name) {
                fail("sound " + idText + " is \"" + found->name + "\", not \"" + name + "\"");
            } else {
                (key == "sound1" ? preset->sound1 : preset->sound2) = found->id;
            }
        } else {
            // Parameters come last, so an identifier equal to one of the keywords above could
            // never be set from a bank file.
            const auto p = std::find_if(vocabulary.parameters.begin(), vocabulary.parameters.end(),
                                        [&](const Vocabulary::Parameter& q) { return q.identifier == key; });
            if (p == vocabulary.parameters.end()) {
                fail("no parameter \"" + key + "\"");
                continue;
            }
            std::optional<double> v;
            // A toggle accepts only the words on and off, stored as 1 and 0; a written 1 is
            // refused.
            if (p->toggle && (value == "on" || value == "off")) v = value == "on" ? 1.0 : 0.0;
            else if (!p->toggle) v = number(value);
            if (!v) {
                fail(key + (p->toggle ? " takes on or off" : " takes a number"));
                continue;
            }
            // Both limits are allowed values.
            if (*v < p->lower || *v > p->upper) {
                std::ostringstream range;
                range << key << " " << value << " is outside " << p->lower << " ... " << p->upper;
                fail(range.str());
                continue;
            }
            // A repeated setting is reported but still appended.
            for (const auto& s : preset->settings)
                if (s.identifier == key) fail(key + " set twice");
            preset->settings.push_back({key, float(*v), lineNumber});
        }
    }
    // Done after reading because a preset's play line may come after its level or be its last
    // line. The preset's own level wins, then the bank's, then the default: hits without any level
    // get -22, but -16 if the bank says "level -16".
    for (size_t i = 0; i < bank.presets.size(); ++i) {
        auto& p = bank.presets[i];
        p.level = levels[i] ? *levels[i] : bankLevel ? *bankLevel : p.play == Play::hits ? -22.0f : -19.0f;
    }
    if (bank.name.empty()) errors.push_back(path + ": no \"bank\" line");
    // A missing entry has no line of its own, so the message points at the line that opened the
    // preset.
    for (const auto& p : bank.presets) {
        if (p.description.empty()) errors.push_back(path + ":" + std::to_string(p.line) + ": " + p.name + " has no description");
        if (!p.sound1 || !p.sound2) errors.push_back(path + ":" + std::to_string(p.line) + ": " + p.name + " needs sound1 and sound2");
    }
    return bank;
}

std::vector<std::string> bankFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const bool aStarter = std::filesystem::path(a).stem() == "StarterBank";
        const bool bStarter = std::filesystem::path(b).stem() == "StarterBank";
        // If just one of the two is the starter bank, it goes first; otherwise the full paths
        // decide. Two equal paths compare false both ways, as std::sort requires.
        return aStarter != bStarter ? aStarter : a < b;
    });
    return files;
}

}  // namespace presetsource
