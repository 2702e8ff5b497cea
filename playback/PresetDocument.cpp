/*
 * Turns property list bytes into key zones plus attack and release times. Lookups chain through
 * pointers that are null when a key is absent or holds another type. Zones of all layers land in
 * one list, and each finds its file by its waveform number in the shared file-reference table. A
 * zone of the wrong shape is skipped, but one whose sample has no path refuses the whole document.
 */
#include "playback/PresetDocument.h"

#include <cmath>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace tessaly {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// The pointer leads into the dictionary itself, so it is good only while the parsed root lives.
const PlistValue* at(const PlistDictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// Only a value held as an integer counts; for anything else key() uses its fallback.
std::optional<int64_t> integer(const PlistDictionary& d, const std::string& key) {
    auto* v = at(d, key);
    if (!v) return std::nullopt;
    if (auto* i = v->get<int64_t>()) return *i;
    return std::nullopt;
}

std::optional<double> number(const PlistDictionary& d, const std::string& key) {
    auto* v = at(d, key);
    if (!v) return std::nullopt;
    auto n = v->number();
    if (n && std::isfinite(*n)) return n;
    return std::nullopt;
}

// Out-of-range keys take the fallback instead of being clamped: a max key of 200 reads as 127, but
// a root key of 200 reads as 60.
int key(const PlistDictionary& d, const std::string& name, int fallback) {
    auto v = integer(d, name);
    return v && *v >= 0 && *v <= 127 ? int(*v) : fallback;
}

// Lets each refusal be a single return statement; the caller's error text is left alone on
// success.
std::optional<PresetDocument> fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace

std::optional<PresetDocument> readPresetDocument(std::span<const uint8_t> bytes, std::string* error) {
    if (bytes.size() > kMaximumPresetDocumentBytes) return fail(error, "the document is too large");
    // Declared outside the try block because the pointers taken below lead into it.
    PlistValue root;
    try {
        root = platform::PropertyListSerialization::propertyList(bytes.data(), bytes.size());
    } catch (const platform::Error& e) {
        return fail(error, "not a property list: " + e.localizedDescription());
    }
    auto* top = root.get<PlistDictionary>();
    if (!top) return fail(error, "the document is not a dictionary");
    auto* refsValue = at(*top, "file-references");
    auto* refs = refsValue ? refsValue->get<PlistDictionary>() : nullptr;
    auto* instValue = at(*top, "Instrument");
    auto* inst = instValue ? instValue->get<PlistDictionary>() : nullptr;
    auto* layersValue = inst ? at(*inst, "Layers") : nullptr;
    auto* layers = layersValue ? layersValue->get<PlistArray>() : nullptr;
    if (!refs || !layers) return fail(error, "no instrument layers or file references");
    PresetDocument doc;
    bool envelope = false;
    for (const auto& layerValue : *layers) {
        auto* layer = layerValue.get<PlistDictionary>();
        if (!layer) continue;
        // Only a layer's first envelope is looked at, and the first stage list found ends the
        // search, even if it holds neither wanted stage.
        if (auto* envs = at(*layer, "Envelopes"); envs && !envelope)
            if (auto* list = envs->get<PlistArray>(); list && !list->empty())
                if (auto* env = (*list)[0].get<PlistDictionary>())
                    if (auto* stages = at(*env, "Stages"))
                        if (auto* stageList = stages->get<PlistArray>()) {
                            for (const auto& s : *stageList) {
                                auto* stage = s.get<PlistDictionary>();
                                if (!stage) continue;
                                auto n = integer(*stage, "stage");
                                auto t = number(*stage, "time");
                                if (!n || !t || *t < 0) continue;
                                // Times are capped at 60 seconds, so 75 reads as 60. A repeated
                                // stage overwrites the earlier one.
                                if (*n == 1) doc.attack = std::min(*t, 60.0);
                                if (*n == 5) doc.release = std::min(*t, 60.0);
                            }
                            envelope = true;
                        }
        auto* zonesValue = at(*layer, "Zones");
        auto* zones = zonesValue ? zonesValue->get<PlistArray>() : nullptr;
        if (!zones) continue;
        for (const auto& zv : *zones) {
            auto* z = zv.get<PlistDictionary>();
            if (!z) continue;
            auto wave = integer(*z, "waveform");
            if (!wave) continue;
            // Waveform 3 is looked up as "Sample:3"; zones with the same number share one file.
            auto* file = at(*refs, "Sample:" + std::to_string(*wave));
            auto* path = file ? file->get<std::string>() : nullptr;
            if (!path || path->empty()) return fail(error, "a zone names a sample without a file");
            PresetZone zone;
            zone.file = *path;
            zone.minKey = key(*z, "min key", 0);
            zone.maxKey = key(*z, "max key", 127);
            zone.rootKey = key(*z, "root key", 60);
            auto* loop = at(*z, "loop enabled");
            zone.loop = loop && loop->get<bool>() && *loop->get<bool>();
            // Runs after the fallbacks, so the final range is in order: 100 to 20 becomes 20 to
            // 100.
            if (zone.minKey > zone.maxKey) std::swap(zone.minKey, zone.maxKey);
            doc.zones.push_back(std::move(zone));
        }
    }
    if (doc.zones.empty()) return fail(error, "the document has no zones");
    return doc;
}

}  // namespace tessaly
