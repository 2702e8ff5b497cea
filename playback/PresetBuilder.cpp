/*
 * Turns a list of zone dictionaries into an XML property list and writes it to a path. Small
 * helpers return finished text fragments at fixed indents, and these are nested by plain
 * concatenation: envelope, connection and zone text go into a layer, and layers go into the
 * document. The zone walk gathers two strings in step, the file references and the layers, tied
 * together by sample numbers. The file is written once after that walk, so a zone that stops it
 * early leaves the target path untouched. Nothing is kept between calls.
 */
#include "playback/PresetBuilder.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "engine/Log.h"
#include "platform/foundation/AtomicFile.h"

namespace tessaly {

using platform::PlistDictionary;
using platform::PlistValue;

// The switch has no default, so a value outside the four enumerators falls through to the empty
// string. The preset builder below compares zones against the literals "loop" and "hold", so those
// spellings have to stay in step with it.
std::string rawValue(SampleTriggerMode mode) {
    switch (mode) {
    case SampleTriggerMode::Hold: return "hold";
    case SampleTriggerMode::Trigger: return "trigger";
    case SampleTriggerMode::Loop: return "loop";
    case SampleTriggerMode::Repeat: return "repeat";
    }
    return {};
}

// Searches through rawValue, so the spellings live in one place. The match is exact: "loop" is
// found, "Loop" gives nullopt. A new mode has to be added to this list as well as to the switch.
std::optional<SampleTriggerMode> sampleTriggerMode(const std::string& raw) {
    for (auto m : {SampleTriggerMode::Hold, SampleTriggerMode::Trigger, SampleTriggerMode::Loop, SampleTriggerMode::Repeat})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

// Works in one pass over the input, so the ampersands it adds are not escaped a second time: a&<b
// becomes a&amp;&lt;b. Other bytes are copied as they are, which keeps multi-byte UTF-8 characters
// whole.
std::string escapeXML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string plistReal(double value) {
    char buf[64];
    // The shortest digits that read back as the same double, with a point whatever the locale. No
    // terminator is written, hence the string built from the two pointers.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, r.ptr);
    // Whole numbers come out bare, so 20000 becomes "20000.0", while 100000 is already "1e+05" and
    // stays. Without the finite test an infinity would turn into "inf.0".
    if (std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string pad(int n) { return std::string(size_t(n), ' '); }
// The key is inserted unescaped, so callers must pass names free of markup characters.
std::string key(int at, const std::string& k) { return pad(at) + "<key>" + k + "</key>\n"; }
std::string integer(int at, const std::string& k, int64_t v) {
    return key(at, k) + pad(at) + "<integer>" + std::to_string(v) + "</integer>\n";
}
// Takes digits as text, for values that must appear exactly as given: "0.004999999888241291" would
// not survive being rounded to a shorter double by a caller.
std::string realText(int at, const std::string& k, const std::string& text) {
    return key(at, k) + pad(at) + "<real>" + text + "</real>\n";
}
std::string real(int at, const std::string& k, double v) { return realText(at, k, plistReal(v)); }
std::string boolean(int at, const std::string& k, bool v) { return key(at, k) + pad(at) + (v ? "<true/>\n" : "<false/>\n"); }
std::string string(int at, const std::string& k, const std::string& v) {
    return key(at, k) + pad(at) + "<string>" + escapeXML(v) + "</string>\n";
}

// The defaults give zero times and full sustain; the preset builder changes just the attack and
// the release.
struct Envelope {
    int id = 0;
    double delay = 0, attack = 0, hold = 0, decay = 0, sustain = 1, release = 0;
};

// Emits stages 0 to 6 in order. Stage 4 differs from the others in carrying a level and no curve
// or time, so it bypasses the lambda, and stage 6 has a fixed time that no field of the envelope
// controls.
std::string envelopeText(const Envelope& e) {
    std::string t = pad(34) + "<dict>\n" + integer(38, "ID", e.id) + key(38, "Stages") + pad(38) + "<array>\n";
    auto stage = [&](int curve, int n, double time) {
        t += pad(42) + "<dict>\n" + integer(46, "curve", curve) + integer(46, "stage", n) + real(46, "time", time) +
             pad(42) + "</dict>\n";
    };
    stage(20, 0, e.delay);
    stage(22, 1, e.attack);
    stage(20, 2, e.hold);
    stage(20, 3, e.decay);
    t += pad(42) + "<dict>\n" + real(46, "level", e.sustain) + integer(46, "stage", 4) + pad(42) + "</dict>\n";
    stage(20, 5, e.release);
    t += pad(42) + "<dict>\n" + integer(46, "curve", 20) + integer(46, "stage", 6) +
         realText(46, "time", "0.004999999888241291") + pad(42) + "</dict>\n";
    t += pad(38) + "</array>\n" + boolean(38, "enabled", true) + pad(34) + "</dict>\n";
    return t;
}

std::string connectionText(int id, int64_t destination, int64_t source, const std::string& scale, bool inverse) {
    return pad(34) + "<dict>\n" + integer(38, "ID", id) + integer(38, "control", 0) +
           integer(38, "destination", destination) + boolean(38, "enabled", true) + boolean(38, "inverse", inverse) +
           realText(38, "scale", scale) + integer(38, "source", source) + integer(38, "transform", 1) + pad(34) +
           "</dict>\n";
}

// Shifts the per-layer destinations and one source by 256 for each layer, while sources 300 and
// 301 are common to all. Layer 1 gives destination 816840704 + 256 = 816840960 and source
// 536870912 + 256 = 536871168. Two layers with the same number would therefore share destinations.
std::string layerConnections(int layer) {
    const int64_t l = int64_t(layer) * 256;
    return connectionText(0, 816840704 + l, 300, "12800", false) +
           connectionText(1, 1343225856 + l, 536870912 + l, "-96", true) +
           connectionText(2, 1343225856 + l, 301, "-96", true);
}

// The connections of the default layer, used when the caller supplies neither layers nor
// connections. They sit in a table because control and transform vary here, unlike in
// connectionText.
std::string fixedConnections() {
    struct Row {
        int id, control;
        int64_t destination;
        bool inverse;
        const char *scale, *max, *min;
        int64_t source;
        int transform;
    };
    const Row rows[] = {
        {0, 0, 816840704, false, "12800", nullptr, nullptr, 300, 1},
        {1, 0, 1343225856, true, "-96", nullptr, nullptr, 301, 2},
        {2, 0, 1343225856, true, "-96", nullptr, nullptr, 7, 2},
        {4, 0, 1344274432, false, nullptr, "0.50800001621246338", "-0.50800001621246338", 10, 1},
        {7, 241, 816840704, false, nullptr, "12800", "-12800", 224, 1},
        {8, 0, 816840704, false, nullptr, "100", "-100", 242, 1},
        {6, 1, 816840704, false, nullptr, "50", "-50", 268435456, 1},
        {5, 0, 1343225856, true, "-96", nullptr, nullptr, 536870912, 1},
    };
    std::string t;
    for (const auto& r : rows) {
        t += pad(24) + "<dict>\n" + integer(28, "ID", r.id) + integer(28, "control", r.control) +
             integer(28, "destination", r.destination) + boolean(28, "enabled", true) + boolean(28, "inverse", r.inverse);
        // A row has either a scale or a max and min pair. A null scale selects the pair, so such a
        // row must fill in both, since a string cannot be built from a null pointer.
        if (r.scale)
            t += realText(28, "scale", r.scale);
        else
            t += realText(28, "max value", r.max) + realText(28, "min value", r.min);
        t += integer(28, "source", r.source) + integer(28, "transform", r.transform) + pad(24) + "</dict>\n";
    }
    return t;
}

// The filter is written as disabled whatever cutoff and resonance are passed.
std::string filterText(double cutoff = 20000, double resonance = 0) {
    return key(20, "Filters") + pad(20) + "<dict>\n" + integer(24, "ID", 0) + real(24, "cutoff", cutoff) +
           boolean(24, "enabled", false) + real(24, "resonance", resonance) + integer(24, "type", 40) + pad(20) +
           "</dict>\n";
}

std::string lfoText(int id = 0, int waveform = 0, double delay = 0, double rate = 3) {
    std::string t = pad(24) + "<dict>\n" + integer(28, "ID", id) + real(28, "delay", delay) +
                    boolean(28, "enabled", true) + real(28, "rate", rate);
    // Waveform 0 is expressed by leaving the key out.
    if (waveform != 0) t += integer(28, "waveform", waveform);
    return t + pad(24) + "</dict>\n";
}

// The upper key comes before the lower one in the parameters, and swapped arguments would compile
// unnoticed. The waveform is the sample number that also appears in a "Sample:" entry of the file
// references.
std::string zoneText(int id, bool loop, int maxKey, int minKey, int root, int64_t waveform) {
    return pad(20) + "<dict>\n" + integer(24, "ID", id) + boolean(24, "enabled", true) +
           boolean(24, "loop enabled", loop) + integer(24, "max key", maxKey) + integer(24, "min key", minKey) +
           integer(24, "root key", root) + integer(24, "waveform", waveform) + pad(21) + "</dict>\n";
}

std::string simpleDict(const std::string& k) {
    return key(20, k) + pad(20) + "<dict>\n" + integer(24, "ID", 0) + boolean(24, "enabled", true) + pad(20) + "</dict>\n";
}

std::string array(const std::string& k, const std::string& items) {
    return key(20, k) + pad(20) + "<array>\n" + items + pad(20) + "</array>\n";
}

// Expects finished fragments and inserts them unescaped. Five of the parameters are plain strings,
// so their order is not checked by the compiler. The trigger mode and voice count keys appear just
// when asked for.
std::string layerText(const std::string& connections, const std::string& envelopes, const std::string& filter,
                      int id, const std::string& lfos, const std::string& zones, bool triggered,
                      std::optional<int> voiceCount) {
    std::string t = pad(16) + "<dict>\n" + simpleDict("Amplifier") + array("Connections", connections) +
                    array("Envelopes", envelopes) + filter + integer(20, "ID", id) + array("LFOs", lfos) +
                    simpleDict("Oscillator") + array("Zones", zones);
    if (triggered) t += integer(8, "trigger mode", 11);
    if (voiceCount) t += integer(8, "voice count", *voiceCount);
    return t + pad(16) + "</dict>\n";
}

// A number exactly representable as an unsigned 8-bit value.
std::optional<int> note(const PlistDictionary& zone, const std::string& k) {
    auto it = zone.find(k);
    if (it == zone.end()) return std::nullopt;
    const auto& v = it->second.storage();
    // The range is tested before narrowing to int. A missing key, a wrong type and an out-of-range
    // number all give nullopt, so callers cannot tell them apart.
    if (auto i = std::get_if<int64_t>(&v); i && *i >= 0 && *i <= 255) return int(*i);
    // 60.0 is accepted as 60 and 60.5 is refused; NaN fails the comparisons.
    if (auto d = std::get_if<double>(&v); d && *d >= 0 && *d <= 255 && std::trunc(*d) == *d) return int(*d);
    return std::nullopt;
}

// The pointer refers into the dictionary and lasts no longer than that entry. Null means either
// absent or not a string.
const std::string* text(const PlistDictionary& zone, const std::string& k) {
    auto it = zone.find(k);
    return it == zone.end() ? nullptr : std::get_if<std::string>(&it->second.storage());
}

}  // namespace

// Non-empty layers win, and connections, envelopes, filter, lfos and zones are then ignored.
// Otherwise one layer with ID 0 is built from them, with a default for each empty one except
// zones. The name is escaped here, but the fragments must already be valid XML.
std::string PresetBuilder::buildInstrument(const std::string& name, const std::string& connections,
                                           const std::string& envelopes, const std::string& filter,
                                           const std::string& lfos, const std::string& zones,
                                           const std::string& filerefs, const std::string& layers) {
    std::string layerList = layers;
    if (layerList.empty())
        layerList = layerText(connections.empty() ? fixedConnections() : connections,
                              envelopes.empty() ? envelopeText(Envelope{}) : envelopes,
                              filter.empty() ? filterText() : filter, 0, lfos.empty() ? lfoText() : lfos, zones, false,
                              std::nullopt);
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n" +
                    pad(4) + "<dict>\n";
    t += realText(8, "AU version", "1");
    // The inner name is constant; the caller's name goes to the outer dictionary further down.
    t += key(8, "Instrument") + pad(8) + "<dict>\n" + key(12, "Layers") + pad(12) + "<array>\n" + layerList + pad(12) +
         "</array>\n" + string(12, "name", "Code Generated Instrument") + pad(8) + "</dict>\n";
    t += integer(8, "coarse tune", 0);
    t += key(8, "data") + pad(8) + "<data>\n" + pad(12) + "AAAAAAAAAAAAAAAEAAADhAAAAAAAAAOFAAAAAAAAA4YAAAAAAAADhwAAAAA=\n" +
         pad(8) + "</data>\n";
    t += key(8, "file-references") + pad(8) + "<dict>\n" + filerefs + pad(8) + "</dict>\n";
    t += real(8, "fine tune", 0) + real(8, "gain", 0) + integer(8, "manufacturer", 1634758764) +
         string(8, "name", name) + integer(8, "output", 0) + real(8, "pan", 0) + integer(8, "subtype", 1935764848) +
         integer(8, "type", 1635085685) + integer(8, "version", 0) + integer(8, "voice count", 16);
    t += pad(4) + "</dict>\n</plist>\n";
    return t;
}

// Builds one layer per zone that has a usable root note. The attack and release apply to all zones
// and are checked inside the loop, so an empty list never reaches those checks.
PresetBuilder::Status PresetBuilder::createAUPreset(const std::vector<PlistDictionary>& zones, const std::string& path,
                                                    const std::string& instrumentName, std::optional<double> attack,
                                                    std::optional<double> release) {
    std::string filerefs, layers;
    std::vector<PlistDictionary> processed;
    int64_t newFiles = 0;
    for (size_t i = 0; i < zones.size(); ++i) {
        PlistDictionary z = zones[i];
        std::optional<int64_t> sample;
        // Looks for an earlier zone with the same file, to reuse its number. Since this loop is
        // skipped for the first zone, a missing filename there is reported as missingFileName
        // further down, and in later zones as unreadableFileName here.
        for (const auto& q : processed) {
            const std::string *a = text(q, "filename"), *b = text(z, "filename");
            if (!a || !b) {
                Log("Unable to load new sound in PresetBuilder");
                return Status::unreadableFileName;
            }
            if (*a == *b) {
                auto it = q.find("sampleNum");
                auto n = it == q.end() ? nullptr : std::get_if<int64_t>(&it->second.storage());
                if (!n) {
                    Log("No sampleNum provided in PresetBuilder");
                    return Status::missingSampleNumber;
                }
                sample = *n;
            }
        }
        // Unless both ends of the range are present, both are set to the root: a zone with start
        // 48, root 60 and no end covers key 60 alone.
        if (!(z.count("startnote") && z.count("endnote")) && z.count("rootnote")) {
            z["startnote"] = z["rootnote"];
            z["endnote"] = z["rootnote"];
        }
        if (!sample) {
            // Numbers follow the order of first appearance. Files A, B, A get 268435457, 268435458
            // and 268435457, with two file references.
            sample = 268435457 + newFiles;
            const std::string* name = text(z, "filename");
            if (!name) {
                Log("No filename provided in PresetBuilder");
                return Status::missingFileName;
            }
            filerefs += string(12, "Sample:" + std::to_string(*sample), *name);
            ++newFiles;
        }
        auto root = note(z, "rootnote");
        auto start = note(z, "startnote"), end = note(z, "endnote");
        // An end that is present but unusable, such as 300, falls back to the root by itself.
        // After this, start and end can be empty only if the root is.
        if (!start) start = root;
        if (!end) end = root;
        const std::string* trigger = text(z, "triggerMode");
        // Overwrites any number the caller put in the zone, and has to precede the push, because
        // later zones read it from the processed list.
        z["sampleNum"] = PlistValue(*sample);
        processed.push_back(z);
        if (!attack || !release) {
            Log("No attack or release given: nothing written");
            return Status::missingEnvelope;
        }
        // A property list has no form for them that reads back as a time.
        if (!std::isfinite(*attack) || !std::isfinite(*release)) {
            Log("An attack or release that is not a finite number: nothing written");
            return Status::nonFiniteEnvelope;
        }
        Envelope e;
        e.attack = *attack;
        e.release = *release;
        // Layers count from 1 and zone IDs from 0, so the third zone gets layer 3 and zone ID 2. A
        // skipped zone leaves a gap in both.
        const int layer = int(i) + 1;
        const bool loop = trigger && *trigger == "loop";
        // No mode at all, or an unknown one, counts as triggered, as do "trigger" and "repeat".
        // "loop" sets the loop flag instead, and "hold" sets neither.
        const bool triggered = !trigger || (*trigger != "loop" && *trigger != "hold");
        // Skips the layer alone: the file reference and sample number stay, so a later zone can
        // still share them. It also guards the dereferences below.
        if (!root) continue;
        layers += layerText(layerConnections(layer), envelopeText(e), filterText(), layer, lfoText(),
                            zoneText(int(i), loop, *end, *start, *root, *sample), triggered, 1);
    }
    std::string doc = buildInstrument(instrumentName, "", "", "", "", "***ZONES***\n", filerefs, layers);
    // Only platform::Error becomes a status; other exceptions pass through to the caller.
    try {
        platform::writeAtomically(platform::URL(path), doc.data(), doc.size());
    } catch (const platform::Error& error) {
        Log("Could not write to " + path);
        Log(error.localizedDescription());
        return Status::writeFailed;
    }
    return Status::written;
}

// Makes a zone in the form createAUPreset reads. The notes are widened because note() looks for
// int64_t, and their range is not checked until then. With no triggerMode set, the resulting layer
// is a triggered one.
PlistDictionary PresetBuilder::generateDictionary(int rootNote, const std::string& filename, int startNote,
                                                  int endNote) {
    return {{"rootnote", PlistValue(int64_t(rootNote))},
            {"startnote", PlistValue(int64_t(startNote))},
            {"endnote", PlistValue(int64_t(endNote))},
            {"filename", PlistValue(filename)}};
}

}  // namespace tessaly
