// Writes the factory presets as an LV2 preset bundle, so hosts list them in their preset menus:
// manifest.ttl and presets.ttl in the folder given, one pset:Preset for each preset of each
// factory bank file (in the bank's order, under a pset:Bank of the bank's name), with a port
// value for every parameter the preset sets and the preset's whole state (its layers' sounds
// with it) as the plug-in's own state.
//
//     oxal_lv2_presets BUNDLE-FOLDER [BANK-FOLDER]
//
// BANK-FOLDER is <asset root>/PresetBanks unless given; its *.oxalPresetBank files are XML or
// binary property lists. Without a bank there is nothing to write and the folder is left alone.
#include <serd/serd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "extension/PresetState.h"
#include "extension/Protocol.h"
#include "extension/dsp/StateCodec.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/PresetBank.h"
#include "sampler/table/AssetLocations.h"

namespace {

using namespace oxal;
using namespace oxal::lv2;
using platform::PlistArray;
using platform::PlistDictionary;

// Matched against the end of the file name, with case taken into account.
constexpr const char* kBankSuffix = ".oxalPresetBank";

// What is written for one preset. An empty slot in `ports` means the preset gives no value for the
// parameter at that index of kParameterRows, and presetsOf then writes no port for it. `state` is
// the text from encodeState.
struct Preset {
    std::string uri, name;
    std::array<std::optional<float>, kParameterCount> ports;
    std::string state;
};

// A bank and its presets in listed order. main drops a bank whose list is empty, so none is
// described without presets.
struct Bank {
    std::string uri, name;
    std::vector<Preset> presets;
};

std::string pluginURI() { return std::string(kPluginURI); }

// A bank file's presets in its "presetNumbers" order; none when the file is no bank.
std::optional<Bank> readBank(const std::filesystem::path& file, std::set<std::string>& uris) {
    // Stays empty both when the file cannot be read and when the reader throws, so the two
    // failures share the message and the return below.
    std::optional<PlistDictionary> dictionary;
    try {
        dictionary = platform::dictionaryWithContentsOf(platform::URL(file.string()));
    } catch (const std::exception&) {
    }
    const auto bankState = dictionary ? tessaly::BankFileState::read(*dictionary) : std::nullopt;
    if (!bankState) {
        std::fprintf(stderr, "oxal_lv2_presets: %s is no preset bank, left out\n", file.c_str());
        return std::nullopt;
    }
    Bank bank;
    bank.name = bankState->name;
    bank.uri = pluginURI() + ":bank:" + std::to_string(bankState->id);
    // Static so that the reference below has an empty array to bind to without copying the bank's
    // own.
    static const PlistArray none;
    const auto* listed = dictionary->at("presetDictionaries").get<PlistArray>();
    const PlistArray& dictionaries = listed ? *listed : none;
    // Gives null for a missing key instead of throwing, so the chain of tests below can pass over
    // a damaged entry.
    auto entryOf = [](const PlistDictionary& d, const char* key) {
        const auto it = d.find(key);
        return it == d.end() ? nullptr : &it->second;
    };
    // The number list decides order and membership: a dictionary whose number is not listed is
    // never written. The inner loop runs to its end, so of several dictionaries with the same
    // number the last one is used.
    for (const int64_t number : bankState->presetNumbers) {
        const PlistDictionary* found = nullptr;
        for (const auto& entry : dictionaries) {
            const auto* preset = entry.get<PlistDictionary>();
            const auto* n = preset ? entryOf(*preset, "preset-number") : nullptr;
            if (n && n->get<int64_t>() && *n->get<int64_t>() == number) found = preset;
        }
        const auto* nameEntry = found ? entryOf(*found, "name") : nullptr;
        const auto* name = nameEntry ? nameEntry->get<std::string>() : nullptr;
        // Also catches a listed number that has no dictionary, since `found` and then `name` are
        // null in that case.
        if (!name || name->empty()) continue;
        Preset preset;
        // Preset 12 of bank 3 gets the plug-in's URI followed by ":preset:3:12". The URI depends
        // on the two numbers only, so renaming a preset or a bank file does not change it.
        preset.uri = pluginURI() + ":preset:" + std::to_string(bankState->id) + ":" + std::to_string(number);
        // The set is shared by all bank files, so a second file with the same bank id also loses
        // the numbers already taken. The URI stays taken even if the preset is left out further
        // down.
        if (!uris.insert(preset.uri).second) continue;  // a number listed twice
        preset.name = *name;
        // Port values and state text are both taken from this one dictionary, so they describe the
        // same sound.
        const PlistDictionary state = presetStateToApply(*found);
        preset.ports = portValuesOfState(state);
        preset.state = encodeState(state);
        // Equality is refused too, which leaves room for a trailing NUL: decodeState counts that
        // byte, so 1048575 characters plus NUL just fit its limit of 1048576.
        if (preset.state.empty() || preset.state.size() >= kMaximumStateBytes) {
            std::fprintf(stderr, "oxal_lv2_presets: preset \"%s\" of %s has no state the plug-in reads, left out\n",
                         name->c_str(), file.c_str());
            continue;
        }
        bank.presets.push_back(std::move(preset));
    }
    return bank;
}

// Turtle through serd, which quotes and escapes every text.
class Turtle {
public:
    // The environment holds the prefixes and must exist before the writer that abbreviates with
    // it. The writer appends its output to chunk_, whose address it keeps.
    Turtle() : env_(serd_env_new(nullptr)) {
        for (const auto& [name, uri] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"lv2", "http://lv2plug.in/ns/lv2core#"},
                 {"pset", "http://lv2plug.in/ns/ext/presets#"},
                 {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
                 {"rdfs", "http://www.w3.org/2000/01/rdf-schema#"},
                 {"state", "http://lv2plug.in/ns/ext/state#"},
                 {"xsd", "http://www.w3.org/2001/XMLSchema#"}})
            serd_env_set_prefix_from_strings(env_, reinterpret_cast<const uint8_t*>(name),
                                             reinterpret_cast<const uint8_t*>(uri));
        writer_ = serd_writer_new(SERD_TURTLE, SerdStyle(SERD_STYLE_ABBREVIATED | SERD_STYLE_CURIED), env_, nullptr,
                                  serd_chunk_sink, &chunk_);
        // Passes each prefix to the writer so that it declares them at the head of the document,
        // ahead of the first statement.
        serd_env_foreach(env_, reinterpret_cast<SerdPrefixSink>(serd_writer_set_prefix), writer_);
    }
    // Also runs after finish(), which has set the writer and the buffer to null, so neither is
    // freed twice. The writer goes before the environment it refers to.
    ~Turtle() {
        serd_writer_free(writer_);
        serd_env_free(env_);
        std::free(chunk_.buf ? const_cast<uint8_t*>(chunk_.buf) : nullptr);
    }
    // A copy would own the same serd objects, and its writer would still append to the first
    // object's chunk_.
    Turtle(const Turtle&) = delete;
    Turtle& operator=(const Turtle&) = delete;

