// The instrument's factory presets: written into the asset folder from their text source
// (content/presets) through the instrument itself, so every file holds the unit's own state, and
// checked by ear's proxy: each installed preset plays a phrase and a held note, and its level,
// peak and pitch are measured.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Settings.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "instrument/ParameterTable.h"
#include "instrument/SoundCollection.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OSLog.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/units/RenderDriver.h"
#include "presets/Preset.h"
#include "presets/PresetCollection.h"
#include "sampler/table/AssetLocations.h"
#include "tools/PresetSource.h"

using namespace platform;
namespace fs = std::filesystem;
using presetsource::BankSource;
using presetsource::Play;
using presetsource::PresetSource;
using tessaly::PresetDictionary;

namespace {

constexpr const char* kInitPresetFile = "initPreset.oxalPreset";
constexpr const char* kBanksFolder = "PresetBanks";
constexpr const char* kBankSuffix = ".oxalPresetBank";
// The banks are numbered upwards from here in the order they are read, so adding a bank in between
// shifts the ids of those after it.
constexpr int64_t kFirstBankID = 100;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: oxal_presets write --source DIR [--assets DIR] [--force]\n"
                 "       oxal_presets check --source DIR [--assets DIR] [--renders DIR]\n"
                 "  write    writes the init preset and the factory banks described in DIR (one\n"
                 "           <Bank>.txt per bank) into the asset folder (default: TESSALY_ASSET_ROOT,\n"
                 "           else ~/.local/share/tessaly/assets), through the instrument itself, each\n"
                 "           levelled to its loudness; nothing is done when the source, this program\n"
                 "           and the sound set are as they were at the last write (--force: anyway)\n"
                 "  check    plays every installed factory preset (a phrase and a held note) and\n"
                 "           checks that it sounds: level, no clipping, in tune; --renders keeps\n"
                 "           each render as a WAV file\n"
                 "  --verbose  also the framework's log\n"
                 "  --help     this text\n");
}

// The parsed command line. An empty `assets` means the default asset folder, and an empty
// `renders` means that no WAV files are kept.
struct Options {
    std::string mode, source, assets, renders;
    bool verbose = false, force = false;
};

// Returns nothing on a bad command line, and main then prints the usage. An option that lacks its
// value matches none of the branches above the last and is refused there, as is a second mode
// word.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--source" && hasValue) {
            o.source = argv[++i];
        } else if (a == "--assets" && hasValue) {
            o.assets = argv[++i];
        } else if (a == "--renders" && hasValue) {
            o.renders = argv[++i];
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (o.mode.empty() && (a == "write" || a == "check")) {
            o.mode = a;
        } else {
            return std::nullopt;
        }
    }
    // Both modes read the bank sources: write builds from them, check takes from them what to play
    // and expect.
    if (o.mode.empty() || o.source.empty()) return std::nullopt;
    return o;
}

// A file that can't be opened gives nullopt, which callers can tell from an empty file. Binary
// mode keeps the bytes as they are.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The instrument, made the way a host makes it.
struct Instrument {
    // Owns the instrument; `synth` below is a plain pointer to the same object and is valid for as
    // long as this holds it.
    std::shared_ptr<AUAudioUnit> unit;
    oxal::OxalSynth_AudioUnit* synth = nullptr;

    oxal::Conductor& conductor() { return *synth->synthConductor(); }

    // Collects what a bank source may refer to: the parameters with their ranges and the sounds of
    // the loaded set. The parser checks against the instrument itself in this way, with no second
    // list to keep in step.
    presetsource::Vocabulary vocabulary() {
        presetsource::Vocabulary v;
        for (const auto& r : oxal::kParameterRows)
            v.parameters.push_back({std::string(r.identifier), r.lower, r.upper, r.rounded && r.lower == 0 && r.upper == 1});
        // Ids and names both go in, taken from the sound set this instrument has loaded.
        for (const auto& s : conductor().sfzs().sfzs()) v.sounds.push_back({s.id, s.name});
        return v;
    }

