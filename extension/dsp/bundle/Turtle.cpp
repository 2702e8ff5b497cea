// Writes the bundle's manifest.ttl and oxal.ttl into the folder given: the plug-in with its
// ports (the parameter ports from the parameter table: ranges, defaults, units, scales,
// whole-number and on/off kinds, grouped as the pages group them) and the UI with the ports it
// follows.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "extension/Protocol.h"

namespace {

using namespace oxal;
using namespace oxal::lv2;

// A Turtle decimal: always with a point or an exponent, so it never reads as an integer.
std::string number(float v) {
    // to_chars ignores the locale, so the decimal separator stays a point on any system. It gives
    // the shortest digits that read back as the same float.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string s(buffer, end);
    // 0.5 stays as it is, 1 becomes 1.0, and 100000 arrives as 1e+05, which its exponent already
    // marks as a non-integer.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Makes a Turtle string literal, with a backslash put before each quote or backslash in the text.
// Line breaks pass through unchanged, and this short form of literal cannot hold them, so the text
// must be a single line.
std::string quoted(std::string_view text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    return s + "\"";
}

bool ends(std::string_view s, std::string_view tail) {
    // The length test comes first because the subtraction is unsigned: with a tail longer than the
    // string it would wrap to a huge start position, and substr would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The pages' groups of parameters, in the pages' order: symbol and label.
struct Group {
    const char* symbol;
    const char* label;
};
// A group's place in this array is the number that kPlacements stores: output is 0, layer2 is 11.
// Inserting or moving a group shifts the numbers after it, so the placements must be renumbered
// along with it.
constexpr Group kGroups[] = {
    {"output", "Output"},   {"wobble", "Wobble"},   {"motion", "Motion"}, {"voice", "Voice"},
    {"reverb", "Reverb"},   {"vintage", "Vintage"}, {"phaser", "Phaser"}, {"delay", "Delay"},
    {"heat", "Heat"},       {"harmonicFilter", "Harmonic Filter"},        {"layer1", "Layer 1"},
    {"layer2", "Layer 2"},
};

// Each parameter's group and its control's name as its page labels it, abbreviations written
// out; a group's own switch is its "Enable". A port is named "<group> <control>", one rule for
// all 61 (the parameter tree keeps the unit's own names).
struct Placement {
    std::string_view identifier;
    size_t group;
    const char* control;
};
// Rows are found by identifier, so their order is free. The group's label goes in front of the
// control's name: vintageLofi in group 5 becomes "Vintage Lo-Fi", and layerFilterLinkEnable in
// group 11 becomes "Layer 2 Filter Link".
constexpr Placement kPlacements[] = {
    {"masterVolume", 0, "Volume"},
    {"limiterAmount", 0, "Limiter"},
    {"layerMix", 0, "Layer Mix"},
    {"oxalEnable", 1, "Enable"},
    {"oxalDepth", 1, "Depth"},
    {"oxalSpeed", 1, "Speed"},
    {"oxalNoise", 1, "Hiss"},
    {"autopanDepth", 2, "Pan Depth"},
    {"autopanRate", 2, "Pan Rate"},
    {"tremoloDepth", 2, "Tremolo Depth"},
    {"tremoloRate", 2, "Tremolo Rate"},
    {"monoEnable", 3, "Mono"},
    {"legatoEnable", 3, "Legato"},
    {"glideRate", 3, "Glide"},
    {"reverbEnable", 4, "Enable"},
    {"reverbSize", 4, "Size"},
    {"reverbLocut", 4, "Lo Cut"},
    {"reverbMix", 4, "Mix"},
    {"vintageEnable", 5, "Enable"},
    {"vintageLofi", 5, "Lo-Fi"},
    {"phaserEnable", 6, "Enable"},
    {"phaserSpeed", 6, "Speed"},
    {"phaserFeedback", 6, "Feedback"},
    {"phaserNotch", 6, "Notch"},
    {"delayEnable", 7, "Enable"},
    {"delayTime", 7, "Time"},
    {"delayFeedback", 7, "Feedback"},
    {"delayMix", 7, "Mix"},
    {"delayTempoSync", 7, "Sync"},
    {"heatEnable", 8, "Enable"},
    {"heatFire", 8, "Fire"},
    {"harmonicFilterEnable", 9, "Enable"},
    {"harmonicFilterCutoff", 9, "Cutoff"},
    {"harmonicFilterResonance", 9, "Resonance"},
    {"harmonicFilterStrength", 9, "Amount"},
    {"harmonicFilterKeyTrack", 9, "Tracking"},
    {"harmonicFilterAttackDuration", 9, "Attack"},
    {"harmonicFilterDecayDuration", 9, "Decay"},
    {"harmonicFilterSustainLevel", 9, "Sustain"},
    {"harmonicFilterReleaseDuration", 9, "Release"},
    {"layer1Volume", 10, "Volume"},
    {"layer1Semitone", 10, "Semitone"},
    {"layer1Detune", 10, "Detune"},
    {"layer1Pan", 10, "Pan"},
    {"layer1FilterCutoff", 10, "Cutoff"},
    {"layer1FilterResonance", 10, "Resonance"},
    {"layer1AttackDuration", 10, "Attack"},
    {"layer1DecayDuration", 10, "Decay"},
    {"layer1SustainLevel", 10, "Sustain"},
    {"layer1ReleaseDuration", 10, "Release"},
    {"layer2Volume", 11, "Volume"},
    {"layer2Semitone", 11, "Semitone"},
    {"layer2Detune", 11, "Detune"},
    {"layer2Pan", 11, "Pan"},
    {"layer2FilterCutoff", 11, "Cutoff"},
    {"layer2FilterResonance", 11, "Resonance"},
    {"layer2AttackDuration", 11, "Attack"},
    {"layer2DecayDuration", 11, "Decay"},
    {"layer2SustainLevel", 11, "Sustain"},
    {"layer2ReleaseDuration", 11, "Release"},
    {"layerFilterLinkEnable", 11, "Filter Link"},
};
// This compares counts alone. A misspelt or repeated identifier still compiles but can leave a
// parameter without a row, which placementOf reports when the tool runs.
static_assert(std::size(kPlacements) == kParameterCount);

// Searches for the exact identifier, and the first match wins. A parameter without a row ends the
// process with status 1, so no port is described without a group.
const Placement& placementOf(std::string_view identifier) {
    for (const auto& p : kPlacements)
        if (p.identifier == identifier) return p;
    std::fprintf(stderr, "oxal_turtle: no group for %.*s\n", int(identifier.size()), identifier.data());
    std::exit(1);
}

// The group's identity is a fragment of the plug-in's URI, angle brackets included. Ports refer to
// a group with it and plugin() later describes the group under it, so both must come from here.
// The stereo output uses the fragment audioOut, which no group's symbol may take.
std::string groupURI(size_t group) { return "<" + std::string(kPluginURI) + "#" + kGroups[group].symbol + ">"; }

// The unit of a parameter where its text shows one (the figures of percentages and gains are
// fractions and factors, which hosts would print as they are, so those have none). Frequencies
// are heard on a logarithmic scale.
struct Scale {
    const char* unit = nullptr;
    bool logarithmic = false;
};
// The first rule that fits decides, and identifiers that fit none get neither a unit nor the
// logarithmic mark. oxalSpeed and phaserSpeed share an ending but differ in unit, so they are
// matched whole.
Scale scaleOf(std::string_view id) {
    if (ends(id, "Duration")) return {"units:s"};
    if (ends(id, "Semitone")) return {"units:semitone12TET"};
    // rfind from position 0 can match at the start alone, which makes it a prefix test.
    // harmonicFilterCutoff has the same ending, and this test is what keeps hertz off it.
    if (ends(id, "FilterCutoff") && id.rfind("layer", 0) == 0) return {"units:hz", true};
    if (id == "autopanRate" || id == "tremoloRate" || id == "oxalSpeed") return {"units:hz", true};
    if (id == "phaserSpeed") return {"units:bpm"};
    return {};
}

// Turtle prefixes hold within one document, so both generated files start with this whole list. A
// term from another vocabulary needs its prefix added here, or a parser rejects the file.
const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// The small index a host reads to discover the bundle. The names of the two binaries stand here
// and are not repeated in oxal.ttl, so they must match the installed files.
std::string manifest() {
    std::string s = kPrefixes;
    s += "<" + std::string(kPluginURI) + ">\n    a lv2:Plugin, lv2:InstrumentPlugin ;\n";
    s += "    lv2:binary <oxal_dsp.so> ;\n    rdfs:seeAlso <oxal.ttl> .\n\n";
    s += "<" + std::string(kUIURI) + ">\n    a ui:X11UI ;\n";
    s += "    ui:binary <oxal_ui.so> ;\n    rdfs:seeAlso <oxal.ttl> .\n";
    return s;
}

// Builds oxal.ttl in the order plug-in, ports, port groups, state keys, UI. The ports form one
// comma-separated list, so each piece must leave the text where the next one begins: a missing or
// extra separator spoils the whole document.
std::string plugin() {
    const std::string uri = "<" + std::string(kPluginURI) + ">";
    std::string s = kPrefixes;
    s += uri + "\n    a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n";
    s += "    doap:name " + quoted(kPluginName) + " ;\n";
    s += "    doap:license <http://opensource.org/licenses/isc> ;\n";
    s += "    doap:maintainer [\n        foaf:name \"Tessaly\"\n    ] ;\n";
    s += "    rdfs:comment \"The sample-based polyphonic synthesizer: two sampled layers, a hiss and an effect "
         "chain.\" ;\n";
    // An even minor version marks a release.
    s += "    lv2:minorVersion 2 ;\n    lv2:microVersion 0 ;\n";
    s += "    lv2:requiredFeature urid:map ;\n";
    s += "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, opts:options, log:log ;\n";
    s += "    opts:supportedOption bufsz:maxBlockLength ;\n";
    s += "    pg:mainOutput <" + std::string(kPluginURI) + "#audioOut> ;\n";
    s += "    lv2:extensionData state:interface, work:interface, <" + std::string(uri::kComponent) + "> ;\n";
    s += "    ui:ui <" + std::string(kUIURI) + "> ;\n";
    s += "    lv2:port [\n";
    const char* audioNames[2] = {"Left", "Right"};
    // The port number also indexes audioNames, so the two audio outputs must be ports 0 and 1.
    // Each turn closes its own port and opens the next, and the second leaves an open bracket for
    // the control port.
    for (uint32_t i = kOutLeft; i <= kOutRight; ++i) {
        s += "        a lv2:AudioPort, lv2:OutputPort ;\n";
        s += "        lv2:index " + std::to_string(i) + " ;\n";
        s += "        lv2:symbol " + quoted(kPortSymbols[i]) + " ;\n";
        s += "        lv2:name " + quoted(audioNames[i]) + " ;\n";
        s += "        pg:group <" + std::string(kPluginURI) + "#audioOut> ;\n";
        s += std::string("        lv2:designation ") + (i == kOutLeft ? "pg:left" : "pg:right") + "\n    ] , [\n";
    }
    const std::string atomSize = std::to_string(kAtomPortBytes);
    s += "        a lv2:InputPort, atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n";
    s += "        atom:supports midi:MidiEvent, time:Position, atom:Object ;\n";
    s += "        lv2:designation lv2:control ;\n";
    s += "        lv2:index " + std::to_string(kControl) + " ;\n        lv2:symbol " + quoted(kPortSymbols[kControl]) +
         " ;\n";
    s += "        lv2:name \"Control\" ;\n        rsz:minimumSize " + atomSize + "\n    ] , [\n";
    s += "        a lv2:OutputPort, atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n";
    s += "        atom:supports atom:Object ;\n        lv2:designation lv2:control ;\n";
    s += "        lv2:index " + std::to_string(kNotify) + " ;\n        lv2:symbol " + quoted(kPortSymbols[kNotify]) +
         " ;\n";
    // The bracket closes here without a comma, unlike the ports before it, because the ports that
    // follow bring their own comma in front.
    s += "        lv2:name \"Notify\" ;\n        rsz:minimumSize " + atomSize + "\n    ]";
    for (size_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& r = kParameterRows[i];
        float def = defaultValueOf(r);
        // A rounded parameter's port is declared whole-number or on/off below, so its default must
        // be whole too. Halves go away from zero: 0.5 becomes 1.0.
        if (r.rounded) def = std::round(def);
        s += " , [\n        a lv2:InputPort, lv2:ControlPort ;\n";
        s += "        lv2:index " + std::to_string(parameterPort(i)) + " ;\n";
        s += "        lv2:symbol " + quoted(r.identifier) + " ;\n";
        const Placement& placed = placementOf(r.identifier);
        s += "        lv2:name " + quoted(std::string(kGroups[placed.group].label) + " " + placed.control) + " ;\n";
        s += "        pg:group " + groupURI(placed.group) + " ;\n";
        s += "        lv2:default " + number(def) + " ;\n";
        s += "        lv2:minimum " + number(r.lower) + " ;\n";
        s += "        lv2:maximum " + number(r.upper);
        // The maximum was left without a semicolon, so each optional property puts one in front of
        // itself, and a port with none of them still closes correctly. A rounded row from 0 to 1
        // is a switch; one from 0 to 2 would be an integer.
        if (r.rounded) s += r.lower == 0 && r.upper == 1 ? " ;\n        lv2:portProperty lv2:toggled"
                                                          : " ;\n        lv2:portProperty lv2:integer";
        const Scale scale = scaleOf(r.identifier);
        if (scale.logarithmic) s += " ;\n        lv2:portProperty pprop:logarithmic";
        if (scale.unit) s += std::string(" ;\n        units:unit ") + scale.unit;
        s += "\n    ]";
    }
    s += " , [\n        a lv2:OutputPort, lv2:ControlPort ;\n";
    s += "        lv2:index " + std::to_string(kLatencyPort) + " ;\n";
    s += "        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n";
    s += "        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n";
    s += "        lv2:minimum 0.0 ;\n        lv2:maximum 192000.0 ;\n        units:unit units:frame\n    ]";
    s += " .\n\n";
    s += "<" + std::string(kPluginURI) + "#audioOut>\n    a pg:OutputGroup, pg:StereoGroup ;\n";
    s += "    lv2:symbol \"audioOut\" ;\n    rdfs:label \"Stereo Out\" .\n\n";
    // The ports named their groups by URI alone; here the groups get their symbols and labels, as
    // subjects of their own after the full stop that ended the plug-in's statements.
    for (size_t g = 0; g < std::size(kGroups); ++g) {
        s += groupURI(g) + "\n    a pg:InputGroup ;\n";
        s += "    lv2:symbol " + quoted(kGroups[g].symbol) + " ;\n    rdfs:label " + quoted(kGroups[g].label) + " .\n\n";
    }
    // The keys of the plug-in's state, which sessions and presets carry.
    s += "<" + std::string(uri::kStateFullState) + ">\n    a rdf:Property ;\n    rdfs:label \"full state\" ;\n";
    s += "    rdfs:comment \"The instrument's whole state as an XML property list: its parameters, sounds and "
         "description, and the preset it came from.\" .\n\n";
    s += "<" + std::string(uri::kStatePortValues) + ">\n    a rdf:Property ;\n    rdfs:label \"port values\" ;\n";
    s += "    rdfs:comment \"The parameter ports' values when the state was saved, as an XML property list of "
         "symbols to values.\" .\n\n";
    s += "<" + std::string(uri::kComponent) + ">\n    a lv2:ExtensionData ;\n";
    s += "    rdfs:comment \"The unit's type, subtype and maker as three four-character codes.\" .\n\n";

    s += "<" + std::string(kUIURI) + ">\n    a ui:X11UI ;\n";
    s += "    lv2:requiredFeature ui:parent, urid:map ;\n";
    // The pages lay out to whatever size the host gives them.
    s += "    lv2:optionalFeature ui:resize, ui:idleInterface, log:log ;\n";
    s += "    lv2:extensionData ui:idleInterface, ui:resize ;\n";
    // The UI follows the notify port as atom events and the parameter ports as plain floats. Ports
    // are named here by symbol, so the spelling must agree with the port list above.
    s += "    ui:portNotification [\n        ui:plugin " + uri + " ;\n        lv2:symbol " +
         quoted(kPortSymbols[kNotify]) + " ;\n        ui:protocol atom:eventTransfer\n    ]";
    for (const auto& r : kParameterRows)
        s += " , [\n        ui:plugin " + uri + " ;\n        lv2:symbol " + quoted(r.identifier) +
             " ;\n        ui:protocol ui:floatProtocol\n    ]";
    s += " .\n";
    return s;
}

// Replaces an existing file, and binary mode keeps newlines as they are. The folder must already
// exist, since ofstream creates none: otherwise the open fails and the result is false.
bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUNDLE-FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // manifest.ttl is written before plugin() runs, so a parameter without a placement ends the
    // tool with the manifest already renewed and oxal.ttl untouched. If the first write fails, the
    // second is not tried.
    if (!write(folder + "/manifest.ttl", manifest()) || !write(folder + "/oxal.ttl", plugin())) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
