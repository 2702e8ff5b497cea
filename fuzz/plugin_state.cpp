// deps: extension_dsp
// max_len: 65536 (a state several times the size the plug-in writes)
// Plug-in states from outside (a host's session, the UI): the reader refuses them or gives a
// dictionary whose parameter values are finite and within what each parameter holds.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "extension/dsp/StateCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    auto state = oxal::lv2::decodeState(data, size);
    if (!state) return 0;
    for (const char* key : {"stateDictionary", "parameters"}) {
        // Whole-number parameters keep real units (semitones reach 12); the rest lie in 0...1.
        const double lowest = key[0] == 's' ? -12 : 0, highest = key[0] == 's' ? 12 : 1;
        auto it = state->find(key);
        if (it == state->end()) continue;
        const auto* values = it->second.get<platform::PlistDictionary>();
        if (!values) continue;
        for (const auto& [name, value] : *values) {
            const double* v = value.get<double>();
            if (!v || !std::isfinite(*v) || *v < lowest || *v > highest) __builtin_trap();
        }
    }
    return 0;
}