    // Every parameter at its default, then the source's values, sounds and description.
    PresetDictionary stateOf(const PresetSource& p) {
        // One instrument serves all the presets in turn, so without this reset a value set for the
        // previous one would carry over into the next.
        conductor().resetParamsToDefaults();
        // A setting is matched to its table row by identifier; one that matches no row changes
        // nothing here.
        for (const auto& s : p.settings)
            for (const auto& r : oxal::kParameterRows)
                if (r.identifier == s.identifier) conductor().parameter(r.param).set(s.value);
        PlistDictionary extended{{"presetDescription", PlistValue(p.description)}};
        if (p.sound1) extended["layer1SoundID"] = PlistValue(*p.sound1);
        if (p.sound2) extended["layer2SoundID"] = PlistValue(*p.sound2);
        conductor().setExtendedState(extended);
        // Read back from the unit after the changes, so the result has the layout the unit itself
        // saves and restores.
        return *unit->fullStateForDocument();
    }
};

// Prints the reason and returns nullopt when the unit can't be created, and main ends with status
// 1.
std::optional<Instrument> makeInstrument() {
    oxal::registerOxalSynth();
    Instrument i;
    try {
        i.unit = AUAudioUnit::instantiate(oxal::oxalSynthComponentDescription());
    } catch (const Error& error) {
        std::fprintf(stderr, "oxal_presets: could not create the instrument: %s\n", error.localizedDescription().c_str());
        std::fprintf(stderr, "Run scripts/setup to build the default sound set.\n");
        return std::nullopt;
    }
    // The raw pointer survives the return of this struct, because copying or moving the shared
    // pointer leaves the object where it is.
    i.synth = static_cast<oxal::OxalSynth_AudioUnit*>(i.unit.get());
    return i;
}

// Reads and parses each bank file, and gathers the errors of all of them before giving up, so one
// run shows everything there is to correct. A single error makes the whole result nullopt, so
// neither mode works on part of the source.
std::optional<std::vector<BankSource>> readSources(const std::string& folder, Instrument& instrument) {
    const auto vocabulary = instrument.vocabulary();
    std::vector<BankSource> banks;
    std::vector<std::string> errors;
    // Kept across the files, so that a name used in two banks is found.
    std::set<std::string> names;
    for (const auto& path : presetsource::bankFiles(folder)) {
        const auto text = readText(path);
        if (!text) {
            errors.push_back(path + ": cannot be read");
            continue;
        }
        // The bank is added even if its parsing reported errors, so its names still take part in
        // the check for duplicates.
        banks.push_back(presetsource::parseBank(path, *text, vocabulary, errors));
        // The store makes clashing names unique with a number: keep them unique at the source.
        for (const auto& p : banks.back().presets)
            if (!names.insert(p.name).second) errors.push_back(path + ":" + std::to_string(p.line) + ": \"" + p.name + "\" is also in another bank");
    }
    // An empty folder counts as an error; otherwise a write with a wrong path would succeed with
    // no banks and remove the installed ones.
    if (banks.empty()) errors.push_back(folder + ": no bank files (<Bank>.txt)");
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    if (!errors.empty()) return std::nullopt;
    return banks;
}

std::string assetRoot(const Options& o) { return o.assets.empty() ? tessaly::AssetLocations::assetRoot() : o.assets; }

// --- The listening check -------------------------------------------------------------------

struct Note {
    // Both in seconds, with `at` counted from the start of the phrase.
    double at, length;
    uint8_t note, velocity;
};

