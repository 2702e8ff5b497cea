// deps: extension_dsp
// max_len: 65536 (a state several times the size the plug-in writes)
// A state from a host's session restored into a running instrument through the state interface:
// what the decoder lets through is applied to the instrument (parameters, sounds, extended keys,
// MIDI mappings), which then renders finite audio; each input starts from the instrument's
// default state, restored the same way.
#include <cstdint>
#include <string>

#include "fuzz/PluginHarness.h"

namespace {

using fuzzplugin::plugin;
using namespace oxal::lv2;

struct Source {
    const void* data;
    size_t size;
};

const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto* source = static_cast<Source*>(handle);
    if (key != plugin().urids().map(uri::kStateFullState)) return nullptr;
    *size = source->size;
    *type = plugin().urids().map(LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return source->data;
}

const std::string& defaultState() {
    static const std::string saved = [] {
        std::string text;
        auto store = [](LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
            static_cast<std::string*>(h)->assign(static_cast<const char*>(value), size);
            return LV2_STATE_SUCCESS;
        };
        plugin().state()->save(plugin().handle(), store, &text, 0, nullptr);
        return text;
    }();
    return saved;
}

void restore(const void* data, size_t size) {
    Source source{data, size};
    plugin().state()->restore(plugin().handle(), retrieve, &source, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    auto& p = plugin();
    const std::string& initial = defaultState();
    restore(initial.data(), initial.size());
    restore(data, size);
    p.run();
    p.run();
    return 0;
}
