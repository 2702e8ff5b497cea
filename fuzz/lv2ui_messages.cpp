// deps: extension_ui
// max_len: 4096 (a text or a sounds message with long titles)
// The DSP's messages as the plug-in UI reads them from the host: refused or read, never read past
// the bytes given, and a read message carries texts no longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "extension/ui/AtomMessages.h"

namespace {

LV2_URID mapURI(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = *static_cast<std::map<std::string, LV2_URID>*>(handle);
    return ids.emplace(uri, LV2_URID(ids.size() + 1)).first->second;
}

const oxal::lv2::MessageURIDs& urids() {
    static std::map<std::string, LV2_URID> ids;
    static LV2_URID_Map map{&ids, mapURI};
    static const auto u = oxal::lv2::MessageURIDs::map(map);
    return u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the input is caught by the sanitizers.
    std::vector<uint8_t> bytes(data, data + size);
    auto message = oxal::lv2::readMessage(bytes.empty() ? nullptr : bytes.data(), uint32_t(size), urids());
    if (!message) return 0;
    size_t texts = 0;
    if (auto* t = std::get_if<oxal::lv2::TextMessage>(&*message)) texts = t->text.size();
    if (auto* s = std::get_if<oxal::lv2::SoundsMessage>(&*message)) texts = s->layer1Title.size() + s->layer2Title.size();
    if (auto* st = std::get_if<oxal::lv2::StateMessage>(&*message)) texts = st->state.size();
    if (auto* w = std::get_if<oxal::lv2::WaveformMessage>(&*message)) texts = w->samples.size() * sizeof(float);
    if (texts > size) std::abort();
    return 0;
}