// Builds the test notes for a kind of sound and sets `seconds` to the stretch over which the level
// is measured. In each case the last note ends before that stretch does. Changing a phrase changes
// the loudness that levelled() arrives at.
std::vector<Note> phrase(Play play, double& seconds) {
    std::vector<Note> notes;
    switch (play) {
        case Play::chords: {
            // One row per chord. They start at 0, 2, 4 and 6 s and are held for 1.8 s, which
            // leaves a gap of 0.2 s before the next.
            const uint8_t chords[4][4] = {{48, 55, 60, 64}, {45, 57, 60, 64}, {41, 57, 60, 65}, {43, 55, 59, 62}};
            for (int c = 0; c < 4; ++c)
                for (uint8_t n : chords[c]) notes.push_back({2.0 * c, 1.8, n, 90});
            seconds = 8;
            break;
        }
        case Play::melody: {
            const uint8_t line[] = {72, 74, 76, 79, 77, 76, 74, 72, 67, 72};
            // Steps of 0.45 s with notes of 0.42 s, nearly joined. The last of the ten starts at
            // 4.05 s and is held for 1.5 s, so it ends at 5.55 s, inside the 6.
            for (size_t i = 0; i < std::size(line); ++i) notes.push_back({0.45 * double(i), i + 1 == std::size(line) ? 1.5 : 0.42, line[i], 100});
            seconds = 6;
            break;
        }
        case Play::bass: {
            const uint8_t line[] = {36, 36, 43, 41, 36, 39, 41, 43, 36};
            // Nine notes half a second apart; the last starts at 4 s and ends at 4.4 s.
            for (size_t i = 0; i < std::size(line); ++i) notes.push_back({0.5 * double(i), 0.4, line[i], 105});
            seconds = 5;
            break;
        }
        case Play::drone:
            // Three notes held together for 6 of the 7 seconds, which gives slow attacks time to
            // open.
            for (uint8_t n : {48, 55, 60}) notes.push_back({0, 6, n, 90});
            seconds = 7;
            break;
        case Play::hits: {
            const uint8_t line[] = {60, 64, 67, 72, 67, 64, 60, 48};
            // Very short notes with long gaps, so that each sound's own decay is heard and not a
            // held level.
            for (size_t i = 0; i < std::size(line); ++i) notes.push_back({0.5 * double(i), 0.12, line[i], 100});
            seconds = 4.5;
            break;
        }
    }
    return notes;
}

// One recorded take; the two sides are filled together and have the same length.
struct Render {
    std::vector<float> left, right;
    double rate = 48000;
};

// Plays `notes` through the unit for `seconds` plus a tail, in 480-frame calls.
Render render(Instrument& instrument, const std::vector<Note>& notes, double seconds, double tail) {
    // A new driver for each take, on the same unit. Callers reset the unit or load a state
    // beforehand when nothing of the last take should be heard.
    UnitRenderDriver driver(instrument.unit);
    Render r;
    r.rate = instrument.unit->outputBusses()[0]->format().sampleRate();
    struct Event {
        int64_t frame;
        uint8_t status, note, velocity;
    };
    std::vector<Event> events;
    for (const auto& n : notes) {
        events.push_back({int64_t(n.at * r.rate), 0x90, n.note, n.velocity});
        events.push_back({int64_t((n.at + n.length) * r.rate), 0x80, n.note, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        // At the same frame a note-off (0x80) sorts before a note-on (0x90), so a note repeated
        // without a gap isn't cut off by its own predecessor's end.
        return a.frame != b.frame ? a.frame < b.frame : a.status < b.status;
    });
    // The tail is recorded after the phrase so that releases and effects are in the take as well.
    const auto total = int64_t((seconds + tail) * r.rate);
    constexpr int64_t kCall = 480;
    size_t next = 0;
    for (int64_t now = 0; now < total; now += kCall) {
        const auto frames = uint32_t(std::min(kCall, total - now));
        for (; next < events.size() && events[next].frame < now + frames; ++next) {
            const uint8_t bytes[3] = {events[next].status, events[next].note, events[next].velocity};
            // The offset from the start of this call. It can't be negative, since the calls before
            // have already used up all events earlier than `now`.
            instrument.unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + (events[next].frame - now), 0, 3, bytes);
        }
        // A failed call ends the take early. What was recorded until then is returned, and the
        // measurements go by its actual length.
        if (driver.render(frames) != noErr) break;
        // Runs whatever the unit has sent to the main queue, which nothing else empties during a
        // take.
        DispatchQueue::main().drain();
        const auto& out = driver.output();
        const float* const* data = out.floatChannelData();
        const uint32_t channels = out.format().channelCount();
        r.left.insert(r.left.end(), data[0], data[0] + frames);
        // A mono unit fills both sides from its single channel.
        r.right.insert(r.right.end(), data[std::min<uint32_t>(1, channels - 1)], data[std::min<uint32_t>(1, channels - 1)] + frames);
    }
    return r;
}

// Amplitude to decibels: 0.5 gives -6.02. Zero, a negative value or a NaN gives -200, a finite
// floor that can still be compared and printed.
double dB(double x) { return x > 0 ? 20 * std::log10(x) : -200; }