    static SerdNode uri(const std::string& text) { return node(SERD_URI, text); }
    static SerdNode text(const std::string& text) { return node(SERD_LITERAL, text); }
    static SerdNode blank(const std::string& id) { return node(SERD_BLANK, id); }

    // The predicate as a CURIE of the prefixes above, or a full URI.
    void triple(const SerdNode& subject, const std::string& predicate, const SerdNode& object,
                SerdStatementFlags flags = 0, const SerdNode* datatype = nullptr) {
        // Kept in a named string because the node `p` points into it until the statement is
        // written.
        const std::string full = expand(predicate);
        const SerdNode p = uri(full);
        serd_writer_write_statement(writer_, flags, nullptr, &subject, &p, &object, datatype, nullptr);
    }
    // Closes the bracket opened with SERD_ANON_O_BEGIN. It has to come before the next statement
    // about the outer subject.
    void endBlank(const SerdNode& node) { serd_writer_end_anon(writer_, &node); }

    // Ends the document and hands out its text; no triple may follow, since the writer is gone.
    // The writer is finished and freed first so that all its output is in the chunk before the
    // buffer is taken.
    std::string finish() {
        serd_writer_finish(writer_);
        serd_writer_free(writer_);
        writer_ = nullptr;
        // Terminates the buffer with a NUL, which lets it be read as a C string, and passes
        // ownership here, so it is freed once copied.
        uint8_t* written = serd_chunk_sink_finish(&chunk_);
        std::string out = written ? reinterpret_cast<const char*>(written) : "";
        std::free(written);
        chunk_ = {nullptr, 0};
        writer_ = nullptr;
        return out;
    }

    // "prefix:name" to the full URI.
    std::string expand(const std::string& curie) const {
        // serd returns the two halves separately: for "pset:bank" the URI set for pset and then
        // "bank". A full URI fails to expand, as its scheme is no prefix set above, and is
        // returned unchanged.
        SerdChunk prefix{}, suffix{};
        const SerdNode c = node(SERD_CURIE, curie);
        if (serd_env_expand(env_, &c, &prefix, &suffix) != SERD_SUCCESS) return curie;
        return std::string(reinterpret_cast<const char*>(prefix.buf), prefix.len) +
               std::string(reinterpret_cast<const char*>(suffix.buf), suffix.len);
    }

private:
    // The node points into `text`, which must outlive its use.
    static SerdNode node(SerdType type, const std::string& text) {
        return serd_node_from_string(type, reinterpret_cast<const uint8_t*>(text.c_str()));
    }

    SerdEnv* env_;
    SerdChunk chunk_{nullptr, 0};
    SerdWriter* writer_ = nullptr;
};

