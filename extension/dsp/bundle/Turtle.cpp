// Writes the bundle's manifest.ttl and oxal.ttl into the folder given: the plug-in with its
// ports (the parameter ports from the parameter table: ranges, defaults, units, whole-number and
// on/off kinds) and the UI with the ports it follows.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "extension/Protocol.h"
#include "instrument/ParameterTable.h"

namespace {

using namespace oxal;
using namespace oxal::lv2;

// A Turtle decimal: always with a point or an exponent, so it never reads as an integer.
std::string number(float v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string s(buffer, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string quoted(std::string_view text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    return s + "\"";
}

bool ends(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The unit of a parameter where it has one people know.
const char* unitOf(std::string_view id) {
    if (ends(id, "Duration")) return "units:s";
    if (ends(id, "FilterCutoff") && id.rfind("layer", 0) == 0) return "units:hz";
    if (id == "autopanRate" || id == "tremoloRate") return "units:hz";
    if (ends(id, "Semitone")) return "units:semitone12TET";
    return nullptr;
}

const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

std::string manifest() {
    std::string s = kPrefixes;
    s += "<" + std::string(kPluginURI) + ">\n    a lv2:Plugin, lv2:InstrumentPlugin ;\n";
    s += "    lv2:binary <oxal_dsp.so> ;\n    rdfs:seeAlso <oxal.ttl> .\n\n";
    s += "<" + std::string(kUIURI) + ">\n    a ui:X11UI ;\n";
    s += "    ui:binary <oxal_ui.so> ;\n    rdfs:seeAlso <oxal.ttl> .\n";
    return s;
}

std::string plugin() {
    const std::string uri = "<" + std::string(kPluginURI) + ">";
    const auto records = makeParameterRecords();
    std::string s = kPrefixes;
    s += uri + "\n    a lv2:Plugin, lv2:InstrumentPlugin ;\n";
    s += "    doap:name \"Oxal Synth\" ;\n";
    s += "    rdfs:comment \"The sample-based polyphonic synthesizer: two sampled layers, a hiss and an effect "
         "chain.\" ;\n";
    s += "    lv2:minorVersion 1 ;\n    lv2:microVersion 0 ;\n";
    s += "    lv2:requiredFeature urid:map ;\n";
    s += "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, opts:options, log:log ;\n";
    s += "    lv2:extensionData state:interface, work:interface, <" + std::string(uri::kComponent) + "> ;\n";
    s += "    ui:ui <" + std::string(kUIURI) + "> ;\n";
    s += "    lv2:port [\n";
    const char* audioNames[2] = {"Left", "Right"};
    for (uint32_t i = kOutLeft; i <= kOutRight; ++i) {
        s += "        a lv2:AudioPort, lv2:OutputPort ;\n";
        s += "        lv2:index " + std::to_string(i) + " ;\n";
        s += "        lv2:symbol " + quoted(kPortSymbols[i]) + " ;\n";
        s += "        lv2:name " + quoted(audioNames[i]) + "\n    ] , [\n";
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
    s += "        lv2:name \"Notify\" ;\n        rsz:minimumSize " + atomSize + "\n    ]";
    for (size_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& r = kParameterRows[i];
        float def = r.lower;
        for (const auto& record : records)
            if (record.address() == r.address) def = record.defaultValue();
        if (r.rounded) def = std::round(def);
        s += " , [\n        a lv2:InputPort, lv2:ControlPort ;\n";
        s += "        lv2:index " + std::to_string(parameterPort(i)) + " ;\n";
        s += "        lv2:symbol " + quoted(r.identifier) + " ;\n";
        s += "        lv2:name " + quoted(r.name) + " ;\n";
        s += "        lv2:default " + number(def) + " ;\n";
        s += "        lv2:minimum " + number(r.lower) + " ;\n";
        s += "        lv2:maximum " + number(r.upper);
        if (r.rounded) s += r.lower == 0 && r.upper == 1 ? " ;\n        lv2:portProperty lv2:toggled"
                                                          : " ;\n        lv2:portProperty lv2:integer";
        if (const char* unit = unitOf(r.identifier)) s += std::string(" ;\n        units:unit ") + unit;
        s += "\n    ]";
    }
    s += " , [\n        a lv2:OutputPort, lv2:ControlPort ;\n";
    s += "        lv2:index " + std::to_string(kLatencyPort) + " ;\n";
    s += "        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n";
    s += "        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n";
    s += "        lv2:minimum 0.0 ;\n        lv2:maximum 192000.0 ;\n        units:unit units:frame\n    ]";
    s += " .\n\n";
    s += "<" + std::string(uri::kComponent) + ">\n    a lv2:ExtensionData ;\n";
    s += "    rdfs:comment \"The unit's type, subtype and maker as three four-character codes.\" .\n\n";

    s += "<" + std::string(kUIURI) + ">\n    a ui:X11UI ;\n";
    s += "    lv2:requiredFeature ui:parent, urid:map ;\n";
    s += "    lv2:optionalFeature ui:resize, ui:idleInterface, ui:noUserResize, log:log ;\n";
    s += "    lv2:extensionData ui:idleInterface ;\n";
    s += "    ui:portNotification [\n        ui:plugin " + uri + " ;\n        lv2:symbol " +
         quoted(kPortSymbols[kNotify]) + " ;\n        ui:protocol atom:eventTransfer\n    ]";
    for (const auto& r : kParameterRows)
        s += " , [\n        ui:plugin " + uri + " ;\n        lv2:symbol " + quoted(r.identifier) +
             " ;\n        ui:protocol ui:floatProtocol\n    ]";
    s += " .\n";
    return s;
}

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
    if (!write(folder + "/manifest.ttl", manifest()) || !write(folder + "/oxal.ttl", plugin())) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