// The fundamental of the mono sum in [from, to) s by the normalised square-difference function,
// or 0 when nothing periodic is there.
double fundamental(const Render& r, double from, double to) {
    // The end is limited to what was rendered, so a take that broke off can't be read past its
    // end.
    const auto a = size_t(from * r.rate), b = std::min(r.left.size(), size_t(to * r.rate));
    // Too short a stretch to judge is reported like one without a pitch.
    if (b <= a + 4096) return 0;
    std::vector<double> x(b - a);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5 * (double(r.left[a + i]) + r.right[a + i]);
    // The periods searched, from 2000 Hz down to 30 Hz; at 48000 Hz these are lags of 24 to 1600
    // samples.
    const size_t minLag = size_t(r.rate / 2000), maxLag = size_t(r.rate / 30);
    // The same number of products for each lag, which keeps the sums comparable and x[i + lag]
    // inside the vector up to the longest lag.
    const size_t n = x.size() - maxLag;
    std::vector<double> nsdf(maxLag + 1, 0);
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        double acf = 0, energy = 0;
        for (size_t i = 0; i < n; ++i) {
            acf += x[i] * x[i + lag];
            energy += x[i] * x[i] + x[i + lag] * x[i + lag];
        }
        // Lies between -1 and 1 whatever the loudness, with 1 where the signal repeats exactly
        // after this lag. Silence gives 0 and no division by zero.
        nsdf[lag] = energy > 0 ? 2 * acf / energy : 0;
    }
    double best = 0;
    // Leaves out both end lags, as the peak search below needs a neighbour on each side.
    for (size_t lag = minLag + 1; lag < maxLag; ++lag) best = std::max(best, nsdf[lag]);
    // Where no lag matches at least half as well as a perfect repeat, the sound is taken to have
    // no pitch.
    if (best < 0.5) return 0;
    // The first peak within 90% of the best one: the period, not a multiple of it.
    for (size_t lag = minLag + 1; lag < maxLag; ++lag)
        if (nsdf[lag] >= 0.9 * best && nsdf[lag] >= nsdf[lag - 1] && nsdf[lag] >= nsdf[lag + 1]) {
            // Places the peak between whole lags with a parabola through three points. At 48000
            // Hz, lag 109 is 440.4 Hz and lag 110 is 436.4 Hz, nearly 16 cents apart, so whole
            // lags would be too coarse for the 15-cent limit in listen(). The middle point is the
            // highest, so the shift stays within half a lag.
            const double y0 = nsdf[lag - 1], y1 = nsdf[lag], y2 = nsdf[lag + 1];
            const double d = y0 - 2 * y1 + y2;
            const double shift = d != 0 ? 0.5 * (y0 - y2) / d : 0;
            return r.rate / (double(lag) + shift);
        }
    return 0;
}

// Distance in cents from `f` to the nearest octave of `expected`.
double pitchClassCents(double f, double expected) {
    // fmod drops whole octaves and keeps the sign; the next two lines fold the rest into
    // -600...600. A tone 1100 cents above the expected one comes out as -100, and one exactly an
    // octave above as 0. Both frequencies must be positive.
    double c = std::fmod(1200 * std::log2(f / expected), 1200.0);
    if (c > 600) c -= 1200;
    if (c < -600) c += 1200;
    return c;
}

// Looks a parameter up in the nested "stateDictionary" of a saved state. A missing dictionary, a
// missing entry and an entry of another type all give the fallback.
float stateValue(const PresetDictionary& state, const std::string& identifier, float fallback) {
    const auto values = state.find("stateDictionary");
    if (values == state.end()) return fallback;
    const auto* d = values->second.get<PlistDictionary>();
    if (!d) return fallback;
    const auto v = d->find(identifier);
    if (v == d->end()) return fallback;
    if (const auto* x = v->second.get<double>()) return float(*x);
    // A value may also be stored as an integer, so both number types are accepted.
    if (const auto* i = v->second.get<int64_t>()) return float(*i);
    return fallback;
}