// Shortest text that reads back as the same float, with a point as decimal separator in any
// locale: 0.5f gives "0.5". The longest such text is far below 32 characters, so the result's
// error code need not be tested.
std::string floatText(float v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

// The short index a host reads first: only type, plug-in and where to find the rest. The seeAlso
// name is relative to the manifest, so it must stay equal to the file name main writes.
std::string manifestOf(const std::vector<Bank>& banks) {
    Turtle t;
    const std::string plugin = pluginURI(), seeAlso = "presets.ttl", type = t.expand("pset:Preset");
    for (const auto& bank : banks)
        for (const auto& preset : bank.presets) {
            const SerdNode subject = Turtle::uri(preset.uri);
            t.triple(subject, "rdf:type", Turtle::uri(type));
            t.triple(subject, "lv2:appliesTo", Turtle::uri(plugin));
            t.triple(subject, "rdfs:seeAlso", Turtle::uri(seeAlso));
        }
    return t.finish();
}

// The full descriptions. Subjects use the same Preset::uri as the manifest, which is what ties the
// two files together.
std::string presetsOf(const std::vector<Bank>& banks) {
    Turtle t;
    const std::string plugin = pluginURI(), presetType = t.expand("pset:Preset"), bankType = t.expand("pset:Bank"),
                      floatType = t.expand("xsd:float"), fullState = uri::kStateFullState;
    // Used for every port value, so floatType must live as long as the loops do.
    const SerdNode floatNode = Turtle::uri(floatType);
    // One counter for ports and states keeps blank node labels unique in the document: a preset
    // with two ports uses p1, p2 and s3, and the next one starts at p4.
    size_t blanks = 0;
    for (const auto& bank : banks) {
        const SerdNode bankNode = Turtle::uri(bank.uri);
        t.triple(bankNode, "rdf:type", Turtle::uri(bankType));
        t.triple(bankNode, "rdfs:label", Turtle::text(bank.name));
        for (const auto& preset : bank.presets) {
            const SerdNode subject = Turtle::uri(preset.uri);
            t.triple(subject, "rdf:type", Turtle::uri(presetType));
            t.triple(subject, "lv2:appliesTo", Turtle::uri(plugin));
            t.triple(subject, "rdfs:label", Turtle::text(preset.name));
            t.triple(subject, "pset:bank", bankNode);
            for (size_t i = 0; i < kParameterCount; ++i) {
                if (!preset.ports[i]) continue;
                // Named strings, because `port` points into `id` through all four calls below.
                const std::string id = "p" + std::to_string(++blanks), symbol(kParameterRows[i].identifier),
                                  value = floatText(*preset.ports[i]);
                const SerdNode port = Turtle::blank(id);
                // Opens the port as an anonymous object. Statements about it carry SERD_ANON_CONT
                // until endBlank, and nothing about `subject` may come in between.
                t.triple(subject, "lv2:port", port, SERD_ANON_O_BEGIN);
                t.triple(port, "lv2:symbol", Turtle::text(symbol), SERD_ANON_CONT);
                t.triple(port, "pset:value", Turtle::text(value), SERD_ANON_CONT, &floatNode);
                t.endBlank(port);
            }
            const std::string id = "s" + std::to_string(++blanks);
            const SerdNode state = Turtle::blank(id);
            // The same nesting for the state, whose single property holds the whole property list
            // as a literal; serd escapes its quotes and line breaks.
            t.triple(subject, "state:state", state, SERD_ANON_O_BEGIN);
            t.triple(state, fullState, Turtle::text(preset.state), SERD_ANON_CONT);
            t.endBlank(state);
        }
    }
    return t.finish();
}

// Replaces an existing file. A failed open makes the output a no-op and leaves the stream failed,
// and the flush brings out write errors before the result is taken, so one test covers both.
bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a file cannot be written and 0 otherwise, including when
// there are no presets.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s BUNDLE-FOLDER [BANK-FOLDER]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    const std::filesystem::path folder =
        argc == 3 ? std::filesystem::path(argv[2]) : std::filesystem::path(tessaly::AssetLocations::assetRoot()) / "PresetBanks";
    std::vector<std::filesystem::path> files;
    // With an error code a missing bank folder yields an empty listing instead of an exception,
    // which ends in the "no factory presets" message below.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string().ends_with(kBankSuffix))
            files.push_back(entry.path());
    // Directory order is unspecified. Sorting makes the output repeatable and settles which file
    // keeps a preset URI that two of them claim.
    std::sort(files.begin(), files.end());
    std::vector<Bank> banks;
    std::set<std::string> uris;
    size_t count = 0;
    for (const auto& file : files)
        if (auto bank = readBank(file, uris); bank && !bank->presets.empty()) {
            count += bank->presets.size();
            banks.push_back(std::move(*bank));
        }
    // Has to come before the folder is created and the files are truncated, so that a bundle
    // already there survives a run without presets.
    if (count == 0) {
        std::fprintf(stderr, "oxal_lv2_presets: no factory presets in %s\n", folder.c_str());
        return 0;
    }
    // The error is not tested here, because without the folder the first write below fails and
    // reports it.
    std::filesystem::create_directories(bundle, ec);
    if (!write(bundle / "manifest.ttl", manifestOf(banks)) || !write(bundle / "presets.ttl", presetsOf(banks))) {
        std::fprintf(stderr, "oxal_lv2_presets: cannot write into %s\n", bundle.c_str());
        return 1;
    }
    std::printf("%zu presets of %zu banks in %s\n", count, banks.size(), bundle.c_str());
    return 0;
}