// Keeps a take for listening. A failure is printed but doesn't count against the preset.
void writeWav(const Render& r, const fs::path& path) {
    auto format = AVAudioFormat::standard(r.rate, 2);
    auto buffer = AVAudioPCMBuffer::make(*format, AVAudioFrameCount(r.left.size()));
    // The buffer was made with a capacity; the number of valid frames is a value of its own and
    // has to be set before writing.
    buffer->setFrameLength(AVAudioFrameCount(r.left.size()));
    std::copy(r.left.begin(), r.left.end(), buffer->floatChannelData()[0]);
    std::copy(r.right.begin(), r.right.end(), buffer->floatChannelData()[1]);
    try {
        AVAudioFile::forWriting(URL(path.string()), format->settings())->write(*buffer);
    } catch (const Error& error) {
        std::fprintf(stderr, "could not write %s: %s\n", path.c_str(), error.localizedDescription().c_str());
    }
}

// `finite` is kept apart from the numbers because the peak alone doesn't reveal a NaN.
struct Levels {
    double peak = 0, rms = 0;
    bool finite = true;
};

// Peak over the whole take, RMS over the phrase's first `seconds`.
Levels measure(const Render& r, double seconds) {
    Levels m;
    double sum = 0;
    // Limited to the take's length, so a take that broke off is averaged over the frames it has.
    const auto phraseFrames = std::min(r.left.size(), size_t(seconds * r.rate));
    for (size_t i = 0; i < r.left.size(); ++i)
        for (float s : {r.left[i], r.right[i]}) {
            // std::max keeps the old peak when compared with a NaN, so without this flag a broken
            // sample would leave no trace there.
            if (!std::isfinite(s)) m.finite = false;
            m.peak = std::max(m.peak, double(std::fabs(s)));
            if (i < phraseFrames) sum += double(s) * s;
        }
    // Twice the frames, since both sides went into the sum; the lower limit of 1 avoids dividing
    // by zero on an empty take.
    m.rms = std::sqrt(sum / double(2 * std::max<size_t>(phraseFrames, 1)));
    return m;
}

// What listen() found out about a preset. An empty fault list is a pass; f0 and cents stay 0 for a
// preset without a pitch note.
struct Verdict {
    double peak = 0, rms = 0, cents = 0, f0 = 0;
    bool finite = true;
    std::vector<std::string> faults;
};

// Loads the state, plays the phrase and judges its level, then plays a held note if the source
// names one and judges its pitch. Faults are collected rather than ending the check, so a preset
// can show several at once. The unit is reset at the end for the next preset.
Verdict listen(Instrument& instrument, const PresetDictionary& state, const PresetSource& source, const fs::path& renders) {
    Verdict v;
    instrument.unit->setFullState(state);
    double seconds = 0;
    const auto notes = phrase(source.play, seconds);
    // Three seconds of tail: the peak covers them too, so effects that build up after the last
    // note are checked for clipping, while the RMS covers the phrase alone.
    const Render played = render(instrument, notes, seconds, 3);
    const auto m = measure(played, seconds);
    v.peak = m.peak;
    v.rms = m.rms;
    v.finite = m.finite;
    if (!v.finite) v.faults.push_back("not a number in the output");
    // -0.1 dB is an amplitude of about 0.989, so a peak just short of full scale already counts.
    if (dB(v.peak) > -0.1) v.faults.push_back("clips");
    if (dB(v.rms) < -36) v.faults.push_back("nearly silent");
    if (dB(v.rms) > -8) v.faults.push_back("too loud");
    const bool ownVolume = std::any_of(source.settings.begin(), source.settings.end(),
                                       [](const presetsource::Setting& s) { return s.identifier == "masterVolume"; });
    // levelled() leaves a preset alone that names its own master volume, so such a preset isn't
    // held to the target level. The others may be 3 dB off either way.
    if (!ownVolume && std::fabs(dB(v.rms) - source.level) > 3) v.faults.push_back("off its level");

    if (source.pitchNote) {
        // Stops whatever still rings from the phrase, which would otherwise mix into the pitch
        // measurement; the state is then loaded afresh.
        instrument.unit->reset();
        instrument.unit->setFullState(state);
        const Render held = render(instrument, {{0, 2.2, uint8_t(*source.pitchNote), 100}}, 2.2, 0.3);
        // Skips the first 0.4 s, where the attack is unsteady, and ends well before the note's
        // release at 2.2 s.
        v.f0 = fundamental(held, 0.4, 1.6);
        if (v.f0 <= 0) {
            v.faults.push_back("no steady pitch");
        } else {
            // Either layer's pitch (its semitones and detune) counts.
            double best = 1e9;
            for (int layer : {1, 2}) {
                const std::string prefix = "layer" + std::to_string(layer);
                const float semis = stateValue(state, prefix + "Semitone", 0);
                // The stored 0...1 value becomes -1...1 semitone: 0.5 is no detune and 0.75 is
                // half a semitone up.
                const float detune = -1 + 2 * stateValue(state, prefix + "Detune", 0.5f);
                // Equal temperament from note 69 at 440 Hz, with the layer's semitones and detune
                // added to the note played.
                const double expected = 440 * std::pow(2.0, (*source.pitchNote + semis + detune - 69) / 12.0);
                const double c = pitchClassCents(v.f0, expected);
                // Compares sizes but keeps the sign, so the report shows whether the sound is flat
                // or sharp.
                if (std::fabs(c) < std::fabs(best)) best = c;
            }
            v.cents = best;
            if (std::fabs(best) > 15) v.faults.push_back("out of tune");
        }
        if (!renders.empty()) writeWav(held, renders / (source.name + " - held.wav"));
    }
    if (!renders.empty()) writeWav(played, renders / (source.name + ".wav"));
    instrument.unit->reset();
    return v;
}

// The preset's state with its master volume set so that its audition phrase plays at the preset's
// level (RMS over the phrase), its peaks kept 1.5 dB below full scale: the factory presets sit at
// one loudness whatever the sound set's own levels. A preset that names its master volume keeps it.
PresetDictionary levelled(Instrument& instrument, const PresetSource& p) {
    // Applies the preset to the instrument as well as returning its state; the passes below play
    // what it has just set.
    auto state = instrument.stateOf(p);
    for (const auto& s : p.settings)
        if (s.identifier == "masterVolume") return state;
    // A reference to the live parameter, so setting it changes the next take.
    const auto& volume = instrument.conductor().parameter(oxal::Param::masterGain);
    // The second pass measures what the first one set and corrects what is left, as the output
    // needn't follow the gain exactly.
    for (int pass = 0; pass < 2; ++pass) {
        instrument.unit->reset();
        double seconds = 0;
        const auto notes = phrase(p.play, seconds);
        const Render r = render(instrument, notes, seconds, 1);
        const auto m = measure(r, seconds);
        // A silent take gives no level to work from; the volume stays where it is.
        if (m.rms <= 0 || m.peak <= 0) break;
        double change = p.level - dB(m.rms);
        // The smaller change wins, so the peak limit comes before the loudness. With a target of
        // -18 dB, an RMS of -24 and a peak of -5, the level asks for +6 dB but the peak allows
        // +3.5, and 3.5 is used.
        change = std::min(change, -1.5 - dB(m.peak));
        // Decibels back to a factor on the present volume (+3.5 dB is about 1.5), kept between
        // 0.05 and the top of the parameter's range.
        const float gain = std::clamp(float(volume.value() * std::pow(10.0, change / 20)), 0.05f, oxal::row(oxal::Param::masterGain).upper);
        volume.set(gain);
    }
    instrument.unit->reset();
    // Read again, because the state taken at the start still holds the old volume.
    return *instrument.unit->fullStateForDocument();
}

// What the written files depend on: the source, this program and the sound set they play.
std::string stampOf(const std::vector<BankSource>& banks) {
    std::string all;
    // The path goes in along with the text, so renaming a bank file changes the stamp too.
    for (const auto& bank : banks) all += bank.path + readText(bank.path).value_or("");
    std::error_code e;
    const auto exe = fs::read_symlink("/proc/self/exe", e);
    // Size and modification time stand for the program, so a rebuild makes the presets be written
    // again. The error code keeps a failed lookup from throwing.
    all += std::to_string(fs::file_size(exe, e)) + ":" + std::to_string(fs::last_write_time(exe, e).time_since_epoch().count());
    all += ":" + std::to_string(fs::last_write_time(tessaly::AssetLocations::soundTablePath(), e).time_since_epoch().count());
    // The hash is only ever compared with one this program wrote earlier, never used to identify
    // the content elsewhere.
    return std::to_string(std::hash<std::string>{}(all)) + "\n";
}

// Reads the sources, stops if the stamp says nothing changed, then writes the init preset, the
// banks and, at the end, the new stamp. A source error returns before any file is touched.
int write(const Options& o, Instrument& instrument) {
    const auto banks = readSources(o.source, instrument);
    if (!banks) return 1;
    const fs::path root = assetRoot(o);
    const fs::path folder = root / kBanksFolder;
    const fs::path stampFile = folder / ".written-from";
    const std::string stamp = stampOf(*banks);
    // Levelling plays every preset: skipped when nothing it depends on changed.
    bool current = !o.force && readText(stampFile.string()) == stamp && fs::is_regular_file(root / kInitPresetFile);
    // A matching stamp isn't enough: if a bank file was deleted, everything is written again.
    for (const auto& bank : *banks) current = current && fs::is_regular_file(folder / (bank.resourceName + kBankSuffix));
    if (current) {
        std::printf("Factory presets up to date in %s\n", root.c_str());
        return 0;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "oxal_presets: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    // With no settings and no sound ids, stateOf() yields the bare defaults.
    PresetSource init;
    init.name = "Init";
    init.description = "The instrument as it starts: every control at its default.";
    auto initState = instrument.stateOf(init);
    // The init preset keeps the default sounds: no ids were given, so the state holds the loaded ones.
    initState[tessaly::kPresetNameKey] = PlistValue(init.name);
    // Number 0 is the init preset's; the bank presets count from 1.
    initState[tessaly::kPresetNumberKey] = PlistValue(int64_t(0));
    if (!tessaly::DictionarySaver::save(initState, URL((root / kInitPresetFile).string()))) {
        std::fprintf(stderr, "oxal_presets: cannot write %s\n", (root / kInitPresetFile).c_str());
        return 1;
    }
    // The preset number runs on across the banks: if the first bank holds ten presets, the second
    // starts at 11. Inserting a preset therefore renumbers those that follow.
    int64_t number = 1, bankID = kFirstBankID;
    size_t presets = 0;
    std::set<std::string> written;
    for (const auto& bank : *banks) {
        PlistArray numbers, dictionaries;
        for (const auto& p : bank.presets) {
            auto state = levelled(instrument, p);
            state[tessaly::kPresetNameKey] = PlistValue(p.name);
            state[tessaly::kPresetNumberKey] = PlistValue(number);
            // Increased only after the state above has taken the number, so the bank's number list
            // and its dictionaries agree entry by entry.
            numbers.emplace_back(number++);
            dictionaries.emplace_back(std::move(state));
        }
        presets += bank.presets.size();
        PlistDictionary file{{tessaly::kBankNameKey, PlistValue(bank.name)},
                             {tessaly::kBankIDKey, PlistValue(bankID++)},
                             {tessaly::kBankPresetNumbersKey, PlistValue(std::move(numbers))},
                             {tessaly::kBankCanEditBankKey, PlistValue(false)},
                             {tessaly::kBankCanEditPresetsKey, PlistValue(false)},
                             {tessaly::kBankPresetDictionariesKey, PlistValue(std::move(dictionaries))}};
        const fs::path path = folder / (bank.resourceName + kBankSuffix);
        if (!tessaly::DictionarySaver::save(file, URL(path.string()))) {
            std::fprintf(stderr, "oxal_presets: cannot write %s\n", path.c_str());
            return 1;
        }
        // Remembered for the cleanup below, which removes each bank file that isn't in this set.
        written.insert(path.filename().string());
    }
    // Banks dropped from the source leave the folder too: it holds only what the source says.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == kBankSuffix && !written.count(entry.path().filename().string()))
            fs::remove(entry.path(), ec);
    // Comes after all the saves: when the sources have changed and a save fails, the old stamp
    // stays, doesn't match, and the next run writes again.
    std::ofstream(stampFile) << stamp;
    std::printf("Wrote %zu factory presets in %zu banks and the init preset to %s\n", presets, banks->size(), root.c_str());
    return 0;
}

// Plays the presets as installed in the asset folder, not as the sources would build them now; the
// sources say what to expect of each. Problems are counted and the check goes on, so one run
// covers all the banks. The exit status is 1 if there was any.
int check(const Options& o, Instrument& instrument) {
    const auto banks = readSources(o.source, instrument);
    if (!banks) return 1;
    const fs::path root = assetRoot(o);
    int failures = 0;
    // For problems found before a preset can be played; those found by listening are counted
    // further down.
    auto fault = [&](const std::string& text) {
        std::printf("FAIL %s\n", text.c_str());
        ++failures;
    };
    if (!fs::is_regular_file(root / kInitPresetFile)) fault((root / kInitPresetFile).string() + " is missing");
    const fs::path renders = o.renders;
    if (!renders.empty()) fs::create_directories(renders);
    std::printf("%-22s %-10s %8s %8s %9s %7s  %s\n", "preset", "bank", "peak dB", "rms dB", "f0 Hz", "cents", "verdict");
    for (const auto& bank : *banks) {
        const fs::path path = root / kBanksFolder / (bank.resourceName + kBankSuffix);
        const auto file = dictionaryWithContentsOf(URL(path.string()));
        // Without a file this is an empty iterator, which the next line never looks at because it
        // tests `file` first.
        const auto list = file ? file->find(tessaly::kBankPresetDictionariesKey) : PlistDictionary::const_iterator{};
        const auto* installed = file && list != file->end() ? list->second.get<PlistArray>() : nullptr;
        if (!installed) {
            fault(path.string() + " is missing or unreadable (run scripts/setup)");
            continue;
        }
        for (const auto& source : bank.presets) {
            // Will point into `file`, which lives until the end of this bank's turn.
            const PresetDictionary* state = nullptr;
            // Looks the preset up by name, not by position, so an installed bank in another order
            // is still matched; entries without a text name are passed over.
            for (const auto& entry : *installed)
                if (const auto* d = entry.get<PlistDictionary>())
                    if (auto n = d->find(tessaly::kPresetNameKey); n != d->end() && n->second.get<std::string>() &&
                                                                     *n->second.get<std::string>() == source.name)
                        state = d;
            if (!state) {
                fault(source.name + " is not in " + path.string() + " (run scripts/setup)");
                continue;
            }
            const auto v = listen(instrument, *state, source, renders);
            std::string verdict = v.faults.empty() ? "ok" : "";
            for (const auto& f : v.faults) verdict += (verdict.empty() ? "" : ", ") + f;
            std::printf("%-22s %-10s %8.1f %8.1f %9.1f %7.1f  %s\n", source.name.c_str(), bank.resourceName.c_str(),
                        dB(v.peak), dB(v.rms), v.f0, v.cents, verdict.c_str());
            // Counts the preset once, however many faults it has.
            if (!v.faults.empty()) ++failures;
        }
    }
    std::printf("%d preset%s failed\n", failures, failures == 1 ? "" : "s");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        usage(stderr);
        return 2;
    }
    // Set before the instrument is made, so that the messages of its loading follow the choice as
    // well.
    tessaly::Settings::enableLogging.store(options->verbose);
    if (options->verbose) platform::setDetailPrinting(true);
    // Rendering runs faster than real time, so the level taps' threads fall behind by design.
    if (!options->verbose)
        setOSLogSink([](const OSLogRecord& r) {
            // Drops the "taps" category alone; other messages still reach standard error, as they
            // may explain a failure.
            if (r.category != "taps")
                std::fprintf(stderr, "[%s:%s] %s\n", r.subsystem.c_str(), r.category.c_str(), r.message.c_str());
        });
    // Put into the environment before the instrument is made, so that asset lookups from then on
    // can find the chosen folder.
    if (!options->assets.empty()) setenv(tessaly::AssetLocations::kRootVariable, options->assets.c_str(), 1);
    auto instrument = makeInstrument();
    if (!instrument) return 1;
    // parseOptions lets no mode but "write" and "check" through, so anything else here is a check.
    return options->mode == "write" ? write(*options, *instrument) : check(*options, *instrument);
}
